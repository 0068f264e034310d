/*
 * Turns the JSON tree of a property payload into plain records, checking kinds and presence but
 * not contents. Each record has a table of its fields; read_payload_record calls the record's
 * lambda with a position in that table and the value found there, and the lambda stores the value
 * through a switch on the position. property_input_from_value is the outermost reader and calls
 * the specifications and offer readers for its nested values. An error is handed up in place of
 * the record, so a caller gets a finished record or none.
 */
#include "property_payload.h"

#include "payload.h"

namespace quarn {

using nlohmann::json;

namespace {

// Leaves the matching to value_to_variant and casts the index it answers, so `texts` must list the
// texts in the order of E's enumerators, counted from 0: the text at index 2 becomes the
// enumerator of value 2.
template <class E, std::size_t N>
Decoded<E> enum_from_value(const json& v, const std::array<std::string_view, N>& texts, std::string_view name) {
  Decoded<std::size_t> index = value_to_variant(v, texts, name);
  if (!index) return tl::unexpected<DecodeError>(std::move(index.error()));
  return static_cast<E>(*index);
}

constexpr auto kRequired = FieldPresence::kRequired;
constexpr auto kOptional = FieldPresence::kOptional;
constexpr auto kDefaulted = FieldPresence::kDefaulted;

// The position here is the number specifications_from_value switches on and the place of the value
// in the array form, so the order may change only together with that switch. areaSqm, the last
// field that is not kDefaulted, stands at position 5, which is why an array needs at least 6
// values.
constexpr PayloadField kSpecificationFields[] = {
    {"propertyType", kRequired},       {"district", kRequired},         {"sectionNumber", kDefaulted},
    {"plotNumber", kDefaulted},        {"landmark", kDefaulted},        {"areaSqm", kRequired},
    {"frontageM", kDefaulted},         {"depthM", kDefaulted},          {"streetWidthM", kDefaulted},
    {"strategicPosition", kDefaulted}, {"constructionCondition", kDefaulted}, {"deedType", kDefaulted},
    {"occupancyStatus", kDefaulted},   {"ownershipType", kDefaulted},   {"furnitureStatus", kDefaulted},
    {"bedrooms", kDefaulted},          {"bathrooms", kDefaulted},       {"floors", kDefaulted},
    {"amenities", kDefaulted},         {"services", kDefaulted},        {"paymentMethod", kDefaulted},
    {"negotiability", kDefaulted},
};

// rentPaymentPeriod is kOptional and not kDefaulted: an object may leave it out, but an array must
// hold something at position 2, null at least. The four fields after it may be missing from the
// end, which gives the array its 3 to 7 values.
constexpr PayloadField kOfferFields[] = {
    {"transactionType", kRequired}, {"askingPrice", kRequired}, {"rentPaymentPeriod", kOptional},
    {"swap", kDefaulted},           {"swapWanted", kDefaulted}, {"mortgageYears", kDefaulted},
    {"notes", kDefaulted},
};

// No field is kDefaulted, so an array has to give a value, or null, for each of the ten positions.
constexpr PayloadField kPropertyFields[] = {
    {"marketStatus", kOptional}, {"specifications", kRequired}, {"offer", kRequired},
    {"ownerName", kOptional},    {"ownerPhone", kOptional},     {"floorPrice", kOptional},
    {"commissionRate", kOptional}, {"media", kOptional},        {"documents", kOptional},
    {"expectedVersion", kOptional},
};

// Runs only when the payload holds a floor price; with the key absent the member keeps its initial
// kNotGiven. An array has to fill position 5, so it can set or clear the floor price but cannot
// leave it unmentioned.
Decoded<FloorPriceInput> value_to_floor_price(const json& v) {
  if (v.is_null()) return FloorPriceInput{FloorPriceInput::State::kCleared, {}};
  Decoded<std::string> text = value_to_string(v);
  if (!text) return tl::unexpected<DecodeError>(std::move(text.error()));
  return FloorPriceInput{FloorPriceInput::State::kSet, std::move(*text)};
}

// Joins the outcome of the reading with the record its lambda filled through a reference. On a
// failure the record, possibly half filled, is dropped and only the error goes on.
template <class T>
Decoded<T> finish(Decoded<void> read, T record) {
  if (!read) return tl::unexpected<DecodeError>(std::move(read.error()));
  return record;
}

}  // namespace

Decoded<PropertyType> value_to_property_type(const json& v) {
  return enum_from_value<PropertyType>(v, kPropertyTypeTexts, "PropertyType");
}

Decoded<TransactionType> value_to_transaction_type(const json& v) {
  return enum_from_value<TransactionType>(v, kTransactionTypeTexts, "TransactionType");
}

Decoded<PaymentPeriod> value_to_payment_period(const json& v) {
  return enum_from_value<PaymentPeriod>(v, kPaymentPeriodTexts, "PaymentPeriod");
}

Decoded<std::optional<PaymentPeriod>> value_to_opt_payment_period(const json& v) {
  // Null has to be taken out first, since value_to_payment_period expects a period's text or its
  // one-entry object.
  if (v.is_null()) return std::optional<PaymentPeriod>{};
  Decoded<PaymentPeriod> period = value_to_payment_period(v);
  if (!period) return tl::unexpected<DecodeError>(std::move(period.error()));
  return std::optional<PaymentPeriod>(*period);
}

Decoded<std::optional<MarketStatus>> value_to_market_status(const json& v) {
  if (v.is_null()) return std::optional<MarketStatus>{};
  Decoded<MarketStatus> status = enum_from_value<MarketStatus>(v, kMarketStatusTexts, "MarketStatus");
  if (!status) return tl::unexpected<DecodeError>(std::move(status.error()));
  return std::optional<MarketStatus>(*status);
}

Decoded<Specifications> specifications_from_value(const json& v) {
  Specifications s;
  // `s` is filled in place as the fields are met; a field that is not given keeps the member's
  // initial value.
  auto read = read_payload_record(v, {"struct Specifications", kSpecificationFields},
                                  [&s](std::size_t i, const json& value) -> Decoded<void> {
    switch (i) {
      case 0: return store_field(s.property_type, value_to_property_type(value));
      case 1: return store_field(s.district, value_to_string(value));
      case 2: return store_field(s.section_number, value_to_opt_string(value));
      case 3: return store_field(s.plot_number, value_to_opt_string(value));
      case 4: return store_field(s.landmark, value_to_opt_string(value));
      case 5: return store_field(s.area_sqm, value_to_string(value));
      case 6: return store_field(s.frontage_m, value_to_opt_string(value));
      case 7: return store_field(s.depth_m, value_to_opt_string(value));
      case 8: return store_field(s.street_width_m, value_to_opt_string(value));
      case 9: return store_field(s.strategic_position, value_to_opt_string(value));
      case 10: return store_field(s.construction_condition, value_to_opt_string(value));
      case 11: return store_field(s.deed_type, value_to_opt_string(value));
      case 12: return store_field(s.occupancy_status, value_to_opt_string(value));
      case 13: return store_field(s.ownership_type, value_to_opt_string(value));
      case 14: return store_field(s.furniture_status, value_to_opt_string(value));
      case 15: return store_field(s.bedrooms, value_to_opt_f64(value));
      case 16: return store_field(s.bathrooms, value_to_opt_f64(value));
      case 17: return store_field(s.floors, value_to_opt_f64(value));
      case 18: return store_field(s.amenities, value_to_text_list(value));
      case 19: return store_field(s.services, value_to_text_list(value));
      case 20: return store_field(s.payment_method, value_to_opt_string(value));
      // Position 21. A further table entry without a case of its own would land here too and
      // overwrite negotiability.
      default: return store_field(s.negotiability, value_to_opt_string(value));
    }
  });
  return finish(std::move(read), std::move(s));
}

Decoded<OfferInput> offer_input_from_value(const json& v) {
  OfferInput o;
  auto read = read_payload_record(v, {"struct OfferInput", kOfferFields},
                                  [&o](std::size_t i, const json& value) -> Decoded<void> {
    switch (i) {
      case 0: return store_field(o.transaction_type, value_to_transaction_type(value));
      case 1: return store_field(o.asking_price, value_to_string(value));
      case 2: return store_field(o.rent_payment_period, value_to_opt_payment_period(value));
      // Mode, difference and payer stay plain texts at this stage; validate_swap_terms is what
      // turns them into terms or refuses them.
      case 3: return store_field(o.swap, swap_input_from_value(value));
      case 4: return store_field(o.swap_wanted, value_to_opt_string(value));
      case 5: return store_field(o.mortgage_years, value_to_opt_i64(value));
      default: return store_field(o.notes, value_to_opt_string(value));
    }
  });
  return finish(std::move(read), std::move(o));
}

Decoded<PropertyInput> property_input_from_value(const json& v) {
  PropertyInput p;
  auto read = read_payload_record(v, {"struct PropertyInput", kPropertyFields},
                                  [&p](std::size_t i, const json& value) -> Decoded<void> {
    switch (i) {
      case 0: return store_field(p.market_status, value_to_market_status(value));
      case 1: return store_field(p.specifications, specifications_from_value(value));
      case 2: return store_field(p.offer, offer_input_from_value(value));
      case 3: return store_field(p.owner_name, value_to_opt_string(value));
      case 4: return store_field(p.owner_phone, value_to_opt_string(value));
      case 5: return store_field(p.floor_price, value_to_floor_price(value));
      case 6: return store_field(p.commission_rate, value_to_opt_string(value));
      case 7: return store_field(p.media, value_to_opt_text_list(value));
      case 8: return store_field(p.documents, value_to_opt_text_list(value));
      default: return store_field(p.expected_version, value_to_opt_i64(value));
    }
  });
  return finish(std::move(read), std::move(p));
}

}  // namespace quarn
