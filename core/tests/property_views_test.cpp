// property_editor, property_prices and property_owner: their answers, and their
// gates, which come before the property is read and never use a grant up.
#include "property_views.h"

#include <gtest/gtest.h>

#include "listing_fixture.h"

namespace quarn {
namespace {

using PropertyViews = testing::ListingFixture;
using nlohmann::json;

// Adds one stored property with owner, floor price and rate filled in. Tests that need a property
// without those values use the PropertyViews base directly and insert their own.
class PropertyViewsWithRow : public PropertyViews {
 protected:
  void SetUp() override {
    PropertyViews::SetUp();
    // The asking price is not set here; the 150000000.000 that the tests expect comes from the
    // fixture's property().
    p_ = property(id_of("aaaa"));
    p_.owner_name = "أبو علي";
    p_.owner_phone = "07901234567";
    p_.floor_price = "140000000.000";
    p_.commission_rate = "2.5";
    insert(p_);
  }
  json id_payload() const { return {{"id", p_.id}}; }
  StoredProperty p_;
};

TEST_F(PropertyViewsWithRow, EditorAnswersPropertyRateAndPublicMedia) {
  // The rows go in against their display order, so the answer must sort by position: 00000001 at
  // 0, then 00000002 at 1. The trailing false stands for an absent file, reported as "missing"
  // while the entry stays in the list. The document entry is left out.
  add_media(id_of("00000002"), p_.id, "public", 1, false);
  add_media(id_of("00000001"), p_.id, "public", 0);
  add_media(id_of("00000003"), p_.id, "document", 0);
  auto answer = call("property_editor", id_payload());
  ASSERT_TRUE(answer) << answer.error().code;
  EXPECT_EQ((*answer)["rate"], "2.5");
  EXPECT_EQ((*answer)["property"]["id"], p_.id);
  EXPECT_EQ((*answer)["property"]["offer"]["askingPrice"], "150000000.000");
  ASSERT_EQ((*answer)["media"].size(), 2u);
  EXPECT_EQ((*answer)["media"][0]["id"], id_of("00000001"));
  EXPECT_EQ((*answer)["media"][0]["availability"], "ready");
  EXPECT_EQ((*answer)["media"][1]["availability"], "missing");
}

TEST_F(PropertyViews, EditorWithoutRateAnswersNull) {
  insert(property(id_of("bbbb")));
  auto answer = call("property_editor", {{"id", id_of("bbbb")}});
  ASSERT_TRUE(answer) << answer.error().code;
  EXPECT_TRUE((*answer)["rate"].is_null());
  // No media gives an empty array, whereas an absent rate gives null.
  EXPECT_EQ((*answer)["media"], json::array());
}

TEST_F(PropertyViewsWithRow, PricesAndOwnerUnderTheirOwnGrants) {
  // A grant is the section name, a colon and the property id. Holding the prices grant does not
  // open the owner section of the same property.
  backend().session.granted_sections.insert("prices:" + p_.id);
  auto prices = call("property_prices", id_payload());
  ASSERT_TRUE(prices) << prices.error().code;
  EXPECT_EQ(*prices, json({{"advertisedPrice", "150000000.000"}, {"floorPrice", "140000000.000"}}));
  EXPECT_EQ(code_of("property_owner", id_payload()), "FORBIDDEN");

  // This assigns a new set instead of adding to it, so the prices grant is gone and the later
  // property_prices call is refused.
  backend().session.granted_sections = {"owner:" + p_.id};
  add_media(id_of("00000009"), p_.id, "document", 0, false);
  add_media(id_of("00000008"), p_.id, "public", 0);
  auto owner = call("property_owner", id_payload());
  ASSERT_TRUE(owner) << owner.error().code;
  // The stored document media appears under "files", and "documents" stays empty. The public image
  // appears in neither.
  EXPECT_EQ((*owner)["documents"], json::array());
  EXPECT_EQ((*owner)["ownerName"], "أبو علي");
  EXPECT_EQ((*owner)["ownerPhone"], "07901234567");
  ASSERT_EQ((*owner)["files"].size(), 1u);
  EXPECT_EQ((*owner)["files"][0]["id"], id_of("00000009"));
  EXPECT_EQ((*owner)["files"][0]["availability"], "missing");
  EXPECT_EQ(code_of("property_prices", id_payload()), "FORBIDDEN");

  // Checks leave the grant in place, however often they run.
  EXPECT_EQ(code_of("property_owner", id_payload()), "ok");
  // Two successful property_owner calls have run by now, and the single grant is still there.
  EXPECT_EQ(backend().session.granted_sections.count("owner:" + p_.id), 1u);
}

TEST_F(PropertyViews, OwnerWithoutFilesAndPricesWithoutFloor) {
  auto bare = property(id_of("bbbb"));
  insert(bare);
  backend().session.granted_sections = {"prices:" + bare.id, "owner:" + bare.id};
  auto prices = call("property_prices", {{"id", bare.id}});
  ASSERT_TRUE(prices);
  EXPECT_TRUE((*prices)["floorPrice"].is_null());
  auto owner = call("property_owner", {{"id", bare.id}});
  ASSERT_TRUE(owner);
  // Owner fields without a value answer as empty strings, unlike the floor price, which answers
  // null. Comparing the whole object also catches an unexpected extra field.
  EXPECT_EQ(*owner, json({{"documents", json::array()}, {"files", json::array()}, {"ownerName", ""}, {"ownerPhone", ""}}));
}

TEST_F(PropertyViewsWithRow, GatesComeBeforeTheRow) {
  const std::string gone = id_of("ffff");
  // Another property's grant, a case-changed id and a gone id without a grant: FORBIDDEN.
  backend().session.granted_sections = {"prices:" + gone, "owner:" + gone};
  struct Case {
    std::string command, id, code;
  };
  // The id gone has grants but no row, so it passes the gate and gives NOT_FOUND. The id ending in
  // eeee has neither and gives FORBIDDEN, so a caller without a grant cannot learn whether a
  // property exists. The editor asks for no section grant, so a missing row is reported directly.
  const Case cases[] = {
      {"property_prices", p_.id, "FORBIDDEN"},
      {"property_owner", p_.id, "FORBIDDEN"},
      {"property_prices", id_of("AAAA"), "FORBIDDEN"},
      {"property_prices", gone, "NOT_FOUND"},
      {"property_owner", gone, "NOT_FOUND"},
      {"property_editor", gone, "NOT_FOUND"},
      {"property_prices", id_of("eeee"), "FORBIDDEN"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.command, {{"id", c.id}}), c.code) << c.command << " " << c.id;
  auto missing = call("property_editor", {{"id", gone}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "لم يعد العقار موجوداً. حدّث القائمة.");

  // The session holds no grant for p_, yet the answer changes from FORBIDDEN to SESSION_LOCKED, so
  // the lock is checked before the grant.
  lock_session(backend().session);
  for (std::string_view command : {"property_editor", "property_prices", "property_owner"}) {
    EXPECT_EQ(code_of(command, id_payload()), "SESSION_LOCKED") << command;
    // The payload is read before any gate.
    auto bad = call(command, {{"id", 7}});
    // A numeric id is refused as invalid even while the session is locked.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(bad.error().message, "بيانات الطلب غير صالحة: المعرّف");
  }
}

}  // namespace
}  // namespace quarn
