// Text operations shared by money reading, search and matching: the white-space
// set of the pages' script engine, Arabic folding, and cutting by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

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

}  // namespace quarn
