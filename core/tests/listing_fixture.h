// A Backend with properties and media rows written straight into the tables, for
// the read commands of the listings: each test states exactly which rows exist.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "property_records.h"
#include "session.h"

namespace quarn::testing {

class ListingFixture : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
  }

  // Reopens the data folder, as a new start would (its clean-up pass included), and
  // unlocks again.
  void reopen() {
    open(BackendOptions{});
    unlock_session(backend().session);
  }

  // A listed house for sale in الكرادة with no owner, prices or media.
  static StoredProperty property(std::string id) {
    StoredProperty p;
    p.id = std::move(id);
    p.version = 1;
    p.specifications.property_type = PropertyType::kHouse;
    p.specifications.district = "الكرادة";
    p.specifications.area_sqm = "200";
    p.offer.transaction_type = TransactionType::kSale;
    p.offer.asking_price = "150000000.000";
    p.state = ListingState::listed(MarketStatus::kAvailable);
    p.created_at = "2025-03-01T09:00:00.000Z";
    p.updated_at = p.created_at;
    return p;
  }

  // Inserts the row with the next sort key (so the last inserted is the newest), or
  // writes raw record texts when given.
  void insert(const StoredProperty& p, std::string specs = "", std::string offer = "") {
    auto stmt = backend().conn.prepare(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL, (SELECT COALESCE(MAX(sort_key), 0) + 1 FROM properties))");
    ASSERT_TRUE(stmt);
    Statement& s = *stmt;
    ASSERT_TRUE(s.bind_text(1, p.id));
    ASSERT_TRUE(s.bind_int64(2, p.version));
    ASSERT_TRUE(s.bind_text(3, specs.empty() ? serialize_specifications_text(p.specifications) : specs));
    ASSERT_TRUE(s.bind_text(4, offer.empty() ? serialize_offer_text(p.offer) : offer));
    ASSERT_TRUE(s.bind_text(5, serialize_listing_state_text(p.state)));
    ASSERT_TRUE(s.bind_text(6, p.created_at));
    ASSERT_TRUE(s.bind_text(7, p.updated_at));
    ASSERT_TRUE(s.bind_text(8, p.owner_name));
    ASSERT_TRUE(s.bind_text(9, p.owner_phone));
    ASSERT_TRUE(s.bind_optional_text(10, p.floor_price));
    ASSERT_TRUE(s.bind_optional_text(11, p.commission_rate));
    ASSERT_TRUE(s.bind_text(12, p.archive_reason));
    ASSERT_TRUE(s.run());
  }

  // An attached media row; its (empty) file is written when `with_file`.
  void add_media(const std::string& id, const std::string& property_id, const std::string& role, int position,
                 bool with_file = true, const std::string& status = "attached") {
    auto stmt = backend().conn.prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, ?2, ?3, 'image', ?4, 'image/jpeg', ?5, '', ?6, ?7, '2025-03-01T09:00:00.000Z')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    ASSERT_TRUE(stmt->bind_text(2, property_id));
    ASSERT_TRUE(stmt->bind_text(3, role));
    ASSERT_TRUE(stmt->bind_text(4, fmt::format("photo-{}.jpg", position)));
    ASSERT_TRUE(stmt->bind_int64(5, 1000 + position));
    ASSERT_TRUE(stmt->bind_int64(6, position));
    ASSERT_TRUE(stmt->bind_text(7, status));
    ASSERT_TRUE(stmt->run());
    if (with_file) {
      std::filesystem::create_directories(dir_ / "media");
      std::ofstream(dir_ / "media" / id);
    }
  }

  // A 36-character id whose first characters are `head`.
  static std::string id_of(std::string_view head) {
    const std::string full = "00000000-0000-4000-8000-000000000000";
    return std::string(head) + full.substr(head.size());
  }

  std::uint64_t index_builds() { return backend().caches.search_index.builds; }
};

}  // namespace quarn::testing
