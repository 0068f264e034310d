/*
 * Turns the restore journal into JSON text and back, puts it on disk, and tests the folder names
 * it carries. The writer spells its keys out while the parser takes them from a table, so a new
 * key has to be added on both sides. Parsing does not judge the names; a caller tests them before
 * joining them to the data folder.
 */
#include "backup/restore_journal.h"

#include <array>

#include "files.h"
#include "store_errors.h"

namespace quarn {

namespace {

// The order is binding: the parser's field numbers and its list of required keys are positions in
// this table.
constexpr std::string_view kJournalKeys[] = {"old", "work", "hold", "settled"};
constexpr RestoreOutcome kOutcomes[] = {RestoreOutcome::kRolledBack, RestoreOutcome::kCompleted,
                                        RestoreOutcome::kHeld};

Decoded<std::optional<RestoreOutcome>> next_settled(JsonReader& in) {
  QUARN_DECODE_ASSIGN(std::optional<std::string> text, next_nullable_text(in));
  if (!text) return std::optional<RestoreOutcome>{};
  // Matched through the same function the writer uses, so both directions agree; the literal texts
  // below serve only the error.
  for (RestoreOutcome outcome : kOutcomes) {
    if (*text == restore_outcome_text(outcome)) return std::optional<RestoreOutcome>{outcome};
  }
  static constexpr std::array<std::string_view, 3> kTexts = {"rolledBack", "completed", "held"};
  return unknown_enum_error(*text, kTexts);
}

}  // namespace

std::string serialize_restore_journal(const Journal& journal) {
  std::string out = "{";
  json_put_text(out, "old", journal.old);
  json_put_text(out, "work", journal.work);
  json_put_bool(out, "hold", journal.hold);
  if (journal.settled) json_put_text(out, "settled", restore_outcome_text(*journal.settled));
  out += '}';
  return out;
}

Decoded<Journal> parse_restore_journal(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) -> Decoded<Journal> {
    QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
    if (kind != JsonKind::kObject) return in.refuse_value("the restore journal");
    Journal journal;
    auto read_field = [&](std::size_t field) -> Decoded<void> {
      if (field == 0) {
        QUARN_DECODE_ASSIGN(journal.old, next_text(in));
      } else if (field == 1) {
        QUARN_DECODE_ASSIGN(journal.work, next_text(in));
      } else if (field == 2) {
        QUARN_DECODE_ASSIGN(journal.hold, next_bool(in));
      } else {
        QUARN_DECODE_ASSIGN(journal.settled, next_settled(in));
      }
      return {};
    };
    QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kJournalKeys, "the restore journal", read_field));
    // Only "old" and "work" are required: a text holding just "work" lacks position 0, and the
    // error names "old".
    if (auto missing = first_missing(shape, {0, 1})) return missing_key_error(kJournalKeys[*missing]);
    return journal;
  });
}

Status write_restore_journal(const std::filesystem::path& data_dir, const Journal& journal) {
  if (auto written = write_file_atomically(data_dir / kRestoreJournalName, serialize_restore_journal(journal));
      !written) {
    return fail(map_io_error(written.error()));
  }
  return {};
}

bool is_restore_folder_name(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    // Neither a dot nor a separator passes, so "restore-old-../x" fails at its first dot.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

}  // namespace quarn
