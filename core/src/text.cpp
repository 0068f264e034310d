#include "text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace quarn {

Utf8Char next_utf8_char(std::string_view text) {
  constexpr Utf8Char kBad{U'\uFFFD', 1};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};

  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;  // a continuation byte or 0xF8..0xFF where a character should start
  }
  if (text.size() < len) return kBad;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return {cp, len};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = next_utf8_char(text);
    if (c.cp == U'\uFFFD' && !text.starts_with("\xEF\xBF\xBD")) return false;
    text.remove_prefix(c.len);
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_js_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_js_space(std::string_view text) {
  // Skip leading spaces forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char ch = next_utf8_char(text.substr(begin));
    if (!is_js_space(ch.cp)) break;
    begin += ch.len;
  }
  // Trailing spaces: walk forwards and remember where the last non-space ended, which
  // stays correct for malformed bytes that a backward scan could misread.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    Utf8Char ch = next_utf8_char(text.substr(i));
    i += ch.len;
    if (!is_js_space(ch.cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string replace_char(std::string_view text, char32_t c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char ch = next_utf8_char(text.substr(i));
    // A malformed byte decodes as U+FFFD but is never the character asked for.
    if (ch.cp == c && !(ch.cp == U'\uFFFD' && ch.len == 1)) {
      out.append(replacement);
    } else {
      out.append(text.substr(i, ch.len));
    }
    i += ch.len;
  }
  return out;
}

std::optional<char> arabic_digit(char32_t c) {
  if (c >= 0x0660 && c <= 0x0669) return static_cast<char>('0' + (c - 0x0660));
  if (c >= 0x06F0 && c <= 0x06F9) return static_cast<char>('0' + (c - 0x06F0));
  return std::nullopt;
}

LowerCase full_lower_case(char32_t c) {
  LowerCase out{};
  if (c < 0x80) {
    out.cp[0] = c >= U'A' && c <= U'Z' ? c + 32 : c;
    out.count = 1;
    return out;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 8) {
    out.cp[0] = c;
    out.count = 1;
    return out;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 lc;
    U16_NEXT(dst, i, n, lc);
    out.cp[out.count++] = static_cast<char32_t>(lc);
  }
  return out;
}

std::string full_lower_case_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const Utf8Char c = next_utf8_char(text);
    const LowerCase lower = full_lower_case(c.cp);
    for (int i = 0; i < lower.count; ++i) append_utf8(out, lower.cp[i]);
    text.remove_prefix(c.len);
  }
  return out;
}

namespace {

constexpr char32_t kDropped = 0xFFFFFFFF;

// Step two of folding: one character in, one character or kDropped out.
char32_t fold_char(char32_t c) {
  if (auto d = arabic_digit(c)) return static_cast<char32_t>(*d);
  if (c == 0x0622 || c == 0x0623 || c == 0x0625) return 0x0627;
  if (c == 0x0640 || (c >= 0x064B && c <= 0x065F)) return kDropped;
  return c;
}

// ASCII and the Arabic block: the only characters whose lower case needs no ICU. Arabic
// has no case, ASCII lowers letter by letter, and neither holds the sigma whose lower
// case depends on its neighbours.
bool folds_without_icu(char32_t c) { return c < 0x80 || (c >= 0x0600 && c <= 0x06FF); }

// The folded form of an already trimmed text made only of such characters, or none
// when it holds any other character (a malformed byte included).
std::optional<std::string> fold_plain_text(std::string_view trimmed) {
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const Utf8Char ch = next_utf8_char(trimmed.substr(i));
    i += ch.len;
    if (!folds_without_icu(ch.cp)) return std::nullopt;
    char32_t f = fold_char(ch.cp);
    if (f == kDropped) continue;
    if (f >= U'A' && f <= U'Z') f += 32;
    if (f == 0x0629) f = 0x0647;
    if (f == 0x0649) f = 0x064A;
    append_utf8(out, f);
  }
  return out;
}

}  // namespace

std::string fold_arabic_text(std::string_view text) {
  std::string_view trimmed = trim_js_space(text);
  if (auto plain = fold_plain_text(trimmed)) return std::move(*plain);
  icu::UnicodeString mapped;
  for (std::size_t i = 0; i < trimmed.size();) {
    Utf8Char ch = next_utf8_char(trimmed.substr(i));
    i += ch.len;
    if (char32_t f = fold_char(ch.cp); f != kDropped) mapped.append(static_cast<UChar32>(f));
  }
  // The root locale gives the default full mapping with the final-sigma context rule.
  mapped.toLower(icu::Locale::getRoot());
  std::string lowered;
  mapped.toUTF8String(lowered);
  return replace_char(replace_char(lowered, 0x0629, "\u0647"), 0x0649, "\u064A");
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < n && end < text.size(); ++taken) {
    end += next_utf8_char(text.substr(end)).len;
  }
  return std::string(text.substr(0, end));
}

std::string isolate_left_to_right(std::string_view text) {
  std::string out = "\u2066";
  out += text;
  out += "\u2069";
  return out;
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    if (!is_white_space(ch.cp)) break;
    text.remove_prefix(ch.len);
  }
  // Scan back to the start of the last character: continuation bytes are 10xxxxxx.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    Utf8Char ch = next_utf8_char(text.substr(start));
    if (ch.len != text.size() - start || !is_white_space(ch.cp)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(next_utf8_char(text).len);
    ++n;
  }
  return n;
}

}  // namespace quarn
