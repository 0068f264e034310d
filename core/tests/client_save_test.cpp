/*
 * Sends client_save through the command entry and checks what it refuses, what it stores and what
 * it does to the reminder and audit rows beside the request. The payload is decoded before the
 * session is looked at, and a request that fails validation leaves no row. Accepted requests are
 * cleaned, written with a new sort key and answered in their stored form. The tests read the
 * tables with SQL after a call, because an answer alone does not show what was left behind.
 */
#include "client_save.h"

#include <string>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "client_record.h"

namespace quarn {
namespace {

using nlohmann::json;

// The expected messages are spelled out here as literals, so a change of wording in the command
// fails these tests.
constexpr std::string_view kNamePhone = "اكتب اسم الزبون ورقم هاتفه.";
constexpr std::string_view kPhoneForm =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";
constexpr std::string_view kBudget = "أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.";
// The budget, area, margin and range checks share this message, so it does not tell which field
// was at fault.
constexpr std::string_view kNotAmount = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";
constexpr std::string_view kArea = "المساحة المطلوبة يجب أن تكون أكبر من صفر.";
constexpr std::string_view kAreaMargin = "حدد المساحة المطلوبة قبل إضافة هامش فوقها.";
constexpr std::string_view kTooLarge = "المبلغ أكبر من الحد المدعوم.";
constexpr std::string_view kMortgageYears = "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.";
constexpr std::string_view kId = "معرّف الطلب غير صالح.";
constexpr std::string_view kNotes = "«ملاحظات داخلية» حتى 1000 حرف.";

// The helpers paste ids into SQL text, so an id used with them must not contain a single quote.
class ClientSave : public testing::ClientFixture {
 protected:
  // Returns the data column as it was written, so that key order and omitted members can be
  // compared too.
  std::string stored(const std::string& id) { return text("SELECT data FROM clients WHERE id = '" + id + "'"); }
  std::int64_t sort_key(const std::string& id) {
    return count("SELECT sort_key FROM clients WHERE id = '" + id + "'");
  }
  // ASSERT_TRUE returns from this helper alone; the calling test runs on after a failure and its
  // later checks then fail as well.
  void set_reminder(const std::string& id) {
    auto answer = call("reminder_set", {{"clientId", id}, {"days", 3}});
    ASSERT_TRUE(answer) << answer.error().message;
  }
};

// Each case changes the valid request and names the refusal; the first failing check
// answers, so a case with two faults shows which check comes first.
TEST_F(ClientSave, RefusalsInTheirOrder) {
  // One byte over the limit: AcceptedEdges saves an id of 64 bytes.
  const std::string long_id(65, 'a');
  struct Case {
    const char* what;
    json changes;
    std::string_view message;
  } cases[] = {
      {"blank name before a long id", {{"name", " \u00A0\u3000"}, {"id", long_id}}, kNamePhone},
      {"blank phone", {{"phone", "\t"}}, kNamePhone},
      {"no valid phone", {{"phone", "07901"}}, kPhoneForm},
      {"bad phone before a bad budget", {{"phone", "abc"}, {"max", "0"}}, kPhoneForm},
      {"min above max", {{"min", "200"}, {"max", "100"}}, kBudget},
      {"max zero", {{"max", "0"}}, kBudget},
      {"max empty", {{"max", ""}}, kNotAmount},
      {"min not an amount", {{"min", "abc"}}, kNotAmount},
      {"max with four decimals", {{"max", "1.2345"}}, kNotAmount},
      {"max too large", {{"max", "1000000000000000"}}, kTooLarge},
      {"max area zero", {{"maxArea", "0"}}, kArea},
      {"max area not an amount", {{"maxArea", "-5"}}, kNotAmount},
      {"price margin not an amount", {{"priceAllowance", "x"}}, kNotAmount},
      {"area margin not an amount", {{"areaAllowance", "x"}, {"maxArea", "100"}}, kNotAmount},
      {"budget with margin at the limit",
       {{"max", "999999999999999.999"}, {"priceAllowance", "0.001"}}, kTooLarge},
      {"area margin without a max area", {{"areaAllowance", "5"}, {"maxArea", ""}}, kAreaMargin},
      {"budget before the area margin", {{"areaAllowance", "5"}, {"min", "300"}}, kBudget},
      {"area with margin at the limit",
       {{"maxArea", "999999999999999.999"}, {"areaAllowance", "0.001"}}, kTooLarge},
      {"mortgage years zero", {{"type", "mortgage"}, {"criteria", {{"mortgageYears", "0"}}}}, kMortgageYears},
      {"mortgage years before ranges",
       {{"type", "mortgage"}, {"criteria", {{"mortgageYears", "2.5"}, {"bedroomsMin", "2.5"}}}}, kMortgageYears},
      {"bedrooms fraction", {{"criteria", {{"bedroomsMin", "2.5"}}}}, "غرف النوم: اكتب عدداً صحيحاً غير سالب."},
      {"floors maximum fraction", {{"criteria", {{"floorsMax", "1.5"}}}}, "الطوابق: اكتب عدداً صحيحاً غير سالب."},
      {"area bounds crossed",
       {{"criteria", {{"areaSqmMin", "200"}, {"areaSqmMax", "100"}}}}, "المساحة (م²): الحد الأدنى لا يتجاوز الأعلى."},
      {"bathrooms bounds crossed",
       {{"criteria", {{"bathroomsMin", "3"}, {"bathroomsMax", "2"}}}}, "الحمامات: الحد الأدنى لا يتجاوز الأعلى."},
      {"frontage not an amount", {{"criteria", {{"frontageMMin", "wide"}}}}, kNotAmount},
      {"rows run in table order",
       {{"criteria", {{"streetWidthMMin", "9"}, {"streetWidthMMax", "1"}, {"depthMMin", "5"}, {"depthMMax", "4"}}}},
       "النزال (م): الحد الأدنى لا يتجاوز الأعلى."},
      {"range before the id", {{"id", long_id}, {"criteria", {{"bedroomsMin", "x"}}}}, kNotAmount},
      {"id of 65 bytes", {{"id", long_id}}, kId},
      {"blank id", {{"id", " \u2003 "}}, kId},
      {"empty id", {{"id", ""}}, kId},
      {"notes of 1001 characters", json::object(), kNotes},
  };
  // 1001 Arabic letters (2002 bytes) after trimming.
  std::string notes;
  for (int i = 0; i < 1001; ++i) notes += "م";
  notes = " " + notes + " ";
  // The notes case must stay last, because its text is built at run time and put into the final
  // element. A case added behind it would receive the notes instead.
  cases[std::size(cases) - 1].changes["notes"] = notes;

  for (const Case& c : cases) {
    json client = request("c1");
    // update replaces whole top-level members, so the criteria of a case take the place of the
    // empty object from request() and are not merged into it.
    client.update(c.changes);
    auto answer = save(client);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().code, "VALIDATION_ERROR") << c.what;
    EXPECT_EQ(answer.error().message, c.message) << c.what;
    // A refusal is one message for the whole request and carries no entries per field.
    EXPECT_TRUE(answer.error().field_errors.empty()) << c.what;
  }
  // Counted after the loop, so a row left by any of the refused saves would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 0);
}

// The allowed side of the limits above. 999999999999999.998 plus a margin of 0.001 gives
// 999999999999999.999 and passes, while one thousandth more is too large. An area margin of 0
// needs no max area. Zero mortgage years pass on a sale because the years are checked for a
// mortgage, and a key outside the range table, such as bedroomsTotal, may hold any text.
TEST_F(ClientSave, AcceptedEdges) {
  struct Case {
    const char* what;
    json changes;
  } cases[] = {
      {"empty min", {{"min", ""}, {"max", "100"}}},
      {"min equal to max", {{"min", "100"}, {"max", "100"}}},
      {"price margin empty", {{"priceAllowance", ""}}},
      {"price margin zero", {{"priceAllowance", "0"}}},
      {"price margin null", {{"priceAllowance", nullptr}}},
      {"area margin zero without max area", {{"areaAllowance", "0"}, {"maxArea", ""}}},
      {"area margin with max area", {{"areaAllowance", "20"}, {"maxArea", "250.5"}}},
      {"budget just below the limit", {{"max", "999999999999999.998"}, {"priceAllowance", "0.001"}}},
      {"fractional area minimum", {{"criteria", {{"areaSqmMin", "150.5"}}}}},
      {"empty floors minimum", {{"criteria", {{"floorsMin", ""}, {"floorsMax", "2"}}}}},
      {"equal bedroom bounds", {{"criteria", {{"bedroomsMin", "3"}, {"bedroomsMax", "3"}}}}},
      {"Arabic digits in a count", {{"criteria", {{"bedroomsMin", "٣"}}}}},
      {"unchecked criteria", {{"criteria", {{"district", "المنصور"}, {"bedroomsTotal", "x"}}}}},
      {"mortgage without years", {{"type", "mortgage"}}},
      {"mortgage with years", {{"type", "mortgage"}, {"criteria", {{"mortgageYears", "15"}}}}},
      {"sale with years zero", {{"type", "sale"}, {"criteria", {{"mortgageYears", "0"}}}}},
      {"id of 64 bytes", {{"id", std::string(64, 'b')}}},
  };
  // The save replaces the row when an id comes again, so the cases need no cleaning between them.
  for (const Case& c : cases) {
    json client = request("c1");
    client.update(c.changes);
    auto answer = save(client);
    EXPECT_TRUE(answer) << c.what << ": " << (answer ? "" : answer.error().message);
  }
}

// Cleaning is selective. The phone goes from +964 790 123 4567 to 07901234567, the notes are
// trimmed, and landmark, strategicPosition and the unknown member are dropped. The name keeps its
// outer spaces, although a name made of blanks alone is refused.
TEST_F(ClientSave, StoresTheCleanedRecordAndAnswersIt) {
  json client = request("c1");
  client["phone"] = "+964 790 123 4567";
  client["name"] = "  أبو علي ";
  client["criteria"] = {{"landmark", "قرب الجامع"}, {"strategicPosition", "yes"}, {"bedroomsMin", "2"},
                        {"areaSqmMax", "300"}, {"mortgageYears", "0"}};
  client["notes"] = "  يفضل الطابق الأول  ";
  client["extra"] = {1, 2};
  auto answer = save(client);
  ASSERT_TRUE(answer) << answer.error().message;

  const std::string expected_data =
      R"({"id":"c1","name":"  أبو علي ","phone":"07901234567","type":"sale","propertyType":"house",)"
      R"("period":"monthly","min":"","max":"100","maxArea":"",)"
      R"("criteria":{"areaSqmMax":"300","bedroomsMin":"2","mortgageYears":"0"},"active":true,)"
      R"("notes":"يفضل الطابق الأول"})";
  EXPECT_EQ(stored("c1"), expected_data);
  auto decoded = parse_client(expected_data);
  ASSERT_TRUE(decoded);
  // The answer is compared with the decoded stored text, not with the request sent, so it must
  // already show the cleaned phone and notes.
  EXPECT_EQ(*answer, json({{"client", client_to_value(*decoded)}}));
  EXPECT_EQ((*answer)["client"]["phone"], "07901234567");
}

// Notes of white space alone, the no-break space included, trim to nothing. The member is then
// omitted from both the answer and the row instead of being kept as an empty text.
TEST_F(ClientSave, BlankNotesAreNoNotes) {
  json client = request("c1");
  client["notes"] = " \n\t\u00A0";
  auto answer = save(client);
  ASSERT_TRUE(answer);
  EXPECT_FALSE((*answer)["client"].contains("notes"));
  EXPECT_EQ(stored("c1").find("notes"), std::string::npos);
}

// A save gives the request a sort key above the others, whether the row is new or not: a starts
// below b and stands above it after its second save. The count of 2 shows that the row was
// replaced and not added again.
TEST_F(ClientSave, EverySaveMovesTheRequestToTheTop) {
  save_ok(request("a"));
  save_ok(request("b"));
  EXPECT_LT(sort_key("a"), sort_key("b"));
  json changed = request("a", "اسم جديد");
  changed["max"] = "250";
  save_ok(changed);
  EXPECT_GT(sort_key("a"), sort_key("b"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 2);
  // The whole record was replaced.
  EXPECT_NE(stored("a").find(R"("max":"250")"), std::string::npos);
  EXPECT_NE(stored("a").find("اسم جديد"), std::string::npos);
}

// Editing an open request neither removes its reminder nor writes a reminder.end row.
TEST_F(ClientSave, AReminderSurvivesTheResaveOfAnOpenRequest) {
  save_ok(request("c1"));
  set_reminder("c1");
  save_ok(request("c1", "اسم آخر"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders WHERE client_id = 'c1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'reminder.end'"), 0);
}

// The audit row belongs to the removal of a reminder, not to the ended state: saving the ended
// request a second time finds no reminder and adds no row.
TEST_F(ClientSave, EndingARequestRemovesItsReminderOnce) {
  save_ok(request("c1"));
  set_reminder("c1");
  json ended = request("c1");
  ended["active"] = false;
  auto answer = save(ended);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["client"]["active"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'reminder.end'"), 1);
  // The row names the request by entity and id, and its detail is an empty object, so nothing of
  // the client's data is copied into it.
  EXPECT_EQ(text("SELECT entity || ' ' || entity_id || ' ' || detail FROM audit WHERE action = 'reminder.end'"),
            "client c1 {}");

  save_ok(ended);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'reminder.end'"), 1);
  // Opened again it has no reminder until one is set.
  save_ok(request("c1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders"), 0);
  // No audit row for the request itself.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action NOT LIKE 'reminder.%'"), 0);
}

// The row, the reminder and the audit entry stand or fall together. The trigger makes the last of
// them fail, and the data, the sort key and the reminder must then all be as they were before the
// save.
TEST_F(ClientSave, ARefusalAfterTheRowWasWrittenLeavesNothing) {
  save_ok(request("c1"));
  set_reminder("c1");
  const std::string before = stored("c1");
  const std::int64_t key_before = sort_key("c1");
  // The audit insert of the reminder step fails after the row was replaced.
  exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'no'); END");
  // A new name and the ended state make the replaced text differ from the old one, so a row that
  // was not rolled back would show.
  json ended = request("c1", "آخر");
  ended["active"] = false;
  auto answer = save(ended);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
  EXPECT_EQ(stored("c1"), before);
  EXPECT_EQ(sort_key("c1"), key_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders"), 1);
}

// With the session locked, a payload that cannot be decoded still gets its decode message, and a
// well-formed one gets the lock. Swapping the two steps would answer SESSION_LOCKED to both.
TEST_F(ClientSave, DecodingComesBeforeTheSession) {
  lock_session(backend().session);
  auto malformed = call("client_save", {{"client", {{"id", "c1"}}}});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message, "بيانات الطلب غير صالحة: الزبون");
  auto locked = save(request("c1"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, "SESSION_LOCKED");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 0);
}

}  // namespace
}  // namespace quarn
