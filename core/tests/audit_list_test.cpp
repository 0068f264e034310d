/*
 * Inserts audit rows straight through SQL and reads them back with the audit_list command, so the
 * tests cover ordering, the limit, and what becomes of values that cannot be shown. SetUp unlocks
 * the session and grants the office section before any test body runs. Rows built by add_rows go
 * in first, and list then sends the payload and hands back the answer.
 */
#include "audit_list.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "session.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::BackendFixture;

class AuditList : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
    backend().session.granted_sections.insert("office");
  }

  // Appends `n` rows numbered from 1 (oldest) in one transaction.
  void add_rows(int n, const std::string& detail = "{\"n\":1}") {
    auto& conn = backend().conn;
    ASSERT_TRUE(conn.exec("BEGIN"));
    auto stmt = conn.prepare("INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(stmt);
    for (int i = 1; i <= n; ++i) {
      stmt->reset();
      ASSERT_TRUE(stmt->bind_text(1, "2025-03-01T09:00:00.000Z"));
      ASSERT_TRUE(stmt->bind_text(2, "test.row"));
      ASSERT_TRUE(stmt->bind_text(3, "row"));
      // The counter lives in the fixture, so a second call carries on numbering: two calls of one
      // row each give "1" and "2".
      ASSERT_TRUE(stmt->bind_text(4, std::to_string(++added_)));
      ASSERT_TRUE(stmt->bind_text(5, detail));
      ASSERT_TRUE(stmt->run());
    }
    ASSERT_TRUE(conn.exec("COMMIT"));
  }

  // A refusal is recorded as a test failure and comes back as a null json, so the caller goes on
  // without dereferencing an error.
  json list(const json& payload) {
    auto answer = call("audit_list", payload);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().code);
    return answer ? *answer : json();
  }

  int added_ = 0;
};

TEST_F(AuditList, EmptyTableAnswersAnEmptyArray) { EXPECT_EQ(list(json::object()), json::array()); }

TEST_F(AuditList, RowsComeNewestFirstWithTheirStoredTexts) {
  add_rows(3);
  json rows = list(json{{"limit", 2}});
  ASSERT_EQ(rows.size(), 2u);
  // All rows share one timestamp, so the time cannot decide their order; "3" comes first because
  // it was inserted last.
  EXPECT_EQ(rows[0], (json{{"at", "2025-03-01T09:00:00.000Z"},
                           {"action", "test.row"},
                           {"entity", "row"},
                           {"entityId", "3"},
                           {"detail", {{"n", 1}}}}));
  EXPECT_EQ(rows[1]["entityId"], "2");
}

TEST_F(AuditList, LimitIsBoundedToOneThroughOneThousand) {
  add_rows(1001);
  struct Case {
    json payload;
    std::size_t rows;
  };
  // A missing or null limit, or a null payload, means 200; other whole numbers are clamped, so -5
  // gives 1 and 5000 gives 1000. The 1001 stored rows let the upper bound show.
  const Case cases[] = {
      {json::object(), 200},         {json{{"limit", nullptr}}, 200}, {json(nullptr), 200},
      {json{{"limit", 0}}, 1},       {json{{"limit", -5}}, 1},        {json{{"limit", 7}}, 7},
      {json{{"limit", 1000}}, 1000}, {json{{"limit", 5000}}, 1000},
      {json{{"limit", std::numeric_limits<std::int64_t>::min()}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.payload).size(), c.rows) << c.payload.dump();
}

TEST_F(AuditList, LimitThatIsNoWholeNumberIsRefused) {
  // 5.0 and 1e2 parse as floating point, and the last value is 2^63, one more than a signed 64-bit
  // integer holds.
  for (const json& limit : {json("5"), json(5.0), json(true), json::parse("1e2"), json::parse("9223372036854775808")}) {
    auto answer = call("audit_list", json{{"limit", limit}});
    ASSERT_FALSE(answer) << limit.dump();
    EXPECT_EQ(answer.error().message, "بيانات الطلب غير صالحة: العدد") << limit.dump();
  }
}

TEST_F(AuditList, DetailThatIsNoJsonIsNull) {
  add_rows(1, "{not json");
  add_rows(1, "");
  json rows = list(json::object());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0]["detail"].is_null());
  EXPECT_TRUE(rows[1]["detail"].is_null());
  EXPECT_EQ(rows[1]["entityId"], "1");
}

TEST_F(AuditList, ColumnThatIsNoTextIsAStorageRefusal) {
  add_rows(1);
  // x'41' is a blob literal, and SQLite keeps it a blob whatever the column's affinity. This one
  // row makes the whole answer fail, although the other row is readable.
  ASSERT_TRUE(backend().conn.exec("INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (x'41', 'a', 'b', 'c', '{}')"));
  auto answer = call("audit_list", json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::kStorageError);
}

}  // namespace
}  // namespace quarn
