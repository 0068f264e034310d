/*
 * Turns values of a parsed JSON payload into C++ values, or into an error whose details stay out
 * of the log. A kind reader checks the JSON kind and answers a value or a DecodeError; the record
 * and single-key functions call such readers. A failed single key goes through
 * refuse_payload_field, which logs a stripped description and answers with the key's label. Both
 * halves depend on one rule: input text enters a description between quote characters, because
 * describe_payload_error removes just what stands between them.
 */
#include "payload.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "logging.h"
#include "text.h"

namespace quarn {

using nlohmann::json;

namespace {

// A text from the input set between `quote` characters. A quote character inside it
// would end the span early and let the rest reach the log, so it becomes an apostrophe.
std::string quote_input(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) out.push_back(c == '"' || c == '`' ? '\'' : c);
  out.push_back(quote);
  return out;
}

// What a value is, as descriptions name it; scalars are quoted.
std::string describe_found(const json& v) {
  // Texts go in raw, without JSON escapes, and containers by kind alone, so a description does not
  // grow with their contents.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean " + quote_input(v.get<bool>() ? "true" : "false", '`');
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer " + quote_input(v.dump(), '`');
    case json::value_t::number_float: return "floating point " + quote_input(v.dump(), '`');
    case json::value_t::string: return "string " + quote_input(v.get_ref<const std::string&>(), '"');
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

DecodeError data_error(std::string message) { return DecodeError{DecodeCategory::kData, std::move(message)}; }

std::string one_of(std::span<const std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) {
    if (!out.empty()) out += ", ";
    out += quote_input(t, '`');
  }
  return out;
}

// For the text x and the variants a and b: unknown variant `x`, expected one of `a`, `b`. The
// allowed texts are quoted too, so the log line loses them along with the input.
DecodeError unknown_variant(std::string_view text, std::span<const std::string_view> texts) {
  return data_error(fmt::format("unknown variant {}, expected one of {}", quote_input(text, '`'), one_of(texts)));
}

// Null is settled here, so the wrapped reader never sees it and can go on treating null as a wrong
// type.
template <class T>
Decoded<std::optional<T>> or_null(const json& v, Decoded<T> (*reader)(const json&)) {
  if (v.is_null()) return std::optional<T>{};
  Decoded<T> read = reader(v);
  if (!read) return tl::unexpected<DecodeError>(std::move(read.error()));
  return std::optional<T>(std::move(*read));
}

// Integer literals of the parsed value in [low, high]; other numbers and kinds refused.
Decoded<std::int64_t> signed_in(const json& v, std::int64_t low, std::int64_t high, std::string_view expected) {
  // This test must come first: the library reports an unsigned number as an integer too, and the
  // parser stores literals without a minus sign as unsigned. Comparing as uint64 keeps
  // 9223372036854775808 from wrapping to a negative number. low goes unchecked here, which holds
  // as long as callers pass a low of 0 or less.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (high >= 0 && u <= static_cast<std::uint64_t>(high)) return static_cast<std::int64_t>(u);
    return tl::unexpected<DecodeError>(payload_invalid_value(v, expected));
  }
  // Negative literals arrive here, as do signed values built in code, so both bounds count: -1
  // with low 0 is an invalid value.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= low && i <= high) return i;
    return tl::unexpected<DecodeError>(payload_invalid_value(v, expected));
  }
  // Floating point ends here, and with it an integer literal too large for 64 bits, which the
  // parser stores as floating point.
  return tl::unexpected<DecodeError>(payload_wrong_type(v, expected));
}

}  // namespace

DecodeError payload_wrong_type(const json& found, std::string_view expected) {
  return data_error(fmt::format("invalid type: {}, expected {}", describe_found(found), expected));
}

DecodeError payload_invalid_value(const json& found, std::string_view expected) {
  return data_error(fmt::format("invalid value: {}, expected {}", describe_found(found), expected));
}

Decoded<std::string> value_to_string(const json& v) {
  if (!v.is_string()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "a string"));
  return v.get<std::string>();
}

Decoded<std::optional<std::string>> value_to_opt_string(const json& v) { return or_null(v, value_to_string); }

Decoded<std::int64_t> value_to_i64(const json& v) {
  return signed_in(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

Decoded<std::optional<std::int64_t>> value_to_opt_i64(const json& v) { return or_null(v, value_to_i64); }

Decoded<std::uint64_t> value_to_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A value built in code rather than parsed holds a non-negative integer as signed.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  if (v.is_number_integer()) return tl::unexpected<DecodeError>(payload_invalid_value(v, "u64"));
  return tl::unexpected<DecodeError>(payload_wrong_type(v, "u64"));
}

Decoded<std::optional<std::uint64_t>> value_to_opt_u64(const json& v) { return or_null(v, value_to_u64); }

Decoded<std::uint32_t> value_to_u32(const json& v) {
  // The uint32 maximum fits in int64, so the range is checked in the wider type and the cast below
  // loses nothing: 4294967296 is refused rather than becoming 0.
  Decoded<std::int64_t> i = signed_in(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!i) return tl::unexpected<DecodeError>(std::move(i.error()));
  return static_cast<std::uint32_t>(*i);
}

Decoded<bool> value_to_bool(const json& v) {
  if (!v.is_boolean()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "a boolean"));
  return v.get<bool>();
}

Decoded<std::optional<bool>> value_to_opt_bool(const json& v) { return or_null(v, value_to_bool); }

Decoded<std::optional<double>> value_to_opt_f64(const json& v) {
  if (v.is_null()) return std::optional<double>{};
  if (!v.is_number()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "f64"));
  return std::optional<double>(v.get<double>());
}

Decoded<std::vector<std::string>> value_to_text_list(const json& v) {
  if (!v.is_array()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The first element that is no text ends the reading: ["a", 3] fails with the integer 3 at
    // element 1, counted from 0.
    if (!v[i].is_string())
      return tl::unexpected<DecodeError>(payload_wrong_type(v[i], fmt::format("a string at element {}", i)));
    out.push_back(v[i].get<std::string>());
  }
  return out;
}

Decoded<std::optional<std::vector<std::string>>> value_to_opt_text_list(const json& v) {
  return or_null(v, value_to_text_list);
}

Decoded<TextMap> value_to_text_map(const json& v) {
  if (!v.is_object()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "a map of strings"));
  TextMap out;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string())
      return tl::unexpected<DecodeError>(payload_wrong_type(value, "a string value in " + quote_input(key, '`')));
    // Entries come in ascending key order, so the end is the right hint and spares a search for
    // each insertion.
    out.emplace_hint(out.end(), key, value.get<std::string>());
  }
  return out;
}

Decoded<std::size_t> value_to_variant(const json& v, std::span<const std::string_view> texts,
                                      std::string_view name) {
  auto find = [&](std::string_view text) -> Decoded<std::size_t> {
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == text) return i;
    return tl::unexpected<DecodeError>(unknown_variant(text, texts));
  };
  if (v.is_string()) return find(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // Checked before the first entry is read, since an empty object has none.
    if (v.size() != 1) return tl::unexpected<DecodeError>(payload_invalid_value(v, fmt::format("enum {}", name)));
    auto entry = v.begin();
    Decoded<std::size_t> index = find(entry.key());
    // The key is judged before its value: an unknown key with a non-null value is reported as an
    // unknown variant.
    if (index && !entry.value().is_null())
      return tl::unexpected<DecodeError>(payload_wrong_type(entry.value(), "unit variant"));
    return index;
  }
  return tl::unexpected<DecodeError>(payload_wrong_type(v, fmt::format("enum {}", name)));
}

// The shape decides which fields may be missing, while the caller's read does the storing. Fields
// read before an error stay stored, so after a failure the caller's record may be partly filled.
Decoded<void> read_payload_record(const json& value, const PayloadRecordShape& shape,
                                  const PayloadFieldReader& read) {
  const std::size_t count = shape.fields.size();
  if (value.is_object()) {
    std::vector<bool> seen(count, false);
    for (const auto& [key, member] : value.items()) {
      std::size_t index = count;
      for (std::size_t i = 0; i < count; ++i)
        if (shape.fields[i].key == key) index = i;
      if (index == count) {
        if (!shape.refuse_undeclared) continue;
        std::vector<std::string_view> keys;
        for (const auto& f : shape.fields) keys.push_back(f.key);
        return tl::unexpected<DecodeError>(
            data_error(fmt::format("unknown field {}, expected one of {}", quote_input(key, '`'), one_of(keys))));
      }
      if (auto r = read(index, member); !r) return r;
      // A null member counts as given: whether null is acceptable is up to the field's reader, not
      // to the presence check below.
      seen[index] = true;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (!seen[i] && shape.fields[i].presence == FieldPresence::kRequired)
        return tl::unexpected<DecodeError>(data_error(fmt::format("missing field {}", quote_input(shape.fields[i].key, '`'))));
    return {};
  }
  if (value.is_array()) {
    // Excess length is refused before any element is read, so read never gets an index outside the
    // shape.
    if (value.size() > count)
      return tl::unexpected<DecodeError>(data_error(
          fmt::format("invalid length {}, expected {} with {} elements", value.size(), shape.name, count)));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = read(i, value[i]); !r) return r;
    // With fields required, optional and defaulted in that order, a one-element array fails at
    // field 1 with invalid length 1, while two elements pass. This runs after the elements were
    // read, so a bad element is reported ahead of a short array.
    for (std::size_t i = value.size(); i < count; ++i)
      if (shape.fields[i].presence != FieldPresence::kDefaulted)
        return tl::unexpected<DecodeError>(data_error(
            fmt::format("invalid length {}, expected {} with {} elements", value.size(), shape.name, count)));
    return {};
  }
  return tl::unexpected<DecodeError>(payload_wrong_type(value, shape.name));
}

// The pointer leads into payload itself, so it must not outlive that object.
const json* payload_member(const json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::string_view payload_field_label(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"id", "المعرّف"},
      {"code", "الرمز"},
      {"password", "الرمز"},
      {"current", "الرمز الحالي"},
      {"next", "الرمز الجديد"},
      {"expectedVersion", "رقم النسخة"},
      {"operationId", "رقم العملية"},
      {"input", "البيانات"},
      {"options", "الخيارات"},
      {"client", "الزبون"},
      {"clientId", "الطلب"},
      {"receiptId", "رقم الدفعة"},
      {"amount", "المبلغ"},
      {"reason", "السبب"},
      {"date", "التاريخ"},
      {"days", "المدة"},
      {"note", "الملاحظة"},
      {"search", "نص البحث"},
      {"limit", "العدد"},
      {"scope", "الصلاحية"},
      {"path", "المسار"},
      {"office", "بيانات المكتب"},
      {"name", "الاسم"},
      {"phone", "رقم الهاتف"},
      {"address", "العنوان"},
      {"role", "نوع الاستخدام"},
      {"mime", "نوع الملف"},
      {"offset", "موضع الجزء"},
      {"data", "المحتوى"},
  };
  for (const auto& [k, label] : kLabels)
    if (k == key) return label;
  return "غير محدد";
}

std::string describe_payload_error(std::string_view key, const DecodeError& error) {
  static constexpr std::string_view kSecretKeys[] = {"password", "current", "next", "code", "currentPassword", "pin"};
  // For a secret key the message is not looked at, so even the kind of value that was sent stays
  // out of the log.
  for (std::string_view secret : kSecretKeys)
    if (secret == key) return fmt::format("invalid request field {}: {}", key, decode_category_word(error.category));

  // Quote characters are ASCII and never occur inside a multi-byte character, so the
  // spans can be found byte by byte.
  std::string cleaned;
  // Holds the quote character that opened the current span, or 0 outside one. The other quote
  // character does not close the span.
  char open = 0;
  for (char c : error.message) {
    if (open == 0) {
      cleaned.push_back(c);
      if (c == '"' || c == '`') open = c;
    } else if (c == open) {
      // The ellipsis is written at the closing quote, so an empty span looks like a filled one.
      // The text ab read as an integer logs as invalid type: string "…", expected i64.
      cleaned += "\u2026";
      cleaned.push_back(c);
      open = 0;
    }
  }
  // Cutting after the stripping keeps long input from using up the 200 characters; the prefix with
  // the key is not counted.
  return fmt::format("invalid request field {}: {}", key, take_chars(cleaned, 200));
}

CoreError refuse_payload_field(std::string_view key, const DecodeError& error) {
  write_log(LogLevel::kWarn, describe_payload_error(key, error));
  return core_error_with_text(code::kValidationError, fmt::format("بيانات الطلب غير صالحة: {}", payload_field_label(key)));
}

Result<std::int64_t> decode_payload_field(const json& payload, std::string_view key) {
  return decode_payload_field(payload, key, value_to_i64);
}

// An absent or null key is no failure here, unlike in decode_payload_field, where it reaches
// value_to_i64 as null and is refused.
Result<std::optional<std::int64_t>> payload_opt_integer(const json& payload, std::string_view key) {
  return payload_opt_integer(payload, key, value_to_i64);
}

Result<std::string> read_payload_string(const json& payload, std::string_view key) {
  return decode_payload_field(payload, key, value_to_string);
}

}  // namespace quarn
