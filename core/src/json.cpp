/*
 * Reads JSON text straight into typed values and writes typed values back as compact JSON, with
 * nlohmann::json trees as a second form on both sides. The reader is a cursor over borrowed text:
 * peek finds the kind of the next value, a take or read call consumes it, and enter, next_key or
 * next_element walk nested values. Failures travel back as DecodeError values sorted into syntax,
 * end of input and data. The free functions build on that cursor for enumerations, nullable
 * fields, lists and maps. Both writers share the same text escaping and number form, so trees and
 * directly written records agree.
 */
#include "json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace quarn {

namespace {

// True when one of the eight bytes of `word` is below 0x20, '"' or '\\' (each test is
// exact for bytes of any value, so a word of Arabic letters passes).
inline bool word_needs_escape(std::uint64_t word) {
  // Multiplying kOnes by a byte value repeats it in all eight bytes, so one subtraction or XOR
  // works on the whole word at once.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // XOR turns a byte equal to the quotation mark into zero, and the backslash line does the same
  // for its character, so both searches become a search for a zero byte.
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  // Subtracting 0x20 sets the high bit of a byte below 0x20, and `& ~word` drops bytes that had
  // that bit already. A borrow leaves only a byte that is itself a match, so the yes or no answer
  // stays exact even where a neighbour is marked wrongly.
  return ((((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
}

// The high bit set in each byte of `word` (in memory order, lowest first) that is not plain
// ASCII needing no escape, at least: the lowest set bit is exact, as a borrow can only
// mark bytes above a byte that is marked by right, so it tells where the first one stands.
static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
// Unlike word_needs_escape this also marks bytes of 0x80 and above, because the reader must check
// UTF-8 sequences while the writer copies them as they are.
inline std::uint64_t special_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return (word | ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
         kHigh;
}

tl::unexpected<DecodeError> fail_with(DecodeCategory c, std::string message) {
  return decode_fail(c, std::move(message));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Answers 0 to 15 for a digit in either case and -1 for other characters, which take_hex4 turns
// into an error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to U+10FFFF that is not a surrogate; the caller has joined the pairs
// before. For example U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Joins the texts for an error message: three of them read as `a`, `b` or `c`, two as `a` or `b`,
// and none gives an empty text.
std::string expected_list(std::span<const std::string_view> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += i + 1 == texts.size() ? " or " : ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

}  // namespace

// These helpers fix the category of each failure: kSyntax for malformed text, kEof for input that
// stops too early, kData for well-formed JSON that does not fit the wanted type. Callers that
// branch on the category depend on this split.
tl::unexpected<DecodeError> syntax_error(std::string_view what) {
  return fail_with(DecodeCategory::kSyntax, std::string(what));
}
tl::unexpected<DecodeError> eof_error() {
  return fail_with(DecodeCategory::kEof, "EOF while parsing a value");
}
tl::unexpected<DecodeError> trailing_characters_error() {
  return fail_with(DecodeCategory::kSyntax, "trailing characters");
}
tl::unexpected<DecodeError> wrong_type_error(std::string_view expected) {
  return fail_with(DecodeCategory::kData, fmt::format("invalid type: expected {}", expected));
}
tl::unexpected<DecodeError> invalid_value_error(std::string_view what) {
  return fail_with(DecodeCategory::kData, fmt::format("invalid value: {}", what));
}
tl::unexpected<DecodeError> unknown_enum_error(std::string_view text,
                                               std::span<const std::string_view> expected) {
  return fail_with(DecodeCategory::kData,
                   fmt::format("unknown variant `{}`, expected {}", text, expected_list(expected)));
}
tl::unexpected<DecodeError> missing_key_error(std::string_view key) {
  return fail_with(DecodeCategory::kData, fmt::format("missing field `{}`", key));
}
tl::unexpected<DecodeError> repeated_key_error(std::string_view key) {
  return fail_with(DecodeCategory::kData, fmt::format("duplicate field `{}`", key));
}
tl::unexpected<DecodeError> invalid_length_error(std::size_t count, std::string_view expected) {
  return fail_with(DecodeCategory::kData, fmt::format("invalid length {}, expected {}", count, expected));
}
tl::unexpected<DecodeError> undeclared_key_error(std::string_view key) {
  return fail_with(DecodeCategory::kData, fmt::format("unknown field `{}`", key));
}

// ---------------------------------------------------------------------------
// JsonReader

void JsonReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

// Passes over white space but leaves the value itself unread, so it can be called repeatedly. The
// kind is judged from one character: `t` answers kTrue even for "txt", and take_literal finds the
// mismatch later.
Decoded<JsonKind> JsonReader::peek() {
  skip_space();
  if (pos_ >= text_.size()) return eof_error();
  switch (text_[pos_]) {
    case '{': return JsonKind::kObject;
    case '[': return JsonKind::kArray;
    case '"': return JsonKind::kString;
    case 't': return JsonKind::kTrue;
    case 'f': return JsonKind::kFalse;
    case 'n': return JsonKind::kNull;
    default: break;
  }
  char c = text_[pos_];
  if (c == '-' || (c >= '0' && c <= '9')) return JsonKind::kNumber;
  return syntax_error("expected value");
}

// Opens a nesting level after checking the bracket; nothing but white space is consumed when it
// fails.
Decoded<void> JsonReader::enter(char open) {
  skip_space();
  if (pos_ >= text_.size()) return eof_error();
  if (text_[pos_] != open) return syntax_error(open == '{' ? "expected `{`" : "expected `[`");
  // The check comes before the increment, so depth_ reaches kMaxJsonDepth at most. That bounds the
  // index into first_ as well as the recursion of skip_value and read_tree.
  if (depth_ >= kMaxJsonDepth) return syntax_error("recursion limit exceeded");
  ++pos_;
  ++depth_;
  // The flag belongs to this level alone, so an outer object or array keeps its own state while an
  // inner one is read.
  first_[static_cast<std::size_t>(depth_)] = true;
  return {};
}

Decoded<void> JsonReader::enter_object() { return enter('{'); }
Decoded<void> JsonReader::enter_array() { return enter('['); }

// Copies the key out of the view, for callers that still need it after reading the value.
Decoded<std::optional<std::string>> JsonReader::next_key() {
  QUARN_DECODE_ASSIGN(std::optional<std::string_view> key, next_key_view());
  if (!key) return std::optional<std::string>{};
  return std::optional<std::string>(std::in_place, *key);
}

// Answers the next key with its colon consumed, or nullopt once the closing brace is taken and the
// level left. The caller must read or skip the value before asking again. The view may point into
// unescaped_, so it holds only until the next string is taken.
Decoded<std::optional<std::string_view>> JsonReader::next_key_view() {
  skip_space();
  if (pos_ >= text_.size()) return eof_error();
  bool& first = first_[static_cast<std::size_t>(depth_)];
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return std::optional<std::string_view>{};
  }
  // A comma is demanded before each entry but the first. After it a closing brace is not accepted:
  // `{"a":1,}` ends in "key must be a string" below.
  if (!first) {
    if (text_[pos_] != ',') return syntax_error("expected `,` or `}`");
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) return eof_error();
  }
  first = false;
  if (text_[pos_] != '"') return syntax_error("key must be a string");
  QUARN_DECODE_ASSIGN(std::string_view key, take_string_view());
  skip_space();
  if (pos_ >= text_.size()) return eof_error();
  if (text_[pos_] != ':') return syntax_error("expected `:`");
  ++pos_;
  return std::optional<std::string_view>(key);
}

// Answers true when an element follows, which the caller must then consume, and false once the
// closing bracket is taken and the level left.
Decoded<bool> JsonReader::next_element() {
  skip_space();
  if (pos_ >= text_.size()) return eof_error();
  bool& first = first_[static_cast<std::size_t>(depth_)];
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return syntax_error("expected `,` or `]`");
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) return eof_error();
    // The closing bracket was already tested above, so meeting it here means a comma came directly
    // before it, as in `[1,]`.
    if (text_[pos_] == ']') return syntax_error("trailing comma");
  }
  // Cleared before the element is read, so the next call at this level asks for a comma.
  first = false;
  return true;
}

// Compares character by character to tell a cut-off word from a wrong one: "tru" at the end of
// input is an EOF error, "trux" a syntax error. Letters after a complete word are left for the
// next delimiter check.
Decoded<void> JsonReader::take_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return eof_error();
    if (text_[pos_] != c) return syntax_error("expected ident");
    ++pos_;
  }
  return {};
}

// Checks the JSON number grammar and answers the untouched digits as a view, leaving the
// conversion to the caller. It must be called on a `-` or a digit, as after a peek of kNumber,
// because the first character is read without a bounds check.
Decoded<JsonReader::NumberToken> JsonReader::take_number() {
  // Takes one digit or more, so "1." and "1e" are refused instead of being read as 1.
  auto digits = [&]() -> Decoded<void> {
    if (pos_ >= text_.size()) return eof_error();
    if (text_[pos_] < '0' || text_[pos_] > '9') return syntax_error("invalid number");
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return {};
  };
  NumberToken token;
  std::size_t start = pos_;
  if (text_[pos_] == '-') {
    token.negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return eof_error();
  // A leading zero stands alone: for "01" only "0" is taken, and the "1" left behind fails where a
  // delimiter or the end is expected.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    QUARN_DECODE_TRY(digits());
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    // A fraction or exponent makes the token non-integral whatever its value, so "1.0" and "1e3"
    // do not count as integers.
    token.integral = false;
    QUARN_DECODE_TRY(digits());
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    token.integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    QUARN_DECODE_TRY(digits());
  }
  token.text = text_.substr(start, pos_ - start);
  return token;
}

// Reads exactly four hexadecimal digits, the first as the highest: "00e9" gives 0xE9.
Decoded<std::uint32_t> JsonReader::take_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return eof_error();
    int d = hex_digit(text_[pos_]);
    if (d < 0) return syntax_error("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(d);
    ++pos_;
  }
  return value;
}

Decoded<std::string> JsonReader::take_string() {
  QUARN_DECODE_ASSIGN(std::string_view text, take_string_view());
  return std::string(text);
}

// Stands on the opening quotation mark; takes the whole text. The bytes are checked where
// they stand; a text without escapes (most stored texts) is answered as a view of the
// input, copied nowhere. From the first escape on, the runs between escapes and the
// decoded escapes are gathered in unescaped_, which is answered instead.
Decoded<std::string_view> JsonReader::take_string_view() {
  ++pos_;
  // `begin` marks the text after the opening mark for the view answer; `run` marks the first byte
  // not yet copied and matters only once an escape was seen.
  const std::size_t begin = pos_;
  bool escaped = false;
  // One buffer serves the whole reader, so a later string with an escape overwrites an earlier
  // answer. Callers must use or copy a view before taking the next string.
  std::string& out = unescaped_;
  std::size_t run = pos_;
  for (;;) {
    // Keys, dates and ids are plain ASCII: passed over eight bytes at a time, up to the
    // first byte that needs a look of its own.
    for (std::uint64_t word = 0; text_.size() - pos_ >= sizeof word;) {
      std::memcpy(&word, text_.data() + pos_, sizeof word);
      // The lowest marked bit is bit 7 of its byte, so dividing by 8 gives the byte's offset: a
      // quotation mark in the fourth byte sets bit 31, and 31 / 8 = 3 plain bytes are passed.
      if (const std::uint64_t special = special_bytes(word); special != 0) {
        pos_ += static_cast<std::size_t>(std::countr_zero(special)) / 8;
        break;
      }
      pos_ += sizeof word;
    }
    if (pos_ >= text_.size()) return eof_error();
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      // The length uses the position of the closing mark, and the increment then steps over it, so
      // the view holds neither quotation mark.
      if (!escaped) return text_.substr(begin, pos_++ - begin);
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      return std::string_view(out);
    }
    if (c < 0x20) return syntax_error("control character while parsing a string");
    if (c == '\\') {
      // The buffer is cleared at the first escape only; text before it is still in the input and
      // is appended just below. For `ab\ncd` that means "ab", a line feed, and "cd" at the closing
      // mark.
      if (!escaped) {
        escaped = true;
        out.clear();
      }
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      if (pos_ >= text_.size()) return eof_error();
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          QUARN_DECODE_ASSIGN(std::uint32_t cp, take_hex4());
          // A low surrogate is valid only as the second half of a pair, which is read below, so
          // meeting it first is an error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax_error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ >= text_.size()) return eof_error();
            if (text_[pos_] != '\\') return syntax_error("unexpected end of hex escape");
            ++pos_;
            if (pos_ >= text_.size()) return eof_error();
            if (text_[pos_] != 'u') return syntax_error("unexpected end of hex escape");
            ++pos_;
            QUARN_DECODE_ASSIGN(std::uint32_t low, take_hex4());
            if (low < 0xDC00 || low > 0xDFFF) return syntax_error("lone leading surrogate in hex escape");
            // Each half carries ten bits above an offset of 0x10000: D83D and DE00 give 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return syntax_error("invalid escape");
      }
      // The escape itself is left out of the next run, since its decoded form has already been
      // appended.
      run = pos_;
      continue;
    }
    // Plain bytes arrive here only when fewer than eight bytes of input remain, too few for the
    // word loop.
    if (c < 0x80) {
      ++pos_;
      continue;
    }
    // A multi-byte UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
    std::size_t length = 0;
    // The first continuation byte may have a narrower range than the usual 80 to BF. After E0 it
    // starts at A0 and after F0 at 90, which rules out longer forms than needed; after ED it ends
    // at 9F, leaving out surrogates; after F4 it ends at 8F, stopping at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      // Reached by stray continuation bytes 80 to BF, by C0 and C1, which could only begin an
      // overlong form, and by F5 and above.
      return syntax_error("invalid unicode code point");
    }
    // pos_ moves only after the whole sequence has passed, and a sequence cut off by the end of
    // input counts as EOF.
    for (std::size_t i = 1; i < length; ++i) {
      if (pos_ + i >= text_.size()) return eof_error();
      auto b = static_cast<unsigned char>(text_[pos_ + i]);
      unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
      if (b < lo || b > hi) return syntax_error("invalid unicode code point");
    }
    pos_ += length;
  }
}

// Skips the value before refusing it, so malformed JSON inside it is reported as its own syntax or
// EOF error and not hidden behind a type error. It must be called while the value is still unread.
tl::unexpected<DecodeError> JsonReader::refuse_value(std::string_view expected) {
  if (auto skipped = skip_value(); !skipped) return tl::unexpected<DecodeError>(std::move(skipped).error());
  return wrong_type_error(expected);
}

Decoded<std::string> JsonReader::read_string(std::string_view expected) {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  if (kind != JsonKind::kString) return refuse_value(expected);
  return take_string();
}

// The answer has the short life of a take_string_view result; read_string is the form that hands
// out a copy.
Decoded<std::string_view> JsonReader::read_string_view(std::string_view expected) {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  if (kind != JsonKind::kString) return refuse_value(expected);
  return take_string_view();
}

Decoded<bool> JsonReader::read_bool(std::string_view expected) {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  if (kind == JsonKind::kTrue) {
    QUARN_DECODE_TRY(take_literal("true"));
    return true;
  }
  if (kind == JsonKind::kFalse) {
    QUARN_DECODE_TRY(take_literal("false"));
    return false;
  }
  return refuse_value(expected);
}

// Accepts only numbers written as whole numbers within the signed 64-bit range; a value of another
// kind goes through refuse_value.
Decoded<std::int64_t> JsonReader::read_i64(std::string_view expected) {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  if (kind != JsonKind::kNumber) return refuse_value(expected);
  QUARN_DECODE_ASSIGN(NumberToken token, take_number());
  // "-0" is refused as well, since an integer cannot keep the sign of zero.
  if (!token.integral || token.text == "-0") return wrong_type_error(expected);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
  // The two ends of the range fail differently: 9223372036854775808 gives an invalid value error
  // that quotes the number, while -9223372036854775809 is reported as a wrong type.
  if (ec == std::errc::result_out_of_range) {
    if (token.negative) return wrong_type_error(expected);
    return invalid_value_error(fmt::format("integer `{}`, expected i64", token.text));
  }
  if (ec != std::errc() || end != token.text.data() + token.text.size()) return syntax_error("invalid number");
  return value;
}

// Whole numbers are accepted too: "3" gives 3.0 and "-0" keeps its sign. A number from_chars
// reports as out of range is an error.
Decoded<double> JsonReader::read_f64(std::string_view expected) {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  if (kind != JsonKind::kNumber) return refuse_value(expected);
  QUARN_DECODE_ASSIGN(NumberToken token, take_number());
  double value = 0;
  auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return invalid_value_error(fmt::format("number `{}` out of range", token.text));
  }
  if (ec != std::errc() || end != token.text.data() + token.text.size()) return syntax_error("invalid number");
  return value;
}

// Consumes a null and answers true; for another value it answers false and leaves that value
// unread, so the caller can go on to read it with a typed call.
Decoded<bool> JsonReader::take_null() {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  if (kind != JsonKind::kNull) return false;
  QUARN_DECODE_TRY(take_literal("null"));
  return true;
}

// Passes over one whole value with the same checks as a real read, so unknown fields must still be
// valid JSON. Key names are dropped without a test for repeats.
Decoded<void> JsonReader::skip_value() {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  switch (kind) {
    case JsonKind::kObject: {
      QUARN_DECODE_TRY(enter_object());
      for (;;) {
        QUARN_DECODE_ASSIGN(std::optional<std::string_view> key, next_key_view());
        if (!key) return {};
        QUARN_DECODE_TRY(skip_value());
      }
    }
    case JsonKind::kArray: {
      QUARN_DECODE_TRY(enter_array());
      for (;;) {
        QUARN_DECODE_ASSIGN(bool more, next_element());
        if (!more) return {};
        QUARN_DECODE_TRY(skip_value());
      }
    }
    case JsonKind::kString: {
      QUARN_DECODE_TRY(take_string_view());
      return {};
    }
    case JsonKind::kNumber: {
      QUARN_DECODE_TRY(take_number());
      return {};
    }
    case JsonKind::kTrue: return take_literal("true");
    case JsonKind::kFalse: return take_literal("false");
    case JsonKind::kNull: return take_literal("null");
  }
  return syntax_error("expected value");
}

// Builds a tree from the next value; read_tree_at does the work for a kind already peeked and
// calls back here for nested values.
Decoded<nlohmann::json> JsonReader::read_tree() {
  QUARN_DECODE_ASSIGN(JsonKind kind, peek());
  return read_tree_at(kind);
}

Decoded<nlohmann::json> JsonReader::read_tree_at(JsonKind kind) {
  switch (kind) {
    case JsonKind::kObject: {
      QUARN_DECODE_TRY(enter_object());
      // Created explicitly as an object, because a default nlohmann value is null and an empty
      // `{}` would otherwise turn into null. The array case does the same for `[]`.
      nlohmann::json object = nlohmann::json::object();
      for (;;) {
        // An owned key is needed here: reading the value may refill unescaped_, which a key view
        // could point into.
        QUARN_DECODE_ASSIGN(std::optional<std::string> key, next_key());
        if (!key) return object;
        QUARN_DECODE_ASSIGN(nlohmann::json value, read_tree());
        // Assignment lets a repeated key replace the earlier value, so the last one wins;
        // next_text_map refuses repeats instead.
        object[*key] = std::move(value);
      }
    }
    case JsonKind::kArray: {
      QUARN_DECODE_TRY(enter_array());
      nlohmann::json array = nlohmann::json::array();
      for (;;) {
        QUARN_DECODE_ASSIGN(bool more, next_element());
        if (!more) return array;
        QUARN_DECODE_ASSIGN(nlohmann::json value, read_tree());
        array.push_back(std::move(value));
      }
    }
    case JsonKind::kString: {
      QUARN_DECODE_ASSIGN(std::string text, take_string());
      return nlohmann::json(std::move(text));
    }
    case JsonKind::kNumber: {
      QUARN_DECODE_ASSIGN(NumberToken token, take_number());
      const char* first = token.text.data();
      const char* last = first + token.text.size();
      // Whole numbers stay exact where 64 bits hold them, unsigned for non-negative and signed for
      // negative ones. Larger ones, such as 18446744073709551616, fall through to a double.
      if (token.integral) {
        if (!token.negative) {
          std::uint64_t u = 0;
          if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
            return nlohmann::json(u);
          }
        } else {
          std::int64_t s = 0;
          if (auto r = std::from_chars(first, last, s); r.ec == std::errc() && r.ptr == last) {
            return nlohmann::json(s);
          }
        }
      }
      double d = 0;
      auto r = std::from_chars(first, last, d);
      if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return syntax_error("invalid number");
      return nlohmann::json(d);
    }
    case JsonKind::kTrue: {
      QUARN_DECODE_TRY(take_literal("true"));
      return nlohmann::json(true);
    }
    case JsonKind::kFalse: {
      QUARN_DECODE_TRY(take_literal("false"));
      return nlohmann::json(false);
    }
    case JsonKind::kNull: {
      QUARN_DECODE_TRY(take_literal("null"));
      return nlohmann::json(nullptr);
    }
  }
  return syntax_error("expected value");
}

// Called after the outermost value; only white space may follow it, so `{} x` is refused.
Decoded<void> JsonReader::expect_end() {
  skip_space();
  if (pos_ != text_.size()) return trailing_characters_error();
  return {};
}

// ---------------------------------------------------------------------------
// Record helpers and field readers

std::optional<std::size_t> key_index(std::span<const std::string_view> keys, std::string_view key) {
  // The length and first byte turn most keys away before a whole comparison.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // With equal sizes an empty `k` means an empty `key`, so the match is settled before k[0] is
    // touched. If a text stands twice in the list, the lower index is answered.
    const std::string_view k = keys[i];
    if (k.size() == key.size() && (k.empty() || (k[0] == key[0] && k == key))) return i;
  }
  return std::nullopt;
}

// Answers the first absent field in the order of `required`, so that order decides which missing
// field gets reported. An empty list answers nullopt.
std::optional<std::size_t> first_missing(const RecordShape& shape,
                                         std::initializer_list<std::size_t> required) {
  for (std::size_t field : required) {
    if (!shape.has(field)) return field;
  }
  return std::nullopt;
}

namespace {

// `other` lets a caller choose how a value that is neither text nor object is reported: kSyntax
// gives a syntax error, and other categories give a type error.
tl::unexpected<DecodeError> refuse_enum_value(DecodeCategory other) {
  if (other == DecodeCategory::kSyntax) return syntax_error("expected value");
  return wrong_type_error("an enumeration text");
}

Decoded<std::size_t> enum_text_index(std::string_view text, std::span<const std::string_view> texts) {
  if (auto index = key_index(texts, text)) return *index;
  return unknown_enum_error(text, texts);
}

}  // namespace

// Accepts an enumeration as a plain text or as a one-key object with a null value: with texts
// {"a", "b"}, both "b" and {"b":null} answer 1.
Decoded<std::size_t> read_enum_index(JsonReader& in, std::span<const std::string_view> texts,
                                     DecodeCategory other) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind == JsonKind::kString) {
    QUARN_DECODE_ASSIGN(std::string_view text, in.read_string_view());
    return enum_text_index(text, texts);
  }
  if (kind != JsonKind::kObject) {
    // Skipping first lets an error inside a malformed value come before the refusal of its kind.
    QUARN_DECODE_TRY(in.skip_value());
    return refuse_enum_value(other);
  }
  // The one-key form {"text":null}.
  QUARN_DECODE_TRY(in.enter_object());
  QUARN_DECODE_ASSIGN(std::optional<std::string_view> key, in.next_key_view());
  if (!key) return wrong_type_error("an enumeration text");
  // The key view is turned into an index before the reader moves on, so it is not needed once
  // later strings are taken.
  QUARN_DECODE_ASSIGN(std::size_t index, enum_text_index(*key, texts));
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (!is_null) return in.refuse_value("null");
  QUARN_DECODE_ASSIGN(std::optional<std::string_view> second, in.next_key_view());
  // The count given is 2 as soon as a second key shows up; the rest of the object is not read.
  if (second) return invalid_length_error(2, "an object of one entry");
  return index;
}

// The same rules as read_enum_index for a value already held in a tree. The entry count is tested
// before the key, so an object with several entries is a length error whatever its keys are.
Decoded<std::size_t> enum_index_from_tree(const nlohmann::json& value,
                                          std::span<const std::string_view> texts,
                                          DecodeCategory other) {
  if (value.is_string()) return enum_text_index(value.get_ref<const std::string&>(), texts);
  if (!value.is_object()) return refuse_enum_value(other);
  if (value.empty()) return wrong_type_error("an enumeration text");
  // The tree keeps keys in byte order, not the text's; the first check that
  // fails is the same either way for one entry.
  if (value.size() > 1) return invalid_length_error(value.size(), "an object of one entry");
  auto entry = value.begin();
  QUARN_DECODE_ASSIGN(std::size_t index, enum_text_index(entry.key(), texts));
  if (!entry.value().is_null()) return wrong_type_error("null");
  return index;
}

Decoded<std::string> next_text(JsonReader& in) { return in.read_string(); }

// Null gives nullopt and a string gives its text. It shares read_nullable_text_into, so both forms
// keep the same rules.
Decoded<std::optional<std::string>> next_nullable_text(JsonReader& in) {
  std::optional<std::string> text;
  QUARN_DECODE_TRY(read_nullable_text_into(in, text));
  return text;
}

// Copies the view at once, before another string can reuse the reader's buffer. The slot keeps its
// old text when reading fails.
Decoded<void> read_text_into(JsonReader& in, std::string& slot) {
  QUARN_DECODE_ASSIGN(std::string_view text, in.read_string_view());
  slot.assign(text);
  return {};
}

// A null empties the slot, while a failed read leaves it as it was. A key that is absent
// altogether is not seen here, so the caller decides what that means.
Decoded<void> read_nullable_text_into(JsonReader& in, std::optional<std::string>& slot) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) {
    slot.reset();
    return {};
  }
  QUARN_DECODE_ASSIGN(std::string_view text, in.read_string_view("a string or null"));
  // Assigning into a text already present can reuse its storage when a record is filled again and
  // again.
  if (slot) {
    slot->assign(text);
  } else {
    slot.emplace(text);
  }
  return {};
}

Decoded<bool> next_bool(JsonReader& in) { return in.read_bool(); }

// The null test comes first because it consumes nothing on a mismatch, so read_bool still stands
// at the start of the value. The integer and number forms below follow the same two steps.
Decoded<std::optional<bool>> next_opt_bool(JsonReader& in) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<bool>{};
  QUARN_DECODE_ASSIGN(bool value, in.read_bool("a boolean or null"));
  return std::optional<bool>(value);
}

Decoded<std::int64_t> next_i64(JsonReader& in) { return in.read_i64(); }

Decoded<std::optional<std::int64_t>> next_opt_i64(JsonReader& in) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<std::int64_t>{};
  QUARN_DECODE_ASSIGN(std::int64_t value, in.read_i64("an integer or null"));
  return std::optional<std::int64_t>(value);
}

Decoded<std::optional<double>> next_opt_number(JsonReader& in) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<double>{};
  QUARN_DECODE_ASSIGN(double value, in.read_f64("a number or null"));
  return std::optional<double>(value);
}

// Elements must be strings: a null or a number inside refuses the whole list. An empty array gives
// an empty list.
Decoded<std::vector<std::string>> next_text_list(JsonReader& in) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind != JsonKind::kArray) return in.refuse_value("a list of strings");
  QUARN_DECODE_TRY(in.enter_array());
  std::vector<std::string> texts;
  for (;;) {
    QUARN_DECODE_ASSIGN(bool more, in.next_element());
    if (!more) return texts;
    QUARN_DECODE_ASSIGN(std::string_view text, in.read_string_view());
    texts.emplace_back(text);
  }
}

// Refuses a repeated key, and does so before reading its second value.
Decoded<std::map<std::string, std::string>> next_text_map(JsonReader& in) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind != JsonKind::kObject) return in.refuse_value("an object of strings");
  QUARN_DECODE_TRY(in.enter_object());
  std::map<std::string, std::string> map;
  for (;;) {
    // Taken as an owned copy because reading the value that follows may overwrite the buffer
    // behind a key view.
    QUARN_DECODE_ASSIGN(std::optional<std::string> key, in.next_key());
    if (!key) return map;
    if (map.count(*key) != 0) return repeated_key_error(*key);
    QUARN_DECODE_ASSIGN(std::string text, in.read_string());
    map.emplace(std::move(*key), std::move(text));
  }
}

// ---------------------------------------------------------------------------
// Compact writer

// True when a byte of `text` needs an escape: eight bytes at a time, the last word read
// over the end of the one before it, so that a short tail costs no byte loop.
bool json_text_needs_escape(std::string_view text) {
  std::uint64_t word = 0;
  if (text.size() < sizeof word) {
    // A short text is tested as one word, filled up with letters that need no escape.
    word = 0x6161616161616161ULL;
    // Only the first text.size() bytes are replaced and the filler stays in the rest, so an empty
    // text is tested as pure filler and needs no escape.
    if (!text.empty()) std::memcpy(&word, text.data(), text.size());
    return word_needs_escape(word);
  }
  // Stops while one to eight bytes remain, leaving them to the last read. For 20 bytes the words
  // start at 0, 8 and then 12, the last overlapping by four bytes.
  for (std::size_t i = 0; text.size() - i > sizeof word; i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word_needs_escape(word)) return true;
  }
  std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
  return word_needs_escape(word);
}

// Appends the text as a quoted JSON string. Bytes from 0x80 up are copied without a UTF-8 check.
// `text` must not point into `out`, since growing `out` can move its storage.
void json_write_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts (ids, dates, names) need no escape at all and go in whole, with their
  // quotation marks, in one growth of the text.
  if (!json_text_needs_escape(text)) {
    const std::size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* const to = out.data() + at;
    to[0] = '"';
    if (!text.empty()) std::memcpy(to + 1, text.data(), text.size());
    to[text.size() + 1] = '"';
    return;
  }
  out += '"';
  // Runs of bytes that need no escape go in whole: most texts are one run, passed over
  // eight bytes at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Passes over clean words from the current position; the bytes of a word that needs an escape
    // are then looked at one at a time.
    for (std::uint64_t word = 0; text.size() - i >= sizeof word; i += sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (word_needs_escape(word)) break;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the clean bytes before this one and starts the next run after it: `a"b` writes a,
    // then the escaped mark, and b with the last append.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// Starts an entry; the caller writes both braces and must append exactly one value next. Repeated
// keys are not noticed.
void json_put_key(std::string& out, std::string_view key) {
  // The last character tells whether a comma is due: none in an empty text or right after an
  // opening brace. A finished value never ends in an opening brace, because a string ends in its
  // quotation mark.
  if (!out.empty() && out.back() != '{') out += ',';
  json_write_text(out, key);
  out += ':';
}

void json_put_text(std::string& out, std::string_view key, std::string_view text) {
  json_put_key(out, key);
  json_write_text(out, text);
}

// An absent text is written as an explicit null, so the key appears either way. The other optional
// forms below keep this rule.
void json_put_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  json_put_key(out, key);
  if (text) {
    json_write_text(out, *text);
  } else {
    out += "null";
  }
}

void json_put_bool(std::string& out, std::string_view key, bool value) {
  json_put_key(out, key);
  out += value ? "true" : "false";
}

void json_put_opt_bool(std::string& out, std::string_view key, std::optional<bool> value) {
  json_put_key(out, key);
  out += !value ? "null" : (*value ? "true" : "false");
}

void json_put_i64(std::string& out, std::string_view key, std::int64_t value) {
  json_put_key(out, key);
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void json_put_opt_i64(std::string& out, std::string_view key, std::optional<std::int64_t> value) {
  if (value) {
    json_put_i64(out, key, *value);
    return;
  }
  json_put_key(out, key);
  out += "null";
}

void json_write_text_list(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json_write_text(out, texts[i]);
  }
  out += ']';
}

void json_put_text_list(std::string& out, std::string_view key, const std::vector<std::string>& texts) {
  json_put_key(out, key);
  json_write_text_list(out, texts);
}

namespace {

// Below this magnitude a whole number is written as an integer.
constexpr double kIntegerLimit = 9000000000000000.0;

// True for 3.0 and for negative zero, false for 2.5, 1e16, NaN and infinities. Below the limit the
// cast to a 64-bit integer is exact.
bool is_integer_form(double v) { return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < kIntegerLimit; }

// A finite float that is not in the integer form: shortest round-trip digits.
void write_float_digits(std::string& out, double v) {
  // The shortest scientific form of a double takes at most 24 characters, as in
  // -1.7976931348623157e+308, so the buffer is large enough.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // A failed conversion gives an empty view, in which no `e` is found, and the function then
  // writes null.
  std::string_view sci(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_at = sci.find('e');
  if (e_at == std::string_view::npos) {
    out += "null";
    return;
  }
  std::string digits;
  // Keeps the bare digits without the point: 1.2345e+03 becomes "12345" with exponent 3, and the
  // point is placed anew below.
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // std::from_chars takes a minus sign but not a plus sign, so the plus has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (negative) out += '-';
  // Exponents from -5 to 15 are written plainly and others with an exponent. These bounds are
  // narrower than those described for js_number_text, so the two are not interchangeable: 1e16 is
  // "1e+16" here.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      // The count of digits before the point: "12345" with exponent 3 has four, giving 1234.5.
      auto whole = static_cast<std::size_t>(exponent) + 1;
      // Too few digits to reach the point, so zeros fill the gap: "9" with exponent 15 becomes
      // 9000000000000000.0. The ".0" keeps large whole values in float form.
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole, std::string::npos);
      }
    } else {
      out += "0.";
      // One zero fewer than the negative exponent, as the first digit stands at that decimal
      // place: 1.5e-05 gets four zeros and becomes 0.000015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // Here the exponent is written without padding, so 1e-07 from to_chars becomes 1e-7 and 1.25e+20
  // stays as it is.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  fmt::format_to(std::back_inserter(out), "e{}{}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
}

// Chooses the written form of a double. JSON has no notation for NaN or infinity, so they become
// null, and small whole values lose their fraction: 3.0 is written as 3.
void write_number_form(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
  } else if (is_integer_form(v)) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(v));
  } else {
    write_float_digits(out, v);
  }
}

}  // namespace

void json_write_opt_number(std::string& out, std::optional<double> value) {
  if (!value) {
    out += "null";
  } else {
    write_number_form(out, *value);
  }
}

void json_put_opt_number(std::string& out, std::string_view key, std::optional<double> value) {
  json_put_key(out, key);
  json_write_opt_number(out, value);
}

// ---------------------------------------------------------------------------
// Answer values

nlohmann::json text_to_value(std::string_view text) { return nlohmann::json(std::string(text)); }

nlohmann::json opt_text_to_value(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The tree counterpart of json_write_opt_number: absent and non-finite numbers become null, and
// whole values below the limit become integers.
nlohmann::json opt_number_to_value(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nlohmann::json(nullptr);
  double v = *value;
  if (is_integer_form(v)) {
    // Non-negative values are stored unsigned and negative ones signed, the same split that
    // read_tree_at makes.
    if (v >= 0) return nlohmann::json(static_cast<std::uint64_t>(v));
    return nlohmann::json(static_cast<std::int64_t>(v));
  }
  return nlohmann::json(v);
}

nlohmann::json text_list_to_value(const std::vector<std::string>& texts) {
  // Starting from an array keeps an empty list as `[]`; a default value would be written as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& text : texts) value_list_push_text(list, text);
  return list;
}

// The indexed assignment adds the key or replaces its value, as in the other value_map functions.
// `object` should be an object or null, since nlohmann throws for other types.
void value_map_put_text(nlohmann::json& object, std::string_view key, std::string_view text) {
  object[std::string(key)] = text_to_value(text);
}

void value_map_put_opt_text(nlohmann::json& object, std::string_view key,
                            const std::optional<std::string>& text) {
  object[std::string(key)] = opt_text_to_value(text);
}

void value_map_put_opt_number(nlohmann::json& object, std::string_view key, std::optional<double> value) {
  object[std::string(key)] = opt_number_to_value(value);
}

void value_map_put_text_list(nlohmann::json& object, std::string_view key,
                             const std::vector<std::string>& texts) {
  object[std::string(key)] = text_list_to_value(texts);
}

void value_map_put_bool(nlohmann::json& object, std::string_view key, bool value) {
  object[std::string(key)] = value;
}

void value_map_put_i64(nlohmann::json& object, std::string_view key, std::int64_t value) {
  object[std::string(key)] = value;
}

void value_map_put_tag(nlohmann::json& object, std::string_view key, std::string_view text) {
  value_map_put_text(object, key, text);
}

// Appends to an array; nlohmann turns a null list into an array on the first push and throws for
// other types.
void value_list_push_text(nlohmann::json& list, std::string_view text) { list.push_back(text_to_value(text)); }

void value_list_push_opt_text(nlohmann::json& list, const std::optional<std::string>& text) {
  list.push_back(opt_text_to_value(text));
}

void value_list_push_opt_number(nlohmann::json& list, std::optional<double> value) {
  list.push_back(opt_number_to_value(value));
}

void value_list_push_text_list(nlohmann::json& list, const std::vector<std::string>& texts) {
  list.push_back(text_list_to_value(texts));
}

// Writes a tree compactly with no spaces, calling itself for nested values. Object entries come
// out in the tree's own key order, not in the order they were read.
void write_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        json_write_text(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Type::string: json_write_text(out, value.get_ref<const std::string&>()); return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above 9223372036854775807 fit only the
    // unsigned type.
    case Type::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>());
      return;
    // Uses the same number form as the direct writer, so a tree read from "1.0" is written as 1.
    case Type::number_float: write_number_form(out, value.get<double>()); return;
    // Binary and discarded values have no JSON form and are written as null.
    case Type::null:
    case Type::binary:
    case Type::discarded: out += "null"; return;
  }
  out += "null";
}

std::string value_to_text(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace quarn
