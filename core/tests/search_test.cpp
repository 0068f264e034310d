// The search text rules, the query parser, the matcher and the index cache protocol.
#include "search.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "listing_fixture.h"
#include "property.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using Kind = SearchQuery::Kind;

// Hamza and madda forms of alef become the bare letter, tatweel and shadda disappear, and both
// families of Arabic digits become ASCII. Outer blanks are trimmed, wide and no-break spaces
// included, while a tab between two letters stays.
TEST(SearchText, NormalisesAlefMarksDigitsAndCase) {
  struct Case {
    std::string in;
    // With fold set, ة becomes ه and ى becomes ي. The same input appears with both settings, so
    // the second and third rows differ by this flag alone.
    bool fold;
    std::string out;
  };
  const Case cases[] = {
      {"  أحمد إبراهيم آمال ", false, "احمد ابراهيم امال"},
      {"مدرسة مستشفى", false, "مدرسة مستشفى"},
      {"مدرسة مستشفى", true, "مدرسه مستشفي"},
      {"شـــقَّة", false, "شقة"},
      {"٠١٢ ۴۵", false, "012 45"},
      {"ABC \u0130", false, "abc i\u0307"},  // a lower-case mapping of two characters
      {"\u3000\u00a0x\u0085", false, "x"},
      {"a\tb", false, "a\tb"},
      // Malformed bytes where an Arabic letter would start pass through as they came.
      {"\xD8x \xD9\xD9\x84 y\xDA", false, "\xD8x \xD9\u0644 y\xDA"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_search_text(c.in, c.fold), c.out) << c.in;
}

TEST(SearchText, DigitsAndPhoneForm) {
  // The leading plus is kept while spaces, brackets, the hyphen and the dot go, since a later step
  // needs the plus to tell an international number.
  EXPECT_EQ(normalize_digits("+964 (770) 123-45.67"), "+9647701234567");
  // The slash, the direction mark, the square brackets and the en dash are dropped, but the letter
  // x stays: separators are removed, not everything that is not a digit.
  EXPECT_EQ(normalize_digits("٠٧٧٠/١٢٣\u200e[4]\u2013x"), "07701234x");
  struct Case {
    std::string in, out;
  };
  // The country code becomes a single leading 0, whether written +964, 00964 or 964, and a 0
  // already behind it is not doubled: 96407901234567 gives 07901234567. The short 96412345 keeps
  // its 964, so those three digits alone do not make a country code, and +123 just loses its plus.
  const Case cases[] = {
      {"+9647901234567", "07901234567"}, {"009647901234567", "07901234567"},
      {"96407901234567", "07901234567"}, {"96412345", "96412345"},
      {"07901234567", "07901234567"},    {"+123", "123"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_phone_form(c.in), c.out) << c.in;
}

TEST(SearchText, DecimalTextTypeWordsAndDisplayNumbers) {
  // A dot needs a digit on both sides and may occur once; leading and trailing zeros are fine.
  for (std::string_view yes : {"0", "150", "3.5", "007.250"}) EXPECT_TRUE(is_decimal_text(yes)) << yes;
  // The Arabic digit is refused too, so a text must have its digits normalised before this test
  // can accept it.
  for (std::string_view no : {"", ".5", "5.", "1.2.3", "-1", " 1", "1e5", "١"}) EXPECT_FALSE(is_decimal_text(no)) << no;

  // The word must already be folded, with ه for ة. A leading ال is removed from the answer, so
  // الشقه and شقه name the same type, but a word that merely carries the article, such as المنصور,
  // is not a type.
  EXPECT_EQ(match_type_word("الشقه"), "شقه");
  EXPECT_EQ(match_type_word("دكان"), "دكان");
  EXPECT_EQ(match_type_word("البيت"), "بيت");
  EXPECT_EQ(match_type_word("الدار"), "دار");
  EXPECT_EQ(match_type_word("عماره"), "عماره");
  EXPECT_EQ(match_type_word("شقة"), std::nullopt);  // not folded
  EXPECT_EQ(match_type_word("المنصور"), std::nullopt);

  // An id ending in a hyphen and digits shows that number, padded to four places: 7 gives 0007,
  // while 20481 is longer and stays whole. Other ids show their first six characters in upper
  // case, so demo-7x, whose tail is not purely digits, gives DEMO-7.
  EXPECT_EQ(property_display_number("3f2a9c1e-0000-4000-8000-000000000000"), "3F2A9C");
  EXPECT_EQ(property_display_number("demo-property-7"), "0007");
  EXPECT_EQ(property_display_number("demo-property-20481"), "20481");
  EXPECT_EQ(property_display_number("demo"), "DEMO");
  EXPECT_EQ(property_display_number("demo-7x"), "DEMO-7");
}

TEST(SearchQueryParse, KindsAndValues) {
  struct Case {
    std::string in;
    Kind kind;
    std::string value;
  };
  // Seven digits make a phone and six a number, counted without separators: 12/34567 has seven and
  // loses its slash, while 12/345 has five and keeps it. A number may hold one slash or one dot
  // with digits on both sides, otherwise it falls to words. An area needs its unit after the
  // number, so م²150 is words. Texts that normalise to nothing, such as tatweel or vowel marks
  // alone, are no search at all.
  const Case cases[] = {
      {"", Kind::kNone, ""},
      {" \t ", Kind::kNone, ""},
      {"ـــ", Kind::kNone, ""},
      {" \u064E\u064F ", Kind::kNone, ""},
      {"٠٧٩٠ ١٢٣ ٤٥٦٧", Kind::kPhone, "07901234567"},
      {"+964 790 123 4567", Kind::kPhone, "07901234567"},
      {"123456", Kind::kNumber, "123456"},
      {"12.34.56.78", Kind::kPhone, "12345678"},
      {"07-90-12-34-56", Kind::kPhone, "0790123456"},
      {"150 م²", Kind::kArea, "150"},
      {"150م2", Kind::kArea, "150"},
      {"120م2", Kind::kArea, "120"},
      {"150 متر مربع", Kind::kArea, "150"},
      {"150.5 sqm", Kind::kArea, "150.5"},
      {"150 M²", Kind::kArea, "150"},
      {"م²150", Kind::kWords, "م²150"},
      {"12/345", Kind::kNumber, "12/345"},
      {"12\\345", Kind::kNumber, "12\\345"},
      {"12/34/5", Kind::kWords, "12/34/5"},
      {"12/", Kind::kWords, "12/"},
      {"12/34567", Kind::kPhone, "1234567"},
      {"3.5", Kind::kNumber, "3.5"},
      {".5", Kind::kWords, ".5"},
      {"5.", Kind::kWords, "5."},
      {"ABC", Kind::kWords, "abc"},
      {"شقة في الكرادة", Kind::kWords, "شقة في الكرادة"},
  };
  for (const Case& c : cases) {
    const SearchQuery q = parse_search_query(c.in);
    // Kind and value are checked apart because the value alone can hide a wrong choice: 123456
    // would read the same as a number or as a phone.
    EXPECT_EQ(q.kind, c.kind) << c.in;
    EXPECT_EQ(q.value, c.value) << c.in;
  }
}

// Later tests lean on the fixed parts of this entry: section 12, plot 5, a sale, and the owner أبو
// علي. Searches for 12, 0005, للبيع and علي therefore match without the caller setting anything.
PropertySearchEntry entry_of(PropertyType type, std::string district, std::string area = "200",
                             std::string owner_phone = "", std::string id = "3f2a9c1e-0000-4000-8000-000000000000") {
  Specifications s;
  s.property_type = type;
  s.district = std::move(district);
  s.area_sqm = std::move(area);
  // Arabic digits and leading zeros are used on purpose, so a match on ASCII digits also shows
  // that the entry was normalised when it was built.
  s.section_number = "١٢";
  s.plot_number = "٠٠٥";
  Offer o;
  o.transaction_type = TransactionType::kSale;
  return build_search_entry(id, s, o, "أبو علي", owner_phone);
}

// The search goes through the parser first, so each expectation covers the choice of kind as well
// as the comparison.
bool matches(const PropertySearchEntry& e, std::string_view search) {
  return match_search_entry(e, parse_search_query(search));
}

TEST(SearchMatch, EntryHoldsComparedForms) {
  Specifications s;
  s.property_type = PropertyType::kApartment;
  s.district = "المنصور";
  s.area_sqm = "150.4";
  s.plot_number = "00٧";
  Offer o;
  o.transaction_type = TransactionType::kSwap;
  o.swap_wanted = "دار في زيونة";
  // The id, owner name and phone are given in raw form, with upper case, blanks and a country
  // code, to show that building the entry does the normalising, not the caller.
  const PropertySearchEntry e = build_search_entry("ABCDEF12-x", s, o, "Ali", " +964 790 123 4567 ");
  EXPECT_EQ(e.area, 150.4);
  // The entry keeps the display number in lower case, unlike property_display_number, because the
  // parsed search text is lower case too.
  EXPECT_EQ(e.display_number, "abcdef");
  // Leading zeros fall away even when the text mixes ASCII and Arabic digits: 00٧ becomes 7.
  EXPECT_EQ(e.plot_number, "7");
  EXPECT_EQ(e.section_number, "");
  EXPECT_EQ(e.phone, "07901234567");
  // The empty landmark keeps its separating space.
  EXPECT_EQ(e.text, "المنصور  ali شقه بدل / مقايضه للبدل دار في زيونه");
}

// Plain digit runs take a shorter way into the entry than other texts: both must give
// the number rule's own form, zeros, empty and mixed texts included.
TEST(SearchMatch, EntryNumbersAreTheNumberRulesForm) {
  // The list puts plain ASCII runs beside texts that need more work: absent, empty, nothing but
  // zeros, a slash, Arabic digits, outer blanks, a letter and a dot.
  const std::optional<std::string> texts[] = {std::nullopt, "", "0", "000", "007", "120", "0012/05",
                                              "٠٠٥", "00٧", " 12 ", "12a", "1.50", "١٢٣٤"};
  for (const auto& text : texts) {
    Specifications s;
    s.plot_number = text;
    s.section_number = text;
    const PropertySearchEntry e = build_search_entry("id", s, Offer{}, "", "");
    // The expected value comes from normalize_number_text itself, so this checks that both ways
    // agree and does not fix the form a second time.
    EXPECT_EQ(e.plot_number, normalize_number_text(text)) << text.value_or("(none)");
    EXPECT_EQ(e.section_number, normalize_number_text(text)) << text.value_or("(none)");
  }
}

TEST(SearchMatch, PhoneAreaAndNumber) {
  const auto owner = entry_of(PropertyType::kHouse, "الكرادة", "150.4", "+9647901234567");
  EXPECT_TRUE(matches(owner, "٠٧٩٠ ١٢٣ ٤٥٦٧"));
  // A phone search matches inside the stored number, so the nine digits without the leading 07 are
  // enough.
  EXPECT_TRUE(matches(owner, "901234567"));
  // 0901234567 does not occur in 07901234567 as it stands. It matches only once its own leading 0
  // is dropped, leaving 901234567.
  EXPECT_TRUE(matches(owner, "0901234567"));  // the digits without their leading 0
  EXPECT_FALSE(matches(owner, "07701234567"));
  EXPECT_FALSE(matches(entry_of(PropertyType::kHouse, "x"), "07901234567"));  // no owner phone

  // A whole number of square metres is compared with the rounded area: 150.4 rounds to 150 and
  // matches, while 150.5 rounds to 151 and does not.
  EXPECT_TRUE(matches(owner, "150م"));
  EXPECT_FALSE(matches(entry_of(PropertyType::kHouse, "x", "150.5"), "150م"));
  EXPECT_TRUE(matches(entry_of(PropertyType::kHouse, "x", "150.5"), "151م"));
  // A search with a fraction is compared with the exact area instead, so 150.5 finds 150.5 but not
  // 150.4.
  EXPECT_TRUE(matches(entry_of(PropertyType::kHouse, "x", "150.5"), "150.5م"));
  EXPECT_FALSE(matches(owner, "150.5م"));
  // An area that is not a number takes no part in area searches, and building such an entry does
  // not fail.
  EXPECT_FALSE(matches(entry_of(PropertyType::kHouse, "x", "كبيرة"), "150م"));

  EXPECT_TRUE(matches(owner, "12"));    // section ١٢
  // Zeros are dropped on both sides, so 0005 and the stored ٠٠٥ meet as 5.
  EXPECT_TRUE(matches(owner, "0005"));  // plot ٠٠٥
  EXPECT_TRUE(matches(owner, "150.4")); // the area, read as a number
  EXPECT_FALSE(matches(owner, "13"));
  EXPECT_TRUE(matches(entry_of(PropertyType::kHouse, "x", "1", "", "demo-property-12"), "0012"));
}

TEST(SearchMatch, DisplayNumberForms) {
  const auto e = entry_of(PropertyType::kHouse, "x", "1", "", "3f2a9c1e-0000-4000-8000-000000000000");
  // Four characters from the start of the display number are enough, in either case; three are too
  // few and are looked up as ordinary words.
  EXPECT_TRUE(matches(e, "3F2A"));
  EXPECT_TRUE(matches(e, "3f2a9c"));
  EXPECT_FALSE(matches(e, "3f2"));
  // The quarn prefix may be followed by a hyphen, a colon with a space, or a middle dot. It does
  // not lower the four-character minimum, as quarn-3f2 shows below.
  EXPECT_TRUE(matches(e, "QUARN-3F2A9C"));
  EXPECT_TRUE(matches(e, "quarn: 3f2a9c"));
  EXPECT_TRUE(matches(e, "quarn·3f2a"));
  EXPECT_FALSE(matches(e, "quarn-3f2"));
  const auto demo = entry_of(PropertyType::kHouse, "x", "1", "", "demo-property-1234");
  EXPECT_TRUE(matches(demo, "1234"));   // a number equal to the whole display number
  // Digits alone are read as a number, and a number must equal the display number: 123 begins 1234
  // but does not match it.
  EXPECT_FALSE(matches(demo, "123"));
}

TEST(SearchMatch, WordsWithTypeWords) {
  const auto flat = entry_of(PropertyType::kApartment, "المنصور");
  const auto house = entry_of(PropertyType::kHouse, "المنصور");
  const auto shop = entry_of(PropertyType::kShop, "حي الجامعة");
  // شقة is tested against the property type and المنصور against the text. This entry's text has no
  // في, so the match also shows that the little word is not demanded.
  EXPECT_TRUE(matches(flat, "شقة في المنصور"));
  // The district fits, but the type word must fit as well, so the house is refused.
  EXPECT_FALSE(matches(house, "شقة في المنصور"));
  EXPECT_TRUE(matches(house, "دار المنصور"));
  EXPECT_FALSE(matches(flat, "دار المنصور"));
  EXPECT_TRUE(matches(flat, "الشقة"));
  // The search ends in ه and the district in ة; folding both sides makes them equal.
  EXPECT_TRUE(matches(shop, "محل الجامعه"));
  // A word may match inside a longer one, so منصور is found in المنصور without its article.
  EXPECT_TRUE(matches(house, "منصور"));
  EXPECT_FALSE(matches(house, "زيونة"));
  // Two words each somewhere in the text; one missing word fails.
  EXPECT_TRUE(matches(house, "علي المنصور"));
  EXPECT_FALSE(matches(house, "علي زيونة"));
  // The transaction type is part of the text as words, so a sale answers للبيع and not للإيجار.
  EXPECT_TRUE(matches(house, "للبيع"));
  EXPECT_FALSE(matches(house, "للإيجار"));
}

using SearchCommand = testing::ListingFixture;

// JSON arrays compare element by element, so every expectation built here also fixes the order of
// the answer. An empty list gives an empty array, the answer when nothing matches.
nlohmann::json ids(std::initializer_list<std::string> list) { return nlohmann::json(list); }

// The search does not filter by listing state: archived and closed properties are answered beside
// the listed one.
TEST_F(SearchCommand, BlankSearchAnswersEveryIdNewestFirst) {
  auto listed = property(id_of("aaaa"));
  auto archived = property(id_of("bbbb"));
  archived.state = ListingState::archived("arch-1", std::nullopt);
  auto closed = property(id_of("cccc"));
  closed.state = ListingState::closed("deal-1", TransactionType::kSale);
  insert(listed);
  insert(archived);
  insert(closed);
  for (std::string search : {"", "   ", "ـ"}) {
    auto answer = call("properties_search", {{"search", search}});
    ASSERT_TRUE(answer) << answer.error().code;
    // The order is the reverse of the inserts above.
    EXPECT_EQ(*answer, ids({closed.id, archived.id, listed.id}));
  }
}

TEST_F(SearchCommand, FindsByPhoneAreaAndWords) {
  auto a = property(id_of("a1"));
  a.owner_phone = "+9647901234567";
  a.specifications.area_sqm = "150.4";
  a.specifications.property_type = PropertyType::kApartment;
  a.specifications.district = "المنصور";
  auto b = property(id_of("b1"));
  b.specifications.area_sqm = "150.5";
  b.specifications.district = "المنصور";
  insert(a);
  insert(b);
  // The areas sit on either side of the rounding step: 150.4 answers 150 and 150.5 answers 151.
  // When both properties match, b comes first because it was inserted later.
  const std::pair<std::string, nlohmann::json> cases[] = {
      {"٠٧٩٠ ١٢٣ ٤٥٦٧", ids({a.id})}, {"150م", ids({a.id})},        {"151 م", ids({b.id})},
      {"شقة في المنصور", ids({a.id})}, {"المنصور", ids({b.id, a.id})}, {"زيونة", ids({})},
  };
  for (const auto& [search, expected] : cases) {
    auto answer = call("properties_search", {{"search", search}});
    ASSERT_TRUE(answer) << answer.error().code;
    EXPECT_EQ(*answer, expected) << search;
  }
}

TEST_F(SearchCommand, RefusesMissingSearchAndLockedSession) {
  auto missing = call("properties_search", nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(missing.error().message, "بيانات الطلب غير صالحة: نص البحث");
  // A number where text is expected is refused with the same code as an absent field; it is not
  // turned into text.
  EXPECT_EQ(code_of("properties_search", {{"search", 12}}), "VALIDATION_ERROR");
  lock_session(backend().session);
  EXPECT_EQ(code_of("properties_search", {{"search", "x"}}), "SESSION_LOCKED");
  // A malformed field is refused before the locked session.
  EXPECT_EQ(code_of("properties_search", nlohmann::json::object()), "VALIDATION_ERROR");
}

TEST_F(SearchCommand, ReusesTheIndexUntilTheTableIsWritten) {
  insert(property(id_of("a1")));
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  // Counts are compared with this reading rather than with a fixed number, so builds made before
  // it do not matter.
  const auto first = index_builds();
  ASSERT_EQ(code_of("properties_search", {{"search", "x"}}), "ok");
  EXPECT_EQ(index_builds(), first);

  auto b = property(id_of("b1"));
  b.specifications.district = "زيونة";
  // The insert goes through the Backend's own connection, so the change is tracked and the next
  // search can merge this one row.
  insert(b);
  auto answer = call("properties_search", {{"search", "زيونة"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ids({b.id}));
  EXPECT_EQ(index_builds(), first) << "one new property is merged into the kept index";

  // A written row that is rolled back leaves the count, and so the index, as it was.
  ASSERT_TRUE(backend().conn.exec("BEGIN; UPDATE properties SET owner_name = 'x'; ROLLBACK;"));
  ASSERT_EQ(code_of("properties_search", {{"search", "x"}}), "ok");
  EXPECT_EQ(index_builds(), first);
}

// Whatever writes a properties row through the connection (a save inserts or
// updates, an archive or a restore updates, a delete removes) moves the count, and
// the next search re-reads the written rows into the kept index.
TEST_F(SearchCommand, EveryRowWriteIsSeenByTheNextSearch) {
  const std::string a = id_of("a1"), b = id_of("b1"), c = id_of("c1");
  insert(property(a));
  insert(property(b));
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  const auto built = index_builds();
  // Each write works on the result of the ones before. First a is renamed, then both rows are
  // archived and a is still found by name; renaming b puts it ahead of a, deleting b leaves a, and
  // the last write, which has no WHERE clause, empties the answer.
  const std::pair<std::string, nlohmann::json> writes[] = {
      {fmt::format("UPDATE properties SET owner_name = 'سامر' WHERE id = '{}'", a), ids({a})},
      {"UPDATE properties SET state = '{\"kind\":\"archived\",\"archiveId\":\"x\"}'", ids({a})},
      {fmt::format("UPDATE properties SET owner_name = 'سامر' WHERE id = '{}'", b), ids({b, a})},
      {fmt::format("DELETE FROM properties WHERE id = '{}'", b), ids({a})},
      {"DELETE FROM properties", ids({})},
  };
  for (const auto& [write, found] : writes) {
    ASSERT_TRUE(backend().conn.exec(write)) << write;
    auto answer = call("properties_search", {{"search", "سامر"}});
    ASSERT_TRUE(answer) << write;
    EXPECT_EQ(*answer, found) << write;
  }
  // A property inserted after the others goes first, ahead of the kept entries.
  insert(property(b));
  auto sammer = property(c);
  sammer.owner_name = "سامر";
  insert(sammer);
  auto answer = call("properties_search", {{"search", ""}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ids({c, b}));
  // The count has not moved since the first search, so neither the updates, the deletes nor the
  // inserts caused a full build.
  EXPECT_EQ(index_builds(), built);
}

// The second connection renames every property where the Backend's change tracking
// cannot see it, so the answer shows which properties a search re-read.
TEST_F(SearchCommand, UpTo256ChangedPropertiesAreReReadMoreRebuildTheIndex) {
  // One transaction around the 300 inserts avoids a commit for each, and it ends before the first
  // search, since an index read inside a transaction is not kept.
  ASSERT_TRUE(backend().conn.exec("BEGIN"));
  for (int n = 0; n < 300; ++n) insert(property(id_of(fmt::format("{:04x}", n))));
  ASSERT_TRUE(backend().conn.exec("COMMIT"));
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  const auto built = index_builds();
  Connection side = testing::raw_connection(dir_ / "quarn.sqlite");
  // Counts the properties found under the hidden name. Before a full build, that is how many rows
  // were read again since the second connection renamed them.
  auto renamed = [&] {
    auto answer = call("properties_search", {{"search", "مخفي"}});
    EXPECT_TRUE(answer);
    return answer ? answer->size() : 0u;
  };
  ASSERT_TRUE(side.exec("UPDATE properties SET owner_name = 'مخفي'"));
  // This tracked write touches 256 rows, exactly the limit. Those are read again and show the new
  // name, while the other 44 still answer from the old index.
  ASSERT_TRUE(backend().conn.exec("UPDATE properties SET version = version + 1 WHERE sort_key <= 256"));
  EXPECT_EQ(renamed(), 256u);
  EXPECT_EQ(index_builds(), built);
  // One row more passes the limit, so the whole table is read and all 300 new names appear, at the
  // cost of one build.
  ASSERT_TRUE(backend().conn.exec("UPDATE properties SET version = version + 1 WHERE sort_key <= 257"));
  EXPECT_EQ(renamed(), 300u);
  EXPECT_EQ(index_builds(), built + 1);
}

// Rows read inside a transaction that is then rolled back never stay in the index,
// even when a later write brings the count back to where it stood inside.
TEST_F(SearchCommand, AnIndexReadInsideATransactionIsNotKept) {
  const std::string a = id_of("a1"), b = id_of("b1");
  insert(property(a));
  insert(property(b));
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  // The transaction is left open, so the next search runs inside it and sees the uncommitted name.
  ASSERT_TRUE(backend().conn.exec(fmt::format("BEGIN; UPDATE properties SET owner_name = 'سامر' WHERE id = '{}'", a)));
  auto inside = call("properties_search", {{"search", "سامر"}});
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, ids({a}));
  ASSERT_TRUE(backend().conn.exec("ROLLBACK"));
  // If the count stood at n before the transaction, it was n + 1 inside, n again after the
  // rollback, and is n + 1 once more now. Comparing counts alone would take the index read inside
  // as current.
  ASSERT_TRUE(backend().conn.exec(fmt::format("UPDATE properties SET version = 2 WHERE id = '{}'", b)));
  auto after = call("properties_search", {{"search", "سامر"}});
  ASSERT_TRUE(after);
  // The rollback undid the name, so finding a here would mean that the discarded rows were still
  // in use.
  EXPECT_EQ(*after, ids({}));
}

TEST_F(SearchCommand, UndecodableRowFailsAndLeavesNoIndex) {
  insert(property(id_of("a1")));
  // The offer holds a transaction type that cannot be decoded. The search then fails as a whole
  // instead of leaving the row out.
  insert(property(id_of("b1")), "", "{\"transactionType\":\"gift\"}");
  auto answer = call("properties_search", {{"search", ""}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "VALIDATION_ERROR");
  // No partly built index may stay behind, or a later search could answer from it without
  // reporting the bad row.
  EXPECT_FALSE(backend().caches.search_index.index.has_value());
}

TEST_F(SearchCommand, DroppedTriggerMakesTheNextSearchRebuild) {
  insert(property(id_of("a1")));
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  // Read after two searches, so that the one build expected below can only come from the dropped
  // trigger.
  const auto before = index_builds();
  // No row is written here. Without the trigger updates would go unnoticed, so its absence alone
  // must be enough to give up the kept index.
  ASSERT_TRUE(backend().conn.exec("DROP TRIGGER temp.quarn_listing_update;"));
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  EXPECT_EQ(index_builds(), before + 1);
}


// Rounds of random writes (a property moved anywhere in the order, renamed, deleted,
// or new), each followed by searches: the index updated in place answers as one built
// afresh from the table.
TEST_F(SearchCommand, AnIndexUpdatedInPlaceAnswersAsAFreshOne) {
  // The fixed seed gives the same writes on every run, so a failing round can be repeated.
  std::mt19937 random(20261216);
  std::vector<std::string> alive;
  std::set<std::int64_t> keys;  // the store never gives two properties one sort key
  // Used keys stay in the set even after a move or a delete, so no key is handed out twice. The
  // assertion returns from the lambda and not from the test, which is why the lambda returns
  // nothing.
  auto move = [&](const std::string& id) {
    std::int64_t key = 0;
    while (!keys.insert(key = 1 + static_cast<std::int64_t>(random() % 1'000'000)).second) {
    }
    ASSERT_TRUE(backend().conn.exec(fmt::format("UPDATE properties SET sort_key = {} WHERE id = '{}'", key, id)));
  };
  int made = 0;
  auto add = [&] {
    // The counter never goes back, so the id of a deleted property is not used again.
    auto p = property(id_of(fmt::format("{:04x}", made++)));
    if (random() % 2) p.owner_name = "سامر";
    insert(p);
    // The move gives the new property a random place, so merging must also handle new entries in
    // the middle of the order.
    move(p.id);
    alive.push_back(p.id);
  };
  for (int n = 0; n < 40; ++n) add();
  ASSERT_EQ(code_of("properties_search", {{"search", ""}}), "ok");
  const auto built = index_builds();
  for (int round = 0; round < 60; ++round) {
    for (int w = 1 + static_cast<int>(random() % 5); w > 0; --w) {
      // The id is copied because the branches below erase from or append to alive, which would
      // leave a reference dangling.
      const std::string id = alive[random() % alive.size()];
      switch (random() % 4) {
        case 0:
          move(id);
          break;
        case 1:
          ASSERT_TRUE(backend().conn.exec(fmt::format(
              "UPDATE properties SET owner_name = CASE owner_name WHEN 'سامر' THEN '' ELSE 'سامر' END WHERE id = '{}'",
              id)));
          break;
        case 2:
          // One property is always left, because the modulo above would divide by zero on an empty
          // list.
          if (alive.size() > 1) {
            ASSERT_TRUE(backend().conn.exec(fmt::format("DELETE FROM properties WHERE id = '{}'", id)));
            std::erase(alive, id);
          }
          break;
        default:
          add();
      }
    }
    // The blank search compares the ids and their order, the name search also the text held for
    // each entry.
    for (std::string search : {"", "سامر"}) {
      auto kept = call("properties_search", {{"search", search}});
      const auto builds = index_builds();
      // Dropping the index forces a build from the table. That new index is then kept, and the
      // next round's writes are applied to it.
      backend().caches.search_index.index.reset();
      auto fresh = call("properties_search", {{"search", search}});
      ASSERT_TRUE(kept && fresh) << round;
      EXPECT_EQ(*kept, *fresh) << "round " << round << ", search '" << search << "'";
      EXPECT_EQ(index_builds(), builds + 1) << "the second answer was built whole";
    }
  }
  // Sixty rounds with two searches each make 120 forced builds. Any more would mean that a kept
  // index had been rebuilt instead of updated.
  EXPECT_EQ(index_builds(), built + 120) << "only the fresh answers were built whole";
}
}  // namespace
}  // namespace quarn
