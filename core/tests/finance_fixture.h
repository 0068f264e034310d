// Deals written straight through the deal row writer, for the finance page tests:
// each test states exactly which deals, receipts and refunds exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "deal_records.h"
#include "deal_store.h"
#include "session.h"

namespace quarn::testing {

// A sale in dinars with its commission set, dated 2025-01-10, fee 1000.000, no money yet.
inline Deal finance_deal(std::string id, std::string property_id = "p-1") {
  Deal d;
  d.id = std::move(id);
  d.property_id = std::move(property_id);
  d.title = "بيت في الكرادة";
  d.type = TransactionType::kSale;
  d.amount = "100000.000";
  d.rate = "1";
  d.months = 0;
  d.start = "2025-01-10";
  d.date = "2025-01-10";
  d.fee = "1000.000";
  d.buyer = "سعيد";
  d.phone = "07701234567";
  return d;
}

inline Receipt receipt(std::string id, std::string amount, std::string date) {
  Receipt r;
  r.id = std::move(id);
  r.amount = std::move(amount);
  r.date = std::move(date);
  return r;
}

inline Refund refund(std::string id, std::string amount, std::string date) {
  return Refund{std::move(id), std::move(amount), std::move(date), "سبب", std::nullopt};
}

// An unlocked session with the sensitive window open; today at the office is 2025-03-01.
class FinanceFixture : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
    open_window();
  }

  void open_window() { backend().session.sensitive_until = backend().session.moment() + kSensitiveWindow; }

  // Inserts the deal with the next sort key, so the last one added is the newest.
  void add(const Deal& deal) { ASSERT_TRUE(write_deal_row(backend().conn, deal, true)); }
  // Rewrites the deal's row.
  void update(const Deal& deal) { ASSERT_TRUE(write_deal_row(backend().conn, deal, false)); }

  // The query the page sends for 2025, as months, with `changes` laid over it.
  static nlohmann::json query(nlohmann::json changes = nlohmann::json::object()) {
    nlohmann::json q = {{"today", "2025-03-01"}, {"period", "2025"}, {"chart", "months"}, {"year", "2025"}};
    for (auto& [k, v] : changes.items()) q[k] = v;
    return q;
  }

  Result<nlohmann::json> page(nlohmann::json changes = nlohmann::json::object()) {
    return call("finance_page", {{"query", query(std::move(changes))}});
  }

  // The ids of the answer's rows, in order.
  static std::vector<std::string> row_ids(const nlohmann::json& answer) {
    std::vector<std::string> ids;
    for (const auto& row : answer.at("rows")) ids.push_back(row.at("id").get<std::string>());
    return ids;
  }

  std::uint64_t rows_read() { return backend().caches.finance.rows_read; }
};

}  // namespace quarn::testing
