/*
 * Derives a comparable key from section and plot numbers, and turns rows of the properties table
 * into StoredProperty records. For the key, text is decoded to code points, cleaned, folded and
 * then written back as UTF-8 while slashes and leading zeros are settled. For the records,
 * load_property runs a query and passes its current row through map_property_row to
 * read_property_row, where the first failure ends the work and travels back up. Storage and JSON
 * errors are translated on the way. Column numbers are fixed positions, so they must change
 * together with kPropertyColumns.
 */
#include "property.h"

#include <vector>

#include <fmt/format.h>

#include "store_errors.h"
#include "text.h"

namespace quarn {

namespace {

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound and the vector does
  // not have to grow.
  out.reserve(s.size());
  while (!s.empty()) {
    const Utf8Char ch = next_utf8_char(s);
    out.push_back(ch.cp);
    s.remove_prefix(ch.len);
  }
  return out;
}

// The Unicode White_Space set.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Characters of the first pass that separate or decorate digits without meaning.
bool dropped_in_cleaning(char32_t c) {
  // Zero-width characters and direction marks, which often come along with pasted text and would
  // make two numbers that look alike differ.
  if (c >= 0x200B && c <= 0x200F) return true;
  if (c == 0xFEFF || c == U',' || c == 0x061C || c == 0x066C) return true;
  // U+0085 is the one white-space character that cleaning keeps; at either end the later trim
  // still removes it.
  return is_unicode_space(c) && c != 0x85;
}

}  // namespace

std::string normalize_number_text(std::optional<std::string_view> text) {
  if (!text) return {};
  // 1. Cleaning.
  std::vector<char32_t> cleaned;
  // Set only by U+066B. An ASCII "." passes through without setting it, so "1.2" followed by
  // U+066B and "3" becomes "1.2.3"; a second U+066B stays as it is.
  bool decimal_seen = false;
  for (char32_t c : decode(*text)) {
    if (auto d = arabic_digit(c)) {
      cleaned.push_back(*d);
    } else if (dropped_in_cleaning(c)) {
      continue;
    } else if (c == 0x066B && !decimal_seen) {
      decimal_seen = true;
      cleaned.push_back(U'.');
    } else {
      cleaned.push_back(c);
    }
  }
  // 2. Folding: trim, alef forms, tatweel and marks, digits, lower case outside Arabic.
  std::size_t begin = 0, end = cleaned.size();
  while (begin < end && is_unicode_space(cleaned[begin])) ++begin;
  while (end > begin && is_unicode_space(cleaned[end - 1])) --end;
  std::vector<char32_t> folded;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = cleaned[i];
    // Alef with madda, with hamza above and with hamza below all become the bare alef, so a letter
    // suffix matches however it was typed.
    if (c == 0x0622 || c == 0x0623 || c == 0x0625) {
      folded.push_back(0x0627);
    } else if (c == 0x0640 || (c >= 0x064B && c <= 0x065F)) {
      // Tatweel only stretches a word and the marks only add vowels or signs to a letter, so
      // dropping them leaves the same letters.
      continue;
    } else if (auto d = arabic_digit(c)) {
      folded.push_back(*d);
    } else if (c >= 0x0600 && c <= 0x06FF) {
      folded.push_back(c);
    } else {
      // One character may become several in lower case, as U+0130 does, so a range is inserted and
      // not a single code point.
      const LowerCase lower = full_lower_case(c);
      folded.insert(folded.end(), lower.cp, lower.cp + lower.count);
    }
  }
  // 3. Slashes, 4. leading zeros of every digit run.
  std::string out;
  std::size_t i = 0;
  while (i < folded.size()) {
    char32_t c = folded[i];
    // "007/0100" becomes "7/100": the first run spans 0 to 3 and is copied from 2, the second
    // spans 4 to 8 and is copied from 5.
    if (c >= U'0' && c <= U'9') {
      std::size_t j = i;
      while (j < folded.size() && folded[j] >= U'0' && folded[j] <= U'9') ++j;
      // Stops one short of the run's end, so a run of zeros keeps its last digit.
      std::size_t k = i;
      while (k + 1 < j && folded[k] == U'0') ++k;
      for (; k < j; ++k) out.push_back(static_cast<char>(folded[k]));
      i = j;
      continue;
    }
    // Makes "12\5" and "12/5" the same number, whichever slash was typed.
    if (c == U'\\' || c == 0xFF0F) c = U'/';
    append_utf8(out, c);
    ++i;
  }
  return out;
}

std::optional<std::string> make_plot_key(std::optional<std::string_view> section,
                                         std::optional<std::string_view> plot) {
  std::string s = normalize_number_text(section);
  std::string p = normalize_number_text(plot);
  // Tested after normalising, so a text of only blanks and commas counts as empty too.
  if (s.empty() || p.empty()) return std::nullopt;
  // Without the separator, section 1 with plot 23 and section 12 with plot 3 would both give
  // "123".
  s.append(kPlotKeySeparator);
  s.append(p);
  return s;
}

namespace {

// Moves the value out of an SQLite result, or translates its error into the form this file's
// callers expect. `decoded` does the same for JSON errors, so the wrapper must match the call that
// can fail.
template <class T>
Result<T> storage(SqlResult<T> r) {
  if (!r) return fail(map_storage_error(r.error()));
  return std::move(*r);
}

template <class T>
Result<T> decoded(Decoded<T> r) {
  if (!r) return fail(map_json_error(r.error()));
  return std::move(*r);
}

}  // namespace

Status read_property_row(const Statement& row, StoredProperty& p) {
  auto text = [&](int column, std::string& slot) -> Status {
    auto v = storage(row.column_text_view(column));
    if (!v) return fail(std::move(v.error()));
    // assign copies the view out of the row and can reuse the memory that a recycled record's
    // string already holds.
    slot.assign(*v);
    return {};
  };
  auto optional_text = [&](int column, std::optional<std::string>& slot) -> Status {
    auto v = storage(row.column_optional_text(column));
    if (!v) return fail(std::move(v.error()));
    slot = std::move(*v);
    return {};
  };
  if (auto ok = text(0, p.id); !ok) return ok;
  auto version = storage(row.column_int64(1));
  if (!version) return fail(std::move(version.error()));
  p.version = *version;

  // The stored texts are decoded straight from SQLite's copy of each column.
  auto json = storage(row.column_text_view(2));
  if (!json) return fail(std::move(json.error()));
  auto specifications = decoded(parse_specifications(*json));
  if (!specifications) return fail(std::move(specifications.error()));
  p.specifications = std::move(*specifications);

  // `json` can be reused: the specifications are already in `p`, and the earlier view is not
  // needed again.
  json = storage(row.column_text_view(3));
  if (!json) return fail(std::move(json.error()));
  auto offer = decoded(deserialize_offer(*json));
  if (!offer) return fail(std::move(offer.error()));
  p.offer = std::move(*offer);

  json = storage(row.column_text_view(4));
  if (!json) return fail(std::move(json.error()));
  auto state = decoded(parse_listing_state(*json));
  if (!state) return fail(std::move(state.error()));
  p.state = std::move(*state);

  // Pairs each column with the address of its field, so one loop fills four required texts and
  // stops at the first that fails.
  for (auto [column, slot] : {std::pair{5, &p.created_at}, std::pair{6, &p.updated_at},
                              std::pair{7, &p.owner_name}, std::pair{8, &p.owner_phone}}) {
    if (auto ok = text(column, *slot); !ok) return ok;
  }
  if (auto ok = optional_text(9, p.floor_price); !ok) return ok;
  if (auto ok = optional_text(10, p.commission_rate); !ok) return ok;
  return text(11, p.archive_reason);
}

Result<StoredProperty> map_property_row(const Statement& row) {
  // Starts from a fresh record that is dropped on failure, which is why callers never see a
  // half-filled one.
  StoredProperty p;
  if (auto ok = read_property_row(row, p); !ok) return fail(std::move(ok.error()));
  return p;
}

Result<StoredProperty> load_property(Connection& conn, std::string_view id) {
  // Built on the first call and reused; C++ makes this initialisation happen once even with
  // several threads.
  static const std::string sql = fmt::format("SELECT {} FROM properties WHERE id = ?1", kPropertyColumns);
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto ok = (*stmt)->bind_texts({id}); !ok) return fail(map_storage_error(ok.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  // step answers on two levels: an error was handled above, while a false value means the query
  // ran and found no row.
  if (!*row) return fail(code::kNotFound, "لم يعد العقار موجوداً. حدّث القائمة.");
  // Must run while the statement still stands on the row, since the columns are read from it
  // directly.
  return map_property_row(**stmt);
}

}  // namespace quarn
