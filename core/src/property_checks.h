// Checks that a property's input passes before it is stored, as small pure
// operations answering a cleaned value or a refusal; they read no database.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The refusal text for a phone that is no valid number, shared by every form that asks for one.
inline constexpr std::string_view kPhoneInvalidMessage =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";

// True for the characters of the Unicode White_Space set.
bool is_white_space(char32_t c);
// `text` without leading and trailing Unicode white space; a view into `text`.
std::string_view trim_white_space(std::string_view text);
// The number of characters (Unicode scalar values) of a UTF-8 text.
std::size_t count_chars(std::string_view text);

// The stored form of a phone number: an Iraqi mobile number in any common writing
// (local, with 964, 00964 or +964, Arabic-Indic digits, blanks, brackets, dashes,
// direction marks) becomes "07" and nine digits; a landline or foreign number of 7 to
// 15 digits is kept as cleaned, with its "+" when it had one. None when the text is no
// valid number.
std::optional<std::string> normalize_phone(std::string_view text);

}  // namespace quarn
