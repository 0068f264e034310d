#include "search.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "backend.h"
#include "change_tracking.h"
#include "list_preparation.h"
#include "property.h"
#include "session.h"
#include "store_errors.h"
#include "text.h"

namespace quarn {
namespace {

using Kind = SearchQuery::Kind;

// The type words a typed search may use, by property type in enumeration order,
// written as they look after normalising with fold.
constexpr std::array<std::array<std::string_view, 3>, 5> kQueryTypeWords = {{
    {"دار", "بيت", "منزل"},
    {"شقه", "", ""},
    {"ارض", "", ""},
    {"محل", "دكان", ""},
    {"عماره", "بنايه", ""},
}};

// The words an entry's text carries for its property type.
constexpr std::array<std::array<std::string_view, 4>, 5> kIndexTypeWords = {{
    {"دار سكنية", "دار سكني", "بيت", "منزل"},
    {"شقة", "", "", ""},
    {"قطعة أرض", "", "", ""},
    {"محل تجاري", "دكان", "", ""},
    {"عمارة", "بناية", "", ""},
}};

// Two words per transaction type, in enumeration order.
constexpr std::array<std::array<std::string_view, 2>, 4> kTransactionWords = {{
    {"بيع", "للبيع"},
    {"إيجار", "للإيجار"},
    {"بدل / مقايضة", "للبدل"},
    {"رهن", "للرهن"},
}};

constexpr std::array<std::string_view, 8> kAreaUnitSuffixes = {"م²", "م2", "مترمربع", "متر", "م", "m²", "m2", "sqm"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    if (!is_white_space(ch.cp)) out.append(text.substr(0, ch.len));
    text.remove_prefix(ch.len);
  }
  return out;
}

// Splits at white space, dropping empty pieces.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    if (is_white_space(ch.cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(0, ch.len));
    }
    text.remove_prefix(ch.len);
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// A decimal floating-point reading of the whole text, or none.
std::optional<double> parse_float(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool in_type_group(PropertyType type, std::string_view word) {
  for (std::string_view w : kQueryTypeWords[static_cast<std::size_t>(type)]) {
    if (!w.empty() && w == word) return true;
  }
  return false;
}

// A query with what the matcher needs worked out once, before the pass over the entries.
struct CompiledQuery {
  SearchQuery query;
  // number: the normalised value, its float reading when it is decimal text.
  std::string number_key;
  std::optional<double> number_float;
  // area: the number and whether it was typed with a fraction.
  std::optional<double> area;
  bool area_exact = false;
  // words: the display-number forms, the folded text and its words.
  std::string display_prefix;
  bool prefix_removed = false;
  std::string folded;
  std::vector<std::string> typed;
  std::vector<std::string> plain;
  std::size_t word_count = 0;
  // phone: the digits without their leading "0", when they have one.
  std::optional<std::string> phone_without_zero;
};

CompiledQuery compile_query(const SearchQuery& query) {
  CompiledQuery c{query, {}, {}, {}, false, {}, false, {}, {}, {}, 0, {}};
  const std::string& v = query.value;
  switch (query.kind) {
    case Kind::kNone:
      break;
    case Kind::kPhone:
      if (v.starts_with('0')) c.phone_without_zero = v.substr(1);
      break;
    case Kind::kArea:
      c.area = parse_float(v);
      c.area_exact = contains(v, ".");
      break;
    case Kind::kNumber:
      c.number_key = normalize_number_text(v);
      if (is_decimal_text(v)) c.number_float = parse_float(v);
      break;
    case Kind::kWords: {
      std::string_view e = v;
      if (e.starts_with("quarn")) {
        e.remove_prefix(5);
        for (;;) {
          if (e.starts_with(' ') || e.starts_with('-') || e.starts_with(':')) {
            e.remove_prefix(1);
          } else if (e.starts_with("\u00B7")) {
            e.remove_prefix(2);
          } else {
            break;
          }
        }
      }
      c.display_prefix = std::string(e);
      c.prefix_removed = e.size() != v.size();
      c.folded = replace_char(replace_char(v, 0x0629, "\u0647"), 0x0649, "\u064A");
      for (std::string& word : split_words(c.folded)) {
        if (word == "في") continue;
        ++c.word_count;
        if (auto type_word = match_type_word(word)) {
          c.typed.emplace_back(*type_word);
        } else {
          c.plain.push_back(std::move(word));
        }
      }
      break;
    }
  }
  return c;
}

bool match_words(const PropertySearchEntry& entry, const CompiledQuery& c) {
  if (c.display_prefix.size() > 3 && entry.display_number.starts_with(c.display_prefix)) return true;
  if (c.prefix_removed && c.display_prefix == entry.display_number) return true;
  if (!c.typed.empty()) {
    for (const std::string& word : c.typed) {
      if (!in_type_group(entry.property_type, word)) return false;
    }
    for (const std::string& word : c.plain) {
      if (!contains(entry.text, word)) return false;
    }
    return true;
  }
  if (contains(entry.text, c.folded)) return true;
  if (c.word_count < 2) return false;
  return std::all_of(c.plain.begin(), c.plain.end(), [&](const std::string& w) { return contains(entry.text, w); });
}

bool match_compiled(const PropertySearchEntry& entry, const CompiledQuery& c) {
  const std::string& v = c.query.value;
  switch (c.query.kind) {
    case Kind::kNone:
      return true;
    case Kind::kPhone:
      if (entry.phone.empty()) return false;
      if (contains(entry.phone, v)) return true;
      return c.phone_without_zero && contains(entry.phone, *c.phone_without_zero);
    case Kind::kArea:
      if (!entry.area || !c.area) return false;
      if (c.area_exact) return *entry.area == *c.area;
      return std::round(*entry.area) == *c.area;
    case Kind::kNumber:
      if (c.number_key == entry.plot_number || c.number_key == entry.section_number) return true;
      if (c.number_float && entry.area && *entry.area == *c.number_float) return true;
      return v == entry.display_number || contains(entry.text, v);
    case Kind::kWords:
      return match_words(entry, c);
  }
  return false;
}

// Above this many changed properties one reading of the whole table is cheaper than
// re-reading each.
constexpr std::size_t kMostChangedApplied = 256;

constexpr std::string_view kSearchColumns = "id, specifications, offer, owner_name, owner_phone, sort_key";

// The entry of the current row of a statement selecting kSearchColumns, with its sort key.
Result<std::pair<std::int64_t, PropertySearchEntry>> entry_of_row(const Statement& row) {
  auto id = row.column_text(0);
  auto specs_text = row.column_text(1);
  auto offer_text = row.column_text(2);
  auto owner_name = row.column_text(3);
  auto owner_phone = row.column_text(4);
  for (const auto* column : {&id, &specs_text, &offer_text, &owner_name, &owner_phone}) {
    if (!*column) return fail(map_storage_error(column->error()));
  }
  auto sort_key = row.column_int64(5);
  if (!sort_key) return fail(map_storage_error(sort_key.error()));
  auto specs = parse_specifications(*specs_text);
  if (!specs) return fail(map_json_error(specs.error()));
  auto offer = deserialize_offer(*offer_text);
  if (!offer) return fail(map_json_error(offer.error()));
  return std::pair{*sort_key, build_search_entry(*id, *specs, *offer, *owner_name, *owner_phone)};
}

// The whole index read from the table, newest first. A failing row answers its error.
Result<SearchIndex> read_search_index(Connection& conn) {
  auto stmt = conn.prepare_cached(fmt::format("SELECT {} FROM properties ORDER BY sort_key DESC", kSearchColumns));
  if (!stmt) return fail(map_storage_error(stmt.error()));
  SearchIndex index;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return index;
    auto entry = entry_of_row(**stmt);
    if (!entry) return fail(entry.error());
    index.sort_keys.push_back(entry->first);
    index.entries.push_back(std::move(entry->second));
  }
}

// Re-reads each changed property (a vanished one leaves the index) and merges the fresh
// entries into the kept ones by sort key, newest first, in one pass.
Status apply_changed_properties(Connection& conn, SearchIndex& index, const std::vector<std::string>& changed) {
  auto stmt = conn.prepare_cached(fmt::format("SELECT {} FROM properties WHERE id = ?1", kSearchColumns));
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<std::pair<std::int64_t, PropertySearchEntry>> fresh;
  for (const std::string& id : changed) {
    if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (*more) {
      auto entry = entry_of_row(**stmt);
      if (!entry) return fail(entry.error());
      fresh.push_back(std::move(*entry));
    }
    (*stmt)->reset();
  }
  std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // In place, in the memory the index already holds: a fresh copy of a large office's
  // index would touch every page of it anew, which costs more than the merge itself.
  // The kept entries that stay close up first, then the fresh ones go in from the end.
  const std::unordered_set<std::string_view> gone(changed.begin(), changed.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < index.entries.size(); ++i) {
    if (gone.contains(index.entries[i].id)) continue;
    if (kept != i) {
      index.entries[kept] = std::move(index.entries[i]);
      index.sort_keys[kept] = index.sort_keys[i];
    }
    ++kept;
  }
  index.entries.resize(kept + fresh.size());
  index.sort_keys.resize(kept + fresh.size());
  // Newest first; a fresh entry goes before a kept one only when its key is greater,
  // so among equal keys the kept entries come first.
  std::size_t k = index.entries.size();
  for (std::size_t j = fresh.size(); j > 0;) {
    --k;
    if (kept > 0 && fresh[j - 1].first > index.sort_keys[kept - 1]) {
      --kept;
      index.entries[k] = std::move(index.entries[kept]);
      index.sort_keys[k] = index.sort_keys[kept];
    } else {
      --j;
      index.entries[k] = std::move(fresh[j].second);
      index.sort_keys[k] = fresh[j].first;
    }
  }
  return {};
}

// Takes the cached index out of the Backend and brings it to the count `writes`: as it
// is when the count matches; updated in place when the count moved forward and at most
// kMostChangedApplied properties changed; otherwise none, and the caller builds afresh
// (the changed ids are drained then too, so the new index starts from an empty list).
Result<std::optional<SearchIndex>> take_current_index(Backend& backend, std::optional<std::int64_t> writes) {
  std::optional<SearchIndex> taken = std::exchange(backend.caches.search_index.index, std::nullopt);
  if (taken && writes && *writes == taken->writes) return taken;
  auto changed = take_changed_ids(backend.conn, TrackedTable::kProperties);
  if (!changed) return fail(changed.error());
  const bool applies = taken && writes && *writes > taken->writes && *changed && !(*changed)->empty() &&
                       (*changed)->size() <= kMostChangedApplied;
  if (!applies) return std::optional<SearchIndex>{};
  if (auto applied = apply_changed_properties(backend.conn, *taken, **changed); !applied) return fail(applied.error());
  return taken;
}

// Puts the index back under the count read after the work: only outside a transaction
// (a rolled-back write would otherwise stay in it) and when the count is known.
Status keep_search_index(Backend& backend, SearchIndex index) {
  auto after = read_listing_writes(backend.conn);
  if (!after) return fail(after.error());
  if (*after && !backend.conn.in_transaction()) {
    index.writes = **after;
    backend.caches.search_index.index = std::move(index);
  }
  return {};
}

// normalize_number_text's answer, taken straight for the common stored form, a run of
// ASCII digits: the run without its leading zeros (the last one kept).
std::string index_number_text(const std::optional<std::string>& text) {
  if (!text || text->empty() || !all_ascii_digits(*text)) return normalize_number_text(text);
  return text->substr(std::min(text->find_first_not_of('0'), text->size() - 1));
}

// next_utf8_char's answer, decoded in place for ASCII and the Arabic block's two-byte
// sequences (nearly every character an index text holds).
Utf8Char next_index_char(std::string_view rest) {
  const auto b0 = static_cast<unsigned char>(rest[0]);
  if (b0 < 0x80) return {b0, 1};
  if (b0 >= 0xD8 && b0 <= 0xDB && rest.size() >= 2) {
    const auto b1 = static_cast<unsigned char>(rest[1]);
    if ((b1 & 0xC0) == 0x80) return {(static_cast<char32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F), 2};
  }
  return next_utf8_char(rest);
}

}  // namespace

std::string normalize_search_text(std::string_view text, bool fold) {
  std::string_view rest = trim_white_space(text);
  std::string out;
  out.reserve(rest.size());
  // The characters that stay as they came (most of an index text: Arabic letters, blanks
  // and lower-case ASCII) gather in one run, appended when a changed one or the end comes.
  const char* run = rest.data();
  while (!rest.empty()) {
    const Utf8Char ch = next_index_char(rest);
    const char32_t c = ch.cp;
    const char* const at = rest.data();
    rest.remove_prefix(ch.len);
    // A character that stays goes on with the run; any other ends it and writes its form.
    auto end_run = [&] {
      out.append(run, at);
      run = rest.data();
    };
    if (c < 0x80) {
      if (c < U'A' || c > U'Z') continue;
      end_run();
      out.push_back(static_cast<char>(c + 32));
    } else if (c == 0x0622 || c == 0x0623 || c == 0x0625) {
      end_run();
      out.append("\u0627");
    } else if (fold && c == 0x0629) {
      end_run();
      out.append("\u0647");
    } else if (fold && c == 0x0649) {
      end_run();
      out.append("\u064A");
    } else if (c == 0x0640 || (c >= 0x064B && c <= 0x065F)) {
      end_run();  // dropped
    } else if (auto d = arabic_digit(c)) {
      end_run();
      out.push_back(*d);
    } else if ((c >= 0x0600 && c <= 0x06FF) || (c == 0xFFFD && ch.len == 1)) {
      continue;  // the Arabic block, and a malformed byte, which passes through as it came
    } else {
      end_run();
      const LowerCase lower = full_lower_case(c);
      for (int k = 0; k < lower.count; ++k) append_utf8(out, lower.cp[k]);
    }
  }
  out.append(run, rest.data());
  return out;
}

std::string normalize_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    const char32_t c = ch.cp;
    bool dropped = false;
    switch (c) {
      case U'(': case U')': case U'-': case U'.': case U'/': case U'[': case U']':
      case 0x061C: case 0x200B: case 0x200E: case 0x200F: case 0x2013: case 0xFEFF:
        dropped = true;
        break;
      default:
        dropped = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || is_white_space(c);
    }
    if (auto d = arabic_digit(c)) {
      out.push_back(*d);
    } else if (!dropped) {
      out.append(text.substr(0, ch.len));
    }
    text.remove_prefix(ch.len);
  }
  return out;
}

std::string search_phone_form(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view taken;
  if (text.starts_with("00964")) {
    taken = text.substr(5);
  } else if (text.starts_with("964") && text.size() >= 3 + 9) {
    taken = text.substr(3);
  } else {
    return std::string(text);
  }
  if (taken.starts_with('0')) taken.remove_prefix(1);
  return "0" + std::string(taken);
}

bool is_decimal_text(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return !text.empty() && all_ascii_digits(text);
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = text.substr(point + 1);
  return !whole.empty() && !fraction.empty() && all_ascii_digits(whole) && all_ascii_digits(fraction);
}

std::optional<std::string_view> match_type_word(std::string_view word) {
  constexpr std::string_view kArticle = "ال";
  std::optional<std::string_view> stripped;
  if (word.size() > 3 && word.starts_with(kArticle) && count_chars(word.substr(kArticle.size())) >= 3) {
    stripped = word.substr(kArticle.size());
  }
  for (const auto& group : kQueryTypeWords) {
    for (std::string_view w : group) {
      if (!w.empty() && (w == word || (stripped && w == *stripped))) return w;
    }
  }
  return std::nullopt;
}

std::string property_display_number(std::string_view id) {
  if (id.size() >= 4 && id.starts_with("demo") && is_ascii_digit(id.back())) {
    std::size_t start = id.size();
    while (start > 0 && is_ascii_digit(id[start - 1])) --start;
    std::string digits(id.substr(start));
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
  }
  std::string head = take_chars(id, 6);
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return head;
}

SearchQuery parse_search_query(std::string_view search) {
  const std::string t = normalize_search_text(search, false);
  if (t.empty()) return {};
  const std::string n = normalize_digits(t);
  std::string_view r = n;
  if (r.starts_with('+')) r.remove_prefix(1);
  if (r.size() >= 7 && all_ascii_digits(r)) return {Kind::kPhone, search_phone_form(n)};
  const std::string i = remove_white_space(t);
  for (std::string_view suffix : kAreaUnitSuffixes) {
    if (i.size() > suffix.size() && std::string_view(i).ends_with(suffix)) {
      std::string_view number = std::string_view(i).substr(0, i.size() - suffix.size());
      if (is_decimal_text(number)) return {Kind::kArea, std::string(number)};
    }
  }
  std::string j = i;
  std::replace(j.begin(), j.end(), '\\', '/');
  const std::size_t slash = j.find('/');
  const bool digits_and_slash =
      slash == std::string::npos
          ? (!j.empty() && all_ascii_digits(j))
          : (slash > 0 && slash + 1 < j.size() && all_ascii_digits(std::string_view(j).substr(0, slash)) &&
             all_ascii_digits(std::string_view(j).substr(slash + 1)));
  if (digits_and_slash || is_decimal_text(i)) return {Kind::kNumber, i};
  return {Kind::kWords, t};
}

PropertySearchEntry build_search_entry(std::string_view id, const Specifications& specifications,
                                       const Offer& offer, std::string_view owner_name,
                                       std::string_view owner_phone) {
  PropertySearchEntry entry;
  entry.area = parse_float(specifications.area_sqm);
  entry.id = std::string(id);
  entry.display_number = ascii_lower(property_display_number(id));
  entry.plot_number = index_number_text(specifications.plot_number);
  entry.section_number = index_number_text(specifications.section_number);
  entry.phone = search_phone_form(normalize_digits(trim_white_space(owner_phone)));
  entry.property_type = specifications.property_type;

  // Room for the usual parts, so that the text is not moved as it grows.
  std::string joined;
  joined.reserve(specifications.district.size() + owner_name.size() + 128);
  joined = specifications.district;
  auto add = [&joined](std::string_view part) {
    joined.push_back(' ');
    joined.append(part);
  };
  add(specifications.landmark.value_or(""));
  add(owner_name);
  for (std::string_view word : kIndexTypeWords[static_cast<std::size_t>(specifications.property_type)]) {
    if (!word.empty()) add(word);
  }
  for (std::string_view word : kTransactionWords[static_cast<std::size_t>(offer.transaction_type)]) add(word);
  if (offer.swap_wanted) add(*offer.swap_wanted);
  if (offer.notes) add(*offer.notes);
  entry.text = normalize_search_text(joined, true);
  return entry;
}

bool match_search_entry(const PropertySearchEntry& entry, const SearchQuery& query) {
  return match_compiled(entry, compile_query(query));
}

SearchIndex search_index_of(const std::vector<StoredProperty>& rows, std::span<const std::int64_t> sort_keys) {
  SearchIndex built;
  built.entries.reserve(rows.size());
  for (const StoredProperty& row : rows) {
    built.entries.push_back(build_search_entry(row.id, row.specifications, row.offer, row.owner_name, row.owner_phone));
  }
  built.sort_keys.assign(sort_keys.begin(), sort_keys.end());
  return built;
}

Status prime_search_index(Backend& backend, const std::vector<StoredProperty>& rows,
                          std::span<const std::int64_t> sort_keys) {
  auto writes = read_listing_writes(backend.conn);
  if (!writes) return fail(writes.error());
  auto current = take_current_index(backend, *writes);
  if (!current) return fail(current.error());
  if (!*current) {
    ++backend.caches.search_index.builds;
    current->emplace(search_index_of(rows, sort_keys));
  }
  return keep_search_index(backend, std::move(**current));
}

Result<nlohmann::json> handle_properties_search(Backend& backend, std::string_view search) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  const CompiledQuery query = compile_query(parse_search_query(search));
  // Before the change list is drained: the prepared index is current only with it.
  take_prepared_lists(backend);
  auto writes = read_listing_writes(backend.conn);
  if (!writes) return fail(writes.error());
  auto current = take_current_index(backend, *writes);
  if (!current) return fail(current.error());
  if (!*current) {
    auto built = read_search_index(backend.conn);
    if (!built) return fail(built.error());
    ++backend.caches.search_index.builds;
    current->emplace(std::move(*built));
  }
  nlohmann::json ids = nlohmann::json::array();
  for (const PropertySearchEntry& entry : (*current)->entries) {
    if (match_compiled(entry, query)) ids.push_back(entry.id);
  }
  if (auto kept = keep_search_index(backend, std::move(**current)); !kept) return fail(kept.error());
  return ids;
}

}  // namespace quarn
