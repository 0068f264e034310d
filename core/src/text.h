// Text operations shared by money reading, search and matching: the white-space
// set of the pages' script engine, Arabic folding, and cutting by characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// One character read from UTF-8 and the number of bytes it took.
struct Utf8Char {
  char32_t cp;
  std::size_t len;
};
// Reads the character at the start of `text`, which must not be empty. A malformed or
// truncated sequence (overlong, surrogate, above U+10FFFF) gives U+FFFD for its first
// byte alone, so a caller that copies `len` bytes passes bad bytes through unchanged.
Utf8Char next_utf8_char(std::string_view text);
// True when every byte sequence of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// Appends `c` to `out` in UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The ASCII digit for an Arabic-Indic (U+0660..U+0669) or Eastern Arabic-Indic
// (U+06F0..U+06F9) digit; none for every other character, ASCII digits included.
std::optional<char> arabic_digit(char32_t c);

// True when `text` is empty or holds only the ASCII digits 0-9.
bool all_ascii_digits(std::string_view text);
// True for the characters of the Unicode White_Space set.
bool is_white_space(char32_t c);
// `text` without leading and trailing Unicode white space; a view into `text`.
std::string_view trim_white_space(std::string_view text);
// The number of characters (Unicode scalar values) of a UTF-8 text.
std::size_t count_chars(std::string_view text);

// The full lower-case mapping of one character taken out of context (at most 8 code
// points; a character ICU cannot map stands for itself).
struct LowerCase {
  char32_t cp[8];
  int count;
};
LowerCase full_lower_case(char32_t c);
// Every character of `text` by full_lower_case; ill-formed bytes become U+FFFD.
std::string full_lower_case_text(std::string_view text);

// True exactly for the 25 white-space and line-terminator code points of the pages' script engine.
bool is_js_space(char32_t c);
// The text without leading and trailing characters of that set; a view into `text`.
std::string_view trim_js_space(std::string_view text);
// Every occurrence of `c` replaced by `replacement`, scanning once from the start.
std::string replace_char(std::string_view text, char32_t c, std::string_view replacement);
// The folded form for matching and search (trim, digit and alef mapping, marks dropped,
// full lower-casing, teh marbuta to heh, alef maksura to yeh). Never fails.
std::string fold_arabic_text(std::string_view text);
// The first `n` code points of `text`; never splits a character.
std::string take_chars(std::string_view text, std::size_t n);
// `text` between U+2066 and U+2069, so a path or code reads left to right inside Arabic.
std::string isolate_left_to_right(std::string_view text);

}  // namespace quarn
