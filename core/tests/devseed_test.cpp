// The demonstration commands of a developer configuration, through the command entry:
// the flag and session gates, the six fixed listings, and scenario properties with
// their images and client requests, with reopens where what was stored matters.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "base64.h"
#include "image_fixture.h"
#include "media.h"
#include "media_scheme.h"
#include "office_code.h"
#include "property.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using json = nlohmann::json;

// Compared byte for byte with the stored column, so it fixes the form as well as the values: keys
// in byte order, choices not made written as null, measurements kept as texts ("200") and room
// counts as integers. Adding, renaming or retyping a key changes this text.
constexpr std::string_view kDemoOneSpecifications =
    R"({"amenities":["garage","hall"],"areaSqm":"200","bathrooms":2,"bedrooms":3,"constructionCondition":null,)"
    R"("deedType":"طابو صرف","depthM":"20","district":"المنصور","floors":1,"frontageM":"10",)"
    R"("furnitureStatus":null,"landmark":"بيانات للعرض والتجربة","negotiability":null,"occupancyStatus":null,)"
    R"("ownershipType":null,"paymentMethod":null,"plotNumber":null,"propertyType":"house","sectionNumber":null,)"
    R"("services":["water","electricity"],"strategicPosition":null,"streetWidthM":null})";

// The answer, or the refusal's code and message.
std::string outcome(const Result<json>& answer) {
  // dump() writes compact JSON with its keys sorted, so a single string comparison covers the
  // shape of an answer, or both parts of a refusal as "CODE message".
  return answer ? answer->dump() : answer.error().code + " " + answer.error().message;
}

// Opens the backend with the developer flag set but leaves the session locked, so a test that
// needs a session calls unlock() itself. Tests that check stored state call reopen() first, so
// that they read what a newly opened backend finds rather than what the seeding one still held.
class DevSeed : public testing::BackendFixture {
 protected:
  // The base set-up runs first; the backend is then opened with the flag, without which both seed
  // commands answer UNKNOWN_COMMAND.
  void SetUp() override {
    BackendFixture::SetUp();
    open(BackendOptions{.developer = true});
  }

  // An ASSERT in a helper leaves only the helper, not the calling test: after a failed login the
  // test runs on and its later checks fail as well.
  void unlock() { ASSERT_TRUE(call("session_login", {{"password", initial_office_code()}})); }
  // A newly opened backend starts locked, so the login has to be repeated after each opening.
  void reopen() {
    open(BackendOptions{.developer = true});
    unlock();
  }

  // Asked of backend() at each use and not kept, so the query helpers work on the connection of
  // the backend that is open at that moment.
  Connection& conn() { return backend().conn; }
  std::int64_t count(const std::string& sql) { return testing::query_int(conn(), sql); }
  std::string text(const std::string& sql) { return testing::query_text(conn(), sql); }
  // A column name cannot be bound as an SQL parameter, so it is joined into the statement; the
  // callers pass plain literals for both arguments.
  std::string property_column(std::string_view id, std::string_view column) {
    return text("SELECT " + std::string(column) + " FROM properties WHERE id = '" + std::string(id) + "'");
  }

  // The ids of the property list, newest first.
  std::vector<std::string> listed_ids() {
    // A refusal is recorded as a failure and yields an empty list, so the caller's comparison
    // fails too instead of reading properties out of an error.
    auto answer = call("properties_list");
    EXPECT_TRUE(answer) << outcome(answer);
    std::vector<std::string> ids;
    if (answer) {
      for (const json& p : (*answer)["properties"]) ids.push_back(p["id"].get<std::string>());
    }
    return ids;
  }

  // The media rows of a property by position: "name mime bytes role status position".
  std::vector<std::string> media_rows(std::string_view property_id) {
    // In SQLite a NULL operand makes the entire || result NULL, so this text form relies on all
    // six columns being filled.
    auto stmt = conn().prepare(
        "SELECT name || ' ' || mime || ' ' || bytes || ' ' || role || ' ' || status || ' ' || position FROM media "
        "WHERE property_id = ?1 ORDER BY position");
    EXPECT_TRUE(stmt && stmt->bind_text(1, property_id));
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }

  // The smallest specifications used here. propertyType is required: the refusal test erases that
  // one key to make a scenario fail.
  static json specs(std::string_view district = "الكرادة") {
    return json{{"propertyType", "house"}, {"district", district}, {"areaSqm", "200"}};
  }
  // Media stand beside "input", not inside it. The offer has only two keys, and the row stores
  // just those two, whereas the demonstration listings also carry a null rentPaymentPeriod.
  static json scenario(std::string_view id, json media = json::array(), json specifications = specs()) {
    return json{{"id", id},
                {"input", {{"specifications", std::move(specifications)},
                           {"offer", {{"transactionType", "sale"}, {"askingPrice", "100000000"}}}}},
                {"media", std::move(media)}};
  }
  // A complete client record; the command stores it as sent, so the test can check the start of
  // its stored text.
  static json client(std::string_view id, std::string_view name) {
    return json{{"id", id},     {"name", name},    {"phone", "07901234567"}, {"type", "sale"},
                {"propertyType", "house"}, {"period", "monthly"}, {"min", ""}, {"max", "100"},
                {"maxArea", ""}, {"criteria", json::object()}, {"active", true}};
  }
};

// With the flag off the answer is the same whether the session is open or locked, so the flag is
// judged before the session. The row count after each case shows that the refused call stored
// nothing.
TEST_F(DevSeed, GatesRefuseBeforeAnythingIsRead) {
  // A payload that would be accepted, so a refusal can only come from the gates and not from the
  // content.
  const json valid = {{"properties", json::array({scenario("scn-gate")})}};
  struct Case {
    std::string name;
    bool developer;
    bool unlocked;
    std::string command;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"flag off, unlocked", false, true, "dev_seed_demo", "UNKNOWN_COMMAND أمر غير معروف لهذا الإصدار من البرنامج."},
      {"flag off, unlocked", false, true, "dev_seed_scenarios",
       "UNKNOWN_COMMAND أمر غير معروف لهذا الإصدار من البرنامج."},
      {"flag off, locked", false, false, "dev_seed_demo", "UNKNOWN_COMMAND أمر غير معروف لهذا الإصدار من البرنامج."},
      {"flag on, locked", true, false, "dev_seed_demo", "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب."},
  };
  // Each case opens its own backend, so the login of an earlier case does not carry over into the
  // locked ones.
  for (const Case& c : cases) {
    open(BackendOptions{.developer = c.developer});
    if (c.unlocked) unlock();
    EXPECT_EQ(outcome(call(c.command, valid)), c.expected) << c.name << " " << c.command;
    EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 0) << c.name << " " << c.command;
  }
  // The scenarios need no session.
  open(BackendOptions{.developer = true});
  // "added":true also shows that the refused calls above stored no "scn-gate": an id already
  // present would have answered false.
  EXPECT_EQ(outcome(call("dev_seed_scenarios", valid)), R"({"added":true})");
}

// One run adds all six listings, and a second run adds none. The fixed texts and columns are
// checked in between, after a reopen.
TEST_F(DevSeed, DemoAddsTheSixListingsOnceNewestFirst) {
  unlock();
  // The demonstration command takes no input: an unknown key in its payload is passed over, not
  // refused.
  EXPECT_EQ(outcome(call("dev_seed_demo", json{{"ignored", 1}})), R"({"added":true})");
  reopen();
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"demo-property-1", "demo-property-2", "demo-property-3",
                                                     "demo-property-4", "demo-property-5", "demo-property-6"}));
  EXPECT_EQ(property_column("demo-property-1", "specifications"), kDemoOneSpecifications);
  // The listings' prices are stored with three decimals, and a sale has a null rent period; the
  // rent of listing 3 below has "monthly" instead.
  EXPECT_EQ(property_column("demo-property-1", "offer"),
            R"({"askingPrice":"210000000.000","rentPaymentPeriod":null,"transactionType":"sale"})");
  EXPECT_EQ(property_column("demo-property-3", "offer"),
            R"({"askingPrice":"750000.000","rentPaymentPeriod":"monthly","transactionType":"rent"})");
  // Position 1 is directly after the opening brace, so amenities is the first key, and a listing
  // without any is stored with [] and not null.
  EXPECT_EQ(property_column("demo-property-4", "specifications").find(R"("amenities":[],"areaSqm":"250")"), 1u);
  EXPECT_NE(property_column("demo-property-4", "specifications").find(R"("frontageM":"12.5")"), std::string::npos);
  EXPECT_NE(property_column("demo-property-2", "specifications").find(R"("bedrooms":null)"), std::string::npos);
  // group_concat over the matches would show a second reserved listing as an extra id, so this
  // proves that listing 4 is the only one.
  EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM properties WHERE state LIKE '%reserved%')"),
            "demo-property-4");
  // The state is compared as its complete stored text; five available and one reserved make up the
  // six.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties WHERE state = '{\"kind\":\"listed\",\"marketStatus\":\"available\"}'"),
            5);
  // One stamp for all, the fixed columns, and sort keys 6 down to 1.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at) FROM properties WHERE created_at = updated_at"), 1);
  // All the fixed columns sit in one condition, so a single deviating value in any row brings the
  // count below 6.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties WHERE version = 1 AND owner_phone = '07000000000' AND "
                  "floor_price IS NULL AND commission_rate = '2' AND archive_reason = '' AND plot_key IS NULL"),
            6);
  EXPECT_EQ(property_column("demo-property-5", "owner_name"), "مالك تجريبي 5");
  // The list puts the highest sort key first, so listing 1 must hold 6 for the order checked above
  // to come out.
  EXPECT_EQ(text("SELECT group_concat(sort_key, ' ') FROM (SELECT sort_key FROM properties ORDER BY id)"),
            "6 5 4 3 2 1");

  // The second run finds the listings in place and answers false; the row count confirms that
  // nothing was doubled.
  EXPECT_EQ(outcome(call("dev_seed_demo")), R"({"added":false})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 6);
}

// A single demonstration id already present is enough to hold back the other five: the command
// adds the set whole or not at all.
TEST_F(DevSeed, DemoAddsNothingWhileOneDemonstrationListingIsThere) {
  unlock();
  // The id is planted through the scenario command, so the row is an ordinary property that shares
  // only its id with the demonstration set.
  ASSERT_EQ(outcome(call("dev_seed_scenarios", json{{"properties", json::array({scenario("demo-property-4")})}})),
            R"({"added":true})");
  EXPECT_EQ(outcome(call("dev_seed_demo")), R"({"added":false})");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"demo-property-4"});
}

// "added" speaks of properties alone: a run that stores two clients still answers false. Entries
// of the wrong shape are passed over without a refusal.
TEST_F(DevSeed, ScenarioAnswersCountPropertiesOnly) {
  struct Case {
    std::string name;
    json payload;
    std::string expected;
  };
  // These run one after the other on the same data. Only the last case stores anything, namely its
  // two clients; the "x" beside them is skipped.
  const std::vector<Case> cases = {
      {"empty payload", json::object(), R"({"added":false})"},
      {"not an object", json::array({1, 2}), R"({"added":false})"},
      {"keys of the wrong type", json{{"properties", "x"}, {"clients", 5}}, R"({"added":false})"},
      {"entries without a text id", json{{"properties", json::array({json{{"id", 7}}, json{{"id", ""}}, 3})}},
       R"({"added":false})"},
      {"clients alone", json{{"clients", json::array({client("c-1", "الأول"), client("c-2", "الثاني"), "x"})}},
       R"({"added":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(call("dev_seed_scenarios", c.payload)), c.expected) << c.name;
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 0);

  // The first client of the payload heads the newest-first list, stored as sent with
  // its keys in byte order.
  reopen();
  auto clients = call("clients_list");
  ASSERT_TRUE(clients) << outcome(clients);
  // Two and not three: the entry that is no object left no row behind.
  ASSERT_EQ(clients->size(), 2u);
  EXPECT_EQ((*clients)[0]["name"], "الأول");
  EXPECT_EQ((*clients)[1]["name"], "الثاني");
  // The 32 characters end inside the third key: {"active":true, is 15, "criteria":{}, brings it to
  // 29, and "id makes 32. That is enough to show the byte order without fixing the rest of the
  // record.
  EXPECT_EQ(text("SELECT data FROM clients WHERE id = 'c-2'").substr(0, 32), R"({"active":true,"criteria":{},"id)");
  // A second run skips the ids already there.
  EXPECT_EQ(outcome(call("dev_seed_scenarios", json{{"clients", json::array({client("c-2", "مكرر")})}})),
            R"({"added":false})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 2);
}

// Scenario texts go into the row as given, without the demonstration listings' null fillers or
// price format. Columns the scenario leaves out get their own substitutes.
TEST_F(DevSeed, ScenarioPropertiesKeepTheirTextsAndOrder) {
  // Unusual but accepted values: a number with a leading zero, one in Arabic-Indic digits and a
  // key of no known meaning. None may be normalised or dropped on the way to the row.
  json odd_specs = specs("المنصور");
  odd_specs["sectionNumber"] = "012";
  odd_specs["plotNumber"] = "٣٤";
  odd_specs["zzz"] = "kept";
  json first = scenario("scn-1", json::array(), odd_specs);
  first["input"]["ownerName"] = "مالك";
  first["input"]["ownerPhone"] = "0770";
  first["input"]["floorPrice"] = "90000000";
  first["input"]["commissionRate"] = 2;  // not a text: absent
  // Without an offer the row holds the text null, as the scenario gave none.
  json second = {{"id", "scn-2"}, {"input", {{"specifications", specs()}}}};
  ASSERT_EQ(outcome(call("dev_seed_scenarios", json{{"properties", json::array({first, second})}})),
            R"({"added":true})");
  reopen();
  // Ascending sort keys follow the payload, so the last scenario property is the newest and heads
  // the list. With clients it is the other way round: the payload's first one heads theirs.
  EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM properties ORDER BY sort_key)"), "scn-1 scn-2");
  EXPECT_EQ(property_column("scn-1", "specifications"),
            R"({"areaSqm":"200","district":"المنصور","plotNumber":"٣٤","propertyType":"house","sectionNumber":"012",)"
            R"("zzz":"kept"})");
  // The price stays "100000000"; no decimals are added, unlike the demonstration offers.
  EXPECT_EQ(property_column("scn-1", "offer"), R"({"askingPrice":"100000000","transactionType":"sale"})");
  EXPECT_EQ(property_column("scn-2", "offer"), "null");
  // The key is built from the section and plot texts exactly as sent. The row without them, scn-2,
  // has NULL here.
  EXPECT_EQ(property_column("scn-1", "plot_key"), *make_plot_key("012", "٣٤"));
  // Missing owner texts become empty strings, while a missing floor price or commission rate
  // becomes NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties WHERE id = 'scn-2' AND plot_key IS NULL AND owner_name = '' "
                  "AND owner_phone = '' AND floor_price IS NULL AND commission_rate IS NULL"),
            1);
  // commission_rate is NULL although the scenario sent the number 2, since only a text is taken
  // for it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties WHERE id = 'scn-1' AND owner_name = 'مالك' AND "
                  "owner_phone = '0770' AND floor_price = '90000000' AND commission_rate IS NULL AND version = 1 AND "
                  "state = '{\"kind\":\"listed\",\"marketStatus\":\"available\"}' AND created_at = updated_at"),
            1);
}

// Follows three images from payload to media rows, then to the served file and its card. Data that
// cannot be decoded or is absent gives a row of 0 bytes, not a refusal.
TEST_F(DevSeed, ScenarioImagesAreStoredThroughTheUploadSteps) {
  const std::string png = testing::png_file(Image(testing::photo(640, 480, 3)));
  // One real image without a mime, one whose data is not base64, and one with a mime but no data.
  json images = json::array({json{{"data", encode_base64(png)}, {"name", "واجهة.png"}},
                             json{{"data", "not base64!"}}, json{{"mime", "image/jpeg"}}});
  ASSERT_EQ(outcome(call("dev_seed_scenarios", json{{"properties", json::array({scenario("scn-img", images)})}})),
            R"({"added":true})");
  reopen();
  // Shows the substitutes: a missing name becomes "image" and a missing mime "image/png", while
  // the given image/jpeg is kept even with no content. Positions follow the payload from 0.
  EXPECT_EQ(media_rows("scn-img"),
            (std::vector<std::string>{"واجهة.png image/png " + std::to_string(png.size()) + " public attached 0",
                                      "image image/png 0 public attached 1", "image image/jpeg 0 public attached 2"}));
  // The join ties each image to its property and checks that both carry the same stamp.
  EXPECT_EQ(count("SELECT COUNT(*) FROM media m JOIN properties p ON p.id = m.property_id "
                  "WHERE m.created_at = p.created_at AND m.kind = 'image'"),
            3);
  // The two images without usable data have the same content, 0 bytes, and so share one digest.
  EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE sha256 = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'"),
            2);

  // The real PNG is served by the media scheme; its card is made on the first request.
  const std::string id = text("SELECT id FROM media WHERE position = 0");
  // Checked before any request, so that the file found at the end must have been made by the card
  // request.
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / id));
  // Nothing may stay behind in the staging folder once the images are attached.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "staging"));
  MediaAnswer whole = serve_media_request(*shared_, MediaRequest{"/media/" + id, std::nullopt, std::nullopt});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.file_length, png.size());
  MediaAnswer card = serve_media_request(*shared_, MediaRequest{"/media/" + id, "size=card", std::nullopt});
  EXPECT_EQ(card.status, 200);
  // FF D8 FF opens every JPEG file, so the card is a JPEG although its source is a PNG.
  std::string head(3, '\0');
  ASSERT_TRUE(card.file);
  // Read from the answer's own offset, so the check does not assume that the card begins at the
  // start of the file.
  ASSERT_TRUE(card.file->read_at(card.file_offset, head.data(), head.size()));
  EXPECT_EQ(head, "\xFF\xD8\xFF");
  EXPECT_EQ(card.headers.at(0), (std::pair<std::string, std::string>{"content-type", "image/jpeg"}));
  EXPECT_TRUE(std::filesystem::exists(thumbs_dir(dir_) / id));
}

// The properties are taken in order and the first refusal ends the run. Earlier properties stay
// stored, later ones are not reached, and neither are the clients.
TEST_F(DevSeed, ScenarioStopsAtARefusalAndKeepsWhatCameBefore) {
  json bad_specs = specs();
  bad_specs.erase("propertyType");
  const std::string png = testing::png_file(Image(testing::photo(8, 8, 3)));
  const json one_image = json::array({json{{"data", encode_base64(png)}}});
  // "kept" holds the ids expected in the list, newest first; "media" is the number of media rows
  // left.
  struct Case {
    std::string name;
    json properties;
    std::string expected;
    std::vector<std::string> kept;
    std::int64_t media;
  };
  // Specifications are judged before any image: in the first case "bad" leaves neither row nor
  // image, and the one media row is that of ok-1. In the last case the refusal comes at the second
  // image, when "bad" and its first image are already stored, so both stay.
  const std::vector<Case> cases = {
      {"refused specifications",
       json::array({scenario("ok-1", one_image), scenario("bad", one_image, bad_specs), scenario("ok-2")}),
       "VALIDATION_ERROR بيانات الطلب غير صالحة (data).", {"ok-1"}, 1},
      {"specifications of the wrong type",
       json::array({scenario("ok-1"), scenario("bad", json::array(), json::array({"house", "حي", "200"}))}),
       "VALIDATION_ERROR بيانات الطلب غير صالحة (data).", {"ok-1"}, 0},
      {"content of no accepted type",
       json::array({scenario("ok-1"),
                    scenario("bad", json::array({json{{"data", encode_base64(png)}},
                                                 json{{"data", encode_base64("plain text")}, {"mime", "text/plain"}}})),
                    scenario("ok-2")}),
       "FILE_UNSUPPORTED صيغة الملف غير مدعومة. اختر صورة أو فيديو بصيغة شائعة.", {"bad", "ok-1"}, 1},
  };
  for (const Case& c : cases) {
    open(BackendOptions{.developer = true});
    // The cases share one data folder, so each begins by emptying the tables, media first because
    // its rows refer to properties.
    testing::exec_ok(conn(), "DELETE FROM media; DELETE FROM properties; DELETE FROM clients");
    // Each payload also carries a valid client; the zero count below shows that a refused property
    // ends the run before the clients.
    auto answer = call("dev_seed_scenarios",
                       json{{"properties", c.properties}, {"clients", json::array({client("c-1", "زبون")})}});
    EXPECT_EQ(outcome(answer), c.expected) << c.name;
    reopen();
    EXPECT_EQ(listed_ids(), c.kept) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM media"), c.media) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 0) << c.name;
  }
}

// A taken id is passed over whole: the stored specifications stay as they were, and the new images
// are not added to the existing property.
TEST_F(DevSeed, ATakenScenarioIdIsSkippedWithItsMedia) {
  const std::string png = testing::png_file(Image(testing::photo(8, 8, 3)));
  const json image = json{{"data", encode_base64(png)}};
  ASSERT_EQ(outcome(call("dev_seed_scenarios", json{{"properties", json::array({scenario("scn-1", json::array({image}))})}})),
            R"({"added":true})");
  const std::string before = property_column("scn-1", "specifications");
  // Differs from the first run in the district and in having two images, so an overwrite or an
  // addition would show.
  EXPECT_EQ(outcome(call("dev_seed_scenarios",
                         json{{"properties", json::array({scenario("scn-1", json::array({image, image}), specs("زيونة"))})}})),
            R"({"added":false})");
  reopen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 1);
  EXPECT_EQ(property_column("scn-1", "specifications"), before);
  // Counts directory entries as well as rows: the skipped images must not leave files without a
  // row.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "media"), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace quarn
