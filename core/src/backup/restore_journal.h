// The restore journal: the one record that tells the next start what a restore was
// doing when it stopped. It names the two folders of the restore (by their last
// path component only), whether a failed rollback keeps them for support, and how
// the restore ended once it did.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"
#include "error.h"
#include "json.h"

namespace quarn {

inline constexpr std::string_view kRestoreJournalName = "restore.journal";
inline constexpr std::string_view kRestoreOldPrefix = "restore-old-";
// kRestoreWorkPrefix ("restore-work-") lives with the extraction that makes the folder.

struct Journal {
  // Name of the "restore-old-" folder (not a path).
  std::string old;
  // Name of the "restore-work-" folder (not a path).
  std::string work;
  // A rollback failed and the folders are kept for support.
  bool hold = false;
  // How the restore ended; none while it is under way.
  std::optional<RestoreOutcome> settled;

  bool operator==(const Journal&) const = default;
};

// The journal's compact JSON, keys in the order old, work, hold, settled; "settled"
// is left out when none.
std::string serialize_restore_journal(const Journal& journal);

// Reads a journal text: one object whose keys may come in any order, unknown keys
// skipped. Refused (a decode error): anything but an object, "old" or "work" missing
// or not a text, a key given twice, "hold" not a boolean, "settled" other than null
// or one of "rolledBack", "completed", "held", or anything but white space after
// the object. A missing "hold" reads as false, a missing or null "settled" as none.
// The names are not checked here (see is_restore_folder_name).
Decoded<Journal> parse_restore_journal(std::string_view text);

// Writes `journal` to "restore.journal" in `data_dir` so that a reader sees the old
// journal or the whole new one: "restore.journal.part" is made anew, written,
// flushed and renamed over the journal, then the folder is flushed. Answers
// map_io_error of the first file error; the journal is then as it was.
Status write_restore_journal(const std::filesystem::path& data_dir, const Journal& journal);

// True when `name` is `prefix` (byte-exact) followed by at least one character, each
// of "0"-"9", "a"-"f", "A"-"F" or "-": a folder name that cannot lead out of the
// data folder.
bool is_restore_folder_name(std::string_view name, std::string_view prefix);

}  // namespace quarn
