// The twin key of a phone number: the usual writings of one Iraqi mobile number meet
// in "07" and nine digits, other numbers of 7 to 15 digits become their digit string,
// and anything else keeps its trimmed text. It only compares requests with each other;
// the stored form of a phone is normalize_phone's, and the search key is iraqi_phone_key's.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The twin key of a typed or stored phone text, compared byte for byte. Never fails.
std::string phone_match_key(std::string_view phone);

}  // namespace quarn
