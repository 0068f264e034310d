#include "property_checks.h"

#include <algorithm>

#include "text.h"

namespace quarn {
namespace {

// Separators and invisible marks that people and programs put between the digits.
bool is_phone_separator(char32_t c) {
  switch (c) {
    case U'(': case U')': case U'-': case U'.': case U'/': case U'[': case U']':
    case 0x061C: case 0x200B: case 0x200E: case 0x200F: case 0x2013: case 0xFEFF:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || is_white_space(c);
  }
}

// Arabic-Indic digits become ASCII digits and separators are dropped; every other
// character is kept, so that a letter still makes the number invalid.
std::string clean_phone_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    std::string_view raw = text.substr(0, ch.len);
    text.remove_prefix(ch.len);
    if (ch.cp >= 0x0660 && ch.cp <= 0x0669) {
      out.push_back(static_cast<char>('0' + (ch.cp - 0x0660)));
    } else if (ch.cp >= 0x06F0 && ch.cp <= 0x06F9) {
      out.push_back(static_cast<char>('0' + (ch.cp - 0x06F0)));
    } else if (!is_phone_separator(ch.cp)) {
      out.append(raw);
    }
  }
  return out;
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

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

std::optional<std::string> normalize_phone(std::string_view text) {
  const std::string p = clean_phone_text(text);
  const bool plus = p.starts_with('+');
  const std::string_view d = plus ? std::string_view(p).substr(1) : std::string_view(p);
  if (d.empty() || !all_ascii_digits(d)) return std::nullopt;

  // A landline or foreign number: kept as it is when it has 7 to 15 digits.
  auto rule_a = [&]() -> std::optional<std::string> {
    if (d.size() >= 7 && d.size() <= 15) return p;
    return std::nullopt;
  };
  // A local number without "+": "07" and nine digits, or the same without its "0".
  auto rule_c = [&]() -> std::optional<std::string> {
    if (p.starts_with("07")) {
      if (p.size() == 11) return p;
      return std::nullopt;
    }
    if (p.size() == 10 && p.starts_with('7')) return "0" + p;
    return rule_a();
  };

  std::string_view national;
  if (plus) {
    if (!d.starts_with("964")) return rule_a();
    national = d.substr(3);
  } else if (p.size() >= 5 && p.starts_with("00964")) {
    national = d.substr(5);
  } else if (p.starts_with("964") && p.size() > 3 && (p[3] == '7' || d.substr(3, 2) == "07")) {
    national = d.substr(3);
  } else if (p.size() >= 2) {
    return rule_c();
  } else {
    return rule_a();
  }

  if (national.starts_with('0')) national.remove_prefix(1);
  if (national.starts_with('7')) {
    if (national.size() == 10) return "0" + std::string(national);
    return std::nullopt;
  }
  return plus ? rule_a() : rule_c();
}

}  // namespace quarn
