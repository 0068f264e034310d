/*
 * Converts client requests between stored text, payload values and the record types. Stored text
 * goes through read_client, which both parse functions share and which differs only in the
 * criteria reader passed in; payload values go through client_from_value. In the other direction,
 * write_client_json makes the text to store and client_to_value the value to answer with. The
 * readers return the first decode error they meet and never a half-filled record.
 */
#include "client_record.h"

#include <algorithm>

#include "property_payload.h"

namespace quarn {

using nlohmann::json;

const std::array<std::string_view, 14> kClientKeys = {
    "id",  "name",    "phone",          "type",           "propertyType", "period", "min",
    "max", "maxArea", "priceAllowance", "areaAllowance",  "criteria",     "active", "notes"};

namespace {

// Each value is the position of its key in kClientKeys and in kClientPayloadFields, and the
// switches below rely on it. A new key therefore goes to the same place in all three, before
// kFieldCount, which gives the number of fields.
enum Field : std::size_t {
  kId, kName, kPhone, kType, kPropertyType, kPeriod, kMin, kMax, kMaxArea,
  kPriceAllowance, kAreaAllowance, kCriteria, kActive, kNotes, kFieldCount
};

// Has to agree with the kOptional rows of kClientPayloadFields, otherwise stored text and payloads
// would differ on which keys may be missing.
bool is_optional_field(std::size_t field) {
  return field == kPriceAllowance || field == kAreaAllowance || field == kNotes;
}

// The one stored-text reader of both readings; they differ only in how criteria are held.
template <class Criteria, class ReadCriteria>
Decoded<ClientRecord<Criteria>> read_client(JsonReader& in, ReadCriteria read_criteria) {
  ClientRecord<Criteria> c;
  // Reads the one value that belongs to `field` and stores it in the record. The default case
  // takes kNotes, the last field, so every path returns a result.
  auto read_field = [&](std::size_t field) -> Decoded<void> {
    switch (field) {
      case kId: return store_field(c.id, next_text(in));
      case kName: return store_field(c.name, next_text(in));
      case kPhone: return store_field(c.phone, next_text(in));
      case kType: return store_field(c.type, next_transaction_type(in));
      case kPropertyType: return store_field(c.property_type, next_text(in));
      case kPeriod: return store_field(c.period, next_payment_period(in));
      case kMin: return store_field(c.min, next_text(in));
      case kMax: return store_field(c.max, next_text(in));
      case kMaxArea: return store_field(c.max_area, next_text(in));
      case kPriceAllowance: return store_field(c.price_allowance, next_nullable_text(in));
      case kAreaAllowance: return store_field(c.area_allowance, next_nullable_text(in));
      case kCriteria: return store_field(c.criteria, read_criteria(in));
      case kActive: return store_field(c.active, next_bool(in));
      default: return store_field(c.notes, next_nullable_text(in));
    }
  };
  QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kClientKeys, "struct Client", read_field));
  // Array values are known by position alone, so leaving out an optional one is no excuse here: 13
  // values are refused even if just the notes are missing.
  if (shape.array_form) {
    if (shape.count < kFieldCount) return invalid_length_error(shape.count, "struct Client with 14 elements");
    return c;
  }
  // Runs in declared order, so with several keys missing the error names the first of them in
  // kClientKeys; an empty object is refused for "id".
  for (std::size_t field = 0; field < kFieldCount; ++field)
    if (!is_optional_field(field) && !shape.has(field)) return missing_key_error(kClientKeys[field]);
  return c;
}

// Visits the members of an object of texts in text order.
template <class Put>
Decoded<void> read_text_members(JsonReader& in, Put put) {
  // Peeking before entering lets a wrong kind be refused with the wording for an object of
  // strings.
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind != JsonKind::kObject) return in.refuse_value("an object of strings");
  QUARN_DECODE_TRY(in.enter_object());
  for (;;) {
    QUARN_DECODE_ASSIGN(std::optional<std::string> key, in.next_key());
    if (!key) return {};
    QUARN_DECODE_ASSIGN(std::string text, in.read_string());
    put(std::move(*key), std::move(text));
  }
}

constexpr PayloadField kClientPayloadFields[] = {
    {"id", FieldPresence::kRequired},           {"name", FieldPresence::kRequired},
    {"phone", FieldPresence::kRequired},        {"type", FieldPresence::kRequired},
    {"propertyType", FieldPresence::kRequired}, {"period", FieldPresence::kRequired},
    {"min", FieldPresence::kRequired},          {"max", FieldPresence::kRequired},
    {"maxArea", FieldPresence::kRequired},      {"priceAllowance", FieldPresence::kOptional},
    {"areaAllowance", FieldPresence::kOptional}, {"criteria", FieldPresence::kRequired},
    {"active", FieldPresence::kRequired},       {"notes", FieldPresence::kOptional},
};

}  // namespace

Decoded<Client> parse_client(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) { return read_client<TextMap>(in, deserialize_criteria); });
}

Decoded<StoredClient> parse_stored_client(std::string_view text) {
  return read_whole_text(text,
                         [](JsonReader& in) { return read_client<CriteriaPairs>(in, deserialize_text_object); });
}

Decoded<Client> client_from_value(const json& value) {
  Client c;
  // The callback fills `c` by reference as the fields are read. After an error `c` may be partly
  // filled, so the error is returned in its place.
  auto read = read_payload_record(value, {"struct Client", kClientPayloadFields},
                                  [&c](std::size_t field, const json& v) -> Decoded<void> {
                                    switch (field) {
                                      case kId: return store_field(c.id, value_to_string(v));
                                      case kName: return store_field(c.name, value_to_string(v));
                                      case kPhone: return store_field(c.phone, value_to_string(v));
                                      case kType:
                                        return store_field(c.type, value_to_transaction_type(v));
                                      case kPropertyType: return store_field(c.property_type, value_to_string(v));
                                      case kPeriod:
                                        return store_field(c.period, value_to_payment_period(v));
                                      case kMin: return store_field(c.min, value_to_string(v));
                                      case kMax: return store_field(c.max, value_to_string(v));
                                      case kMaxArea: return store_field(c.max_area, value_to_string(v));
                                      case kPriceAllowance: return store_field(c.price_allowance, value_to_opt_string(v));
                                      case kAreaAllowance: return store_field(c.area_allowance, value_to_opt_string(v));
                                      case kCriteria: return store_field(c.criteria, value_to_text_map(v));
                                      case kActive: return store_field(c.active, value_to_bool(v));
                                      default: return store_field(c.notes, value_to_opt_string(v));
                                    }
                                  });
  if (!read) return tl::unexpected<DecodeError>(std::move(read.error()));
  return c;
}

// The order of the calls is the order of the keys in the stored text. Separators are left to the
// put helpers, so the bare "{" after the criteria key begins a nested object just as the first
// line begins the outer one.
std::string write_client_json(const Client& c) {
  std::string out = "{";
  json_put_text(out, "id", c.id);
  json_put_text(out, "name", c.name);
  json_put_text(out, "phone", c.phone);
  json_put_text(out, "type", transaction_type_text(c.type));
  json_put_text(out, "propertyType", c.property_type);
  json_put_text(out, "period", payment_period_text(c.period));
  json_put_text(out, "min", c.min);
  json_put_text(out, "max", c.max);
  json_put_text(out, "maxArea", c.max_area);
  // Presence is tested, not emptiness: an allowance holding an empty text is still written, and an
  // absent one reads back as absent.
  if (c.price_allowance) json_put_text(out, "priceAllowance", *c.price_allowance);
  if (c.area_allowance) json_put_text(out, "areaAllowance", *c.area_allowance);
  // Written even when there are no criteria, as "{}", because read_client refuses a text without
  // this key.
  json_put_key(out, "criteria");
  out += '{';
  for (const auto& [key, value] : c.criteria) json_put_text(out, key, value);
  out += '}';
  json_put_bool(out, "active", c.active);
  if (c.notes) json_put_text(out, "notes", *c.notes);
  out += '}';
  return out;
}

void value_map_put_period(json& object, PaymentPeriod period) {
  value_map_put_text(object, "period", payment_period_text(period));
}

// Keep the members and their conditions in step with write_client_json, so that an answer shows
// what was stored. The order of the calls does not matter here, since the JSON object sorts its
// keys.
json client_to_value(const Client& c) {
  json v = json::object();
  value_map_put_text(v, "id", c.id);
  value_map_put_text(v, "name", c.name);
  value_map_put_text(v, "phone", c.phone);
  value_map_put_text(v, "type", transaction_type_text(c.type));
  value_map_put_text(v, "propertyType", c.property_type);
  value_map_put_period(v, c.period);
  value_map_put_text(v, "min", c.min);
  value_map_put_text(v, "max", c.max);
  value_map_put_text(v, "maxArea", c.max_area);
  if (c.price_allowance) value_map_put_text(v, "priceAllowance", *c.price_allowance);
  if (c.area_allowance) value_map_put_text(v, "areaAllowance", *c.area_allowance);
  value_map_put_text_map(v, "criteria", c.criteria);
  value_map_put_bool(v, "active", c.active);
  if (c.notes) value_map_put_text(v, "notes", *c.notes);
  return v;
}

std::optional<std::uint32_t> parse_index_key(std::string_view key) {
  // Ten characters is the length of the largest index, and the cap also keeps `n` at 9999999999 or
  // less, well inside 64 bits. "0" passes, while "01" is refused for its leading zero.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : key) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  // Still needed after the length test: 4294967295 has ten digits and would fit the return type,
  // but is one past the last array index.
  if (n > 4294967294u) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

Decoded<CriteriaPairs> deserialize_text_object(JsonReader& in) {
  CriteriaPairs pairs;
  QUARN_DECODE_TRY(read_text_members(in, [&pairs](std::string key, std::string text) {
    // A linear search rather than a map, because the place of the first occurrence has to survive.
    // The key is moved only once the search, which compares against it, is over.
    auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
    if (same != pairs.end()) {
      same->second = std::move(text);
    } else {
      pairs.emplace_back(std::move(key), std::move(text));
    }
  }));
  // The partition must be stable so that the other keys keep their order of appearance. Keys "b",
  // "10", "a", "2" become "10", "2", "b", "a" here, and the sort then gives "2", "10", "b", "a".
  auto others = std::stable_partition(pairs.begin(), pairs.end(),
                                      [](const auto& p) { return parse_index_key(p.first).has_value(); });
  // Compares numbers, since as text "10" would come before "2". Each key in this range passed
  // parse_index_key, so the dereference has a value. Ties cannot occur: keys are unique and an
  // index has just one accepted spelling.
  std::sort(pairs.begin(), others,
            [](const auto& a, const auto& b) { return *parse_index_key(a.first) < *parse_index_key(b.first); });
  return pairs;
}

Decoded<TextMap> deserialize_criteria(JsonReader& in) {
  TextMap map;
  // The later value wins, as in deserialize_text_object, so both readings of one text hold the
  // same pairs and differ only in order.
  QUARN_DECODE_TRY(read_text_members(
      in, [&map](std::string key, std::string text) { map.insert_or_assign(std::move(key), std::move(text)); }));
  return map;
}

// compile_one names the same two keys itself, and handle_client_save uses this test to drop them
// before storing. A change to the set has to be made in both places.
bool is_matched_criteria_key(std::string_view key) { return key != "landmark" && key != "strategicPosition"; }

// An empty stored value comes back as an empty text, distinct from nullopt for a missing key.
std::optional<std::string> find_mortgage_years(const TextMap& criteria) {
  auto it = criteria.find("mortgageYears");
  if (it == criteria.end()) return std::nullopt;
  return it->second;
}

Decoded<std::vector<json>> parse_json_rows(std::span<const std::string> texts) {
  std::vector<json> rows;
  rows.reserve(texts.size());
  // On success the row at each position belongs to the text at the same position. A failure
  // discards the rows already read.
  for (const std::string& text : texts) {
    QUARN_DECODE_ASSIGN(json row, read_whole_text(text, [](JsonReader& in) { return in.read_tree(); }));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quarn
