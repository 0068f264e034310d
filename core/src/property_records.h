// The records of a property: its specifications, its offer with the swap terms,
// and its listing state, with their enumerations, the readers of their stored
// texts (object and array forms), their compact writers and the specifications
// answer value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "json.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Enumerations. Each converts to its exact JSON text; *_from_text answers an
// unknown-enumeration error (data) naming the accepted texts for any other text.

enum class PropertyType { kHouse, kApartment, kLand, kShop, kBuilding };
enum class TransactionType { kSale, kRent, kSwap, kMortgage };
enum class PaymentPeriod { kMonthly, kQuarterly, kHalfYearly, kYearly };
enum class MarketStatus { kAvailable, kReserved, kNegotiating };
enum class SwapPayer { kOwner, kCounterparty };

inline constexpr std::array<std::string_view, 5> kPropertyTypeTexts = {"house", "apartment", "land", "shop",
                                                                       "building"};
inline constexpr std::array<std::string_view, 4> kTransactionTypeTexts = {"sale", "rent", "swap", "mortgage"};
inline constexpr std::array<std::string_view, 4> kPaymentPeriodTexts = {"monthly", "quarterly", "half_yearly",
                                                                        "yearly"};
inline constexpr std::array<std::string_view, 3> kMarketStatusTexts = {"available", "reserved", "negotiating"};
inline constexpr std::array<std::string_view, 2> kSwapPayerTexts = {"owner", "counterparty"};

std::string_view property_type_text(PropertyType v);
std::string_view transaction_type_text(TransactionType v);
std::string_view payment_period_text(PaymentPeriod v);
std::string_view market_status_text(MarketStatus v);
std::string_view swap_payer_text(SwapPayer v);

Decoded<PropertyType> property_type_from_text(std::string_view text);
Decoded<TransactionType> transaction_type_from_text(std::string_view text);
Decoded<PaymentPeriod> payment_period_from_text(std::string_view text);
Decoded<MarketStatus> market_status_from_text(std::string_view text);

// 1, 3, 6 or 12.
int payment_period_months(PaymentPeriod v);

// ---------------------------------------------------------------------------
// Specifications: 22 keys, every one always written (null for none, [] for an
// empty list).

struct Specifications {
  PropertyType property_type = PropertyType::kHouse;
  std::string district;
  std::optional<std::string> section_number;
  std::optional<std::string> plot_number;
  std::optional<std::string> landmark;
  std::string area_sqm;
  std::optional<std::string> frontage_m;
  std::optional<std::string> depth_m;
  std::optional<std::string> street_width_m;
  std::optional<std::string> strategic_position;
  std::optional<std::string> construction_condition;
  std::optional<std::string> deed_type;
  std::optional<std::string> occupancy_status;
  std::optional<std::string> ownership_type;
  std::optional<std::string> furniture_status;
  std::optional<double> bedrooms;
  std::optional<double> bathrooms;
  std::optional<double> floors;
  std::vector<std::string> amenities;
  std::vector<std::string> services;
  std::optional<std::string> payment_method;
  std::optional<std::string> negotiability;

  bool operator==(const Specifications&) const = default;
};

// The 22 keys in declared order (also the `specKeys` of the compact list).
extern const std::array<std::string_view, 22> kSpecificationKeys;

// Reads one record at the reader's position and leaves the reader after it; text
// after the value is the caller's concern. Answers the record or one decode error.
Decoded<Specifications> deserialize_specifications(JsonReader& in);
// The whole column text: the record and then only white space.
Decoded<Specifications> parse_specifications(std::string_view text);
// Appends the value of field `field` (an index into kSpecificationKeys) as the answer
// value writes it: a text, a text list, the optional-number form, or null. Cannot fail.
void write_specification_value(std::string& out, const Specifications& s, std::size_t field);
// Appends the compact object. Cannot fail.
void write_specifications_json(std::string& out, const Specifications& s);
std::string serialize_specifications_text(const Specifications& s);
// The answer value: the same 22 entries (held in byte order of the keys).
nlohmann::json specifications_to_value(const Specifications& s);
nlohmann::json property_type_to_value(PropertyType v);

// ---------------------------------------------------------------------------
// Swap terms: the stored form (tagged by `mode`) and the payload form.

enum class SwapMode { kDirect, kDifference };

struct SwapTerms {
  SwapMode mode = SwapMode::kDirect;
  // Only for the difference form: the amount text and who pays it.
  std::string difference;
  SwapPayer payer = SwapPayer::kOwner;

  static SwapTerms direct() { return SwapTerms{}; }
  static SwapTerms with_difference(std::string amount, SwapPayer who) {
    return SwapTerms{SwapMode::kDifference, std::move(amount), who};
  }
  bool operator==(const SwapTerms&) const = default;
};

// The payload form: three optional texts, none checked while read.
struct SwapInput {
  std::optional<std::string> mode;
  std::optional<std::string> difference;
  std::optional<std::string> payer;

  bool operator==(const SwapInput&) const = default;
};

// The stored `swap` value: null gives none, else the terms in object or array form.
Decoded<std::optional<SwapTerms>> next_opt_swap_terms(JsonReader& in);
// Writes the key `swap` and the terms: {"mode":"direct"} or mode, difference,
// payer in that order; null for none (callers leave the key out instead).
void json_put_swap(std::string& out, const std::optional<SwapTerms>& terms);
// The payload value under `swap`: null gives none; an object or an array of up
// to three values, each null or a text; anything else is a wrong type.
Decoded<std::optional<SwapInput>> swap_input_from_value(const nlohmann::json& value);
// Checks the payload terms: the mode, then for a difference the payer, then the
// amount (parse_money's refusal passed on unchanged; zero refused). Answers the
// terms with the amount rewritten with three fraction digits, or VALIDATION_ERROR.
Result<SwapTerms> validate_swap_terms(const std::optional<SwapInput>& input);

// ---------------------------------------------------------------------------
// Offer: 7 keys; rentPaymentPeriod always written (null for none), the four
// later keys only when set.

struct Offer {
  TransactionType transaction_type = TransactionType::kSale;
  std::string asking_price;
  std::optional<PaymentPeriod> rent_payment_period;
  std::optional<SwapTerms> swap;
  std::optional<std::string> swap_wanted;
  std::optional<std::int64_t> mortgage_years;
  std::optional<std::string> notes;

  bool operator==(const Offer&) const = default;
};

// Reads one offer at the reader's position.
Decoded<Offer> read_offer(JsonReader& in);
// The whole column text: the offer and then only white space.
Decoded<Offer> deserialize_offer(std::string_view text);
void write_offer_json(std::string& out, const Offer& offer);
std::string serialize_offer_text(const Offer& offer);

// Stored enumeration fields: the exact text or the one-key form {"text":null};
// null or another kind of value is a syntax error (an enumeration text was expected).
Decoded<PropertyType> next_property_type(JsonReader& in);
Decoded<TransactionType> next_transaction_type(JsonReader& in);
Decoded<PaymentPeriod> next_payment_period(JsonReader& in);
// Null gives none; otherwise as next_payment_period.
Decoded<std::optional<PaymentPeriod>> next_opt_payment_period(JsonReader& in);

// ---------------------------------------------------------------------------
// Listing state: tagged by `kind`.

enum class ListingKind { kListed, kArchived, kClosed };
inline constexpr std::array<std::string_view, 3> kListingKindTexts = {"listed", "archived", "closed"};

struct ListingState {
  ListingKind kind = ListingKind::kListed;
  // Listed: always set. Archived: the status it had, none standing for available.
  std::optional<MarketStatus> market_status = MarketStatus::kAvailable;
  std::string archive_id;        // archived only
  std::string current_deal_id;   // closed only
  TransactionType transaction_type = TransactionType::kSale;  // closed only

  static ListingState listed(MarketStatus status) { return ListingState{ListingKind::kListed, status, {}, {}, {}}; }
  static ListingState archived(std::string id, std::optional<MarketStatus> status) {
    return ListingState{ListingKind::kArchived, status, std::move(id), {}, {}};
  }
  static ListingState closed(std::string deal_id, TransactionType type) {
    return ListingState{ListingKind::kClosed, std::nullopt, {}, std::move(deal_id), type};
  }
  bool operator==(const ListingState&) const = default;
};

// Reads one state at the reader's position: object form with the tag anywhere,
// or the array form [kind, values...].
Decoded<ListingState> deserialize_listing_state(JsonReader& in);
// The whole column text: the state and then only white space.
Decoded<ListingState> parse_listing_state(std::string_view text);
// {"kind":...} then the variant's keys in declared order; an archived state's
// marketStatus only when it has one. Cannot fail.
std::string serialize_listing_state_text(const ListingState& state);
// Appends the JSON text of the status.
void write_market_status_json(std::string& out, MarketStatus status);

// ---------------------------------------------------------------------------
// One decoded row of `properties`: what the answers of a property are built from.

struct StoredProperty {
  std::string id;
  std::int64_t version = 0;
  Specifications specifications;
  Offer offer;
  ListingState state;
  std::string created_at;
  std::string updated_at;
  std::string owner_name;
  std::string owner_phone;
  std::optional<std::string> floor_price;
  std::optional<std::string> commission_rate;
  std::string archive_reason;

  bool operator==(const StoredProperty&) const = default;
};

}  // namespace quarn
