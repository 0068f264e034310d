/*
 * Runs the deal_close_public command against a test database and checks the answer together with
 * the rows it leaves: the deal, the property's version and state, and the audit entries. Tests add
 * properties at version 3, send a default payload with a few keys changed, then read the tables
 * back through small helpers. The cases cover the price floor, the order of refusals, swaps that
 * close two properties at once, mortgages that only copy their counterpart, and repeated
 * operations. The session is unlocked in SetUp because a close is refused without it.
 */
#include "deal_close.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "deal_store.h"
#include "money.h"
#include "property.h"
#include "property_checks.h"
#include "session.h"

namespace quarn {
namespace {

using nlohmann::json;

class DealClose : public testing::BackendFixture {
 protected:
  // The base SetUp has to run first, as backend() is used right after it.
  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
  }

  // A property row at version 3 with the given offer and state.
  void add_property(std::string_view id, std::string_view offer, std::optional<std::string> floor = std::nullopt,
                    std::string_view state = R"({"kind":"listed","marketStatus":"available"})",
                    std::optional<std::string> rate = std::nullopt, std::string_view district = "الكرادة") {
    // The sort key is one above the highest so far, and COALESCE gives the first row 1 in an empty
    // table. Version 3 here must match expectedVersion in close_input().
    auto stmt = backend().conn.prepare(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, floor_price, commission_rate, archive_reason, sort_key) "
        "VALUES (?1, 3, ?2, ?3, ?4, 'c', 'u', 'أحمد', '07701234567', ?5, ?6, '', "
        "(SELECT COALESCE(MAX(sort_key), 0) + 1 FROM properties))");
    // A failed assertion in this helper leaves only the helper, so the calling test goes on
    // without the row.
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    // District and area are set here because the deal's title is built from them, as in "الكرادة ·
    // 200 م²".
    ASSERT_TRUE(stmt->bind_text(2, fmt::format(R"({{"propertyType":"house","district":"{}","areaSqm":"200"}})",
                                               district)));
    ASSERT_TRUE(stmt->bind_text(3, offer));
    ASSERT_TRUE(stmt->bind_text(4, state));
    ASSERT_TRUE(stmt->bind_optional_text(5, floor));
    ASSERT_TRUE(stmt->bind_optional_text(6, rate));
    ASSERT_TRUE(stmt->run());
  }
  // The values are pasted into the JSON without escaping, so they must hold no quotes. The price
  // matters mainly for swaps, where it becomes the amount of the counterpart's deal.
  static std::string offer(std::string_view type, std::string_view price = "150000") {
    return fmt::format(R"({{"transactionType":"{}","askingPrice":"{}","rentPaymentPeriod":null}})", type, price);
  }
  // The buyer has outer spaces and the phone inner ones on purpose, so that the tests can see
  // which of them is normalized.
  static json close_input(std::string_view id, std::string_view type, json changes = json::object()) {
    json in = {{"expectedVersion", 3}, {"propertyId", id},     {"type", type},        {"amount", "100000"},
               {"period", "monthly"},  {"buyer", " سعيد "}, {"phone", "0770 123 4567"}};
    // A key in changes replaces the default or adds a new one. Nested objects are replaced whole
    // and not merged, and a null value for changes iterates as empty.
    for (auto& [k, v] : changes.items()) in[k] = v;
    return in;
  }
  Result<json> close(std::string_view id, std::string_view type, json changes = json::object()) {
    return call("deal_close_public", {{"input", close_input(id, type, std::move(changes))}});
  }
  // If the deal is missing or fails to load, the test is marked as failed and gets an empty Deal,
  // so the later comparisons still run.
  Deal deal(const std::string& id) {
    auto d = load_deal(backend().conn, id);
    EXPECT_TRUE(d && *d) << id;
    return d && *d ? **d : Deal{};
  }
  // The id must name a row that exists, since the result is used without a check.
  StoredProperty property(std::string_view id) { return *load_property(backend().conn, id); }
  std::vector<std::pair<std::string, json>> audits() {
    std::vector<std::pair<std::string, json>> out;
    // Ordering by rowid returns the entries as they were inserted, so a comparison also pins the
    // order in which a swap writes its two.
    auto stmt = backend().conn.prepare("SELECT entity_id, detail FROM audit WHERE action = 'deal.close' ORDER BY rowid");
    EXPECT_TRUE(stmt);
    while (stmt->step().value_or(false)) out.emplace_back(*stmt->column_text(0), json::parse(*stmt->column_text(1)));
    return out;
  }
  // Counts the whole table, so 0 shows that refused calls wrote no deal at all.
  std::int64_t deal_rows() {
    auto stmt = backend().conn.prepare("SELECT COUNT(*) FROM deals");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return *stmt->column_int64(0);
  }
};

TEST_F(DealClose, SaleFloorCurrencyAndTheClosedListing) {
  add_property("x", offer("sale"), "90000");
  // With no currency in the payload the amount is held to the floor, and this one is 0.001 below
  // 90000.
  auto below = close("x", "sale", {{"amount", "89999.999"}});
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), core_error(code::kBelowFloor, kCloseBelowFloorMessage));
  // The amount is still under the floor, yet the currency message comes back, so the currency is
  // checked first. Only the exact spelling passes: neither lower case nor a leading space is
  // accepted.
  EXPECT_EQ(close("x", "sale", {{"amount", "89999.999"}, {"currency", "usd"}}).error(),
            core_error(code::kValidationError, kCloseCurrencyMessage));
  EXPECT_EQ(close("x", "sale", {{"amount", "89999.999"}, {"currency", " USD"}}).error().message, kCloseCurrencyMessage);
  EXPECT_EQ(deal_rows(), 0);

  // The same amount that failed above now passes, because the floor is not applied to dollars.
  auto closed = close("x", "sale", {{"amount", "89999.999"}, {"currency", "USD"}});
  ASSERT_TRUE(closed) << closed.error().message;
  ASSERT_TRUE((*closed)["id"].is_string());
  EXPECT_FALSE(closed->contains("pairId"));
  const std::string id = (*closed)["id"];

  Deal d = deal(id);
  EXPECT_EQ(d.version, 0);
  EXPECT_EQ(d.property_id, "x");
  EXPECT_EQ(d.type, TransactionType::kSale);
  EXPECT_EQ(d.amount, "89999.999");
  EXPECT_EQ(d.currency, "USD");
  EXPECT_EQ(d.buyer, " سعيد ") << "stored as sent";
  EXPECT_EQ(d.phone, "07701234567");
  // The payload has no date, so both the deal date and the start are filled in by the command.
  EXPECT_EQ(d.date, "2025-03-01");
  EXPECT_EQ(d.start, "2025-03-01");
  EXPECT_EQ(d.title, "الكرادة · 200 م²");
  // The property has no commission rate, so the rate is "0" and the fee "0.000", while the
  // commission stays pending and its base is the sale amount.
  EXPECT_EQ(d.rate, "0");
  EXPECT_EQ(d.fee, "0.000");
  EXPECT_EQ(d.fee_rule, 2);
  EXPECT_EQ(d.commission_base, "89999.999");
  EXPECT_EQ(d.commission_pending, true);
  EXPECT_EQ(d.commission_history, std::vector<CommissionHistory>{});
  EXPECT_EQ(d.months, 1);
  // The payload does send a period, but a sale stores no monthly amount.
  EXPECT_EQ(d.monthly, std::nullopt);
  EXPECT_EQ(d.mortgage_years, std::nullopt);
  EXPECT_EQ(d.swap, std::nullopt);
  EXPECT_EQ(d.swap_pair, std::nullopt);
  EXPECT_FALSE(d.returned);

  StoredProperty p = property("x");
  // One close raises the version by exactly one, from 3 to 4, and the closed state holds the id of
  // the new deal.
  EXPECT_EQ(p.version, 4);
  EXPECT_EQ(p.state, ListingState::closed(id, TransactionType::kSale));
  EXPECT_EQ(p.floor_price, "90000") << "other columns stay";
  EXPECT_EQ(audits(), (std::vector<std::pair<std::string, json>>{{id, {{"propertyId", "x"}, {"type", "sale"}}}}));

  // The row is now at version 4 and closed. Sending 3 gives the stale message and sending 4 gets
  // as far as the listing check, so the version is compared first.
  EXPECT_EQ(close("x", "sale").error(), core_error(code::kVersionConflict, kCloseStaleMessage));
  EXPECT_EQ(close("x", "sale", {{"expectedVersion", 4}}).error(),
            core_error(code::kVersionConflict, kCloseNotListedMessage));
}

// Each property tests one way past the floor, or not. Properties "c" and "d" close for an amount
// of 1: the first is a rent with a floor of 90000, the second a sale with an empty floor.
TEST_F(DealClose, FloorIsComparedOnlyForASaleInDinars) {
  add_property("a", offer("sale"), "90000");
  add_property("b", offer("sale"), "90000");
  add_property("c", offer("rent"), "90000");
  add_property("d", offer("sale"), "");
  add_property("e", offer("sale"), "lots");
  EXPECT_TRUE(close("a", "sale", {{"amount", "90000"}, {"currency", "IQD"}})) << "equal to the floor";
  auto b = close("b", "sale", {{"amount", "90000"}, {"currency", ""}});
  ASSERT_TRUE(b);
  // An empty currency is accepted and stored as no currency.
  EXPECT_EQ(deal((*b)["id"]).currency, std::nullopt);
  EXPECT_TRUE(close("c", "rent", {{"amount", "1"}}));
  EXPECT_TRUE(close("d", "sale", {{"amount", "1"}})) << "an empty floor is none";
  // A floor that is not a number stops the sale with the parser's own error. It is not treated as
  // a missing floor, which would let any price through.
  EXPECT_EQ(close("e", "sale").error(), parse_money("lots", 3).error());
}

// Many payloads break two rules at once, and the expected message shows which check runs first. A
// new check placed elsewhere in the sequence can therefore change these answers.
TEST_F(DealClose, RefusalsComeInOrder) {
  add_property("r", offer("rent"));
  add_property("s", offer("sale"));
  add_property("arch", offer("sale"), std::nullopt, R"({"kind":"archived","archiveId":"a1"})");
  add_property("m", offer("mortgage"));
  const std::string party = "راجع مبلغ المعاملة وبيانات الطرف.";
  struct Case {
    std::string_view id;
    std::string_view type;
    json changes;
    std::string code;
    std::string message;
  };
  // For example, "r" with amount 0 and a blank buyer reports the type mismatch, and "s" with a
  // blank buyer and amount "x" reports the party message, not a money error. A no-break space
  // counts as blank. Next come the amount's format, a zero amount, the phone, the currency and
  // last the counterpart.
  const Case cases[] = {
      {"none", "sale", {}, "NOT_FOUND", "لم يعد العقار موجوداً. حدّث القائمة."},
      {"arch", "sale", {{"expectedVersion", 2}}, "VERSION_CONFLICT", std::string(kCloseStaleMessage)},
      {"arch", "sale", {}, "VERSION_CONFLICT", std::string(kCloseNotListedMessage)},
      {"r", "sale", {{"amount", "0"}, {"buyer", " "}},  "VALIDATION_ERROR",
       "نوع الصفقة يجب أن يطابق نوع المعاملة المسجّل للعقار. عدّل العقار أولاً."},
      {"s", "sale", {{"buyer", " \u00a0"}, {"amount", "x"}}, "VALIDATION_ERROR", party},
      {"s", "sale", {{"phone", "  "}}, "VALIDATION_ERROR", party},
      {"s", "sale", {{"amount", "1.0001"}, {"phone", "1"}}, "VALIDATION_ERROR",
       parse_money("1.0001", 3).error().message},
      {"s", "sale", {{"amount", "0.000"}}, "VALIDATION_ERROR", party},
      {"s", "sale", {{"phone", "12"}, {"currency", "EUR"}}, "VALIDATION_ERROR", std::string(kPhoneInvalidMessage)},
      {"s", "sale", {{"currency", "EUR"}, {"counterpart", {{"propertyId", "m"}, {"expectedVersion", 3}}}},
       "VALIDATION_ERROR", std::string(kCloseCurrencyMessage)},
      {"s", "sale", {{"counterpart", {{"propertyId", "none"}, {"expectedVersion", 3}}}}, "VALIDATION_ERROR",
       "ربط عقار مقابل متاح للبدل والرهن فقط."},
      {"m", "mortgage", {{"counterpart", {{"propertyId", "m"}, {"expectedVersion", 3}}}}, "VALIDATION_ERROR",
       "اختر عقاراً مختلفاً عن العقار الحالي."},
      {"m", "mortgage", {{"counterpart", {{"propertyId", "none"}, {"expectedVersion", 3}}}}, "NOT_FOUND",
       "لم يعد العقار موجوداً. حدّث القائمة."},
      {"m", "mortgage", {{"counterpart", {{"propertyId", "s"}, {"expectedVersion", 2}}}}, "VERSION_CONFLICT",
       "تغيّر العقار المقابل أو لم يعد متاحاً. أعد اختياره قبل التأكيد."},
      {"m", "mortgage", {{"counterpart", {{"propertyId", "arch"}, {"expectedVersion", 3}}}}, "VERSION_CONFLICT",
       "تغيّر العقار المقابل أو لم يعد متاحاً. أعد اختياره قبل التأكيد."},
      {"m", "mortgage", {{"mortgageYears", 0}}, "VALIDATION_ERROR",
       "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر."},
      {"m", "mortgage", {{"mortgageYears", -2}}, "VALIDATION_ERROR",
       "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر."},
  };
  for (const Case& c : cases) {
    auto r = close(c.id, c.type, c.changes);
    ASSERT_FALSE(r) << c.id << " " << c.changes.dump();
    EXPECT_EQ(r.error().code, c.code) << c.id << " " << c.changes.dump();
    EXPECT_EQ(r.error().message, c.message) << c.id << " " << c.changes.dump();
  }
  // After the whole run there is no deal, no audit entry and no raised version, so a refusal
  // leaves nothing half written.
  EXPECT_EQ(deal_rows(), 0);
  EXPECT_TRUE(audits().empty());
  EXPECT_EQ(property("s").version, 3);

  // Locking comes last because the session stays locked for the rest of the test.
  lock_session(backend().session);
  EXPECT_EQ(close("s", "sale").error().code, code::kSessionLocked);
  EXPECT_EQ(call("deal_close_public", {{"input", {{"propertyId", "s"}}}}).error().message,
            "بيانات الطلب غير صالحة: البيانات")
      << "a bad payload answers before the session";
}

// Closing "a" with "b" as counterpart creates two deals that point at each other. The payer is
// mirrored: the owner in the first deal is the counterparty in the second.
TEST_F(DealClose, SwapPairClosesBothPropertiesWithMirroredDeals) {
  // A property under negotiation can still be closed, and one offered for sale can be the other
  // side of a swap. The two rates differ so that a mix-up between the deals would show.
  add_property("a", offer("swap"), std::nullopt, R"({"kind":"listed","marketStatus":"negotiating"})", "2.5");
  add_property("b", offer("sale", "175000"), std::nullopt, R"({"kind":"listed","marketStatus":"available"})", "1",
               "المنصور");
  auto r = close("a", "swap",
                 {{"swap", {{"mode", "difference"}, {"difference", "5000"}, {"payer", "owner"}}},
                  {"counterpart", {{"propertyId", "b"}, {"expectedVersion", 3}, {"buyer", "  كريم  "},
                                   {"phone", "+964 770 765 4321"}}}});
  ASSERT_TRUE(r) << r.error().message;
  const std::string d1 = (*r)["id"], d2 = (*r)["pairId"];
  // Compares the whole answer, so an extra key would fail too.
  EXPECT_EQ(*r, json({{"id", d1}, {"pairId", d2}}));

  Deal first = deal(d1), second = deal(d2);
  EXPECT_EQ(first.swap_pair, d2);
  EXPECT_EQ(second.swap_pair, d1);
  EXPECT_EQ(first.swap, SwapTerms::with_difference("5000.000", SwapPayer::kOwner));
  EXPECT_EQ(second.swap, SwapTerms::with_difference("5000.000", SwapPayer::kCounterparty));
  // The payload said "100000", so the amount is stored with three decimals, as the difference is.
  EXPECT_EQ(first.amount, "100000.000");
  EXPECT_EQ(second.amount, "175000.000") << "the counterpart's asking price";
  // The counterpart's buyer is trimmed, unlike the main buyer, which is stored as sent.
  EXPECT_EQ(second.buyer, "كريم");
  // The country code +964 is replaced by a leading 0 and the spaces are removed.
  EXPECT_EQ(second.phone, "07707654321");
  EXPECT_EQ(first.rate, "2.5");
  EXPECT_EQ(second.rate, "1");
  EXPECT_EQ(first.commission_base, "");
  EXPECT_EQ(second.title, "المنصور · 200 م²");
  // Both must be present before the lines below dereference them.
  ASSERT_TRUE(first.counterpart && second.counterpart);
  EXPECT_EQ(first.counterpart->property_id, "b");
  // The copy carries version 3, the one before the close, although the row itself moves on to 4.
  EXPECT_EQ(first.counterpart->version, 3);
  EXPECT_EQ(first.counterpart->title, "المنصور · 200 م²");
  EXPECT_EQ(second.counterpart->property_id, "a");
  EXPECT_EQ(second.counterpart->specifications, property("a").specifications);
  EXPECT_EQ(second.property_id, "b");
  EXPECT_EQ(second.type, TransactionType::kSwap);
  EXPECT_EQ(second.commission_pending, true);

  EXPECT_EQ(property("a").version, 4);
  EXPECT_EQ(property("a").state, ListingState::closed(d1, TransactionType::kSwap));
  EXPECT_EQ(property("b").version, 4);
  EXPECT_EQ(property("b").state, ListingState::closed(d2, TransactionType::kSwap));
  // The counterpart's entry comes first, and each entry names the other deal as its pair.
  EXPECT_EQ(audits(), (std::vector<std::pair<std::string, json>>{
                          {d2, {{"propertyId", "b"}, {"swapPair", d1}, {"type", "swap"}}},
                          {d1, {{"propertyId", "a"}, {"swapPair", d2}, {"type", "swap"}}}}));
}

TEST_F(DealClose, SwapCounterpartChecks) {
  add_property("a", offer("swap"));
  add_property("reserved", offer("sale"), std::nullopt, R"({"kind":"listed","marketStatus":"reserved"})");
  add_property("rent", offer("rent"));
  add_property("usd", offer("swap", "175000"));
  const json swap = {{"mode", "direct"}};
  // Builds a swap payload with a valid counterpart. The extra keys go inside the counterpart, not
  // at the top level of the input.
  const auto with = [&](std::string_view id, json extra = json::object()) {
    json ref = {{"propertyId", id}, {"expectedVersion", 3}, {"buyer", "كريم"}, {"phone", "07707654321"}};
    for (auto& [k, v] : extra.items()) ref[k] = v;
    return json{{"swap", swap}, {"counterpart", ref}};
  };
  EXPECT_EQ(close("a", "swap", with("reserved")).error().message,
            "تغيّر العقار المقابل أو لم يعد متاحاً. أعد اختياره قبل التأكيد.");
  EXPECT_EQ(close("a", "swap", with("rent")).error().message,
            "يُبادَل عقار معروض للبيع أو البدل فقط. اختر عقاراً آخر أو اترك الاختيار فارغاً.");
  const std::string owner = "اكتب اسم مالك هذا العقار ورقم هاتفه؛ هو الطرف في صفقة العقار المقابل.";
  // A null buyer and a blank phone both count as missing and share one message. A phone that is
  // present but malformed gets the phone message instead.
  EXPECT_EQ(close("a", "swap", with("usd", {{"buyer", nullptr}})).error().message, owner);
  EXPECT_EQ(close("a", "swap", with("usd", {{"phone", " "}})).error().message, owner);
  EXPECT_EQ(close("a", "swap", with("usd", {{"phone", "12"}})).error().message, kPhoneInvalidMessage);
  EXPECT_EQ(close("a", "swap", {{"swap", nullptr}}).error().code, code::kValidationError) << "terms are required";
  EXPECT_EQ(deal_rows(), 0);

  json dollars = with("usd");
  // The currency belongs to the whole input, so it is set outside with().
  dollars["currency"] = "USD";
  // The refused attempts above left "a" at version 3, so the same expected version still works
  // here.
  auto r = close("a", "swap", dollars);
  ASSERT_TRUE(r) << r.error().message;
  // The counterpart asks 175000, and that price is not used once the pair is in dollars.
  EXPECT_EQ(deal((*r)["pairId"]).amount, "100000.000") << "a dollar pair carries the payload's amount";
  EXPECT_EQ(deal((*r)["pairId"]).swap, SwapTerms::direct());
  EXPECT_EQ(deal((*r)["pairId"]).currency, "USD");
}

TEST_F(DealClose, MortgageKeepsACopyOfItsCounterpartAndItsYears) {
  add_property("m", R"({"transactionType":"mortgage","askingPrice":"5","rentPaymentPeriod":null,"mortgageYears":7})");
  add_property("m2", R"({"transactionType":"mortgage","askingPrice":"5","rentPaymentPeriod":null})");
  add_property("other", offer("rent"));
  // A rent listing is allowed as a mortgage counterpart, though a swap refuses it. The swap terms
  // have a mode no other test uses, and they are dropped without an error.
  auto r = close("m", "mortgage",
                 {{"counterpart", {{"propertyId", "other"}, {"expectedVersion", 3}}}, {"swap", {{"mode", "x"}}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->contains("pairId"));
  Deal d = deal((*r)["id"]);
  // The payload names no years, so the 7 comes from the property's offer.
  EXPECT_EQ(d.mortgage_years, 7);
  EXPECT_EQ(d.swap, std::nullopt) << "terms are dropped outside a swap";
  ASSERT_TRUE(d.counterpart);
  EXPECT_EQ(d.counterpart->property_id, "other");
  // A mortgage does not close its counterpart: that property keeps its version and stays
  // available, and only one deal is written.
  EXPECT_EQ(property("other").version, 3);
  EXPECT_EQ(property("other").state, ListingState::listed(MarketStatus::kAvailable));
  EXPECT_EQ(deal_rows(), 1);

  // With null in the payload and no years in the offer, the deal simply has none. Zero and
  // negative numbers are refused instead.
  auto r2 = close("m2", "mortgage", {{"mortgageYears", nullptr}});
  ASSERT_TRUE(r2);
  EXPECT_EQ(deal((*r2)["id"]).mortgage_years, std::nullopt);
}

// The first call raises the property to version 4, so a second real attempt with version 3 would
// be a conflict. Getting the same id back shows that the answer was replayed for the repeated
// operationId.
TEST_F(DealClose, ReplayAnswersTheSameDealAndWritesNothingMore) {
  add_property("s", offer("sale"));
  json payload = {{"input", close_input("s", "sale")}, {"operationId", "op-1"}};
  auto first = call("deal_close_public", payload);
  auto again = call("deal_close_public", payload);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(deal_rows(), 1);
}

}  // namespace
}  // namespace quarn
