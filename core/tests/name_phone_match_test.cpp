#include "name_phone_match.h"

#include <string>

#include <gtest/gtest.h>

#include "phone.h"
#include "text.h"

namespace quarn {
namespace {

// A row as the pages prepare it: its name text folded, its phone as a search key.
bool row_matches(std::string_view search, std::string_view row_text, std::string_view row_phone) {
  const std::string digits = iraqi_phone_key(phone_digits(trim_js_space(row_phone)));
  return matches_name_or_phone(phone_match_forms(search), fold_arabic_text(row_text), digits);
}

TEST(NamePhoneMatch, SearchesTheFoldedTextThenThePhoneKey) {
  struct Case {
    const char* search;
    const char* text;
    const char* phone;
    bool matches;
  } cases[] = {
      // Nothing typed, or blanks only: every row, an empty one included.
      {"", "", "", true},
      {" \t ", "علي", "07901234567", true},
      // Name search through folding on both sides (hamza forms, teh marbuta, case).
      {"أحمد", "احمد علي 07901234567", "07901234567", true},
      {"فاطمة", "فاطمه حسن", "", true},
      {"ALI", "ali hassan", "", true},
      {"حسين", "احمد علي", "07901234567", false},
      // The coded form typed finds the local form stored, and the other way round.
      {"+964 790 123 4567", "سارة 07901234567", "07901234567", true},
      {"07901234567", "سارة +964 790 123 4567", "+964 790 123 4567", true},
      {"٠٧٩٠١٢٣٤٥٦٧", "سارة +964 790 123 4567", "+964 790 123 4567", true},
      // A part of the number of 4 digits or more is searched in the key.
      {"4567", "سارة", "+964 790 123 4567", true},
      {"0790-123", "سارة", "+964 790 123 4567", true},
      // Under 4 characters there is no key: only the text is searched.
      {"079", "سارة +964 790 123 4567", "+964 790 123 4567", false},
      {"12", "سارة +964 790 123 4567", "+964 790 123 4567", true},
      // A text with a letter in it is no phone key.
      {"0790x123", "سارة", "07901234567", false},
      // A key that is not in the row's key does not match.
      {"07801234567", "سارة", "07901234567", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_matches(c.search, c.text, c.phone), c.matches) << c.search << " / " << c.text;
  }
}

TEST(NamePhoneMatch, AnEmptyRowKeyNeverMatchesAPhoneSearch) {
  EXPECT_FALSE(matches_name_or_phone(phone_match_forms("07901234567"), "سارة", ""));
  EXPECT_TRUE(matches_name_or_phone(phone_match_forms(""), "", ""));
}

}  // namespace
}  // namespace quarn
