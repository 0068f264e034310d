// The kept property lists: after every kind of change the kept answer text equals
// the answer built afresh from the tables (the tree of answers.h written by
// value_to_text), and the writers' envelopes equal the ones of the value.
#include "property_list_cache.h"

#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "answers.h"
#include "dispatch.h"
#include "json.h"
#include "list_preparation.h"
#include "property.h"
#include "property_fixture.h"
#include "property_lists.h"
#include "property_store.h"
#include "store.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using json = nlohmann::json;

// Compares the two routes as strings rather than as trees, so key order, escapes and the written
// form of numbers count as well. The helpers report through EXPECT, which lets a test go on to its
// next change after a mismatch.
class PropertyListCacheTest : public testing::PropertyFixture {
 protected:
  // Both answers as the kept lists give them: finished texts, never trees.
  std::pair<std::string, std::string> kept_texts() {
    std::pair<std::string, std::string> texts;
    // Each command is paired with a pointer to its half of the result, so a command that fails
    // leaves that half empty and the other list is still fetched and compared.
    for (auto [command, out] : {std::pair{"properties_list", &texts.first}, {"properties_list_compact", &texts.second}}) {
      auto answer = dispatch_store_command(backend(), command, json::object());
      EXPECT_TRUE(answer) << (answer ? "" : answer.error().code);
      if (!answer) continue;
      // Equal text alone would not show which route was taken, since a tree written out could give
      // the same characters. A non-null text() is what tells a finished text from a tree.
      EXPECT_NE(answer->text(), nullptr) << command << " answers a finished text";
      answer->write(*out);
    }
    return texts;
  }

  // Both answers built afresh from every row, as trees.
  std::pair<std::string, std::string> fresh_texts() {
    // On a failed read both halves come back empty. Two empty pairs would compare equal, but the
    // EXPECT before the return has marked the test as failed by then.
    auto snapshot = list_properties_with_media(backend());
    EXPECT_TRUE(snapshot);
    if (!snapshot) return {};
    json media = json::object();
    for (const auto& [id, items] : snapshot->media) media[id] = media_items_to_value(items);
    json properties = json::array();
    for (const StoredProperty& row : snapshot->properties) properties.push_back(property_to_value(row));
    json reasons = json::object();
    for (const auto& [id, reason] : snapshot->archive_reasons) reasons[id] = reason;
    // The json type sorts object keys, so the order of filling media and reasons has no effect on
    // the text. The properties array does keep the snapshot's row order, and that order is part of
    // the comparison.
    const json full{{"archiveReasons", reasons}, {"media", media}, {"properties", properties}};
    return {value_to_text(full), value_to_text(compact_property_list_to_value(snapshot->properties, snapshot->media,
                                                                              snapshot->archive_reasons))};
  }

  // The kept answer is asked for first, so the look at the cache sees what the list command left
  // there, before fresh_texts() reads the tables. The step name is attached to a failure in either
  // half.
  void expect_kept_equals_fresh(std::string_view step) {
    SCOPED_TRACE(step);
    const auto kept = kept_texts();
    // Inside a transaction only the text is compared. That nothing is kept there has its own test,
    // NothingIsKeptFromInsideATransaction.
    if (!conn().in_transaction()) {
      EXPECT_TRUE(backend().caches.property_lists.has_value()) << "kept after the call";
    }
    const auto fresh = fresh_texts();
    EXPECT_EQ(kept.first, fresh.first);
    EXPECT_EQ(kept.second, fresh.second);
  }

  // Writes a changed row as the deal close and the editors do: load, change, save.
  template <class Change>
  void rewrite(const std::string& id, Change change) {
    // A load error is returned before the change runs, so no half-made row is saved. The version
    // goes up by one with each rewrite. A failed ASSERT leaves only this helper; the calling test
    // continues.
    ASSERT_TRUE(in_transaction([&]() -> Status {
      auto p = load_property(conn(), id);
      if (!p) return fail(p.error());
      change(*p);
      ++p->version;
      return save_property_row(conn(), *p, false);
    }));
  }

  // Holds quotation marks that must be escaped in JSON, Arabic letters and a character of four
  // UTF-8 bytes, so a writer that escapes or cuts text differently from value_to_text shows up in
  // the comparison.
  json input_with_details() {
    json input = sale_input("300000");
    input["specifications"]["bedrooms"] = 3;
    input["specifications"]["landmark"] = "قرب \"الجسر\" 😀";
    input["offer"]["notes"] = "قابل للتفاوض";
    return input;
  }
};

// The steps build on each other: each change meets the lists left by the step before it, so moving
// a step changes what the later ones test. The second property is restored before it gets a photo
// and is closed, and the third is gone after the delete.
TEST_F(PropertyListCacheTest, KeptAnswerEqualsAFreshOneAfterEveryKindOfChange) {
  const std::string first = create(input_with_details());
  const std::string second = create(sale_input());
  const std::string third = create(sale_input("90000"));
  insert_media("11111111-1111-4111-8111-111111111111", "public", "attached", first);
  expect_kept_equals_fresh("first lists");
  expect_kept_equals_fresh("warm, nothing changed");

  auto edit = input_with_details();
  edit["offer"]["askingPrice"] = "310000";
  edit["expectedVersion"] = 1;
  auto saved = save(json{{"id", first}, {"input", edit}});
  ASSERT_TRUE(saved) << saved.error().code << " " << saved.error().message;
  expect_kept_equals_fresh("save");

  // Archiving must bring the reason into archiveReasons and restoring must take it out again, so
  // the pair checks that a kept reason does not outlive the archived state.
  ASSERT_TRUE(call("property_archive", json{{"id", second}, {"reason", "بيع"}}));
  expect_kept_equals_fresh("archive");
  ASSERT_TRUE(call("property_restore", json{{"id", second}}));
  expect_kept_equals_fresh("restore");

  ASSERT_TRUE(call("property_archive", json{{"id", third}, {"reason", "نقل"}}));
  // The grant names this one property and has to be in the session before the removal is called.
  // The expected version is 2 because the archive moved the new property on from 1.
  session().granted_sections = {"delete:" + third};
  ASSERT_TRUE(call("property_remove_archived", json{{"id", third}, {"expectedVersion", 2}}));
  expect_kept_equals_fresh("delete");

  // A staged row belongs to no property and is not listed. The UPDATE then touches the media table
  // alone, so the lists must notice a change that leaves the properties row as it was.
  insert_media("22222222-2222-4222-8222-222222222222", "public", "staged");
  testing::exec_ok(conn(), "UPDATE media SET property_id = '" + second +
                               "', status = 'attached', position = 1 WHERE id = '22222222-2222-4222-8222-222222222222'");
  expect_kept_equals_fresh("attach");

  rewrite(second, [](StoredProperty& p) { p.state = ListingState::closed("deal-1", TransactionType::kSale); });
  expect_kept_equals_fresh("a deal closing a property");

  // A fraction, a whole number far beyond 64-bit integers and a negative zero are the values where
  // two number writers most easily part ways. The offer keys are set although the property is for
  // sale, so they must be written whatever the transaction type.
  rewrite(first, [](StoredProperty& p) {
    p.specifications.bedrooms = 2.5;
    p.specifications.bathrooms = 1e20;
    p.specifications.floors = -0.0;
    p.offer.swap_wanted = "شقة";
    p.offer.mortgage_years = 3;
  });
  expect_kept_equals_fresh("numbers in every form and the offer's later keys");

  // No row changes here, only the folder. Availability kept along with the rows would still say
  // "ready", so it has to be looked up again for a list that is otherwise unchanged.
  std::filesystem::remove(media_file("11111111-1111-4111-8111-111111111111"));
  expect_kept_equals_fresh("a media file removed by another program");

  // Damage done from outside: both lists skip such a row, kept or fresh.
  testing::exec_ok(conn(), "UPDATE media SET property_id = NULL WHERE id = '22222222-2222-4222-8222-222222222222'");
  expect_kept_equals_fresh("a media row left without its property");
  insert_media("33333333-3333-4333-8333-333333333333", "public", "attached", first);
  testing::exec_ok(conn(), "UPDATE media SET bytes = 'many' WHERE id = '33333333-3333-4333-8333-333333333333'");
  expect_kept_equals_fresh("a media row that cannot be read");

  {
    // The other connection is closed at the end of the block, before the list runs. Its statement
    // sets updated_at and leaves version alone, so comparing versions would not reveal the write.
    auto other = Connection::open(dir_ / "quarn.sqlite", store_open_flags());
    ASSERT_TRUE(other);
    testing::exec_ok(*other, "UPDATE properties SET updated_at = '2030-01-01T00:00:00.000Z' WHERE id = '" + first + "'");
  }
  expect_kept_equals_fresh("a second connection's write");

  // The list inside the transaction must show the uncommitted price "1.000". After the ROLLBACK
  // the old price is back in the table, and an answer that still held "1.000" would fail the last
  // comparison.
  testing::exec_ok(conn(), "BEGIN");
  auto changed = load_property(conn(), first);
  ASSERT_TRUE(changed);
  changed->offer.asking_price = "1.000";
  ++changed->version;
  ASSERT_TRUE(save_property_row(conn(), *changed, false));
  expect_kept_equals_fresh("inside a transaction");
  testing::exec_ok(conn(), "ROLLBACK");
  expect_kept_equals_fresh("after the rollback");
}

TEST_F(PropertyListCacheTest, DoubtThrowsTheKeptListsAway) {
  const std::string id = create(sale_input());
  kept_texts();
  ASSERT_TRUE(backend().caches.property_lists.has_value());
  // The intact offer text is set aside because the row has to be readable again for the final
  // comparison.
  const std::string offer = column("properties", "offer", id);
  // A damaged row written behind the change list's back still fails the next list.
  testing::exec_ok(conn(), "UPDATE properties SET offer = '[' WHERE id = '" + id + "'");
  EXPECT_EQ(code_of("properties_list_compact"), "VALIDATION_ERROR");
  // The lists were kept before the damage, so an empty cache here means the failed list dropped
  // them instead of leaving an older answer for the next call.
  EXPECT_FALSE(backend().caches.property_lists.has_value());
  testing::exec_ok(conn(), "UPDATE properties SET offer = '" + offer + "' WHERE id = '" + id + "'");
  // A new connection knows no change list: everything is read again.
  backend().conn = std::move(*Connection::open(dir_ / "quarn.sqlite", store_open_flags()));
  expect_kept_equals_fresh("reopened");
}

// Rows read between BEGIN and ROLLBACK may never be committed, so lists kept from there could
// answer with data the tables do not hold.
TEST_F(PropertyListCacheTest, NothingIsKeptFromInsideATransaction) {
  create(sale_input());
  testing::exec_ok(conn(), "BEGIN");
  kept_texts();
  testing::exec_ok(conn(), "ROLLBACK");
  EXPECT_FALSE(backend().caches.property_lists.has_value());
}

// The lists prepared at open, and what happened before the first list took them: the
// answer always equals a fresh one; the prepared index is taken (no build by a list)
// unless another connection wrote meanwhile.
TEST_F(PropertyListCacheTest, ListsPreparedAtOpenAreTakenOnlyWhileCurrent) {
  const std::string first = create(input_with_details());
  create(sale_input("90000"));
  insert_media("11111111-1111-4111-8111-111111111111", "public", "attached", first);
  struct Case {
    const char* name;
    std::function<void()> before_the_list;
    bool taken;
  };
  // The lambdas hold n and first by reference, so both must be declared before the cases and
  // outlive them. The properties and photos pile up from case to case.
  int n = 0;
  const std::vector<Case> cases = {
      {"nothing written", [] {}, true},
      {"a property saved", [&] {
         rewrite(first, [](StoredProperty& p) { p.offer.asking_price = "320000"; });
       }, true},
      {"a property added", [&] { create(sale_input("70000")); }, true},
      {"a media file attached", [&] {
         // Counting up gives each photo its own id: with n at 1 the last group is 000000000001.
         const std::string id = fmt::format("44444444-4444-4444-8444-{:012}", ++n);
         insert_media(id, "public", "attached", first);
       }, true},
      {"a second connection's write", [&] {
         auto other = Connection::open(dir_ / "quarn.sqlite", store_open_flags());
         ASSERT_TRUE(other);
         testing::exec_ok(*other, "UPDATE properties SET updated_at = '2031-01-01T00:00:00.000Z' WHERE id = '" +
                                      first + "'");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh caches set the build count back to 0, so the check below counts this case alone. The
    // preparation starts before the write, which makes the write something the prepared lists have
    // yet to learn of.
    backend().caches = PageCaches{};
    start_list_preparation(backend());
    ASSERT_NE(backend().caches.prepared_lists, nullptr);
    c.before_the_list();
    expect_kept_equals_fresh(c.name);
    EXPECT_EQ(backend().caches.prepared_lists, nullptr);
    // The prepared lists are gone from the cache in either case, taken or dropped; the count tells
    // which. It stays 0 when the prepared index was used and is 1 when the list had to build its
    // own.
    EXPECT_EQ(backend().caches.search_index.builds, c.taken ? 0u : 1u);
  }

  // A search before any list takes them too, and finds what was written meanwhile.
  backend().caches = PageCaches{};
  start_list_preparation(backend());
  auto input = sale_input("80000");
  input["specifications"]["landmark"] = "قرب ساحة الفردوس";
  const std::string added = create(input);
  // The property was created after the preparation started, so finding it with no build means the
  // written row was merged into the prepared index.
  auto found = call("properties_search", json{{"search", "الفردوس"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, json::array({added}));
  EXPECT_EQ(backend().caches.search_index.builds, 0u);
  expect_kept_equals_fresh("a list after the search");

  // None is started inside a transaction, nor over kept lists.
  backend().caches = PageCaches{};
  testing::exec_ok(conn(), "BEGIN");
  // The caches are empty at this point, so the open transaction is the one thing that can hold the
  // preparation back. After the ROLLBACK, kept_texts() fills the lists and they become the reason
  // instead.
  start_list_preparation(backend());
  EXPECT_EQ(backend().caches.prepared_lists, nullptr);
  testing::exec_ok(conn(), "ROLLBACK");
  kept_texts();
  start_list_preparation(backend());
  EXPECT_EQ(backend().caches.prepared_lists, nullptr);
}

}  // namespace
}  // namespace quarn
