// A Backend with deals (and the properties they closed) written straight through the
// deal store, an unlocked session with the sensitive window open, and a clock set to
// a chosen day, for the commands that change a deal's money or return it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "deal_store.h"
#include "property.h"
#include "property_records.h"
#include "property_store.h"
#include "session.h"

namespace quarn::testing {

class DealFixture : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    unlock();
  }

  void unlock() {
    unlock_session(backend().session);
    open_window();
  }
  void open_window() { backend().session.sensitive_until = clock_->monotonic() + kSensitiveWindow; }

  // Reopens the data folder (as a new start would) and unlocks again.
  void reopen() {
    open(BackendOptions{});
    unlock();
  }

  // Moves the clock to 09:00 UTC (12:00 in Baghdad) of the day.
  void set_today(std::chrono::year_month_day day) {
    clock_->set(std::chrono::sys_days(day) + std::chrono::hours(9));
  }

  // A sale closed on 2024-01-10 whose commission is set to `fee`, with no receipts.
  static Deal sale(std::string id, std::string fee) {
    Deal d;
    d.id = std::move(id);
    d.property_id = "p-" + d.id;
    d.type = TransactionType::kSale;
    d.amount = "100000.000";
    d.period = PaymentPeriod::kMonthly;
    d.buyer = "زبون";
    d.phone = "07701234567";
    d.date = "2024-01-10";
    d.start = "2024-01-10";
    d.title = "الكرادة · 200 م²";
    d.rate = "1.838";
    d.fee = std::move(fee);
    d.fee_rule = 2;
    d.commission_base = d.amount;
    d.commission_pending = false;
    d.commission_history.emplace();
    d.months = 1;
    return d;
  }

  static Receipt receipt(std::string id, std::string amount, std::string date = "2024-01-10") {
    return Receipt{std::move(id), std::move(amount), std::move(date), std::nullopt, std::nullopt, std::nullopt};
  }

  void put(const Deal& d, bool is_new = true) { ASSERT_TRUE(write_deal_row(backend().conn, d, is_new)); }

  Deal get(std::string_view id) {
    auto d = load_deal(backend().conn, id);
    EXPECT_TRUE(d && *d) << id;
    return d && *d ? **d : Deal{};
  }

  // A property row closed with `deal` (its version 5), its listing for the deal's type.
  void put_closed_property(const Deal& deal) {
    StoredProperty p;
    p.id = deal.property_id;
    p.version = 5;
    p.specifications.property_type = PropertyType::kHouse;
    p.specifications.district = "الكرادة";
    p.specifications.area_sqm = "200";
    p.offer.transaction_type = deal.type;
    p.offer.asking_price = deal.amount;
    p.state = ListingState::closed(deal.id, deal.type);
    p.created_at = "2024-01-01T09:00:00.000Z";
    p.updated_at = p.created_at;
    p.owner_name = "أحمد";
    p.floor_price = "90000";
    ASSERT_TRUE(save_property_row(backend().conn, p, true));
  }

  StoredProperty property(std::string_view id) {
    auto p = load_property(backend().conn, id);
    EXPECT_TRUE(p) << id;
    return p ? *p : StoredProperty{};
  }

  // The details of the audit rows of `action`, oldest first, with their entity ids.
  std::vector<std::pair<std::string, nlohmann::json>> audits(std::string_view action) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    auto stmt = backend().conn.prepare("SELECT entity_id, detail, entity FROM audit WHERE action = ?1 ORDER BY rowid");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, action));
    while (stmt->step().value_or(false)) {
      EXPECT_EQ(*stmt->column_text(2), "deal");
      out.emplace_back(*stmt->column_text(0), nlohmann::json::parse(*stmt->column_text(1)));
    }
    return out;
  }

  // The refusal's message, or "ok".
  std::string message_of(std::string_view command, const nlohmann::json& payload) {
    auto r = call(command, payload);
    return r ? "ok" : r.error().message;
  }
};

}  // namespace quarn::testing
