// properties_list and properties_list_compact: the media groups and their
// availability, the archive reasons, the compact shapes and the priming of the
// search index.
#include "property_lists.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "listing_fixture.h"
#include "logging.h"

namespace quarn {
namespace {

using PropertyLists = testing::ListingFixture;
using nlohmann::json;


TEST_F(PropertyLists, EmptyOfficeAnswersBothForms) {
  auto list = call("properties_list");
  ASSERT_TRUE(list) << list.error().code;
  EXPECT_EQ(*list, json::parse(R"({"archiveReasons":{},"media":{},"properties":[]})"));
  auto compact = call("properties_list_compact");
  ASSERT_TRUE(compact) << compact.error().code;
  // Compared as text because the order of specKeys is a contract: a compact row carries its
  // specifications as a bare array, and the index in these 22 names is what gives each value its
  // meaning. bedrooms, for example, is at 15.
  EXPECT_EQ(compact->dump(),
            R"({"archiveReasons":{},"format":1,"media":{},"rows":[],"specKeys":["propertyType","district",)"
            R"("sectionNumber","plotNumber","landmark","areaSqm","frontageM","depthM","streetWidthM",)"
            R"("strategicPosition","constructionCondition","deedType","occupancyStatus","ownershipType",)"
            R"("furnitureStatus","bedrooms","bathrooms","floors","amenities","services","paymentMethod",)"
            R"("negotiability"]})");
  // Even an empty list leaves an index behind.
  EXPECT_TRUE(backend().caches.search_index.index.has_value());
}

// Both commands are asked, since each has to refuse a locked session on its own.
TEST_F(PropertyLists, LockedSessionIsRefused) {
  lock_session(backend().session);
  EXPECT_EQ(code_of("properties_list"), "SESSION_LOCKED");
  EXPECT_EQ(code_of("properties_list_compact"), "SESSION_LOCKED");
}

TEST_F(PropertyLists, MediaGroupedOrderedAndMarkedMissing) {
  // The newer property has the larger id's photos; "media" keys still run by id.
  const std::string older = id_of("bbbb");
  const std::string newer = id_of("aaaa");
  insert(property(older));
  insert(property(newer));
  const std::string m2 = id_of("00000002"), m0 = id_of("00000000"), m1 = id_of("00000001");
  // Added in the order 2, 0, 1, so an answer in order of insertion would fail; the photos must
  // come back as m0, m1, m2.
  add_media(m2, older, "public", 2);
  add_media(m0, older, "public", 0, /*with_file=*/false);
  add_media(m1, older, "public", 1);
  add_media(id_of("00000003"), newer, "public", 0);
  add_media(id_of("00000004"), newer, "document", 1);                   // never listed
  add_media(id_of("00000005"), newer, "public", 2, true, "staged");    // not attached
  auto list = call("properties_list");
  ASSERT_TRUE(list) << list.error().code;
  const json& media = (*list)["media"];
  // The newer property has three media rows but one listed photo: the document and the staged row
  // are left out without an error.
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media.begin().key(), newer);
  const json& photos = media[older];
  ASSERT_EQ(photos.size(), 3u);
  // The whole object is compared, so an extra key would fail as well. A photo without its file
  // stays in its place and keeps its stored size; only the availability differs.
  EXPECT_EQ(photos[0], json::parse(fmt::format(
                           R"({{"availability":"missing","bytes":1000,"id":"{}","kind":"image","mime":"image/jpeg","name":"photo-0.jpg"}})",
                           m0)));
  EXPECT_EQ(photos[1]["id"], m1);
  EXPECT_EQ(photos[1]["availability"], "ready");
  EXPECT_EQ(photos[2]["id"], m2);
  EXPECT_EQ(media[newer].size(), 1u);
  EXPECT_EQ((*list)["properties"][0]["id"], newer);
  // The property object itself names no photos, even where it has some: they are found under
  // "media" by the property's id.
  EXPECT_EQ((*list)["properties"][0]["images"], json::array());
  EXPECT_TRUE((*list)["properties"][0]["video"].is_null());

  auto compact = call("properties_list_compact");
  ASSERT_TRUE(compact);
  // The compact photo is an array in the order id, name, kind, mime, bytes, availability. Readers
  // go by position, so a value moved or inserted here breaks them.
  EXPECT_EQ((*compact)["media"][older][0],
            json::parse(fmt::format(R"(["{}","photo-0.jpg","image","image/jpeg",1000,"missing"])", m0)));
}

TEST_F(PropertyLists, UnlistableMediaFolderFallsBackToEachFile) {
  const std::string id = id_of("aaaa");
  insert(property(id));
  add_media(id_of("00000001"), id, "public", 0);
  add_media(id_of("00000002"), id, "public", 1, false);
  // A file where the folder should be: the listing fails, each id is checked alone.
  std::filesystem::remove_all(dir_ / "media");
  // Opening the stream and dropping it leaves an empty file named media. It cannot be listed as a
  // folder and no path below it can exist, yet the command must still answer.
  std::ofstream(dir_ / "media");
  auto list = call("properties_list");
  ASSERT_TRUE(list) << list.error().code;
  // This photo did have a file until the folder was removed, so "missing" reflects the disk as it
  // is now and not what was true when the photo was added.
  EXPECT_EQ((*list)["media"][id][0]["availability"], "missing");
  EXPECT_EQ((*list)["media"][id][1]["availability"], "missing");
}

// The state decides, not the stored reason: a listed property with a leftover reason and a closed
// one get no entry, while an archived one without a reason gets an empty text.
TEST_F(PropertyLists, ArchiveReasonsOnlyForArchived) {
  auto listed = property(id_of("aaaa"));
  listed.archive_reason = "kept after restore";
  auto archived = property(id_of("bbbb"));
  archived.state = ListingState::archived("arch-1", MarketStatus::kReserved);
  archived.archive_reason = "بيع خارج المكتب";
  auto silent = property(id_of("cccc"));
  silent.state = ListingState::archived("arch-2", std::nullopt);
  auto closed = property(id_of("dddd"));
  closed.state = ListingState::closed("deal-1", TransactionType::kRent);
  for (const auto* p : {&listed, &archived, &silent, &closed}) insert(*p);
  // A braced list of pairs that each begin with a string becomes a json object, here one from
  // property id to reason.
  const json expected = {{archived.id, "بيع خارج المكتب"}, {silent.id, ""}};
  auto list = call("properties_list");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["archiveReasons"], expected);
  auto compact = call("properties_list_compact");
  ASSERT_TRUE(compact);
  EXPECT_EQ((*compact)["archiveReasons"], expected);
}

// The damaged row stands between two good ones, and neither of those is answered. Property rows
// are stricter than media rows here, as an unreadable media row is skipped and the rest is listed.
TEST_F(PropertyLists, OneUndecodableOfferFailsTheWholeList) {
  insert(property(id_of("aaaa")));
  // The offer text stops after the first key, so it is not valid JSON and cannot be decoded.
  insert(property(id_of("bbbb")), "", "{\"transactionType\":");
  insert(property(id_of("cccc")));
  for (std::string_view command : {"properties_list", "properties_list_compact"}) {
    auto answer = call(command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error().code, "VALIDATION_ERROR");
    // Only the start of the message is compared, because the part inside the bracket carries
    // detail that may vary.
    EXPECT_TRUE(answer.error().message.starts_with("بيانات الطلب غير صالحة (")) << answer.error().message;
  }
}

TEST_F(PropertyLists, ADamagedMediaRowIsSkippedAndTheRestAnswered) {
  // Each damage, done from outside, to the second of a property's two photos.
  struct Damage {
    // what names the case in a failure, sql is run with the damaged photo's id bound to ?1, and
    // logged_id is the id the log line must show.
    const char* what;
    const char* sql;
    const char* logged_id;
  };
  // The cases below keep pointers from damaged.c_str(), so this string has to outlive them and
  // stay unchanged.
  const std::string kept = id_of("00000001"), damaged = id_of("00000002");
  // In the last case the id itself is the damage. It cannot be printed, so the log shows
  // "(unreadable)" in its place.
  const Damage cases[] = {
      {"its property gone", "UPDATE media SET property_id = NULL WHERE id = ?1", damaged.c_str()},
      {"its size a text", "UPDATE media SET bytes = 'many' WHERE id = ?1", damaged.c_str()},
      {"its name a blob", "UPDATE media SET name = x'00ff' WHERE id = ?1", damaged.c_str()},
      {"its id not UTF-8", "UPDATE media SET id = CAST(x'ff' AS TEXT) WHERE id = ?1", "(unreadable)"},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.what);
    const std::string owner = id_of("aaaa"), other = id_of("bbbb");
    // Each case starts from empty tables, otherwise the damage of the case before would still be
    // there. Media rows go first because they refer to properties.
    ASSERT_TRUE(backend().conn.exec("DELETE FROM media; DELETE FROM properties"));
    auto zayouna = property(other);
    zayouna.specifications.district = "زيونة";
    insert(property(owner));
    insert(zayouna);
    add_media(kept, owner, "public", 0);
    add_media(damaged, owner, "public", 1);
    // A photo of the other property shows that the damage stays with one row and does not cost
    // another property its group.
    add_media(id_of("00000003"), other, "public", 0);
    {
      // The statement lives in its own block so that it is finished before the lists run and
      // before reopen() replaces the connection.
      auto stmt = backend().conn.prepare(damage.sql);
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind_text(1, damaged));
      ASSERT_TRUE(stmt->run());
    }
    for (const char* start : {"before a reopening", "after a reopening"}) {
      SCOPED_TRACE(start);
      // The capture is made anew in each pass, so the pass after the reopening needs its own log
      // line and cannot lean on the first one's.
      LogCapture log;
      auto full = call("properties_list");
      ASSERT_TRUE(full) << full.error().code << " " << full.error().message;
      EXPECT_EQ((*full)["properties"].size(), 2u);
      ASSERT_EQ((*full)["media"][owner].size(), 1u);
      EXPECT_EQ((*full)["media"][owner][0]["id"], kept);
      EXPECT_EQ((*full)["media"][other].size(), 1u);
      auto compact = call("properties_list_compact");
      ASSERT_TRUE(compact) << compact.error().code;
      EXPECT_EQ((*compact)["rows"].size(), 2u);
      ASSERT_EQ((*compact)["media"][owner].size(), 1u);
      EXPECT_EQ((*compact)["media"][owner][0][0], kept);
      EXPECT_EQ((*compact)["media"][other].size(), 1u);
      EXPECT_TRUE(log.contains(fmt::format("unreadable row in media: id {}", damage.logged_id)));
      // The search must work as well: a skipped media row may not keep the properties out of the
      // search index.
      auto found = call("properties_search", {{"search", "زيونة"}});
      ASSERT_TRUE(found) << found.error().code;
      EXPECT_EQ(*found, json::array({other}));
      reopen();
    }
  }
}

// A compact row has seven places: id, version, createdAt, updatedAt, state, offer and
// specifications. The last inserted property comes first, so sale is rows[3] and reserved is
// rows[0].
TEST_F(PropertyLists, CompactShapes) {
  auto sale = property(id_of("aaaa"));
  sale.specifications.bedrooms = 3;
  sale.specifications.bathrooms = 2.5;
  sale.specifications.amenities = {"مصعد"};
  auto swap = property(id_of("bbbb"));
  swap.offer.transaction_type = TransactionType::kSwap;
  swap.offer.swap = SwapTerms::direct();
  swap.offer.swap_wanted = "شقة";
  swap.updated_at = "2025-03-02T10:00:00.000Z";
  swap.state = ListingState::archived("arch-1", std::nullopt);
  auto closed = property(id_of("cccc"));
  closed.state = ListingState::closed("deal-9", TransactionType::kSwap);
  auto reserved = property(id_of("dddd"));
  reserved.state = ListingState::archived("arch-2", MarketStatus::kReserved);
  for (const auto* p : {&sale, &swap, &closed, &reserved}) insert(*p);
  auto compact = call("properties_list_compact");
  ASSERT_TRUE(compact) << compact.error().code;
  const json& rows = (*compact)["rows"];
  ASSERT_EQ(rows.size(), 4u);
  const json& r_sale = rows[3];
  EXPECT_EQ(r_sale.size(), 7u);
  EXPECT_TRUE(r_sale[3].is_null());  // never edited
  EXPECT_EQ(r_sale[4], json::parse(R"(["listed","available"])"));
  // The offer begins with type, price and rent period. Sale has nothing more to say, so there is
  // no fourth element, whereas swap below gets an object with its remaining keys.
  EXPECT_EQ(r_sale[5], json::parse(R"(["sale","150000000.000",null])"));
  // Indexes follow specKeys: 15 bedrooms, 16 bathrooms, 17 floors, 18 amenities. Room counts are
  // doubles, and a whole one must be written as 3 and not 3.0. The floors were never set, so null
  // holds their place.
  EXPECT_EQ(r_sale[6][15].dump(), "3");
  EXPECT_EQ(r_sale[6][16].dump(), "2.5");
  EXPECT_TRUE(r_sale[6][17].is_null());
  EXPECT_EQ(r_sale[6][18], json::parse(R"(["مصعد"])"));
  const json& r_swap = rows[2];
  EXPECT_EQ(r_swap[3], "2025-03-02T10:00:00.000Z");
  // The length of the state carries meaning: an archived property without a market status has two
  // elements, and one archived as reserved has three, as rows[0] shows.
  EXPECT_EQ(r_swap[4], json::parse(R"(["archived","arch-1"])"));
  EXPECT_EQ(r_swap[5], json::parse(R"(["swap","150000000.000",null,{"swap":{"mode":"direct"},"swapWanted":"شقة"}])"));
  EXPECT_EQ(rows[1][4], json::parse(R"(["closed","deal-9","swap"])"));
  EXPECT_EQ(rows[0][4], json::parse(R"(["archived","arch-2","reserved"])"));
}

// Rebuilding each compact row into a property object gives what properties_list gives.
TEST_F(PropertyLists, CompactRowsRebuildTheFullList) {
  // The three properties spread the optional parts between them: rent period, notes and services
  // here, mortgage years and an archived state in b, a swap with a difference in c.
  auto a = property(id_of("aaaa"));
  a.specifications.landmark = "قرب الجامع";
  a.specifications.floors = 2;
  a.specifications.services = {"ماء", "كهرباء"};
  a.offer.transaction_type = TransactionType::kRent;
  a.offer.rent_payment_period = PaymentPeriod::kHalfYearly;
  a.offer.notes = "ملاحظة";
  a.updated_at = "2025-04-01T00:00:00.000Z";
  auto b = property(id_of("bbbb"));
  b.offer.transaction_type = TransactionType::kMortgage;
  b.offer.mortgage_years = 3;
  // A whole number above 2^53, about 9.007e15, where doubles no longer hold every integer. Both
  // lists must still write it with the same characters.
  b.specifications.bedrooms = 9.5e15;
  b.state = ListingState::archived("arch-1", MarketStatus::kNegotiating);
  auto c = property(id_of("cccc"));
  c.offer.transaction_type = TransactionType::kSwap;
  c.offer.swap = SwapTerms::with_difference("5000000.000", SwapPayer::kCounterparty);
  for (const auto* p : {&a, &b, &c}) insert(*p);
  add_media(id_of("00000001"), a.id, "public", 0);

  auto full = call("properties_list");
  auto compact = call("properties_list_compact");
  ASSERT_TRUE(full && compact);
  const json& keys = (*compact)["specKeys"];
  json rebuilt = json::array();
  for (const json& row : (*compact)["rows"]) {
    json specs = json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) specs[keys[i].get<std::string>()] = row[6][i];
    // Starts from the object of further keys when there is one, then adds the three values that
    // have fixed places. Without a fourth element there is nothing to start from but an empty
    // object.
    json offer = row[5].size() == 4 ? row[5][3] : json::object();
    offer["transactionType"] = row[5][0];
    offer["askingPrice"] = row[5][1];
    offer["rentPaymentPeriod"] = row[5][2];
    // The kind decides what the later elements mean: the second is a market status for listed, an
    // archive id for archived and a deal id for closed.
    json state = {{"kind", row[4][0]}};
    if (row[4][0] == "listed") state["marketStatus"] = row[4][1];
    if (row[4][0] == "archived") {
      state["archiveId"] = row[4][1];
      if (row[4].size() == 3) state["marketStatus"] = row[4][2];
    }
    if (row[4][0] == "closed") {
      state["currentDealId"] = row[4][1];
      state["transactionType"] = row[4][2];
    }
    // images and video have no place in a compact row and are put back as fixed values. A null
    // updatedAt stands for the creation time, which spares an unedited property the repeated
    // timestamp.
    rebuilt.push_back({{"createdAt", row[2]},
                       {"id", row[0]},
                       {"images", json::array()},
                       {"offer", offer},
                       {"specifications", specs},
                       {"state", state},
                       {"updatedAt", row[3].is_null() ? row[2] : row[3]},
                       {"version", row[1]},
                       {"video", nullptr}});
  }
  // Compared as text, because json equality treats 3 and 3.0 as the same number and would miss a
  // difference in how the two lists write it.
  EXPECT_EQ(rebuilt.dump(), (*full)["properties"].dump());
  EXPECT_EQ((*compact)["archiveReasons"], (*full)["archiveReasons"]);
  const json& media = (*compact)["media"][a.id][0];
  EXPECT_EQ((*full)["media"][a.id][0],
            json({{"id", media[0]}, {"name", media[1]}, {"kind", media[2]}, {"mime", media[3]},
                  {"bytes", media[4]}, {"availability", media[5]}}));
}

TEST_F(PropertyLists, ListsPrimeTheSearchIndex) {
  auto a = property(id_of("aaaa"));
  a.specifications.district = "زيونة";
  insert(a);
  for (std::string_view command : {"properties_list", "properties_list_compact"}) {
    // Each list runs after a write: the first builds the index from its rows, the
    // second merges the one new property into it; the search after it builds nothing.
    insert(property(id_of(command == "properties_list" ? "bbbb" : "cccc")));
    const auto before = index_builds();
    // The expected count is worked out per round: one more than before for properties_list, which
    // finds no index yet, and unchanged for properties_list_compact, which finds the one from the
    // first round.
    const auto built = before + (command == "properties_list" ? 1 : 0);
    ASSERT_EQ(code_of(command), "ok");
    EXPECT_EQ(index_builds(), built) << command;
    auto found = call("properties_search", {{"search", "زيونة"}});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, json::array({a.id}));
    EXPECT_EQ(index_builds(), built) << command;
    auto all = call("properties_search", {{"search", ""}});
    ASSERT_TRUE(all);
    // An empty search answers with all properties, so the count shows whether the new one reached
    // the index: 2 in the first round, 3 after the merge in the second.
    EXPECT_EQ(all->size(), command == "properties_list" ? 2u : 3u) << command;
    // A second list with nothing written keeps the index.
    ASSERT_EQ(code_of(command), "ok");
    EXPECT_EQ(index_builds(), built) << command;
  }
}

}  // namespace
}  // namespace quarn
