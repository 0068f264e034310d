/*
 * Tests a row by name first, then by phone key.
 */
#include "name_phone_match.h"

namespace quarn {

bool matches_name_or_phone(const PhoneMatchForms& forms, std::string_view text, std::string_view digits) {
  if (text.find(forms.folded) != std::string_view::npos) return true;
  // An empty key would be found in any text, so it is ruled out first.
  return !forms.key.empty() && digits.find(forms.key) != std::string_view::npos;
}

}  // namespace quarn
