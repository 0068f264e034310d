// Checks that a property's input passes before it is stored, as small pure
// operations answering a cleaned value or a refusal; they read no database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "property_records.h"
#include "text.h"

namespace quarn {

// The refusal text for a phone that is no valid number, shared by every form that asks for one.
inline constexpr std::string_view kPhoneInvalidMessage =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";

// The stored form of a phone number: an Iraqi mobile number in any common writing
// (local, with 964, 00964 or +964, Arabic-Indic digits, blanks, brackets, dashes,
// direction marks) becomes "07" and nine digits; a landline or foreign number of 7 to
// 15 digits is kept as cleaned, with its "+" when it had one. None when the text is no
// valid number.
std::optional<std::string> normalize_phone(std::string_view text);

inline constexpr std::string_view kMortgageYearsMessage = "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.";

// The field errors of a specifications record, keyed by payload key (held in byte
// order): a district blank after trimming, an areaSqm that is no positive measure
// (untrimmed), a frontageM, depthM or streetWidthM given, not empty and no positive
// measure, a bedrooms, bathrooms or floors given and not a whole number from 0 to
// 2^53 - 1. Every failing field gets its entry; an empty map means the record passes.
std::map<std::string, std::string> validate_specifications(const Specifications& specifications);

// True for ASCII digits, optionally "." and 1 to 3 more digits, with at least one
// digit from 1 to 9 ("200", "250.5", "0.125"); false for "0", ".5", "5.", signs,
// blanks and Arabic digits.
bool is_positive_measure(std::string_view text);

// The swap wish trimmed of white space, none when absent or blank; more than 300
// characters is VALIDATION_ERROR "«المطلوب بالمقابل» حتى 300 حرف.".
Result<std::optional<std::string>> check_swap_wanted_length(const std::optional<std::string>& text);

// The internal notes trimmed of white space, none when absent or blank; more than
// 1000 characters is VALIDATION_ERROR "«ملاحظات داخلية» حتى 1000 حرف.".
Result<std::optional<std::string>> check_internal_notes_length(const std::optional<std::string>& text);

// The phone when there is one; none answers VALIDATION_ERROR kPhoneInvalidMessage
// with the same message as the field error on "ownerPhone".
Result<std::string> require_owner_phone(std::optional<std::string> phone);

// Mortgage years as typed: none for a text blank after trimming; otherwise the text
// cleaned like an amount must be ASCII digits only with a value from 1 to 2^53 - 1,
// else VALIDATION_ERROR kMortgageYearsMessage.
Result<std::optional<std::int64_t>> validate_mortgage_years(std::string_view text);

}  // namespace quarn
