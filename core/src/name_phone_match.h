// The search predicate of the paged pages (client requests, finance): a typed text
// finds a row by its folded name text, or by its phone key when the typed text can
// be a phone number. The pages prepare both sides once: the search through
// phone_match_forms, each row's text folded and its phone put through iraqi_phone_key.
#pragma once

#include <string_view>

#include "phone.h"

namespace quarn {

// True when `text` (already folded) contains the folded search text (an empty folded
// search is contained in every text), else when the search's phone key is not empty
// and `digits` (a row's phone key) contains it; false otherwise. Plain byte substring
// tests. Never fails.
bool matches_name_or_phone(const PhoneMatchForms& forms, std::string_view text, std::string_view digits);

}  // namespace quarn
