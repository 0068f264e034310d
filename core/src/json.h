// The JSON layer of every record: a pull reader for stored texts with the reading
// rules of the records, the compact writer with its field writers, and the answer
// values (nlohmann trees, keys in byte order) with the project's own serializer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "error.h"

// Propagates the decode error of `expr`; for functions answering Decoded<...>.
#define QUARN_DECODE_TRY(expr)                                       \
  do {                                                               \
    if (auto quarn_try_result_ = (expr); !quarn_try_result_)         \
      return tl::unexpected<::quarn::DecodeError>(                   \
          std::move(quarn_try_result_).error());                     \
  } while (0)

#define QUARN_DECODE_CONCAT_INNER(a, b) a##b
#define QUARN_DECODE_CONCAT(a, b) QUARN_DECODE_CONCAT_INNER(a, b)
// Declares or assigns `lhs` from the value of `expr`, or propagates its decode error.
#define QUARN_DECODE_ASSIGN(lhs, expr) \
  QUARN_DECODE_ASSIGN_IMPL(QUARN_DECODE_CONCAT(quarn_assign_, __LINE__), lhs, expr)
#define QUARN_DECODE_ASSIGN_IMPL(tmp, lhs, expr)                                        \
  auto tmp = (expr);                                                                     \
  if (!tmp) return tl::unexpected<::quarn::DecodeError>(std::move(tmp).error()); \
  lhs = std::move(*tmp)

namespace quarn {

// ---------------------------------------------------------------------------
// Decode errors. Messages are English and reach only the log; names of keys and
// offending texts stand in backquotes so the log can hide them.

tl::unexpected<DecodeError> syntax_error(std::string_view what);
tl::unexpected<DecodeError> eof_error();
tl::unexpected<DecodeError> trailing_characters_error();
tl::unexpected<DecodeError> wrong_type_error(std::string_view expected);
tl::unexpected<DecodeError> invalid_value_error(std::string_view what);
tl::unexpected<DecodeError> unknown_enum_error(std::string_view text,
                                               std::span<const std::string_view> expected);
tl::unexpected<DecodeError> missing_key_error(std::string_view key);
tl::unexpected<DecodeError> repeated_key_error(std::string_view key);
tl::unexpected<DecodeError> invalid_length_error(std::size_t count, std::string_view expected);
tl::unexpected<DecodeError> undeclared_key_error(std::string_view key);

// ---------------------------------------------------------------------------
// Stored-text reader.

enum class JsonKind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

// The deepest nesting of arrays and objects a stored text may have.
inline constexpr int kMaxJsonDepth = 127;

// A pull reader over one stored text. Every call skips the white space before its
// token (blank, tab, line feed, carriage return only). Input that ends inside a
// value is an eof error; a character that cannot stand where it stands is a syntax
// error; texts are checked to be UTF-8 with paired surrogate escapes. After any
// error the reader must not be used again.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The kind of the next value without taking it; eof at the end of input, syntax
  // for a character that begins no value.
  Decoded<JsonKind> peek();
  // Takes "{"; syntax error past the nesting limit.
  Decoded<void> enter_object();
  // After enter_object: the next key with its colon taken, or none once "}" is taken.
  Decoded<std::optional<std::string>> next_key();
  // As next_key, but a view of the key: of the text itself when it holds no escape,
  // else of the reader's own copy. Valid until the next call on the reader.
  Decoded<std::optional<std::string_view>> next_key_view();
  // Takes "["; syntax error past the nesting limit.
  Decoded<void> enter_array();
  // After enter_array: true when another element follows (the reader stands before
  // it), false once "]" is taken.
  Decoded<bool> next_element();

  // Scalar reads. Each takes exactly its kind; a value of another kind is taken in
  // full (so malformed text still fails as syntax or eof) and then answers a
  // wrong-type error naming `expected`.
  Decoded<std::string> read_string(std::string_view expected = "a string");
  // As read_string, but a view as next_key_view gives one.
  Decoded<std::string_view> read_string_view(std::string_view expected = "a string");
  Decoded<bool> read_bool(std::string_view expected = "a boolean");
  // A signed 64-bit integer written without fraction or exponent: a fraction, an
  // exponent, minus zero or a value below the range is a wrong type; a value above
  // the range is an invalid value.
  Decoded<std::int64_t> read_i64(std::string_view expected = "an integer");
  // Any JSON number as a 64-bit float; a number out of the float range is an invalid value.
  Decoded<double> read_f64(std::string_view expected = "a number");
  // True (and the null taken) when the next value is null; false otherwise, nothing taken.
  Decoded<bool> take_null();

  // Takes one well-formed value of any kind.
  Decoded<void> skip_value();
  // Takes one value and holds it as a tree: non-negative integers in the unsigned
  // 64-bit range unsigned, negative ones in the signed range signed, others floats.
  Decoded<nlohmann::json> read_tree();
  // Takes the next value and answers a wrong-type error naming `expected`; used when
  // the kind alone already refuses the value.
  tl::unexpected<DecodeError> refuse_value(std::string_view expected);

  // Succeeds when only white space remains; else a trailing-characters error.
  Decoded<void> expect_end();

 private:
  struct NumberToken {
    std::string_view text;
    bool negative = false;
    bool integral = true;  // no fraction and no exponent
  };

  void skip_space();
  Decoded<void> enter(char open);
  Decoded<void> take_literal(std::string_view word);
  Decoded<NumberToken> take_number();
  Decoded<std::string> take_string();
  Decoded<std::string_view> take_string_view();
  Decoded<std::uint32_t> take_hex4();
  Decoded<nlohmann::json> read_tree_at(JsonKind kind);

  std::string_view text_;
  // The decoded text of the last string with escapes, which take_string_view answers.
  std::string unescaped_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Per open container: whether its next entry is its first.
  std::array<bool, kMaxJsonDepth + 1> first_{};
};

// What a record reader met: the form, the number of array elements, and which
// declared fields were given (bit i for field i; records have at most 64 fields).
struct RecordShape {
  bool array_form = false;
  std::size_t count = 0;
  std::uint64_t seen = 0;

  bool has(std::size_t field) const { return (seen >> field) & 1U; }
};

// Index of `key` among `keys` (exact, case-sensitive), or none.
std::optional<std::size_t> key_index(std::span<const std::string_view> keys, std::string_view key);
// The first of `required` (field indexes, in the order to test) that `shape` lacks.
std::optional<std::size_t> first_missing(const RecordShape& shape,
                                         std::initializer_list<std::size_t> required);

// Reads one record in its object form or its array form. In the object form each
// declared key is passed to `read_field(index)` once (a second one is a repeated-key
// error) and undeclared keys are skipped with their values. In the array form the
// elements are passed by position; an element past the last field is a
// trailing-characters error. Any other value is a wrong type naming `what`. The
// caller tests required fields and array lengths on the answered shape.
template <class ReadField>
Decoded<RecordShape> read_record(JsonReader& in, std::span<const std::string_view> keys,
                                 std::string_view what, ReadField&& read_field) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  RecordShape shape;
  if (kind == JsonKind::kObject) {
    QUARN_DECODE_TRY(in.enter_object());
    // Stored records hold their keys in declared order, so the key after the last one
    // found is tried first.
    std::size_t next = 0;
    for (;;) {
      QUARN_DECODE_ASSIGN(std::optional<std::string_view> key, in.next_key_view());
      if (!key) break;
      std::optional<std::size_t> index =
          next < keys.size() && keys[next] == *key ? std::optional<std::size_t>(next) : key_index(keys, *key);
      if (!index) {
        QUARN_DECODE_TRY(in.skip_value());
        continue;
      }
      if (shape.has(*index)) return repeated_key_error(*key);
      shape.seen |= std::uint64_t{1} << *index;
      next = *index + 1;
      QUARN_DECODE_TRY(read_field(*index));
    }
    return shape;
  }
  if (kind == JsonKind::kArray) {
    shape.array_form = true;
    QUARN_DECODE_TRY(in.enter_array());
    for (;;) {
      QUARN_DECODE_ASSIGN(bool more, in.next_element());
      if (!more) break;
      if (shape.count >= keys.size()) return trailing_characters_error();
      shape.seen |= std::uint64_t{1} << shape.count;
      QUARN_DECODE_TRY(read_field(shape.count));
      ++shape.count;
    }
    return shape;
  }
  return in.refuse_value(what);
}

// Reads the value of a stored enumeration: its exact text, or the one-key object
// {"text":null}. Another text is an unknown-enumeration error naming `texts`; any
// other value fails in `other` (syntax where a record expects an enumeration text,
// data where the Part calls it a wrong type). Answers the index of the text.
Decoded<std::size_t> read_enum_index(JsonReader& in, std::span<const std::string_view> texts,
                                     DecodeCategory other);
// The same rule applied to a held tree value (tagged records).
Decoded<std::size_t> enum_index_from_tree(const nlohmann::json& value,
                                          std::span<const std::string_view> texts,
                                          DecodeCategory other);

// Shared field readers of the stored records (object and array forms alike):
// "opt"/"nullable" readers give none for null; the others refuse null as a wrong type.
Decoded<std::string> next_text(JsonReader& in);
Decoded<std::optional<std::string>> next_nullable_text(JsonReader& in);
// As next_text and next_nullable_text, but read straight into `slot`, which is left as it
// was on failure.
Decoded<void> read_text_into(JsonReader& in, std::string& slot);
Decoded<void> read_nullable_text_into(JsonReader& in, std::optional<std::string>& slot);
Decoded<bool> next_bool(JsonReader& in);
Decoded<std::optional<bool>> next_opt_bool(JsonReader& in);
Decoded<std::int64_t> next_i64(JsonReader& in);
Decoded<std::optional<std::int64_t>> next_opt_i64(JsonReader& in);
// Any JSON number as a 64-bit float, or none for null.
Decoded<std::optional<double>> next_opt_number(JsonReader& in);
// A JSON array of texts only.
Decoded<std::vector<std::string>> next_text_list(JsonReader& in);
// A JSON object of texts only; a key given twice is a repeated-key error.
Decoded<std::map<std::string, std::string>> next_text_map(JsonReader& in);

// Runs `read` over the whole of `text`: it must consume one value, and only white
// space may follow (else a trailing-characters error).
template <class Read>
auto read_whole_text(std::string_view text, Read&& read) -> decltype(read(std::declval<JsonReader&>())) {
  JsonReader in(text);
  auto value = read(in);
  if (!value) return value;
  if (auto end = in.expect_end(); !end) return tl::unexpected<DecodeError>(std::move(end).error());
  return value;
}

// ---------------------------------------------------------------------------
// Compact writer. Texts escape only the quotation mark, the reverse solidus and
// characters below U+0020; everything else is written as it is.

void json_write_text(std::string& out, std::string_view text);
// True when json_write_text would escape a byte of `text` (else it writes it as it is).
bool json_text_needs_escape(std::string_view text);
// Writes a comma unless the object being written is still empty, then the key and a colon.
void json_put_key(std::string& out, std::string_view key);
void json_put_text(std::string& out, std::string_view key, std::string_view text);
void json_put_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& text);
void json_put_bool(std::string& out, std::string_view key, bool value);
void json_put_opt_bool(std::string& out, std::string_view key, std::optional<bool> value);
void json_put_i64(std::string& out, std::string_view key, std::int64_t value);
// None is written as null.
void json_put_opt_i64(std::string& out, std::string_view key, std::optional<std::int64_t> value);
void json_write_text_list(std::string& out, const std::vector<std::string>& texts);
void json_put_text_list(std::string& out, std::string_view key, const std::vector<std::string>& texts);
// The optional-number form: null for none and for non-finite values; a whole value
// below 9e15 in magnitude as an integer; else the shortest round-trip digits, plain
// from 1e-5 up to below 1e16 (".0" after a whole value), exponent form otherwise.
void json_write_opt_number(std::string& out, std::optional<double> value);
void json_put_opt_number(std::string& out, std::string_view key, std::optional<double> value);

// ---------------------------------------------------------------------------
// Answer values: nlohmann trees (objects keep keys in byte order; a key put twice
// keeps its last value), written by write_value. None of these can fail.

nlohmann::json text_to_value(std::string_view text);
nlohmann::json opt_text_to_value(const std::optional<std::string>& text);
// The optional-number form as a value: null, an integer, or a float.
nlohmann::json opt_number_to_value(std::optional<double> value);
nlohmann::json text_list_to_value(const std::vector<std::string>& texts);

void value_map_put_text(nlohmann::json& object, std::string_view key, std::string_view text);
void value_map_put_opt_text(nlohmann::json& object, std::string_view key,
                            const std::optional<std::string>& text);
void value_map_put_opt_number(nlohmann::json& object, std::string_view key, std::optional<double> value);
void value_map_put_text_list(nlohmann::json& object, std::string_view key,
                             const std::vector<std::string>& texts);
void value_map_put_bool(nlohmann::json& object, std::string_view key, bool value);
void value_map_put_i64(nlohmann::json& object, std::string_view key, std::int64_t value);
// The tag entry of a tagged value (`kind`, `mode`); replaces an entry of the same key.
void value_map_put_tag(nlohmann::json& object, std::string_view key, std::string_view text);

void value_list_push_text(nlohmann::json& list, std::string_view text);
void value_list_push_opt_text(nlohmann::json& list, const std::optional<std::string>& text);
void value_list_push_opt_number(nlohmann::json& list, std::optional<double> value);
void value_list_push_text_list(nlohmann::json& list, const std::vector<std::string>& texts);

// Appends the compact text of an answer value: object keys in the tree's (byte)
// order, texts by the escape rule, floats in the optional-number form, integers in
// decimal. Never throws; a value kind JSON has no text for is written as null.
void write_value(std::string& out, const nlohmann::json& value);
std::string value_to_text(const nlohmann::json& value);

}  // namespace quarn
