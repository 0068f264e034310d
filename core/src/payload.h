// Reading command payloads: one reader per field kind over an already parsed JSON
// value, the record reader shared by every payload record (object and array form),
// and the one refusal every handler answers for a missing or malformed key.
//
// A parsed payload object holds each key once (a key repeated in the text keeps its
// last value) and visits its entries in ascending byte order of the keys, so a
// repeated-key error never arises here. Every reader fails with a DecodeError of the
// data category; its description quotes each value and key taken from the input, so
// describe_payload_error can strip them before the log sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

using TextMap = std::map<std::string, std::string>;

// ---- Kind readers: each takes one value and gives the kind's value or the error.

// A JSON text, unchanged. Anything else, null included: wrong type.
Decoded<std::string> value_to_string(const nlohmann::json& v);
// Null gives nullopt; otherwise as value_to_string.
Decoded<std::optional<std::string>> value_to_opt_string(const nlohmann::json& v);
// An integer literal from -2^63 to 2^63-1. Above that: invalid value; a literal with a
// fraction or exponent (2.0, 1e3), a text ("5"), null, a boolean or a container: wrong type.
Decoded<std::int64_t> value_to_i64(const nlohmann::json& v);
// Null gives nullopt; otherwise as value_to_i64.
Decoded<std::optional<std::int64_t>> value_to_opt_i64(const nlohmann::json& v);
// An integer literal from 0 to 2^64-1; a negative integer: invalid value; otherwise as value_to_i64.
Decoded<std::uint64_t> value_to_u64(const nlohmann::json& v);
// Null gives nullopt; otherwise as value_to_u64.
Decoded<std::optional<std::uint64_t>> value_to_opt_u64(const nlohmann::json& v);
// An integer literal from 0 to 2^32-1; outside: invalid value; otherwise as value_to_i64.
Decoded<std::uint32_t> value_to_u32(const nlohmann::json& v);
// true or false; 0, 1, "true" and null: wrong type.
Decoded<bool> value_to_bool(const nlohmann::json& v);
// Null gives nullopt; otherwise as value_to_bool.
Decoded<std::optional<bool>> value_to_opt_bool(const nlohmann::json& v);
// Null gives nullopt; any JSON number gives the nearest 64-bit float; a text ("3"),
// boolean or container: wrong type.
Decoded<std::optional<double>> value_to_opt_f64(const nlohmann::json& v);
// An array of texts, in order; not an array (null included) or a non-text element: wrong type.
Decoded<std::vector<std::string>> value_to_text_list(const nlohmann::json& v);
// Null gives nullopt; otherwise as value_to_text_list.
Decoded<std::optional<std::vector<std::string>>> value_to_opt_text_list(const nlohmann::json& v);
// An object whose values are all texts, in byte order of the keys; not an object (null
// included) or a non-text value: wrong type.
Decoded<TextMap> value_to_text_map(const nlohmann::json& v);

// An enumeration value by its position in `texts` (the variant texts in declared order,
// `name` naming the enumeration in descriptions). Accepts the exact text, or an object of
// exactly one entry whose key is such a text and whose value is null. An unmatched text
// or key: unknown enumeration text; an object of zero or several entries: invalid value;
// a one-entry object whose value is not null, or any other kind (null included): wrong type.
Decoded<std::size_t> value_to_variant(const nlohmann::json& v, std::span<const std::string_view> texts,
                                      std::string_view name);

// ---- Errors for readers built on top of these (descriptions quote the input).

// "invalid type: <found>, expected <expected>".
DecodeError payload_wrong_type(const nlohmann::json& found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
DecodeError payload_invalid_value(const nlohmann::json& found, std::string_view expected);

// ---- Records.

enum class FieldPresence {
  kRequired,   // must be given in either form
  kOptional,   // may be absent from an object, but an array must reach it
  kDefaulted,  // may be absent from an object and left off the end of an array
};

struct PayloadField {
  std::string_view key;
  FieldPresence presence;
};

struct PayloadRecordShape {
  std::string_view name;                 // the record's name in descriptions
  std::span<const PayloadField> fields;  // in declared order: element n of the array form is field n
  bool refuse_undeclared = false;        // true only for the two page queries
};

// Reads field `index` of the record from `value` and stores it; gives the reader's error.
using PayloadFieldReader = std::function<Decoded<void>(std::size_t index, const nlohmann::json& value)>;

// Reads a record given as an object or an array, calling `read` for each field given.
// Fields not given keep what the caller stored before (their defaults, or nullopt).
// Object: entries in byte order of their keys; an undeclared key is skipped unread, or,
// with refuse_undeclared, an undeclared-key error; then the first unseen required field
// in declared order is a missing-key error. Array: element n is field n; fewer elements
// than the first non-defaulted field needs, or more than the record has fields, is an
// invalid-length error; a null element is a null value. Any other kind, null included,
// is a wrong type. The first error ends the reading.
Decoded<void> read_payload_record(const nlohmann::json& value, const PayloadRecordShape& shape,
                                  const PayloadFieldReader& read);

// Moves a read value into `field`, or passes the error on.
template <class T, class U>
Decoded<void> store_field(T& field, Decoded<U> read) {
  if (!read) return tl::unexpected<DecodeError>(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// ---- Single keys of a command payload and the standard refusal.

// The member `key` of the payload, or nullptr when it is absent or the payload is no object.
const nlohmann::json* payload_member(const nlohmann::json& payload, std::string_view key);

// The Arabic label of a payload key in refusals; "غير محدد" for a key outside the table.
std::string_view payload_field_label(std::string_view key);

// The WARN text "invalid request field <key>: <detail>". For a secret key (password,
// current, next, code, currentPassword, pin) the detail is only the category word
// ("Io", "Syntax", "Data", "Eof"); otherwise the description with every span in double
// quotes or backquotes reduced to the ellipsis between its quotes (an unclosed span
// drops the rest), cut to 200 characters. Never fails.
std::string describe_payload_error(std::string_view key, const DecodeError& error);

// Writes the WARN line of describe_payload_error and answers VALIDATION_ERROR with
// "بيانات الطلب غير صالحة: " and the key's label; the decode error goes no further.
CoreError refuse_payload_field(std::string_view key, const DecodeError& error);

template <class T>
using PayloadReader = Decoded<T> (*)(const nlohmann::json&);

// The member `key` read by `reader` (an absent key, or a payload that is no object,
// reads as null), or the refusal of refuse_payload_field.
template <class T>
Result<T> decode_payload_field(const nlohmann::json& payload, std::string_view key, PayloadReader<T> reader) {
  static const nlohmann::json null_value;
  const nlohmann::json* member = payload_member(payload, key);
  Decoded<T> read = reader(member ? *member : null_value);
  if (!read) return fail(refuse_payload_field(key, read.error()));
  return std::move(*read);
}

// The member `key` as a signed 64-bit integer, or the standard refusal.
Result<std::int64_t> decode_payload_field(const nlohmann::json& payload, std::string_view key);

// Nullopt, logging nothing, when `key` is absent or null; otherwise the member read by
// `reader` (an integer form) with the standard refusal on failure.
template <class T>
Result<std::optional<T>> payload_opt_integer(const nlohmann::json& payload, std::string_view key,
                                             PayloadReader<T> reader) {
  const nlohmann::json* member = payload_member(payload, key);
  if (!member || member->is_null()) return std::optional<T>{};
  Decoded<T> read = reader(*member);
  if (!read) return fail(refuse_payload_field(key, read.error()));
  return std::optional<T>(std::move(*read));
}

// The same for a signed 64-bit integer.
Result<std::optional<std::int64_t>> payload_opt_integer(const nlohmann::json& payload, std::string_view key);

// The member `key` as a required text, or the standard refusal.
Result<std::string> read_payload_string(const nlohmann::json& payload, std::string_view key);

}  // namespace quarn
