/*
 * Runs office_get and office_save on a signed-in session and follows a profile from the payload to
 * the stored meta text and back. The first save is free. Once something is stored, a save needs
 * the office grant and uses it up on success, so the tests call grant() again before the next one.
 * A refused save leaves both the stored text and the grant as they were.
 */
#include "office.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "logging.h"
#include "meta.h"
#include "office_code.h"

namespace quarn {
namespace {

using nlohmann::json;

constexpr std::string_view kPhoneMessage =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

json office(std::string name, std::string phone = "", std::string address = "", std::string footer = "",
            bool initialized = false) {
  return {{"name", name}, {"phone", phone}, {"address", address}, {"footer", footer}, {"initialized", initialized}};
}

// Takes the record by value, so the caller's own record keeps its field.
json with(json record, const std::string& key, json value) {
  record[key] = std::move(value);
  return record;
}

class OfficeCommands : public quarn::testing::SignedInFixture {
 protected:
  Result<json> save(const json& record) { return call("office_save", {{"office", record}}); }
  void grant() { ASSERT_TRUE(call("access_authorize", {{"password", initial_office_code()}, {"scope", "office"}})); }
  std::int64_t save_audits() {
    auto stmt = backend().conn.prepare("SELECT COUNT(*) FROM audit WHERE action = 'office.save'");
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
  }
};

TEST_F(OfficeCommands, AFreshFolderAnswersTheDefaultProfile) {
  auto answer = call("office_get");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"address":"","footer":"","initialized":false,"name":"مكتبك العقاري","phone":""})");
  EXPECT_EQ(meta(kOfficeProfileKey), std::nullopt);  // reading stores nothing
  ASSERT_TRUE(call("session_lock"));
  EXPECT_EQ(code_of("office_get"), "SESSION_LOCKED");
}

TEST_F(OfficeCommands, TheFirstSaveNeedsNoGrantAndLaterSavesUseItUp) {
  // The payload says initialized is false, yet the stored text says true: saving sets it. The name
  // keeps its outer blanks, and +964 771 234 5678 becomes 07712345678.
  auto first = save(office(" مكتب النور ", "+964 771 234 5678", "بغداد", "نهاية", false));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, json::object());
  EXPECT_EQ(meta(kOfficeProfileKey),
            R"({"name":" مكتب النور ","phone":"07712345678","address":"بغداد","footer":"نهاية","initialized":true})");
  EXPECT_EQ(save_audits(), 1);

  auto second = save(office("ب"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), core_error(code::kForbidden, "أدخل رمز المكتب لفتح هذا القسم."));
  grant();
  ASSERT_TRUE(save(office("ب")));
  EXPECT_EQ((*call("office_get"))["name"], "ب");
  EXPECT_FALSE(backend().session.granted_sections.contains("office"));
  EXPECT_EQ(code_of("office_save", {{"office", office("ج")}}), "FORBIDDEN");
  EXPECT_EQ(save_audits(), 2);
}

// No grant was needed for this save, but one that is held goes all the same, so it cannot carry
// over to a second save.
TEST_F(OfficeCommands, AFirstSaveUsesAHeldGrantToo) {
  grant();
  ASSERT_TRUE(save(office("أ")));
  EXPECT_FALSE(backend().session.granted_sections.contains("office"));
}

TEST_F(OfficeCommands, LimitsAreCountedInCharacters) {
  ASSERT_TRUE(save(office(repeat("م", 120))));  // 240 bytes
  // Names of 121 characters, phones of 41, addresses of 301 and footers of 501 are refused. The
  // Arabic letters take two bytes each, so a limit counted in bytes would already have refused the
  // name saved above.
  struct Case {
    json record;
  } refused[] = {
      {office(repeat("م", 121))},
      {office("n", repeat("1", 41))},
      {office("n", "", repeat("ع", 301))},
      {office("n", "", "", repeat("ع", 501))},
      {office(repeat("م", 121), "", "", repeat("ع", 501))},  // two fields: one message
      {office("n", repeat("x", 41))},                       // the length is checked before the phone
  };
  for (const auto& c : refused) {
    // With the grant held, the refusal can only come from the field limits.
    grant();
    auto answer = save(c.record);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core_error(code::kValidationError, "أحد حقول بيانات المكتب أطول من المسموح."));
    EXPECT_TRUE(backend().session.granted_sections.contains("office"));  // a refusal keeps the grant
  }
  grant();
  ASSERT_TRUE(save(office("n", "", repeat("ع", 300), repeat("ع", 500))));
}

TEST_F(OfficeCommands, ThePhoneIsStoredInItsNormalForm) {
  struct Case {
    const char* typed;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"   ", ""},
      {"\u00A0\t", ""},
      {"009647712345678", "07712345678"},
      {"٠٧٧١٢٣٤٥٦٧٨", "07712345678"},
      {"0612345678", "0612345678"},
      {"abcdefg", nullptr},
      {"0771234567", nullptr},
  };
  // 0771234567 is refused because a number starting with 07 needs 11 digits and this one has 10.
  // 0612345678 has 10 digits as well but passes as a landline.
  for (const auto& c : cases) {
    // Nothing is stored before the first case, so that save is free; the later ones need a grant
    // each.
    if (meta(kOfficeProfileKey)) grant();
    auto answer = save(office("n", c.typed));
    if (!c.stored) {
      ASSERT_FALSE(answer) << c.typed;
      EXPECT_EQ(answer.error(), core_error(code::kValidationError, kPhoneMessage));
      continue;
    }
    ASSERT_TRUE(answer) << c.typed;
    EXPECT_EQ((*call("office_get"))["phone"], c.stored) << c.typed;
  }
}

TEST_F(OfficeCommands, MalformedPayloadsAreRefusedBeforeTheSession) {
  ASSERT_TRUE(call("session_lock"));
  json without_footer = office("n");
  without_footer.erase("footer");
  // The session is locked here, so an answer about the payload shows that its shape is checked
  // first. The array of four lacks initialized, and the array of six has one element too many.
  const json payloads[] = {
      json::object(),
      {{"office", nullptr}},
      {{"office", without_footer}},
      {{"office", with(office("n"), "initialized", "true")}},
      {{"office", with(office("n"), "phone", nullptr)}},
      {{"office", json::array({"n", "", "", ""})}},
      {{"office", json::array({"n", "", "", "", false, 1})}},
      {{"office", "n"}},
  };
  for (const json& payload : payloads) {
    auto answer = call("office_save", payload);
    ASSERT_FALSE(answer) << payload.dump();
    EXPECT_EQ(answer.error(), core_error(code::kValidationError, "بيانات الطلب غير صالحة: بيانات المكتب"))
        << payload.dump();
  }
  // A well-formed payload gets past the shape check and now meets the locked session.
  EXPECT_EQ(code_of("office_save", {{"office", office("n")}}), "SESSION_LOCKED");
  ASSERT_TRUE(call("session_login", {{"password", initial_office_code()}}));
  // The array form and undeclared keys are accepted.
  ASSERT_TRUE(call("office_save", {{"office", json::array({"أ", "", "", "", false})}}));
  grant();
  // The undeclared logo key is accepted but not kept: the stored text below has the five known
  // fields only.
  ASSERT_TRUE(call("office_save", {{"office", with(office("ب"), "logo", {1, 2})}}));
  EXPECT_EQ(meta(kOfficeProfileKey), R"({"name":"ب","phone":"","address":"","footer":"","initialized":true})");
}

// A stored text that cannot be read still counts as a profile, otherwise damage to it would let
// the next save through without the grant. Reading reports an error, and a granted save puts a
// good record in its place.
TEST_F(OfficeCommands, AnUnreadableStoredProfileCanBeReplacedWithTheGrant) {
  ASSERT_TRUE(meta_set(backend().conn, kOfficeProfileKey, "{not json"));
  auto got = call("office_get");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, code::kValidationError);
  EXPECT_EQ(code_of("office_save", {{"office", office("n")}}), "FORBIDDEN");  // counts as initialized
  EXPECT_EQ(meta(kOfficeProfileKey), "{not json");
  grant();
  LogCapture log;
  ASSERT_TRUE(save(office("n")));
  EXPECT_TRUE(log.contains("the stored office profile could not be read and was replaced"));
  EXPECT_FALSE(backend().session.granted_sections.contains("office"));
  EXPECT_EQ((*call("office_get"))["name"], "n");
}

// The profile, its audit row and the use of the grant succeed or fail as one, so after the refusal
// the old name is still answered and the save could be tried again with the same grant.
TEST_F(OfficeCommands, AFailedAuditRowStoresNothingAndKeepsTheGrant) {
  ASSERT_TRUE(save(office("أ")));
  grant();
  ASSERT_TRUE(backend().conn.exec(
      "CREATE TEMP TRIGGER break_audit BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_EQ(code_of("office_save", {{"office", office("ب")}}), "STORAGE_ERROR");
  EXPECT_EQ((*call("office_get"))["name"], "أ");
  EXPECT_TRUE(backend().session.granted_sections.contains("office"));
}

}  // namespace
}  // namespace quarn
