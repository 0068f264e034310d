// The property editor's payload for property_save: the "input" value decoded into a
// PropertyInput with its specifications, OfferInput and swap terms, and the payload
// readers of the property enumerations. Contents (amounts, limits, phones) are
// checked afterwards by the save itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "property_records.h"

namespace quarn {

// The enumeration readers of payloads: the exact text, or a one-entry object of such
// a text and null (payload enumeration rule).
Decoded<PropertyType> value_to_property_type(const nlohmann::json& v);
Decoded<TransactionType> value_to_transaction_type(const nlohmann::json& v);
Decoded<PaymentPeriod> value_to_payment_period(const nlohmann::json& v);
// Null gives nullopt; otherwise as value_to_payment_period.
Decoded<std::optional<PaymentPeriod>> value_to_opt_payment_period(const nlohmann::json& v);
// Null gives nullopt; otherwise "available", "reserved", "negotiating" or the one-entry form.
Decoded<std::optional<MarketStatus>> value_to_market_status(const nlohmann::json& v);

// A Specifications record from a payload value: object (undeclared keys skipped;
// propertyType, district and areaSqm required, tested in that order) or an array of
// 6 to 22 values. Any other kind, null included, is a wrong type.
Decoded<Specifications> specifications_from_value(const nlohmann::json& v);

// The offer as the editor sends it; swap terms in their unchecked payload form.
struct OfferInput {
  TransactionType transaction_type = TransactionType::kSale;
  std::string asking_price;
  std::optional<PaymentPeriod> rent_payment_period;
  std::optional<SwapInput> swap;
  std::optional<std::string> swap_wanted;
  std::optional<std::int64_t> mortgage_years;
  std::optional<std::string> notes;

  bool operator==(const OfferInput&) const = default;
};

// An OfferInput from an object (transactionType, askingPrice required; null the same
// as absent for the others) or an array of 3 to 7 values.
Decoded<OfferInput> offer_input_from_value(const nlohmann::json& v);

// The floor price is the one key whose null differs from its absence.
struct FloorPriceInput {
  enum class State {
    kNotGiven,  // the payload says nothing about the floor price
    kCleared,   // null: remove it
    kSet,       // a text: the new floor price, in `text`
  };
  State state = State::kNotGiven;
  std::string text;

  bool operator==(const FloorPriceInput&) const = default;
};

struct PropertyInput {
  std::optional<MarketStatus> market_status;
  Specifications specifications;
  OfferInput offer;
  std::optional<std::string> owner_name;
  std::optional<std::string> owner_phone;
  FloorPriceInput floor_price;
  std::optional<std::string> commission_rate;
  std::optional<std::vector<std::string>> media;      // an empty list is given, not none
  std::optional<std::vector<std::string>> documents;
  std::optional<std::int64_t> expected_version;

  bool operator==(const PropertyInput&) const = default;
};

// A PropertyInput from an object (specifications and offer required, tested in that
// order; undeclared keys skipped) or an array of exactly ten values. An error inside
// the specifications, offer or swap fails the whole input.
Decoded<PropertyInput> property_input_from_value(const nlohmann::json& v);

}  // namespace quarn
