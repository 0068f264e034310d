/*
 * Checks how number text is reduced to one comparable form, how two such forms join into a plot
 * key, and how a database row becomes a StoredProperty. The first two parts call plain functions;
 * the row tests use a temporary database filled by direct INSERT, so a column can hold text that
 * does not decode. Reading has two distinct failures: a JSON column that does not decode gives a
 * validation error and no log line, while a column of the wrong SQLite type gives a storage error
 * and one log line.
 */
#include "property.h"

#include <gtest/gtest.h>

#include "logging.h"
#include "store.h"
#include "store_errors.h"
#include "store_test_support.h"

namespace quarn {
namespace {

TEST(NormalizeNumberTextTest, SpellingsOfOneNumberMeetInOneForm) {
  // The input is optional so that absent and empty can be tested apart; both come out as an empty
  // text.
  struct Case {
    std::optional<std::string_view> in;
    std::string_view out;
  };
  // Leading zeros go from a digit run wherever it starts, so "A-007" becomes "a-7", but one zero
  // stays when nothing else is left ("000") or when a decimal point follows ("0.50"). Zeros after
  // the point are kept: 3.50 does not shrink to 3.5. Inner spaces vanish too, which joins the word
  // and the number in the "0012" case.
  const Case cases[] = {
      {" ٠٠١٢ ", "12"},
      {"12\\5", "12/5"},
      {"12\xEF\xBC\x8F" "5", "12/5"},  // fullwidth solidus
      {"000", "0"},
      {"A-007", "a-7"},
      {"٣٫٥٠", "3.50"},
      {"12٫5٫3", "12.5٫3"},  // only the first Arabic decimal separator
      {"1,200", "1200"},
      {"1٬200", "1200"},                  // Arabic thousands separator
      {"۰۰۷", "7"},                       // Extended Arabic-Indic digits
      {"قطعة 0012", "قطعة12"},
      {"أ/012", "ا/12"},
      {"إآ", "اا"},
      {"ـ١ـ٢ً", "12"},                    // tatweel and a mark dropped
      {"0.50", "0.50"},
      {"\xE2\x80\x8F" "12\xEF\xBB\xBF", "12"},  // format marks dropped
      {"\xC2\x85" "7\xC2\x85", "7"},     // U+0085 survives cleaning, then is trimmed
      {"\xC4\xB0" "5", "i\xCC\x87" "5"},  // full lower-casing may grow the text
      {"ة ى", "ةى"},                      // teh marbuta and alef maksura are kept
      {"", ""},
      {" \t\xC2\xA0\xE3\x80\x80", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_number_text(c.in), c.out) << (c.in ? std::string(*c.in) : "<absent>");
  }
}

TEST(MakePlotKeyTest, KeyNeedsBothNumbers) {
  const std::string key = std::string("12") + "\x1f" + "5";
  // Each number is normalised before joining, so all three spellings yield the same bytes and
  // collide under a unique key.
  EXPECT_EQ(make_plot_key("١٢", "٠٠٥"), key);
  EXPECT_EQ(make_plot_key("12", "5"), key);
  EXPECT_EQ(make_plot_key(" 012 ", "5"), key);

  EXPECT_EQ(make_plot_key(std::nullopt, "5"), std::nullopt);
  EXPECT_EQ(make_plot_key("12", std::nullopt), std::nullopt);
  // The test is on the normalised text: a number that is present but empty blocks the key just as
  // an absent one does.
  EXPECT_EQ(make_plot_key("12", ""), std::nullopt);
  EXPECT_EQ(make_plot_key(",\xE2\x80\x8B ", "5"), std::nullopt) << "a section made only of dropped characters";
  // The order matters: section first.
  EXPECT_NE(make_plot_key("5", "12"), key);
}

}  // namespace
}  // namespace quarn

// ---- Row mapping ----

namespace quarn {
namespace {

// Valid texts for the three JSON columns; a failure case swaps in a bad one and leaves the rest
// valid. kState is also compared with serialised output, so its key order and spacing must match
// what serialize_listing_state_text writes.
constexpr std::string_view kSpecs = R"({"propertyType":"house","district":"الكرادة","areaSqm":"60"})";
constexpr std::string_view kOffer = R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null})";
constexpr std::string_view kState = R"({"kind":"listed","marketStatus":"reserved"})";

class PropertyRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }
  // Version, timestamps, owner and archive reason are fixed values that LoadsAWholeRecord expects
  // back. A failed ASSERT in this helper leaves only the helper, so the calling test carries on.
  void insert(std::string_view id, std::string_view specs, std::string_view offer, std::string_view state,
              std::optional<std::string> floor, std::optional<std::string> rate) {
    auto stmt = conn_.prepare(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, floor_price, commission_rate, archive_reason, sort_key) "
        "VALUES (?1, 3, ?2, ?3, ?4, 'c', 'u', 'أحمد', '07701234567', ?5, ?6, 'سبب', 1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    ASSERT_TRUE(stmt->bind_text(2, specs));
    ASSERT_TRUE(stmt->bind_text(3, offer));
    ASSERT_TRUE(stmt->bind_text(4, state));
    ASSERT_TRUE(stmt->bind_optional_text(5, floor));
    ASSERT_TRUE(stmt->bind_optional_text(6, rate));
    ASSERT_TRUE(stmt->run());
  }
  // map_property_row over a select list of the caller's making.
  Result<StoredProperty> map_select(const std::string& columns) {
    auto stmt = conn_.prepare("SELECT " + columns + " FROM properties");
    // EXPECT is used because ASSERT needs a function returning void. value_or(false) makes a step
    // error and an empty table fail alike, so a row must be inserted first.
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step().value_or(false));
    return map_property_row(*stmt);
  }
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(PropertyRowTest, LoadsAWholeRecord) {
  insert("p1", kSpecs, kOffer, kState, std::nullopt, "2.5");
  auto p = load_property(conn_, "p1");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->id, "p1");
  EXPECT_EQ(p->version, 3);
  EXPECT_EQ(p->specifications.district, "الكرادة");
  EXPECT_EQ(p->offer.asking_price, "5.000");
  // The state is compared through its serialised text, which checks decoding and encoding
  // together.
  EXPECT_EQ(serialize_listing_state_text(p->state), kState);
  EXPECT_EQ(p->created_at, "c");
  EXPECT_EQ(p->updated_at, "u");
  EXPECT_EQ(p->owner_name, "أحمد");
  EXPECT_EQ(p->owner_phone, "07701234567");
  EXPECT_EQ(p->floor_price, std::nullopt) << "NULL is an absent floor price";
  EXPECT_EQ(p->commission_rate, "2.5");
  EXPECT_EQ(p->archive_reason, "سبب");
}

TEST_F(PropertyRowTest, MissingPropertyIsNotFound) {
  auto p = load_property(conn_, "nope");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), core_error(code::kNotFound, "لم يعد العقار موجوداً. حدّث القائمة."));
}

TEST_F(PropertyRowTest, RecordTextsThatDoNotDecodeGiveTheJsonRefusal) {
  struct Case {
    std::string_view specs, offer, state;
    std::string_view bracket;
  };
  // The word in brackets tells the kinds apart: "syntax" for stray text after a complete object,
  // "data" for well-formed JSON with an unaccepted or missing value, "eof" for text that ends
  // before the object closes. In the last case the state alone would be a syntax error, so "data"
  // shows that the specifications were decoded first.
  const Case cases[] = {
      {R"({"propertyType":"house","district":"d","areaSqm":"60"} x)", kOffer, kState, "syntax"},
      {kSpecs, kOffer, R"({"kind":"sold"})", "data"},
      {kSpecs, R"({"transactionType":"sale","askingPrice":5})", kState, "data"},
      {kSpecs, kOffer, R"({"kind":"listed")", "eof"},
      // The first failing column decides: the specifications come before the state.
      {R"({"propertyType":"house"})", kOffer, R"(nope)", "data"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case adds its own row, p0, p1 and so on, because earlier rows stay in the table.
    const std::string id = fmt::format("p{}", n++);
    insert(id, c.specs, c.offer, c.state, std::nullopt, std::nullopt);
    // Capturing starts after the insert, so only lines written by the load are counted.
    LogCapture log;
    auto p = load_property(conn_, id);
    ASSERT_FALSE(p) << id;
    EXPECT_EQ(p.error(), core_error(code::kValidationError, fmt::format("بيانات الطلب غير صالحة ({}).", c.bracket)))
        << id;
    EXPECT_TRUE(log.lines().empty()) << "the JSON refusal writes no log line";
  }
}

TEST_F(PropertyRowTest, UnreadableColumnGivesTheStorageRefusal) {
  insert("p1", kSpecs, kOffer, kState, "1.000", std::nullopt);
  const std::string base = std::string(kPropertyColumns);
  struct Case {
    std::string what, columns;
  };
  // Swaps one column name for an SQL expression and keeps the others in place. The name must occur
  // in the list: otherwise find returns npos and std::string::replace throws.
  auto replace = [&](std::string_view column, std::string_view with) {
    std::string cols = base;
    cols.replace(cols.find(column), column.size(), with);
    return cols;
  };
  // Types are checked strictly: the text '3' is refused as a version although SQLite itself could
  // convert it. The cast blob has type TEXT but holds the byte ff, which is not valid UTF-8. The
  // last case cuts the list at its final comma, leaving one column too few.
  const Case cases[] = {
      {"archive_reason NULL", replace("archive_reason", "NULL")},
      {"version as text", replace("version", "'3'")},
      {"owner_name as integer", replace("owner_name", "7")},
      {"floor_price as blob", replace("floor_price", "x'00'")},
      {"created_at not UTF-8", replace("created_at", "CAST(x'ff' AS TEXT)")},
      {"a column short", base.substr(0, base.rfind(','))},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count of one line from including earlier failures.
    LogCapture log;
    auto p = map_select(c.columns);
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error(), core_error(code::kStorageError, kStorageFailedMessage)) << c.what;
    ASSERT_EQ(log.lines().size(), 1u) << c.what;
    EXPECT_EQ(log.lines()[0].message.rfind("sqlite error: ", 0), 0u);
  }
  // The untouched list maps the same row, so the refusals above come from the substitutions and
  // not from the inserted data.
  EXPECT_TRUE(map_select(base));
}

}  // namespace
}  // namespace quarn
