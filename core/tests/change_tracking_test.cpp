/*
 * Writes rows through SQL and checks what the tracking reports: a running count of listing row
 * writes, and for deals and clients the ids changed since they were last taken. The tracking sits
 * in temp triggers and tables, which belong to one connection. The first read on a connection
 * therefore answers nullopt and sets the tracking up, and the tests make that read before the
 * writes they want seen. Absent means unknown, which differs from a count of 0 or an empty list.
 * Reading the count leaves it alone, while taking ids empties their list.
 */
#include "change_tracking.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "store.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using testing::exec_ok;
using Ids = std::vector<std::string>;

class ChangeTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }
  void insert_property(const std::string& id, int sort) {
    exec_ok(conn_, fmt::format("INSERT INTO properties (id, version, specifications, offer, state, created_at, "
                               "updated_at, sort_key) VALUES ('{}', 1, '{{}}', '{{}}', '{{}}', 'x', 'x', {})",
                               id, sort));
  }
  // A failed read is reported and then returned as nullopt too, so only the expectation tells an
  // error from an absent count.
  std::optional<std::int64_t> writes() {
    auto r = read_listing_writes(conn_);
    EXPECT_TRUE(r);
    return r.value_or(std::nullopt);
  }
  std::optional<Ids> taken(TrackedTable t) {
    auto r = take_changed_ids(conn_, t);
    EXPECT_TRUE(r);
    auto ids = r.value_or(std::nullopt);
    // Sorted so that the expectations do not depend on the order in which the ids come back.
    if (ids) std::sort(ids->begin(), ids->end());
    return ids;
  }
  testing::TempDir dir_;
  // Declared after `dir_` and so destroyed before it: the connection goes before the folder that
  // holds its database.
  Connection conn_;
};

TEST_F(ChangeTrackingTest, ListingCounterCountsRowWritesAndIgnoresRolledBackOnes) {
  EXPECT_EQ(writes(), std::nullopt) << "a fresh connection knows nothing";
  EXPECT_EQ(writes(), 0);
  insert_property("p1", 1);
  EXPECT_EQ(writes(), 1);
  {
    // The block ends without a commit, which rolls the insert back. The counter is a table written
    // in the same transaction, so its step is undone as well.
    auto tx = Transaction::begin(conn_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(tx);
    insert_property("p2", 2);
  }
  EXPECT_EQ(writes(), 1) << "a rolled-back save leaves no counter step";

  insert_property("p2", 2);
  insert_property("p3", 3);
  // The count stood at 1, the two inserts made it 3, and the update touches three rows: 6.
  exec_ok(conn_, "UPDATE properties SET version = version + 1");
  EXPECT_EQ(writes(), 6) << "one statement updating three rows counts three";
  exec_ok(conn_, "DELETE FROM properties WHERE id = 'p1'");
  EXPECT_EQ(writes(), 7);
}

TEST_F(ChangeTrackingTest, DroppedListingTriggerIsRemadeKeepingTheCount) {
  ASSERT_EQ(writes(), std::nullopt);
  insert_property("p1", 1);
  insert_property("p2", 2);
  exec_ok(conn_, "DROP TRIGGER temp.quarn_listing_update");
  EXPECT_EQ(writes(), std::nullopt) << "a missing trigger answers absent";
  EXPECT_EQ(writes(), 2) << "the count kept its value";
  exec_ok(conn_, "UPDATE properties SET version = 2 WHERE id = 'p1'");
  EXPECT_EQ(writes(), 3) << "the remade trigger counts";

  // The count is kept in this table, so dropping it loses the value, whereas dropping a trigger
  // did not.
  exec_ok(conn_, "DROP TABLE temp.quarn_listing_writes");
  EXPECT_EQ(writes(), std::nullopt);
  EXPECT_EQ(writes(), 0) << "a remade counter starts again";
}

TEST_F(ChangeTrackingTest, ChangedIdsAreTakenOnceAndDistinct) {
  EXPECT_EQ(taken(TrackedTable::kDeals), std::nullopt);
  exec_ok(conn_, "INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d1', 'p', '{}', 1)");
  exec_ok(conn_, "UPDATE deals SET data = '{\"a\":1}' WHERE id = 'd1'");
  exec_ok(conn_, "UPDATE deals SET data = '{\"a\":2}' WHERE id = 'd1'");
  EXPECT_EQ(taken(TrackedTable::kDeals), Ids{"d1"});
  EXPECT_EQ(taken(TrackedTable::kDeals), Ids{}) << "the list was emptied";

  exec_ok(conn_, "INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d2', 'p', '{}', 2)");
  (void)taken(TrackedTable::kDeals);
  // The take just above emptied the list, so `d2` can only come back through the rename.
  exec_ok(conn_, "UPDATE deals SET id = 'd3' WHERE id = 'd2'");
  EXPECT_EQ(taken(TrackedTable::kDeals), (Ids{"d2", "d3"})) << "a changed id yields the old and the new";

  // The clients' list is apart from the deals'.
  EXPECT_EQ(taken(TrackedTable::kClients), std::nullopt);
  exec_ok(conn_, "INSERT INTO clients (id, data, sort_key) VALUES ('c1', '{}', 1)");
  EXPECT_EQ(taken(TrackedTable::kDeals), Ids{});
  (void)taken(TrackedTable::kClients);
  // The insert was already taken, so `c1` is reported here because of the delete alone.
  exec_ok(conn_, "DELETE FROM clients WHERE id = 'c1'");
  EXPECT_EQ(taken(TrackedTable::kClients), Ids{"c1"}) << "a deleted client is reported";
}

TEST_F(ChangeTrackingTest, RolledBackWriteLeavesNoChangedId) {
  ASSERT_EQ(taken(TrackedTable::kClients), std::nullopt);
  {
    auto tx = Transaction::begin(conn_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(tx);
    exec_ok(conn_, "INSERT INTO clients (id, data, sort_key) VALUES ('c1', '{}', 1)");
  }
  EXPECT_EQ(taken(TrackedTable::kClients), Ids{});
}

TEST_F(ChangeTrackingTest, MissingTriggerEmptiesTheListAndAnswersAbsent) {
  ASSERT_EQ(taken(TrackedTable::kDeals), std::nullopt);
  exec_ok(conn_, "INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d1', 'p', '{}', 1)");
  exec_ok(conn_, "DROP TRIGGER temp.quarn_deal_remove");
  // The insert had recorded `d1`, but with one trigger gone other changes may have been missed.
  // The partial list is thrown away and the caller told that nothing is known.
  EXPECT_EQ(taken(TrackedTable::kDeals), std::nullopt);
  EXPECT_EQ(taken(TrackedTable::kDeals), Ids{}) << "ids gathered while a trigger was missing are dropped";
  // This delete needs the trigger that was dropped, so seeing `d1` again shows that the take
  // remade it.
  exec_ok(conn_, "DELETE FROM deals");
  EXPECT_EQ(taken(TrackedTable::kDeals), Ids{"d1"});
}

TEST_F(ChangeTrackingTest, NewConnectionStartsWithoutTracking) {
  ASSERT_EQ(writes(), std::nullopt);
  ASSERT_EQ(taken(TrackedTable::kDeals), std::nullopt);
  auto other = open_store(dir_.file("quarn.sqlite"));
  ASSERT_TRUE(other);
  // The file is the same and the first connection already tracks it, yet this one starts absent.
  EXPECT_EQ(read_listing_writes(*other).value(), std::nullopt);
  // Writes made through another connection are not seen here.
  exec_ok(*other, "INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d9', 'p', '{}', 1)");
  EXPECT_EQ(taken(TrackedTable::kDeals), Ids{});
  EXPECT_EQ(writes(), 0);
}

}  // namespace
}  // namespace quarn
