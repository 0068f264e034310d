/*
 * Drives the reminder commands by name through call(), then compares the JSON reply with the rows
 * left in client_reminders and audit. A Reminders test starts from one saved request, c1, and
 * set() falls back on that id when a payload names none. Due dates and set times follow the
 * fixture's clock, so a test that advances it also moves what the commands take as today or now.
 * The list tests add reminders by raw SQL, which allows past due dates and unreadable requests.
 * The tests at the end need no database: they call the parsing and date checks directly.
 */
#include "reminders.h"

#include <string>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "deal_store.h"
#include "logging.h"

namespace quarn {
namespace {

using nlohmann::json;

// The expected wording is spelled out here, so a changed message makes a test fail. kPayloadDays
// belongs to a value that is no non-negative integer (-3, 2.5, "3"), kDaysRange to an integer
// outside 1 to 365.
constexpr std::string_view kPayloadDays = "بيانات الطلب غير صالحة: المدة";
constexpr std::string_view kDaysRange = "اختر مدة التذكير من يوم واحد إلى 365 يوماً.";
constexpr std::string_view kChoose = "اختر موعد التذكير: بعد يوم واحد أو 3 أيام أو 7 أيام، أو تاريخاً محدداً.";
constexpr std::string_view kDateForm = "اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.";
constexpr std::string_view kYear = "السنة غير صحيحة. اكتب سنة بين 1900 و2100.";
constexpr std::string_view kBeforeToday = "تاريخ التذكير لا يسبق اليوم. اختر اليوم أو تاريخاً بعده.";
constexpr std::string_view kWithinYear = "اختر تاريخ تذكير خلال سنة من اليوم.";
constexpr std::string_view kNoteLength = "«ملاحظة التذكير» حتى 200 حرف.";

// The letter takes two bytes in UTF-8, so 200 letters are 400 bytes and a limit that counted bytes
// would give a different result.
std::string arabic_letters(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "ب";
  return out;
}

// The fixture's clock stands at 2025-03-01T09:00:00Z: today in Baghdad is 2025-03-01.
class Reminders : public testing::ClientFixture {
 protected:
  // The base set-up has to run first, as save_ok works on the fixture it prepares.
  void SetUp() override {
    ClientFixture::SetUp();
    save_ok(request("c1"));
  }
  // The payload is a copy, so adding the id leaves the caller's object alone. The test is on the
  // key, so a payload that names its own clientId keeps it.
  Result<json> set(json payload) {
    if (!payload.contains("clientId")) payload["clientId"] = "c1";
    return call("reminder_set", payload);
  }
  std::int64_t audits(const std::string& action) {
    return count("SELECT COUNT(*) FROM audit WHERE action = '" + action + "'");
  }
  // Saves the request again under the same id with active false, which takes the ordinary save
  // path instead of changing the row behind its back.
  void end_request(const std::string& id) {
    json ended = request(id);
    ended["active"] = false;
    save_ok(ended);
  }
};

// All cases run against the same c1, so an accepted one overwrites the reminder of the one before.
// The cases also fix the order of checks: "2101-1-1" is refused for its year although it is
// unpadded, and 0 days with a 250-letter note is refused for the days. A date made only of blanks,
// the no-break space included, counts as absent.
TEST_F(Reminders, DueDateByDaysOrByDate) {
  // The huge value 18446744073709551615 expects the range message. Squeezed into a signed 64-bit
  // integer it would turn into -1 and get the message for negative days instead.
  struct Case {
    const char* what;
    json payload;
    std::string due_on;             // the stored due date when accepted
    std::string_view message = {};  // the refusal otherwise
  } cases[] = {
      {"one day", {{"days", 1}}, "2025-03-02"},
      {"a year of days", {{"days", 365}}, "2026-03-01"},
      {"zero days", {{"days", 0}}, "", kDaysRange},
      {"366 days", {{"days", 366}}, "", kDaysRange},
      {"huge days", {{"days", 18446744073709551615ull}}, "", kDaysRange},
      {"negative days", {{"days", -3}}, "", kPayloadDays},
      {"fractional days", {{"days", 2.5}}, "", kPayloadDays},
      {"days as text", {{"days", "3"}}, "", kPayloadDays},
      {"days with a blank date", {{"days", 3}, {"date", " \u00A0 "}}, "2025-03-04"},
      {"days with a date", {{"days", 3}, {"date", "2025-03-10"}}, "", kChoose},
      {"neither", json::object(), "", kChoose},
      {"both null", {{"days", nullptr}, {"date", nullptr}}, "", kChoose},
      {"today", {{"date", "2025-03-01"}}, "2025-03-01"},
      {"the last day of the year ahead", {{"date", "2026-03-01"}}, "2026-03-01"},
      {"a day past the year ahead", {{"date", "2026-03-02"}}, "", kWithinYear},
      {"yesterday", {{"date", "2025-02-28"}}, "", kBeforeToday},
      {"Arabic-Indic digits", {{"date", "٢٠٢٥-٠٣-١٠"}}, "2025-03-10"},
      {"Extended Arabic-Indic digits with a mark", {{"date", "\u200F۲۰۲۵-۰۳-۱۱"}}, "2025-03-11"},
      {"blanks around", {{"date", "  2025-03-12\n"}}, "2025-03-12"},
      {"unpadded month and day", {{"date", "2027-1-5"}}, "", kDateForm},
      {"no such day", {{"date", "2025-04-31"}}, "", kDateForm},
      {"slashed", {{"date", "05/01/2027"}}, "", kDateForm},
      {"year too early", {{"date", "1899-12-31"}}, "", kYear},
      {"year too late", {{"date", "2101-01-01"}}, "", kYear},
      {"year too late unpadded", {{"date", "2101-1-1"}}, "", kYear},
      {"long note with bad days", {{"days", 0}, {"note", arabic_letters(250)}}, "", kDaysRange},
  };
  for (const Case& c : cases) {
    auto answer = set(c.payload);
    // The message decides the branch: a case without one must be accepted.
    if (c.message.empty()) {
      // An ASSERT, because the following lines dereference the answer. A failure ends the whole
      // test, so later cases do not run.
      ASSERT_TRUE(answer) << c.what << ": " << answer.error().message;
      EXPECT_EQ((*answer)["reminder"]["dueOn"], c.due_on) << c.what;
      EXPECT_EQ(text("SELECT due_on FROM client_reminders WHERE client_id = 'c1'"), c.due_on) << c.what;
    } else {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error().code, "VALIDATION_ERROR") << c.what;
      EXPECT_EQ(answer.error().message, c.message) << c.what;
    }
  }
}

// The note is cleaned before it is stored: blanks at the ends go, and a run of spaces or line
// breaks inside becomes one space. The reply, the row and the audit detail then carry the same
// cleaned text.
TEST_F(Reminders, SetAnswersTheRowReadBackAndAudits) {
  auto answer = set({{"date", "2025-03-01"}, {"note", "  اتصل\n\nبه   صباحاً\t"}});
  ASSERT_TRUE(answer) << answer.error().message;
  // Compared as JSON values, so the order of the keys does not matter here.
  EXPECT_EQ(*answer, json::parse(R"({"reminder":{"clientId":"c1","due":true,"dueOn":"2025-03-01",)"
                                 R"("name":"أبو علي","note":"اتصل به صباحاً","phone":"07901234567",)"
                                 R"("setAt":"2025-03-01T09:00:00.000Z"}})"));
  // Compared as text, so the key order and spacing of the audit detail count.
  EXPECT_EQ(text("SELECT entity || ' ' || entity_id || ' ' || detail FROM audit WHERE action = 'reminder.set'"),
            R"(client c1 {"dueOn":"2025-03-01","note":"اتصل به صباحاً"})");

  // Setting again without a note clears the earlier one. Due flips to false because 2025-03-02 is
  // still ahead of today.
  auto tomorrow = set({{"days", 1}});
  ASSERT_TRUE(tomorrow);
  EXPECT_EQ((*tomorrow)["reminder"]["due"], false);
  EXPECT_EQ((*tomorrow)["reminder"]["note"], "");
}

TEST_F(Reminders, NoteLengthCountsCharacters) {
  // 202 characters go in, but the space and the line break at the ends are trimmed before
  // counting, which leaves exactly the 200 allowed.
  ASSERT_TRUE(set({{"days", 1}, {"note", " " + arabic_letters(200) + "\n"}}));
  auto too_long = set({{"days", 1}, {"note", arabic_letters(201)}});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, kNoteLength);
  // The refused call has left the earlier reminder in place.
  EXPECT_EQ(text("SELECT note FROM client_reminders"), arabic_letters(200));
}

TEST_F(Reminders, SettingTwiceIsAFullReset) {
  ASSERT_TRUE(set({{"days", 3}, {"note", "أول"}}));
  // Five minutes keep the same day but change the set time. Seven days then count from today,
  // giving 2025-03-08; counting from the first due date, 2025-03-04, would give 2025-03-11.
  clock_->advance(std::chrono::minutes(5));
  ASSERT_TRUE(set({{"days", 7}, {"note", "ثاني"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders"), 1);
  EXPECT_EQ(text("SELECT due_on || ' ' || note || ' ' || set_at FROM client_reminders"),
            "2025-03-08 ثاني 2025-03-01T09:05:00.000Z");
  EXPECT_EQ(audits("reminder.set"), 2);
}

TEST_F(Reminders, PostponeMovesOnlyTheDueDate) {
  ASSERT_TRUE(set({{"days", 1}, {"note", "ملاحظة"}}));
  clock_->advance(std::chrono::hours(24));  // today is 2025-03-02
  // Today and the old due date are both 2025-03-02 by now, so 7 days lead to 2025-03-09. Counting
  // from the day the reminder was set would give 2025-03-08.
  auto answer = call("reminder_postpone", {{"clientId", "c1"}, {"days", 7}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["reminder"]["dueOn"], "2025-03-09");
  EXPECT_EQ((*answer)["reminder"]["note"], "ملاحظة");
  EXPECT_EQ((*answer)["reminder"]["setAt"], "2025-03-01T09:00:00.000Z");
  // The detail names the new date alone, unlike that of reminder.set, which holds the note too.
  EXPECT_EQ(text("SELECT detail FROM audit WHERE action = 'reminder.postpone'"), R"({"dueOn":"2025-03-09"})");

  auto range = call("reminder_postpone", {{"clientId", "c1"}, {"days", 366}});
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().message, kDaysRange);
}

TEST_F(Reminders, PostponeWithoutAReminderWritesNothing) {
  auto answer = call("reminder_postpone", {{"clientId", "c1"}, {"days", 3}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "NOT_FOUND");
  // The request exists and only its reminder is missing, so the message differs from
  // kRequestGoneMessage.
  EXPECT_EQ(answer.error().message, "لم يعد هذا التذكير قائماً. حدّث القائمة.");
  // This counts the whole table, so it also relies on the save in SetUp leaving no audit row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders"), 0);
}

// The state of the request is judged before the rest of the payload: 0 days or a date in 2020 on
// an ended request answers that it has ended, not that the value is wrong. Ids match by exact
// case, so "C1" does not find c1.
TEST_F(Reminders, TheRequestMustExistBeOpenAndReadable) {
  save_ok(request("ended"));
  // The reminder has to be set while the request is still open, since an ended one refuses it.
  ASSERT_TRUE(set({{"clientId", "ended"}, {"days", 1}}));
  end_request("ended");
  // Raw SQL stores data that holds an id and nothing else, so the request is found but its fields
  // cannot be read.
  exec("INSERT INTO clients (id, data, sort_key) VALUES ('broken', '{\"id\":\"broken\"}', 99)");
  struct Case {
    const char* command;
    json payload;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {"reminder_set", {{"clientId", "nobody"}, {"days", 1}}, "NOT_FOUND", kRequestGoneMessage},
      {"reminder_postpone", {{"clientId", "nobody"}, {"days", 1}}, "NOT_FOUND", kRequestGoneMessage},
      {"reminder_set", {{"clientId", "ended"}, {"days", 0}}, "VALIDATION_ERROR", kRequestEndedMessage},
      {"reminder_set", {{"clientId", "ended"}, {"date", "2020-01-01"}}, "VALIDATION_ERROR", kRequestEndedMessage},
      {"reminder_postpone", {{"clientId", "ended"}, {"days", 0}}, "VALIDATION_ERROR", kRequestEndedMessage},
      {"reminder_set", {{"clientId", "broken"}, {"days", 1}}, "VALIDATION_ERROR", "بيانات الطلب غير صالحة (data)."},
      {"reminder_set", {{"clientId", "C1"}, {"days", 1}}, "NOT_FOUND", kRequestGoneMessage},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, c.payload);
    ASSERT_FALSE(answer) << c.command << " " << c.payload.dump();
    EXPECT_EQ(answer.error().code, c.code) << c.command << " " << c.payload.dump();
    EXPECT_EQ(answer.error().message, c.message) << c.command << " " << c.payload.dump();
  }
  // Besides showing that the refused calls wrote nothing, this requires the reminder set above for
  // "ended" to be gone once its request was saved as inactive.
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_reminders"), 0);
}

// Removing is repeatable: a second call, or one for an unknown request, succeeds with done false
// instead of NOT_FOUND. Only the call that removed a row leaves an audit line.
TEST_F(Reminders, DoneRemovesOnceAndIgnoresTheRequest) {
  ASSERT_TRUE(set({{"days", 1}}));
  EXPECT_EQ(*call("reminder_done", {{"clientId", "c1"}}), json({{"done", true}}));
  EXPECT_EQ(*call("reminder_done", {{"clientId", "c1"}}), json({{"done", false}}));
  EXPECT_EQ(*call("reminder_done", {{"clientId", "nobody"}}), json({{"done", false}}));
  EXPECT_EQ(audits("reminder.done"), 1);
  EXPECT_EQ(text("SELECT detail FROM audit WHERE action = 'reminder.done'"), "{}");
}

TEST_F(Reminders, CommandsNeedAnUnlockedSessionAfterThePayload) {
  lock_session(backend().session);
  // One payload serves all four commands; the days that reminder_done and reminders_list have no
  // use for do not bring a refusal ahead of the lock.
  for (const char* command : {"reminder_set", "reminder_postpone", "reminder_done", "reminders_list"}) {
    auto answer = call(command, {{"clientId", "c1"}, {"days", 1}});
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error().code, "SESSION_LOCKED") << command;
  }
  // The session is still locked, yet the message is about the days: the payload is parsed before
  // the session is checked.
  auto malformed = call("reminder_postpone", {{"clientId", "c1"}, {"days", "1"}});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message, kPayloadDays);
}

TEST_F(Reminders, AReplayAnswersTheStoredReplyAndWritesNothing) {
  const json payload = {{"clientId", "c1"}, {"days", 2}, {"operationId", "op-1"}};
  auto first = call("reminder_set", payload);
  ASSERT_TRUE(first);
  // The minute makes a second run visible: it would answer 09:01 as setAt, while the stored reply
  // still says 09:00.
  clock_->advance(std::chrono::minutes(1));
  auto again = call("reminder_set", payload);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(audits("reminder.set"), 1);
  EXPECT_EQ(text("SELECT set_at FROM client_reminders"), "2025-03-01T09:00:00.000Z");
}

// c1 from the inherited set-up has no reminder, so it does not show up in these lists.
class RemindersList : public Reminders {
 protected:
  // Writes the row directly, past the commands' date checks and audit. The note is built from the
  // id, so a reply shows which row it came from.
  void add_reminder(const std::string& id, const std::string& due_on) {
    exec("INSERT INTO client_reminders (client_id, due_on, note, set_at) VALUES ('" + id + "', '" + due_on +
         "', 'n-" + id + "', '2025-02-01T00:00:00.000Z')");
  }
  // Keeps the order of the reply. The answer is const, so indexing it does not insert a missing
  // key; "reminders" must be there.
  std::vector<std::string> listed_ids(const json& answer) {
    std::vector<std::string> ids;
    for (const json& r : answer["reminders"]) ids.push_back(r["clientId"]);
    return ids;
  }
};

TEST_F(RemindersList, AnEmptyListWritesNoLine) {
  LogCapture log;
  auto answer = call("reminders_list");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json::parse(R"({"reminders":[],"today":"2025-03-01"})"));
  EXPECT_TRUE(log.lines().empty());
}

// Sorting is by due date first. "old" and "new" share 2025-03-01, and "new" would lead as the
// later saved, until saving "old" again puts it in front.
TEST_F(RemindersList, OrdersByDueDateThenNewestRequestWithDueFlags) {
  for (const char* id : {"old", "new", "late", "early"}) save_ok(request(id));
  add_reminder("early", "2025-02-28");
  add_reminder("old", "2025-03-01");
  add_reminder("new", "2025-03-01");
  add_reminder("late", "2025-03-02");
  save_ok(request("old"));  // saved again: now the newest of the two due today
  auto answer = call("reminders_list");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(listed_ids(*answer), (std::vector<std::string>{"early", "old", "new", "late"}));
  const json& list = (*answer)["reminders"];
  // Due covers overdue days as well as today: 2025-02-28 and 2025-03-01 are due, 2025-03-02 is
  // not.
  EXPECT_EQ(list[0]["due"], true);
  EXPECT_EQ(list[1]["due"], true);
  EXPECT_EQ(list[3]["due"], false);
  EXPECT_EQ(list[0], json::parse(R"({"clientId":"early","due":true,"dueOn":"2025-02-28","name":"أبو علي",)"
                                 R"("note":"n-early","phone":"07901234567","setAt":"2025-02-01T00:00:00.000Z"})"));
}

TEST_F(RemindersList, SkipsEndedAndCountsUnreadableRequests) {
  save_ok(request("ended"));
  add_reminder("ended", "2025-03-05");
  // The request is ended by raw SQL because saving it as inactive would take its reminder along,
  // and the list would have nothing to skip.
  exec(R"(UPDATE clients SET data = '{"name":"x","phone":"1","active":false}' WHERE id = 'ended')");
  // The first five rows are unreadable: not an object, no phone, active as text, a repeated key,
  // and text after the closing brace. "extra" is fine, since unknown keys, nested values and a
  // blank at the end are accepted.
  struct Stored {
    const char* id;
    const char* data;
  } rows[] = {
      {"array", R"(["a","b"])"},
      {"nophone", R"({"name":"x","active":true})"},
      {"textactive", R"({"name":"x","phone":"1","active":"true"})"},
      {"twice", R"({"name":"x","phone":"1","active":true,"name":"y"})"},
      {"trailing", R"({"name":"x","phone":"1","active":true} x)"},
      {"extra", R"({"criteria":{"bedroomsMin":3,"x":[null]},"name":"مع زيادات","phone":"1","active":true} )"},
  };
  for (const Stored& row : rows) {
    // The rows share one sort key and one due date, so readability alone decides which of them is
    // listed.
    exec(std::string("INSERT INTO clients (id, data, sort_key) VALUES ('") + row.id + "', '" + row.data + "', 1)");
    add_reminder(row.id, "2025-03-03");
  }
  LogCapture log;
  auto answer = call("reminders_list");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(listed_ids(*answer), (std::vector<std::string>{"extra"}));
  EXPECT_EQ((*answer)["reminders"][0]["name"], "مع زيادات");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::kWarn);
  // One line sums up all five. The ended request is readable and therefore not part of the number.
  EXPECT_EQ(log.lines()[0].message, "reminders: 5 request(s) could not be read");
}

TEST(RequestFields, ReadsOnlyTheThreeFields) {
  auto read = parse_request_fields(" {\"active\":false,\"x\":{\"a\":[1,2]},\"phone\":\"07\",\"name\":\"n\"}\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "n");
  EXPECT_EQ(read->phone, "07");
  // An inactive request is still a successful read; what to do with it is left to the caller.
  EXPECT_FALSE(read->active);
  // Each of these fails as a whole, with no partial result. A repeated key is refused even when it
  // is not one of the three fields, as with x here.
  for (const char* bad : {"", "null", "{}", R"({"name":"n","phone":"p"})", R"({"name":1,"phone":"p","active":true})",
                          R"({"name":"n","phone":"p","active":true,"x":1,"x":2})",
                          R"({"name":"n","phone":"p","active":true)"}) {
    EXPECT_FALSE(parse_request_fields(bad)) << bad;
  }
}

// Days outside 1 to 365 are a VALIDATION_ERROR. A today that is not zero-padded, or a result past
// 9999-12-31, is INTERNAL instead.
TEST(ReminderDays, AddsCalendarDays) {
  struct Case {
    const char* today;
    std::int64_t days;
    const char* due;  // empty for a refusal
    std::string_view code = {};
  } cases[] = {
      {"2025-03-01", 1, "2025-03-02"},
      {"2025-12-31", 1, "2026-01-01"},
      {"2027-06-01", 365, "2028-05-31"},  // 29 February 2028 lies in between
      {"2025-03-01", 365, "2026-03-01"},
      {"2025-03-01", 0, "", "VALIDATION_ERROR"},
      {"2025-03-01", -1, "", "VALIDATION_ERROR"},
      {"2025-03-01", 366, "", "VALIDATION_ERROR"},
      {"2025-3-1", 1, "", "INTERNAL"},
      {"9999-12-31", 1, "", "INTERNAL"},
  };
  for (const Case& c : cases) {
    auto due = check_reminder_days(c.today, c.days);
    if (c.code.empty()) {
      ASSERT_TRUE(due) << c.today << " + " << c.days;
      EXPECT_EQ(*due, c.due);
    } else {
      ASSERT_FALSE(due) << c.today << " + " << c.days;
      EXPECT_EQ(due.error().code, c.code);
    }
  }
}

// Passing means only that the year raises no objection, not that the date is valid. The year is
// judged when the text is four ASCII digits, a dash, one or two digits, a dash, and one or two
// digits; month and day values are not looked at, so 9999-99-99 fails for its year. Other shapes
// pass, even an empty text. Arabic-Indic digits pass too, so they must be converted before this
// check for it to have effect.
TEST(DateYear, OnlyDashedDatesHaveTheirYearChecked) {
  struct Case {
    const char* text;
    bool passes;
  } cases[] = {
      {"1899-12-31", false}, {"2101-01-01", false}, {"0000-1-1", false},    {"9999-99-99", false},
      {"1900-01-01", true},  {"2100-12-31", true},  {"2024-2-5", true},     {"18990-01-01", true},
      {"1899/12/31", true},  {"", true},            {"1899-123-1", true},   {"1899-12-31-1", true},
      {"1899-1a-31", true},  {"1899-12-", true},    {"٢١٠١-01-01", true},  {"-1899-12-31", true},
  };
  for (const Case& c : cases) {
    auto checked = check_date_year(c.text);
    EXPECT_EQ(checked.has_value(), c.passes) << c.text;
    if (!checked) {
      EXPECT_EQ(checked.error().message, kYear) << c.text;
    }
  }
}

}  // namespace
}  // namespace quarn
