/*
 * Exercises how property rows are saved and how the key built from section and plot number stops
 * two rows from holding the same plot. Each test opens its own SQLite file in a temporary
 * directory, writes through save_property_row, and inspects the outcome with load_property or with
 * plain SQL that goes past the store. The last argument of save_property_row selects insert (true)
 * or update (false), so an id is saved with true before it is saved with false. Plain SQL also
 * plants stored states that a normal save would not produce.
 */
#include "property_store.h"

#include <gtest/gtest.h>

#include "property.h"
#include "store.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using testing::exec_ok;
using testing::query_int;
using testing::query_text;

// Normalised section, the separator byte 0x1f, then normalised plot. The literal is split because
// a hex escape swallows every hex digit after it: "\x1f5" would be read as one escape, not as a
// separator followed by 5.
const std::string kKey125 = std::string("12") + "\x1f" + "5";

class PropertyStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so gtest skips the test body instead of running it on an
  // unopened connection.
  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }

  // Section and plot go in raw, so a test can choose their spelling; normalising happens later,
  // when the key is made. std::nullopt means the number is absent, which differs from an empty
  // text.
  static StoredProperty property(std::string id, std::optional<std::string> section,
                                 std::optional<std::string> plot) {
    StoredProperty p;
    p.id = std::move(id);
    p.version = 1;
    p.specifications.district = "المنصور";
    p.specifications.area_sqm = "300";
    p.specifications.section_number = std::move(section);
    p.specifications.plot_number = std::move(plot);
    p.offer.asking_price = "1000.000";
    p.state = ListingState::listed(MarketStatus::kAvailable);
    p.created_at = "2026-01-01T00:00:00.000Z";
    p.updated_at = p.created_at;
    return p;
  }

  // A NULL key comes back as the text "<null>". The id is pasted into the SQL, so it must not
  // contain a quote.
  std::string plot_key(const std::string& id) {
    return query_text(conn_, "SELECT plot_key FROM properties WHERE id = '" + id + "'");
  }

  // Members are destroyed in reverse order, so conn_ goes before the directory that holds its
  // database file.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(PropertyStoreTest, InsertWritesEveryColumnAndUpdateKeepsCreationAndPlace) {
  // The Arabic-Indic digits normalise to 12 and 5, giving kKey125, while the record keeps the raw
  // spelling; that is why the loaded value can equal a.
  StoredProperty a = property("a", "١٢", "٠٠٥");
  a.owner_name = "أبو علي";
  a.owner_phone = "07123456789";
  a.floor_price = "900";
  a.commission_rate = "2.5";
  ASSERT_TRUE(save_property_row(conn_, a, true));
  ASSERT_TRUE(save_property_row(conn_, property("b", std::nullopt, std::nullopt), true));

  // An insert hands out the next place in the list: 1 for the first row, 2 for the second.
  EXPECT_EQ(query_int(conn_, "SELECT sort_key FROM properties WHERE id = 'a'"), 1);
  EXPECT_EQ(query_int(conn_, "SELECT sort_key FROM properties WHERE id = 'b'"), 2);
  EXPECT_EQ(plot_key("a"), kKey125);
  EXPECT_EQ(plot_key("b"), "<null>");
  auto loaded = load_property(conn_, "a");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, a);

  StoredProperty edited = a;
  edited.version = 2;
  edited.created_at = "2030-01-01T00:00:00.000Z";  // never written by an update
  edited.updated_at = "2026-02-02T00:00:00.000Z";
  // An absent value has to overwrite the column with NULL. If the update skipped absent fields,
  // the old "900" would survive.
  edited.floor_price.reset();
  edited.archive_reason = "بيع";
  ASSERT_TRUE(save_property_row(conn_, edited, false));
  loaded = load_property(conn_, "a");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->created_at, a.created_at);
  EXPECT_EQ(loaded->updated_at, edited.updated_at);
  EXPECT_EQ(loaded->floor_price, std::nullopt);
  EXPECT_EQ(loaded->archive_reason, "بيع");
  EXPECT_EQ(loaded->version, 2);
  EXPECT_EQ(query_int(conn_, "SELECT sort_key FROM properties WHERE id = 'a'"), 1);
}

TEST_F(PropertyStoreTest, TheUniqueKeyIsTheLastGuard) {
  ASSERT_TRUE(save_property_row(conn_, property("a", "12", "5"), true));
  // Another spelling of the same numbers, written without the pre-check.
  auto second = save_property_row(conn_, property("b", "012", "٥"), true);
  // "012" and the Arabic-Indic five reduce to 12 and 5, the key that "a" holds. The refusal comes
  // from the save itself and carries the plot-duplicate message, not a general storage error.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), core_error(code::kDuplicate, kPlotDuplicateMessage));
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM properties"), 1);

  // An edit that moves onto a held key is refused the same way.
  ASSERT_TRUE(save_property_row(conn_, property("c", "7", "7"), true));
  auto moved = save_property_row(conn_, property("c", "12", "05"), false);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, code::kDuplicate);
  // The refused update leaves the row as it was, still under 7 and 7.
  EXPECT_EQ(plot_key("c"), std::string("7\x1f" "7"));
}

TEST_F(PropertyStoreTest, UntouchedRawNumbersWriteTheStoredKeyBack) {
  ASSERT_TRUE(save_property_row(conn_, property("a", "12", "5"), true));
  ASSERT_TRUE(save_property_row(conn_, property("b", "30", "1"), true));
  // Keys made by an older rule, or none at all.
  exec_ok(conn_, "UPDATE properties SET plot_key = NULL WHERE id = 'a'");
  exec_ok(conn_, "UPDATE properties SET plot_key = 'old-rule' WHERE id = 'b'");

  // An update whose raw section and plot match the stored ones keeps the stored key, even NULL or
  // one the current rule would not make. Recomputing here would turn the NULL into 12 and 5, and
  // an unrelated edit could then run into another row's key.
  ASSERT_TRUE(save_property_row(conn_, property("a", "12", "5"), false));
  ASSERT_TRUE(save_property_row(conn_, property("b", "30", "1"), false));
  EXPECT_EQ(plot_key("a"), "<null>");
  EXPECT_EQ(plot_key("b"), "old-rule");

  // A changed raw spelling is a change, even when it normalises the same.
  ASSERT_TRUE(save_property_row(conn_, property("b", "030", "1"), false));
  // "030" differs in bytes from "30", so the key is computed anew and replaces 'old-rule',
  // although both spellings normalise to 30.
  EXPECT_EQ(plot_key("b"), std::string("30\x1f" "1"));
}

TEST_F(PropertyStoreTest, PlotFieldsCompareRawBytes) {
  ASSERT_TRUE(save_property_row(conn_, property("a", "12", "5"), true));
  ASSERT_TRUE(save_property_row(conn_, property("n", std::nullopt, "5"), true));
  // The comparison does not normalise: "012" against a stored "12" counts as changed. An id with
  // no row answers false rather than an error.
  struct Case {
    const char* id;
    std::optional<std::string> section, plot;
    bool unchanged;
  } cases[] = {
      {"a", "12", "5", true},
      {"a", "012", "5", false},
      {"a", "12", "٥", false},
      {"a", std::nullopt, "5", false},
      {"a", "12", std::nullopt, false},
      {"n", std::nullopt, "5", true},
      {"n", "", "5", false},  // an empty text is not an absent one
      {"missing", "12", "5", false},
  };
  for (const auto& c : cases) {
    // Only the specifications are taken, so the id "x" plays no part; the row compared against is
    // c.id.
    Specifications s = property("x", c.section, c.plot).specifications;
    auto r = plot_fields_unchanged(conn_, c.id, s);
    ASSERT_TRUE(r) << c.id;
    EXPECT_EQ(*r, c.unchanged) << c.id << " " << c.section.value_or("<none>") << "/" << c.plot.value_or("<none>");
  }

  exec_ok(conn_, "UPDATE properties SET specifications = '{broken' WHERE id = 'a'");
  // Stored specifications that cannot be parsed count as changed. The call still succeeds, so a
  // damaged record does not surface as an error here.
  auto broken = plot_fields_unchanged(conn_, "a", property("x", "12", "5").specifications);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(*broken);
}

TEST_F(PropertyStoreTest, PreCheckFindsTheHolderOfAKey) {
  ASSERT_TRUE(save_property_row(conn_, property("a", "12", "5"), true));
  auto found = find_property_by_plot_key(conn_, kKey125);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::optional<std::string>("a"));
  // A key nobody holds is a successful result with an empty optional, not a failure.
  found = find_property_by_plot_key(conn_, "nothing");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::nullopt);

  // The first argument is the current holder, the second the property being saved. No second id
  // means a new property, so any holder blocks it; ids compare case-sensitively, so "A" is not
  // "a".
  EXPECT_TRUE(held_by_other_property("a", std::nullopt));
  EXPECT_TRUE(held_by_other_property("a", "b"));
  EXPECT_TRUE(held_by_other_property("a", "A"));
  EXPECT_FALSE(held_by_other_property("a", "a"));
  EXPECT_FALSE(held_by_other_property(std::nullopt, std::nullopt));

  auto taken = check_plot_key_free(conn_, property("b", "١٢", "005").specifications, std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), core_error(code::kDuplicate, kPlotDuplicateMessage));
  // Passing its own id lets a property keep the key it already holds.
  EXPECT_TRUE(check_plot_key_free(conn_, property("a", "12", "5").specifications, "a"));
  // Without both numbers there is no key, so nothing can be refused.
  EXPECT_TRUE(check_plot_key_free(conn_, property("b", std::nullopt, "5").specifications, std::nullopt));
  // The comma and the zero-width space are both dropped in normalising, which leaves an empty
  // section and therefore no key.
  EXPECT_TRUE(check_plot_key_free(conn_, property("b", ",\u200B", "5").specifications, std::nullopt));
}

}  // namespace
}  // namespace quarn
