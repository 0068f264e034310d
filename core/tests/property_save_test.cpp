/*
 * Drives the property save through a fixture with a database, a clock, a session and media files,
 * then reads back the rows, audit entries and files it left behind. New properties go in through
 * save or create, edits through edit(), which adds the expected version. A successful edit raises
 * the version by one and a refused one does not, so the version given at each step follows from
 * the successes before it; adding or removing a step shifts the numbers after it. Grants stay in
 * the session for the length of a test, and so some tests clear them between steps.
 */
#include "property_save.h"

#include <gtest/gtest.h>

#include "property.h"
#include "property_checks.h"
#include "property_fixture.h"
#include "property_store.h"

namespace quarn {
namespace {

using json = nlohmann::json;

class PropertySaveTest : public testing::PropertyFixture {
 protected:
  // With an empty `expected` the key is left out altogether, which is how a test sends an edit
  // without a version. `input` is taken by value, so the caller's object does not pick up an
  // expectedVersion and can be reused.
  Result<json> edit(const std::string& id, json input, std::optional<std::int64_t> expected) {
    if (expected) input["expectedVersion"] = *expected;
    return save(json{{"id", id}, {"input", input}});
  }
  // A failed load is recorded as a test failure and a default record is returned, so the
  // comparisons that follow stay valid code and the test runs on.
  StoredProperty stored(const std::string& id) {
    auto p = load_property(conn(), id);
    EXPECT_TRUE(p) << (p ? "" : p.error().message);
    return p ? *p : StoredProperty{};
  }
  // A grant is the prefix joined to one property's id, such as "prices:" and the id, so it is
  // bound to that property. Writing straight into the session sets the precondition without going
  // through whatever issues grants.
  void grant(std::string_view prefix, const std::string& id) {
    session().granted_sections.insert(std::string(prefix) + id);
  }
  std::vector<std::pair<std::string, std::string>> audit_rows() {
    std::vector<std::pair<std::string, std::string>> rows;
    // Sorting by id gives a fixed order, which the comparison with a literal list depends on.
    auto stmt = conn().prepare("SELECT action, detail FROM audit ORDER BY id");
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step()) rows.emplace_back(*stmt->column_text(0), *stmt->column_text(1));
    return rows;
  }
  // Compares the whole message, not a part of it. The streamed r->dump() is evaluated only if the
  // assertion fails, that is, when r does hold an answer to print.
  static void expect_refused(const Result<json>& r, std::string_view code, std::string_view message) {
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }
};

TEST_F(PropertySaveTest, CreateStoresAListedPropertyAndAnEditRaisesTheVersion) {
  auto answer = save(json{{"input", sale_input()}, {"id", nullptr}});
  ASSERT_TRUE(answer) << answer.error().message;
  const std::string id = (*answer)["id"].get<std::string>();
  // Comparing complete dumps proves that the answer holds the id and the version and nothing else.
  EXPECT_EQ(answer->dump(), json({{"id", id}, {"version", 1}}).dump());
  EXPECT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group (8 + 1 + 4
  // + 1), where the UUID version stands.
  EXPECT_EQ(id[14], '4');

  StoredProperty p = stored(id);
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.state, ListingState::listed(MarketStatus::kAvailable));
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_EQ(p.created_at, "2025-03-01T09:00:00.000Z");
  // The price is stored with three decimals whatever was typed. An owner name that was not sent
  // becomes an empty text, but a floor price that was not sent stays absent.
  EXPECT_EQ(p.offer.asking_price, "250000.000");
  EXPECT_EQ(p.owner_name, "");
  EXPECT_EQ(p.floor_price, std::nullopt);

  // Moving the clock by a minute separates the two timestamps: updated_at goes from 09:00 to 09:01
  // while created_at must stay.
  clock_->advance(std::chrono::seconds(60));
  auto edited = edit(id, sale_input("260000"), 1);
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(edited->dump(), json({{"id", id}, {"version", 2}}).dump());
  p = stored(id);
  EXPECT_EQ(p.updated_at, "2025-03-01T09:01:00.000Z");
  EXPECT_EQ(p.created_at, "2025-03-01T09:00:00.000Z");

  // Each successful save leaves one audit row. Only the update records a version, and it is the
  // new one, 2.
  const std::vector<std::pair<std::string, std::string>> want = {{"property.create", "{}"},
                                                                 {"property.update", R"({"version":2})"}};
  EXPECT_EQ(audit_rows(), want);
}

// The session is locked from the start. The malformed requests still get a validation error, which
// shows that the payload is read first; only the last, well-formed one gets as far as the lock.
TEST_F(PropertySaveTest, PayloadIsReadBeforeTheSessionIsChecked) {
  lock_session(session());
  expect_refused(save(json{{"id", 5}, {"input", sale_input()}}), code::kValidationError,
                 "بيانات الطلب غير صالحة: المعرّف");
  expect_refused(save(json::object()), code::kValidationError, "بيانات الطلب غير صالحة: البيانات");
  expect_refused(save(json{{"input", {{"offer", sale_input()["offer"]}}}}), code::kValidationError,
                 "بيانات الطلب غير صالحة: البيانات");
  expect_refused(save(json{{"input", sale_input()}}), code::kSessionLocked, kSessionLockedMessage);
}

// Three fields are broken at once, to show that specification checks collect their findings and do
// not stop at the first.
TEST_F(PropertySaveTest, SpecificationErrorsComeAsOneRefusalWithFieldErrors) {
  json input = sale_input();
  input["specifications"]["district"] = "  ";
  input["specifications"]["areaSqm"] = "0";
  input["specifications"]["bedrooms"] = 2.5;
  auto r = save(json{{"input", input}});
  expect_refused(r, code::kValidationError, "راجع الحي والمساحة والقياسات؛ القيم غير صالحة للحفظ.");
  // The object's keys are sorted, so the text has a fixed order that does not depend on the order
  // of the checks.
  EXPECT_EQ(refusal_object(r.error())["fieldErrors"].dump(),
            R"({"areaSqm":"اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.","bedrooms":"أدخل عدداً صحيحاً غير سالب.","district":"اكتب اسم الحي أو المنطقة."})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 0);
}

// Each case breaks one thing in an input that is otherwise valid, so the message can only come
// from that change.
TEST_F(PropertySaveTest, InputRefusalsOfANewProperty) {
  const std::string money3 = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";
  // `change` is a plain function pointer, so the lambdas in the table cannot capture anything;
  // they work only on the input handed to them. Several values sit just past a limit: a rate of
  // 100.000001, 1001 characters of notes, and a floor of 250000.001 against an asking price of
  // 250000.
  struct Case {
    const char* name;
    void (*change)(json&);
    std::string_view code;
    std::string message;
  } cases[] = {
      {"a measure too large for an amount",
       [](json& in) { in["specifications"]["areaSqm"] = "12345678901234567890"; }, code::kValidationError,
       "المبلغ أكبر من الحد المدعوم."},
      {"asking price not an amount", [](json& in) { in["offer"]["askingPrice"] = "abc"; }, code::kValidationError,
       money3},
      {"asking price zero", [](json& in) { in["offer"]["askingPrice"] = "0.000"; }, code::kValidationError,
       "مبلغ العرض يجب أن يكون أكبر من صفر."},
      {"rate with seven decimals", [](json& in) { in["commissionRate"] = "1.1234567"; }, code::kValidationError,
       "أدخل رقماً موجباً بدقة حتى 6 منازل عشرية."},
      {"rate above 100", [](json& in) { in["commissionRate"] = "100.000001"; }, code::kValidationError,
       "نسبة المكتب لا تتجاوز 100%."},
      {"rent without a period", [](json& in) { in["offer"]["transactionType"] = "rent"; }, code::kValidationError,
       "حدد فترة دفع الإيجار."},
      {"swap terms with a zero difference",
       [](json& in) {
         // Mode and payer are valid here, since they are checked before the amount and would
         // otherwise hide the message about zero.
         in["offer"]["transactionType"] = "swap";
         in["offer"]["swap"] = {{"mode", "difference"}, {"difference", "0"}, {"payer", "owner"}};
       },
       code::kValidationError, "الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق."},
      {"mortgage of zero years",
       [](json& in) {
         in["offer"]["transactionType"] = "mortgage";
         in["offer"]["mortgageYears"] = 0;
       },
       code::kValidationError, std::string(kMortgageYearsMessage)},
      {"notes too long", [](json& in) { in["offer"]["notes"] = std::string(1001, 'n'); }, code::kValidationError,
       "«ملاحظات داخلية» حتى 1000 حرف."},
      {"owner phone not a number", [](json& in) { in["ownerPhone"] = "0712"; }, code::kValidationError,
       std::string(kPhoneInvalidMessage)},
      {"floor above the asking price", [](json& in) { in["floorPrice"] = "250000.001"; }, code::kValidationError,
       "راجع السعر المعلن مع أدنى سعر مقبول قبل الحفظ."},
      {"floor not an amount", [](json& in) { in["floorPrice"] = "-1"; }, code::kValidationError, money3},
  };
  for (const auto& c : cases) {
    // A fresh input for every case keeps one case's damage out of the next.
    json input = sale_input();
    c.change(input);
    auto r = save(json{{"input", input}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // Counted after the loop, so one check covers every refusal: none of them left a property or an
  // audit row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 0);
}

TEST_F(PropertySaveTest, RateLimitsAndStoredTexts) {
  // Both ends of the range, 0 and 100, are allowed. The rate is validated but stored exactly as
  // sent, spaces included, and the floor price also keeps its raw text, unlike the asking price,
  // which is rewritten with three decimals.
  for (const char* rate : {"100", "0", "100.000000", " 2.5 "}) {
    json input = sale_input();
    input["commissionRate"] = rate;
    input["floorPrice"] = "250000";  // equal to the asking price passes
    const std::string id = create(input);
    ASSERT_FALSE(id.empty()) << rate;
    StoredProperty p = stored(id);
    EXPECT_EQ(p.commission_rate, std::optional<std::string>(rate)) << "stored as sent";
    EXPECT_EQ(p.floor_price, std::optional<std::string>("250000"));
  }
  // A phone error is also filed under its field name, beside the general message that the table
  // above checks.
  auto refused = save(json{{"input", [] { json in = sale_input(); in["ownerPhone"] = "07123"; return in; }()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().field_errors.at("ownerPhone"), kPhoneInvalidMessage);
}

// One input collects fields of all four transaction types, and only the type changes from save to
// save, so each stored offer shows which fields that type keeps.
TEST_F(PropertySaveTest, OnlyWhatBelongsToTheTransactionTypeIsStored) {
  json input = sale_input();
  input["offer"]["rentPaymentPeriod"] = "monthly";
  input["offer"]["swap"] = {{"mode", "direct"}};
  input["offer"]["swapWanted"] = "شقة";
  input["offer"]["mortgageYears"] = 3;
  input["offer"]["notes"] = "  مفتاح عند الجار  ";
  StoredProperty sale = stored(create(input));
  // Only the price and the notes are set on a default Offer. Equality therefore proves that the
  // period, swap terms, wanted text and mortgage years were all dropped for a sale, and that the
  // notes were trimmed.
  Offer want;
  want.asking_price = "250000.000";
  want.notes = "مفتاح عند الجار";
  EXPECT_EQ(sale.offer, want);

  input["offer"]["transactionType"] = "swap";
  input["offer"].erase("swap");
  input["offer"]["swapWanted"] = "  بيت في زيونة ";
  StoredProperty swap = stored(create(input));
  EXPECT_EQ(swap.offer.swap, std::nullopt) << "a swap may be saved without terms";
  EXPECT_EQ(swap.offer.swap_wanted, std::optional<std::string>("بيت في زيونة"));
  EXPECT_EQ(swap.offer.rent_payment_period, std::nullopt);
  EXPECT_EQ(swap.offer.mortgage_years, std::nullopt);

  input["offer"]["transactionType"] = "swap";
  // The difference "1500" is stored as 1500.000, the normalised form that validation of the terms
  // produces.
  input["offer"]["swap"] = {{"mode", "difference"}, {"difference", "1500"}, {"payer", "owner"}};
  StoredProperty priced = stored(create(input));
  EXPECT_EQ(priced.offer.swap, SwapTerms::with_difference("1500.000", SwapPayer::kOwner));

  // The swap terms from the previous step are still in the input. They must vanish for a rent,
  // while the monthly period, ignored until now, is kept at last.
  input["offer"]["transactionType"] = "rent";
  StoredProperty rent = stored(create(input));
  EXPECT_EQ(rent.offer.rent_payment_period, PaymentPeriod::kMonthly);
  EXPECT_EQ(rent.offer.swap, std::nullopt);
  EXPECT_EQ(rent.offer.swap_wanted, std::nullopt);

  input["offer"]["transactionType"] = "mortgage";
  StoredProperty mortgage = stored(create(input));
  EXPECT_EQ(mortgage.offer.mortgage_years, 3);
  EXPECT_EQ(mortgage.offer.rent_payment_period, std::nullopt);
}

// Uniqueness is judged on a key derived from section and plot number, not on the raw texts.
TEST_F(PropertySaveTest, PlotNumbersAreUniqueAcrossSpellings) {
  json first = sale_input();
  // ١٢ and ٠٠٥ are Arabic-Indic digits for 12 and 005. They collide with "12" and "5" below, so
  // the key folds digits to one script and drops leading zeros.
  first["specifications"]["sectionNumber"] = "١٢";
  first["specifications"]["plotNumber"] = "٠٠٥";
  const std::string a = create(first);

  json second = sale_input();
  second["specifications"]["sectionNumber"] = "12";
  second["specifications"]["plotNumber"] = "5";
  expect_refused(save(json{{"input", second}}), code::kDuplicate, kPlotDuplicateMessage);

  // A plot number without a section has no key and is never refused.
  second["specifications"].erase("sectionNumber");
  // Saved twice on purpose: the second copy would collide with the first if a plot without a
  // section had a key.
  create(second);
  create(second);

  // The holder can be edited with its own numbers; the raw spelling is kept.
  ASSERT_TRUE(edit(a, first, 1));
  EXPECT_EQ(stored(a).specifications.section_number, std::optional<std::string>("١٢"));
}

// The key is worked out again only when the raw numbers change, so an edit of something else
// cannot suddenly fail on a plot conflict.
TEST_F(PropertySaveTest, AnUntouchedPlotKeepsItsStoredKeyEvenWhenNull) {
  json input = sale_input();
  input["specifications"]["sectionNumber"] = "12";
  input["specifications"]["plotNumber"] = "5";
  const std::string a = create(input);
  // As if an older rule had left this property without a key.
  testing::exec_ok(conn(), "UPDATE properties SET plot_key = NULL WHERE id = '" + a + "'");
  // The first property no longer holds a key, so this one can take the same numbers and becomes
  // the holder of the key.
  const std::string b = create(input);

  ASSERT_TRUE(edit(a, input, 1)) << "the same raw numbers are never checked";
  EXPECT_EQ(column("properties", "plot_key", a), "<null>");

  // "05" means the same plot but is a different raw text, so the key is derived anew and now meets
  // the one held by the second property.
  input["specifications"]["plotNumber"] = "05";
  expect_refused(edit(a, input, 2), code::kDuplicate, kPlotDuplicateMessage);
  // Only the edit with unchanged numbers counted; the refused one left the version at 2.
  EXPECT_EQ(stored(a).version, 2);
  (void)b;
}

// Several steps carry two mistakes at once, and the refusal that comes back shows which check runs
// first.
TEST_F(PropertySaveTest, EditGuardsInTheirOrder) {
  json input = sale_input();
  input["floorPrice"] = "200000";
  const std::string id = create(input);
  grant("prices:", id);  // only for the last step below

  // No version is sent, which would be a conflict by itself, yet the price check answers. The
  // floor was not sent either, so the stored 200000 is what gets compared with 150000.
  json below = sale_input("150000");  // the kept floor is above the new asking price
  expect_refused(edit(id, below, std::nullopt), code::kValidationError,
                 "راجع السعر المعلن مع أدنى سعر مقبول قبل الحفظ.");

  json rate = sale_input();
  rate["commissionRate"] = "100.000001";
  // Version 0 is wrong too, so the rate limit is checked before the version.
  expect_refused(edit(id, rate, 0), code::kValidationError, "نسبة المكتب لا تتجاوز 100%.");

  json fine = sale_input();
  // The stored version is 1. A missing version, a lower one and a higher one are all conflicts, so
  // an edit cannot skip the check by leaving the key out.
  expect_refused(edit(id, fine, std::nullopt), code::kVersionConflict, kPropertyChangedMessage);
  expect_refused(edit(id, fine, 0), code::kVersionConflict, kPropertyChangedMessage);
  expect_refused(edit(id, fine, 2), code::kVersionConflict, kPropertyChangedMessage);

  expect_refused(edit("no-such-id", fine, 1), code::kNotFound, "لم يعد العقار موجوداً. حدّث القائمة.");

  // Leaving a key out means different things for two fields: an absent floor price keeps the
  // stored one, as this edit shows, but an absent commission rate clears it, as the next one does.
  rate["commissionRate"] = "100";
  ASSERT_TRUE(edit(id, rate, 1));
  EXPECT_EQ(stored(id).commission_rate, std::optional<std::string>("100"));
  EXPECT_EQ(stored(id).floor_price, std::optional<std::string>("200000")) << "absent floor keeps the stored one";

  ASSERT_TRUE(edit(id, fine, 2));
  EXPECT_EQ(stored(id).commission_rate, std::nullopt) << "every edit rewrites the rate";
}

// Changing the transaction type or the rent period needs the prices grant, and a new type also
// discards the stored floor.
TEST_F(PropertySaveTest, ChangingTheKindOfDealNeedsThePricesGrantAndClearsTheFloor) {
  json input = sale_input();
  input["floorPrice"] = "200000";
  const std::string id = create(input);

  ASSERT_TRUE(edit(id, sale_input("300000"), 1)) << "a new asking price alone needs no grant";

  // A rent of 1000 is far below the stored floor of 200000. The edit can pass only because a floor
  // from the earlier type is no longer compared.
  json rent = sale_input("1000");
  rent["offer"]["transactionType"] = "rent";
  rent["offer"]["rentPaymentPeriod"] = "monthly";
  expect_refused(edit(id, rent, 2), code::kForbidden, kForbiddenMessage);

  grant("prices:", id);
  ASSERT_TRUE(edit(id, rent, 2)) << "the stored floor no longer applies, so it does not refuse";
  EXPECT_EQ(stored(id).floor_price, std::nullopt);

  // Clearing the grants shows that a change of period alone, from monthly to yearly, is guarded as
  // well. The refusal does not use up version 3, so the retry sends it again.
  session().granted_sections.clear();
  rent["offer"]["rentPaymentPeriod"] = "yearly";
  expect_refused(edit(id, rent, 3), code::kForbidden, kForbiddenMessage);
  grant("prices:", id);
  ASSERT_TRUE(edit(id, rent, 3));
  EXPECT_EQ(stored(id).offer.rent_payment_period, PaymentPeriod::kYearly);
}

// The key has three states on an edit: absent keeps the stored floor, an amount replaces it and
// null removes it. The last two need the prices grant.
TEST_F(PropertySaveTest, FloorPriceStates) {
  const std::string id = create(sale_input());
  EXPECT_EQ(stored(id).floor_price, std::nullopt);

  json set = sale_input();
  set["floorPrice"] = "100000";
  expect_refused(edit(id, set, 1), code::kForbidden, kForbiddenMessage);
  grant("prices:", id);
  ASSERT_TRUE(edit(id, set, 1));
  EXPECT_EQ(stored(id).floor_price, std::optional<std::string>("100000"));

  ASSERT_TRUE(edit(id, sale_input(), 2));
  EXPECT_EQ(stored(id).floor_price, std::optional<std::string>("100000"));

  json cleared = sale_input();
  // An explicit null is different from a missing key, so code that reads this input must not treat
  // the two alike.
  cleared["floorPrice"] = nullptr;
  session().granted_sections.clear();
  expect_refused(edit(id, cleared, 3), code::kForbidden, kForbiddenMessage);  // null is sent too
  grant("prices:", id);
  ASSERT_TRUE(edit(id, cleared, 3));
  EXPECT_EQ(stored(id).floor_price, std::nullopt);
}

TEST_F(PropertySaveTest, OwnerFieldsNeedTheOwnerGrantAndTravelTogether) {
  json input = sale_input();
  input["ownerName"] = "أبو أحمد";
  // The phone is normalised before storing: spaces go and the +964 prefix becomes a leading 0,
  // which gives 07123456789.
  input["ownerPhone"] = " +964 712 345 6789 ";
  const std::string id = create(input);
  EXPECT_EQ(stored(id).owner_phone, "07123456789");

  // The name decides whether owner data is written. A phone on its own is still checked for its
  // form, so "12" is refused below, but a valid one is dropped without a message while the version
  // still rises.
  json phone_only = sale_input();
  phone_only["ownerPhone"] = "07999999999";
  ASSERT_TRUE(edit(id, phone_only, 1)) << "a phone without a name needs no grant";
  EXPECT_EQ(stored(id).owner_phone, "07123456789") << "and changes nothing";
  phone_only["ownerPhone"] = "12";
  expect_refused(edit(id, phone_only, 2), code::kValidationError, kPhoneInvalidMessage);

  json named = sale_input();
  named["ownerName"] = "أم أحمد";
  named["ownerPhone"] = "  ";
  expect_refused(edit(id, named, 2), code::kForbidden, kForbiddenMessage);
  // The documents key alone calls for the owner grant, even with an empty list.
  json documents = sale_input();
  documents["documents"] = json::array();
  expect_refused(edit(id, documents, 2), code::kForbidden, kForbiddenMessage);

  grant("owner:", id);
  // With the grant, name and phone are written together, so the blank phone sent beside the new
  // name erases the stored one.
  ASSERT_TRUE(edit(id, named, 2));
  EXPECT_EQ(stored(id).owner_name, "أم أحمد");
  EXPECT_EQ(stored(id).owner_phone, "") << "a blank phone is the empty phone";
}

// A market status sent for a property that is not listed is ignored, not refused.
TEST_F(PropertySaveTest, MarketStatusAppliesToListedPropertiesOnly) {
  json input = sale_input();
  input["marketStatus"] = "reserved";
  const std::string id = create(input);
  EXPECT_EQ(stored(id).state, ListingState::listed(MarketStatus::kReserved));

  input["marketStatus"] = "negotiating";
  ASSERT_TRUE(edit(id, input, 1));
  EXPECT_EQ(stored(id).state, ListingState::listed(MarketStatus::kNegotiating));

  const ListingState archived = ListingState::archived("arch-1", std::nullopt);
  // Sets the state directly in the table, without a save, so the version stays at 2 for the next
  // edit. There is no WHERE clause because this test has a single property.
  testing::exec_ok(conn(), "UPDATE properties SET state = '" + serialize_listing_state_text(archived) + "'");
  input["marketStatus"] = "available";
  ASSERT_TRUE(edit(id, input, 2));
  EXPECT_EQ(stored(id).state, archived);
  EXPECT_EQ(stored(id).version, 3) << "every edit raises the version, whatever the state";
}

// ---- Media lists ----

const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kC = "cccccccc-0000-4000-8000-000000000003";
const std::string kD = "dddddddd-0000-4000-8000-000000000004";

TEST_F(PropertySaveTest, MediaTakeTheirListIndexAndDroppedFilesGoAfterTheCommit) {
  // Files have to be staged under the role they will be used for: "public" for the media list and
  // "document" for the documents list.
  insert_media(kA, "public", "staged");
  insert_media(kB, "public", "staged");
  insert_media(kC, "public", "staged");
  insert_media(kD, "document", "staged");
  json input = sale_input();
  input["media"] = {kA, kB, kA, kC};
  input["documents"] = {kD};
  const std::string id = create(input);
  EXPECT_EQ(count("SELECT position FROM media WHERE id = '" + kA + "'"), 0);
  EXPECT_EQ(count("SELECT position FROM media WHERE id = '" + kB + "'"), 1);
  EXPECT_EQ(count("SELECT position FROM media WHERE id = '" + kC + "'"), 3) << "the repeated a used up index 2";
  // Four rows are attached: the three distinct media files and the document. The repeated entry
  // neither added a row nor caused a refusal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE status = 'attached' AND property_id = '" + id + "'"), 4);

  // The same rows in a new order only move.
  input["media"] = {kC, kA, kB};
  // Leaving out the documents key keeps that file attached, and also avoids the owner grant that
  // an edit with the key would need.
  input.erase("documents");
  ASSERT_TRUE(edit(id, input, 1));
  EXPECT_EQ(count("SELECT position FROM media WHERE id = '" + kC + "'"), 0);
  EXPECT_EQ(count("SELECT position FROM media WHERE id = '" + kB + "'"), 2);
  EXPECT_TRUE(stored_file_exists(kA) && stored_file_exists(kB) && stored_file_exists(kC));

  // No list leaves that role alone.
  input.erase("media");
  ASSERT_TRUE(edit(id, input, 2));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 4);

  // A refused save that would drop them keeps rows and files.
  input["media"] = json::array();
  // Two edits have succeeded, so the version is 3 and the 1 sent here is stale. An empty list
  // would drop all three files, which makes this the case where deleting too early would lose
  // data.
  expect_refused(edit(id, input, 1), code::kVersionConflict, kPropertyChangedMessage);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 4);
  EXPECT_TRUE(stored_file_exists(kA) && stored_file_exists(kB) && stored_file_exists(kC));

  // An empty list drops every row of the role, and their files and thumbnails after the commit.
  ASSERT_TRUE(edit(id, input, 3));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 1);
  EXPECT_FALSE(stored_file_exists(kA) || stored_file_exists(kB) || stored_file_exists(kC));
  // The thumbnail is a separate file, so it needs a check of its own.
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / kA));
  EXPECT_TRUE(stored_file_exists(kD)) << "the document stays";
}

TEST_F(PropertySaveTest, UnusableMediaRefuseTheWholeSave) {
  const std::string other = create(sale_input());
  // Each bad id fails for a different reason: still being staged, staged under the other role,
  // attached to another property, or without any row.
  insert_media(kA, "public", "staging");
  insert_media(kB, "document", "staged");
  insert_media(kC, "public", "attached", other);
  insert_media(kD, "public", "staged");
  for (const std::string& bad : {kA, kB, kC, std::string("eeeeeeee-0000-4000-8000-00000000000e")}) {
    json input = sale_input();
    // The usable file comes first, so the save reaches it before it meets the bad one. Its status
    // must be "staged" again afterwards, or the next round would no longer be testing the bad id.
    input["media"] = {kD, bad};
    expect_refused(save(json{{"input", input}}), code::kFileMissing, kMediaUnusableMessage);
  }
  // The one property is `other`, created at the start; the four refused saves added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 1);
  EXPECT_EQ(column("media", "status", kD), "staged") << "rolled back with the refusal";
  EXPECT_EQ(column("media", "property_id", kC), other);
}

TEST_F(PropertySaveTest, AttachingOneRoleNeverTouchesTheOther) {
  const std::string id = create(sale_input());
  insert_media(kA, "public", "attached", id);
  insert_media(kB, "document", "attached", id);
  // Collects the ids whose files are to be deleted. attach_property_media changes rows inside the
  // transaction and only adds to this list, because a deleted file could not be brought back by a
  // rollback.
  PostCommitRemovals removals;
  ASSERT_TRUE(in_transaction([&] { return attach_property_media(conn(), id, kMediaRoleDocument, {}, removals); }));
  // The empty document list drops the attached document and nothing else; the public file does not
  // appear in the list.
  EXPECT_EQ(removals, PostCommitRemovals{kB});
  EXPECT_EQ(column("media", "status", kA), "attached");
  EXPECT_TRUE(stored_file_exists(kB)) << "the caller removes files, after its commit";
  // An attached row of this very property may be listed again.
  ASSERT_TRUE(in_transaction([&] { return attach_property_media(conn(), id, kMediaRolePublic, {kA}, removals); }));
  // The list still holds only the id from the first call, so keeping an attached file adds nothing
  // to it.
  EXPECT_EQ(removals, PostCommitRemovals{kB});
}

// Repeating a request with the same operationId returns the first reply, with the same id and
// version, and does not save again. A client that lost the answer can therefore resend the request
// without creating a second property.
TEST_F(PropertySaveTest, AReplayedOperationAnswersTheFirstReplyAndWritesOnce) {
  json payload{{"input", sale_input()}, {"operationId", "op-1"}};
  auto first = save(payload);
  ASSERT_TRUE(first);
  auto again = save(payload);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), first->dump());
  // The reply alone could match by chance of design, so the property and audit counts confirm that
  // the second call wrote nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'property.create'"), 1);
}

}  // namespace
}  // namespace quarn
