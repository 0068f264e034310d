// A store, a clock and an unlocked session for the property command tests, with a
// write transaction around each command as the pipeline runs it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clock.h"
#include "media.h"
#include "property_save.h"
#include "session.h"
#include "sqlite.h"
#include "store.h"
#include "store_test_support.h"

namespace quarn::testing {

class PropertyFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c) << c.error().message;
    conn_ = std::move(*c);
    unlock_session(session_);
  }

  PropertyCommandContext ctx() { return PropertyCommandContext{conn_, *clock_, session_}; }

  // Runs `work` in BEGIN IMMEDIATE; commits its success and rolls back its refusal.
  // The removals of a refused command are dropped, as the pipeline drops them.
  template <class Work>
  Result<json> in_transaction(Work work) {
    removals_.clear();
    auto tx = Transaction::begin(conn_, "BEGIN IMMEDIATE");
    EXPECT_TRUE(tx) << (tx ? "" : tx.error().message);
    Result<json> answer = work(removals_);
    if (answer) {
      auto ok = tx->commit();
      EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
    } else {
      removals_.clear();
    }
    return answer;
  }

  Result<json> save(const json& payload) {
    return in_transaction([&](PostCommitRemovals& r) { return handle_property_save(ctx(), payload, r); });
  }

  // A new property from `input`; its id, or "" after a failed expectation.
  std::string create(const json& input) {
    auto answer = save(json{{"input", input}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().code + " " + answer.error().message);
    return answer ? (*answer)["id"].get<std::string>() : std::string();
  }

  // The smallest input that saves: a house for sale.
  static json sale_input(std::string_view asking = "250000") {
    return json{{"specifications", {{"propertyType", "house"}, {"district", "الكرادة"}, {"areaSqm", "200"}}},
                {"offer", {{"transactionType", "sale"}, {"askingPrice", asking}}}};
  }

  void insert_media(std::string_view id, std::string_view role, std::string_view status,
                    std::string_view property_id = {}) {
    auto stmt = conn_.prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, ?2, ?3, 'image', 'photo.jpg', 'image/jpeg', 3, '', 0, ?4, '2026-01-01T00:00:00.000Z')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    if (property_id.empty()) {
      ASSERT_TRUE(stmt->bind_null(2));
    } else {
      ASSERT_TRUE(stmt->bind_text(2, property_id));
    }
    ASSERT_TRUE(stmt->bind_text(3, role));
    ASSERT_TRUE(stmt->bind_text(4, status));
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error().message;
  }

  std::string column(std::string_view table, std::string_view col, std::string_view id) {
    return query_text(conn_, std::string("SELECT ").append(col).append(" FROM ").append(table).append(" WHERE id = '")
                                 .append(id).append("'"));
  }
  std::int64_t count(const std::string& sql) { return query_int(conn_, sql); }

  TempDir dir_;
  Connection conn_;
  std::shared_ptr<FixedClock> clock_ =
      std::make_shared<FixedClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000)));
  Session session_{clock_};
  PostCommitRemovals removals_;
};

}  // namespace quarn::testing
