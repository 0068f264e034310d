/*
 * Converts the office profile between its stored JSON text, the Office struct and the JSON answer
 * value. Decoding accepts an object or a positional array, while serialising writes only the
 * object form, so a profile read as an array becomes an object at its next save.
 */
#include "office_record.h"

#include <array>
#include <utility>

#include "json.h"

namespace quarn {

namespace {

// These positions double as OfficeField values and as indexes in parse_office, so all three must
// keep the same order.
constexpr std::array<std::string_view, 5> kOfficeKeys = {"name", "phone", "address", "footer", "initialized"};

}  // namespace

Office default_office() { return Office{"مكتبك العقاري", "", "", "", false}; }

std::optional<OfficeField> office_field(std::string_view key) {
  if (auto i = key_index(kOfficeKeys, key)) return static_cast<OfficeField>(*i);
  return std::nullopt;
}

Decoded<Office> parse_office(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) -> Decoded<Office> {
    Office office;
    // Holds only the four texts, for indexes 0 to 3. Index 4 would run past the end, which is why
    // the flag is handled in its own branch.
    std::string* texts[] = {&office.name, &office.phone, &office.address, &office.footer};
    QUARN_DECODE_ASSIGN(RecordShape shape,
                        read_record(in, kOfficeKeys, "the office profile", [&](std::size_t i) -> Decoded<void> {
                          if (static_cast<OfficeField>(i) == OfficeField::kInitialized) {
                            QUARN_DECODE_ASSIGN(office.initialized, next_bool(in));
                          } else {
                            QUARN_DECODE_ASSIGN(*texts[i], next_text(in));
                          }
                          return {};
                        }));
    if (shape.array_form) {
      // Array values have no keys, so completeness is judged by count: three values are refused
      // with a length error.
      if (shape.count < kOfficeKeys.size()) return invalid_length_error(shape.count, "5 elements");
      return office;
    }
    // In object form keys may come in any order, so each of the five is looked for by index.
    if (auto missing = first_missing(shape, {0, 1, 2, 3, 4})) return missing_key_error(kOfficeKeys[*missing]);
    return office;
  });
}

std::string serialize_office_profile(const Office& office) {
  std::string out = "{";
  json_put_text(out, "name", office.name);
  json_put_text(out, "phone", office.phone);
  json_put_text(out, "address", office.address);
  json_put_text(out, "footer", office.footer);
  json_put_bool(out, "initialized", office.initialized);
  out += '}';
  return out;
}

nlohmann::json office_to_value(Office office) {
  nlohmann::json object = nlohmann::json::object();
  value_map_put_text(object, "name", office.name);
  value_map_put_text(object, "phone", office.phone);
  value_map_put_text(object, "address", office.address);
  value_map_put_text(object, "footer", office.footer);
  value_map_put_bool(object, "initialized", office.initialized);
  return object;
}

}  // namespace quarn
