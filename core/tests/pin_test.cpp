/*
 * Table tests first check the pure parts of the quick PIN: the rules for a typed PIN, the message
 * for the attempts left and the reading of the stored count. The other tests go through the
 * command entry on a backend that starts signed in, usually with set_pin first and then pin_login.
 * Two stored entries carry the state: "security.pin", a JSON record with a hash and the office
 * password value it was made for, and "security.pin_failures", the count of wrong PINs. The tests
 * compare these entries and the audit rows as well as the answers, since a refusal must also leave
 * the right state behind.
 */
#include "pin.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "meta.h"
#include "office_code.h"

namespace quarn {
namespace {

// Refusals for length and for a weak pattern share one error code, so this exact text is what
// tells them apart.
constexpr std::string_view kLengthMessage = "الرمز السريع من 4 إلى 6 أرقام.";

// Blanks at the ends are trimmed and digits mapped to ASCII before the patterns are judged: "٣٣٣٣"
// is refused as a pattern, not as a wrong length, because it is read as 3333. A run counts only
// when it spans the whole PIN, so 12346 passes.
TEST(CheckPinRules, NormalisesAndRefusesWeakPatterns) {
  struct Case {
    const char* typed;
    const char* normalised;  // nullptr: refused
    // Read only for refused entries; it says which of the two kinds of message is due.
    bool length_refusal;
  } cases[] = {
      {"2580", "2580", false},
      {" 2580\t", "2580", false},
      {"\u00A0\u3000258013\u2029", "258013", false},
      {"٢٥٨٠", "2580", false},        // Arabic-Indic digits
      {"۲۵۸۰۱", "25801", false},      // extended Arabic-Indic digits
      {"2٥8۰", "2580", false},        // mixed forms
      {"7890", "7890", false},        // 9 to 0 is no step of one
      {"8901", "8901", false},
      {"1357", "1357", false},        // steps of two
      {"12346", "12346", false},      // three steps of one, then another step
      {"9876", nullptr, false},
      {"987654", nullptr, false},     // six falling digits
      {"11111", nullptr, false},      // five equal digits
      {"٣٣٣٣", nullptr, false},
      {"123456", nullptr, false},
      {"0123", nullptr, false},
      {"123", nullptr, true},
      {"1234567", nullptr, true},
      {"12 34", nullptr, true},       // a blank inside
      {"12a4", nullptr, true},
      {"", nullptr, true},
      {"+1357", nullptr, true},
      {"１３５７", nullptr, true},    // full-width digits are not among the accepted forms
  };
  for (const auto& c : cases) {
    auto got = check_pin_rules(c.typed);
    if (c.normalised) {
      ASSERT_TRUE(got) << c.typed;
      EXPECT_EQ(*got, c.normalised);
      continue;
    }
    ASSERT_FALSE(got) << c.typed;
    EXPECT_EQ(got.error().code, code::kValidationError);
    // The refusal carries its text in the message alone, with no entry tied to a payload field.
    EXPECT_TRUE(got.error().field_errors.empty());
    if (c.length_refusal) {
      EXPECT_EQ(got.error().message, kLengthMessage) << c.typed;
    } else {
      // A pattern refusal only has to differ from the length text; its own wording is left open
      // here.
      EXPECT_NE(got.error().message, kLengthMessage) << c.typed;
    }
  }
}

// Arabic has a singular, a dual and a plural form, so 1 and 2 have wordings without a digit while
// 3 and 4 share one pattern.
TEST(PinInvalidMessage, NamesTheAttemptsLeft) {
  EXPECT_EQ(pin_invalid_message(4), "الرمز السريع غير صحيح. تبقّت 4 محاولات.");
  EXPECT_EQ(pin_invalid_message(3), "الرمز السريع غير صحيح. تبقّت 3 محاولات.");
  EXPECT_EQ(pin_invalid_message(2), "الرمز السريع غير صحيح. تبقّت محاولتان.");
  EXPECT_EQ(pin_invalid_message(1), "الرمز السريع غير صحيح. تبقّت محاولة واحدة.");
}

// An absent count and an unreadable one both give nullopt. 4294967295 is the largest value that
// fits; one more is refused rather than wrapped round to 0.
TEST(ParsePinFailures, FitsThirtyTwoBits) {
  EXPECT_EQ(parse_pin_failures(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_pin_failures("3"), 3u);
  EXPECT_EQ(parse_pin_failures("+4"), 4u);
  EXPECT_EQ(parse_pin_failures("4294967295"), UINT32_MAX);
  EXPECT_EQ(parse_pin_failures("4294967296"), std::nullopt);
  EXPECT_EQ(parse_pin_failures("x"), std::nullopt);
}

// ---- Through the command entry.

using nlohmann::json;

constexpr std::string_view kNotSet = "الرمز السريع غير مفعّل على هذا الجهاز. ادخل بكلمة المرور.";
// The text names 5 wrong entries, so it has to change together with the limit that the count-down
// test below walks through.
constexpr std::string_view kDisabled =
    "أُدخل الرمز السريع خطأً 5 مرات فأُوقف. ادخل بكلمة المرور، ثم فعّله من جديد من الإعدادات.";

// Adds PIN helpers to the signed-in fixture. Tests that need a locked session call session_lock or
// reopen the backend themselves.
class PinCommands : public quarn::testing::SignedInFixture {
 protected:
  // Hands back the whole result, so a test can look at either the answer or the error.
  Result<json> pin_login(std::string_view pin) { return call("session_login_pin", {{"pin", pin}}); }
  // A failed ASSERT in here leaves only this helper, not the calling test, which then runs on
  // without a PIN and shows further failures.
  void set_pin(std::string_view pin) {
    auto set = call("pin_set", {{"password", initial_office_code()}, {"pin", pin}});
    ASSERT_TRUE(set) << set.error().code << " " << set.error().message;
    EXPECT_EQ(*set, json({{"set", true}}));
  }
  // The details of the "office.pin" audit rows, oldest first.
  std::vector<std::string> pin_audits() { return audit_details("office.pin"); }
  // Makes each later insert into the table fail, which stands in for a storage error halfway
  // through a command. A temporary trigger belongs to this connection and goes away when it
  // closes.
  void break_inserts(std::string_view table) {
    ASSERT_TRUE(backend().conn.exec(
        fmt::format("CREATE TEMP TRIGGER break_{0} BEFORE INSERT ON {0} BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                    table)));
  }
};

TEST_F(PinCommands, SetStatusAndUnlock) {
  EXPECT_EQ(*call("pin_status"), json({{"set", false}}));
  EXPECT_EQ(pin_login("2580").error(), core_error(code::kPinNotSet, kNotSet));
  set_pin(" ٢٥٨٠ ");
  EXPECT_EQ(*call("pin_status"), json({{"set", true}}));
  json record = json::parse(*meta("security.pin"));
  // The record keeps the stored office password value beside the hash. Comparing the two later
  // shows whether the PIN still belongs to the current office code.
  EXPECT_EQ(record["for"], *meta("office.password"));
  // rfind with position 0 matches only at the start of the text, so this checks which key comes
  // first and that no blanks are written.
  EXPECT_EQ(meta("security.pin")->rfind(R"({"for":)", 0), 0u);  // keys in byte order, compact
  EXPECT_EQ(pin_audits(), std::vector<std::string>{R"({"set":true})"});

  ASSERT_TRUE(call("session_lock"));
  auto unlocked = pin_login("2580");  // the normalised PIN was hashed
  ASSERT_TRUE(unlocked);
  // Comparing the dumped text fixes the names, the key order and the epoch reached by this
  // sequence of calls.
  EXPECT_EQ(unlocked->dump(), R"({"defaultCode":false,"epoch":3})");
  EXPECT_TRUE(backend().session.unlocked);
}

// The count stored after wrong PIN number n is n, and 5 - n attempts are left: the first leaves
// "1" and four attempts, the fourth "4" and one. The fifth stores no "5" but removes the PIN and
// the count together.
TEST_F(PinCommands, WrongPinsCountDownAndTheFifthRemovesThePin) {
  set_pin("2580");
  const char* texts[] = {"تبقّت 4 محاولات", "تبقّت 3 محاولات", "تبقّت محاولتان", "تبقّت محاولة واحدة"};
  for (int i = 0; i < 4; ++i) {
    auto wrong = pin_login("1357");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), core_error_with_text(code::kPinInvalid,
                                                  std::string("الرمز السريع غير صحيح. ") + texts[i] + "."));
    EXPECT_EQ(meta("security.pin_failures"), std::to_string(i + 1));
  }
  // The count stays at 4 here; were this entry counted, it would already be the fifth and the next
  // line would find no PIN.
  EXPECT_EQ(pin_login("1111").error().code, code::kValidationError);  // refused by the rules: not counted
  EXPECT_EQ(pin_login("1357").error(), core_error(code::kPinDisabled, kDisabled));
  EXPECT_EQ(meta("security.pin"), std::nullopt);
  EXPECT_EQ(meta("security.pin_failures"), std::nullopt);
  EXPECT_EQ(pin_audits().back(), R"({"set":false,"wrong":5})");
  // Even the right PIN is refused now, and with the "not set" answer, since nothing is left to
  // compare it with.
  EXPECT_EQ(pin_login("2580").error().code, code::kPinNotSet);
}

TEST_F(PinCommands, TheCountSurvivesAReopenAndARightPinDropsIt) {
  set_pin("2580");
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(pin_login("1357"));
  open(BackendOptions{});  // a restart of the program: the session starts locked
  EXPECT_FALSE(backend().session.unlocked);
  // This is the fourth wrong PIN in all. A count held only in memory would have started again and
  // announced four attempts left.
  EXPECT_EQ(pin_login("1357").error().message, "الرمز السريع غير صحيح. تبقّت محاولة واحدة.");
  ASSERT_TRUE(pin_login("2580"));
  EXPECT_EQ(meta("security.pin_failures"), std::nullopt);
}

// The new count is the stored one plus one, and 5 or more removes the PIN: "17" gives 18. At
// 4294967295 the sum stays there, because wrapping to 0 would hand out fresh attempts.
TEST_F(PinCommands, StoredCountsReadSaturating) {
  struct Case {
    const char* stored;
    std::string_view code;
    const char* audit;  // the removal's detail, when it happens
  } cases[] = {
      {"4", code::kPinDisabled, R"({"set":false,"wrong":5})"},
      {"+4", code::kPinDisabled, R"({"set":false,"wrong":5})"},
      {"17", code::kPinDisabled, R"({"set":false,"wrong":18})"},
      {"4294967295", code::kPinDisabled, R"({"set":false,"wrong":4294967295})"},
      {"4294967296", code::kPinInvalid, nullptr},  // no 32-bit count: reads as 0
      {"x", code::kPinInvalid, nullptr},
  };
  for (const auto& c : cases) {
    // The removal in an earlier round leaves no PIN, so each round sets one again before planting
    // its count.
    set_pin("2580");
    ASSERT_TRUE(meta_set(backend().conn, "security.pin_failures", c.stored));
    auto wrong = pin_login("1357");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, c.code) << c.stored;
    if (c.audit) {
      EXPECT_EQ(pin_audits().back(), c.audit);
    } else {
      EXPECT_EQ(wrong.error().message, "الرمز السريع غير صحيح. تبقّت 4 محاولات.");
      EXPECT_EQ(meta("security.pin_failures"), "1");
    }
  }
}

TEST_F(PinCommands, IndependentOfTheOfficeCodeThrottle) {
  set_pin("2580");
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(call("session_login", {{"password", "wrong"}}));
  // Five wrong codes have started the block, so even the right office code is turned away.
  ASSERT_EQ(code_of("session_login", {{"password", initial_office_code()}}), "RATE_LIMITED");
  ASSERT_TRUE(pin_login("2580"));
  // Unlocking by PIN lifts the waiting time but keeps the level that the block had reached.
  EXPECT_FALSE(backend().session.secret_blocked_until.has_value());
  EXPECT_EQ(backend().session.secret_block_level, 1u);  // the level stays
  ASSERT_TRUE(call("session_login", {{"password", initial_office_code()}}));
  // Wrong PINs never count toward the office-code throttle.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(pin_login("1357"));
  EXPECT_EQ(backend().session.secret_failures, 0u);
}

TEST_F(PinCommands, AChangedOfficeCodeMakesThePinStale) {
  set_pin("2580");
  // The change replaces the stored office password, so the "for" value in the PIN record no longer
  // matches and the PIN stops counting as set.
  ASSERT_TRUE(call("password_change", {{"current", initial_office_code()}, {"next", "9876"}}));
  EXPECT_EQ(*call("pin_status"), json({{"set", false}}));
  EXPECT_EQ(pin_login("2580").error().code, code::kPinNotSet);
  EXPECT_TRUE(meta("security.pin").has_value());  // stays stored until replaced or cleared
  ASSERT_TRUE(call("session_login", {{"password", "9876"}}));
  auto again = call("pin_set", {{"password", "9876"}, {"pin", "2580"}});
  ASSERT_TRUE(again);
  ASSERT_TRUE(pin_login("2580"));
}

// Each record has one defect: no JSON, no object, a missing "for" or "hash", a hash of the wrong
// type or form, or a "for" that differs by a single blank.
TEST_F(PinCommands, UnusableRecordsCountAsNotSet) {
  set_pin("2580");
  std::string hash = json::parse(*meta("security.pin"))["hash"];
  std::string office = *meta("office.password");
  const std::string records[] = {
      "not json",
      "[]",
      json{{"hash", hash}}.dump(),
      json{{"for", office}}.dump(),
      json{{"for", office}, {"hash", 5}}.dump(),
      json{{"for", office}, {"hash", "plain text"}}.dump(),
      json{{"for", office + " "}, {"hash", hash}}.dump(),
  };
  for (const auto& record : records) {
    ASSERT_TRUE(meta_set(backend().conn, "security.pin", record));
    // Status and login must judge a record alike, or a PIN would be reported as set and then
    // refused as not set.
    EXPECT_EQ(*call("pin_status"), json({{"set", false}})) << record;
    EXPECT_EQ(pin_login("2580").error().code, code::kPinNotSet) << record;
  }
  // The same hash and office value are accepted with an unknown extra key, which shows that the
  // refusals above came from each record's defect.
  ASSERT_TRUE(meta_set(backend().conn, "security.pin", json{{"hash", hash}, {"for", office}, {"x", 1}}.dump()));
  EXPECT_EQ(*call("pin_status"), json({{"set", true}}));
}

TEST_F(PinCommands, SetAndClearNeedTheSessionAndCheckTheRulesFirst) {
  // Both values are bad: 1234 is a rising run and the password is wrong. The rules answer first,
  // so a weak PIN costs no office-code attempt.
  auto refused = call("pin_set", {{"password", "wrong"}, {"pin", "1234"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, code::kValidationError);
  EXPECT_EQ(backend().session.secret_failures, 0u);  // the office code was not checked

  ASSERT_TRUE(call("session_lock"));
  EXPECT_EQ(code_of("pin_set", {{"password", initial_office_code()}}), "VALIDATION_ERROR");  // payload first
  EXPECT_EQ(code_of("pin_set", {{"password", initial_office_code()}, {"pin", "2580"}}), "SESSION_LOCKED");
  EXPECT_EQ(code_of("pin_clear"), "SESSION_LOCKED");
  EXPECT_EQ(*call("pin_status"), json({{"set", false}}));  // no session check

  ASSERT_TRUE(call("session_login", {{"password", initial_office_code()}}));
  EXPECT_EQ(*call("pin_clear"), json({{"set", false}}));  // no PIN: still an audit row
  // The single row comes from the clear; the refused calls above wrote none.
  EXPECT_EQ(pin_audits(), std::vector<std::string>{R"({"set":false})"});
}

TEST_F(PinCommands, AFailedAuditRowKeepsTheEarlierState) {
  set_pin("2580");
  // Planting a count of 2 makes it visible if a failed command resets the count without restoring
  // it.
  ASSERT_TRUE(meta_set(backend().conn, "security.pin_failures", "2"));
  std::string before = *meta("security.pin");
  break_inserts("audit");
  // The PIN and its audit row stand or fall together: when the row is refused, the record and the
  // count must read as before.
  EXPECT_EQ(code_of("pin_set", {{"password", initial_office_code()}, {"pin", "1357"}}), "STORAGE_ERROR");
  EXPECT_EQ(code_of("pin_clear"), "STORAGE_ERROR");
  EXPECT_EQ(meta("security.pin"), before);
  EXPECT_EQ(meta("security.pin_failures"), "2");
  ASSERT_TRUE(call("session_lock"));
  // The trigger is still in place, so a right PIN unlocks even while audit rows are refused.
  ASSERT_TRUE(pin_login("2580"));
}

}  // namespace
}  // namespace quarn
