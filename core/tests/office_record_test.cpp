/*
 * Checks the two text forms of the office profile, the one stored and the one answered to callers,
 * and how strictly the stored form is read.
 */
#include "office_record.h"

#include <gtest/gtest.h>

#include "json.h"

namespace quarn {
namespace {

// The answer has its keys in alphabetical order, while the stored text below starts with name and
// phone. The two forms come from different functions and do not match byte for byte.
TEST(Office, DefaultProfileAnswer) {
  EXPECT_EQ(value_to_text(office_to_value(default_office())),
            R"({"address":"","footer":"","initialized":false,"name":"مكتبك العقاري","phone":""})");
}

TEST(Office, StoredTextRoundTripsInAnyOrder) {
  const std::string stored =
      R"({"name":"مكتب \"الأمل\"","phone":"07701234567","address":"بغداد/الكرادة","footer":"شكراً\nلكم","initialized":true})";
  auto office = parse_office(stored);
  ASSERT_TRUE(office) << office.error().message;
  EXPECT_EQ(serialize_office_profile(*office), stored);

  // Key order, outer blanks, an unknown key with nested content and an escaped slash make no
  // difference to the record that is read.
  auto shuffled = parse_office(
      R"( {"initialized":true,"x":{"y":[null]},"footer":"شكراً\nلكم","address":"بغداد\/الكرادة","phone":"07701234567","name":"مكتب \"الأمل\""} )");
  ASSERT_TRUE(shuffled) << shuffled.error().message;
  EXPECT_EQ(*shuffled, *office);

  // An array is read by position: name, phone, address, footer, initialized.
  auto empty = parse_office(R"(["","","","",false])");
  ASSERT_TRUE(empty);
  EXPECT_EQ(serialize_office_profile(*empty), R"({"name":"","phone":"","address":"","footer":"","initialized":false})");
  EXPECT_EQ(office_field("initialized"), OfficeField::kInitialized);
  EXPECT_EQ(office_field("Name"), std::nullopt);
}

// The category is checked as well as the wording: an array of four is a data error, while a sixth
// element is a syntax error, like text after the closing brace.
TEST(Office, StrictReading) {
  constexpr auto kData = DecodeCategory::kData;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  // Four of the five fields, without braces, so a case can close the object as it is or add its
  // own initialized value.
  const std::string texts = R"("name":"n","phone":"p","address":"a","footer":"f")";
  struct Case {
    std::string text;
    DecodeCategory category;
    const char* says;
  } cases[] = {
      {"{" + texts + "}", kData, "missing field `initialized`"},
      {R"({"address":"a","footer":"f","initialized":false})", kData, "missing field `name`"},
      {"{" + texts + R"(,"initialized":null})", kData, "invalid type"},
      {"{" + texts + R"(,"initialized":1})", kData, "invalid type"},
      {"{" + texts + R"(,"initialized":"true"})", kData, "invalid type"},
      {R"({"name":"n","phone":null,"address":"a","footer":"f","initialized":true})", kData, "invalid type"},
      {R"({"name":"n","name":"n","phone":"p","address":"a","footer":"f","initialized":true})", kData,
       "duplicate field `name`"},
      {R"(["n","p","a","f"])", kData, "invalid length 4"},
      {R"(["n","p","a","f",true,1])", kSyntax, "trailing characters"},
      {"{" + texts + R"(,"initialized":true} x)", kSyntax, "trailing characters"},
      {R"("office")", kData, "invalid type"},
      {"", DecodeCategory::kEof, "EOF"},
  };
  for (const auto& c : cases) {
    auto r = parse_office(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().category, c.category) << c.text;
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << c.text << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace quarn
