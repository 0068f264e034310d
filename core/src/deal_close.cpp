/*
 * Closes a listed property by recording a deal on it and, for a swap with a counterpart, a
 * mirrored second deal that closes the other property too. The handler loads and checks everything
 * before its first write, so a refused input leaves no row behind. From the first write_deal_row
 * on, a failure is only returned, and undoing the earlier writes is left to the caller's
 * transaction. The two deals of a pair carry each other's id and a copy of each other's property.
 */
#include "deal_close.h"

#include <optional>
#include <utility>

#include "dates.h"
#include "deal_store.h"
#include "meta.h"
#include "money.h"
#include "property.h"
#include "property_checks.h"
#include "property_store.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

constexpr std::string_view kTypeMismatchMessage =
    "نوع الصفقة يجب أن يطابق نوع المعاملة المسجّل للعقار. عدّل العقار أولاً.";
constexpr std::string_view kPartyMessage = "راجع مبلغ المعاملة وبيانات الطرف.";
constexpr std::string_view kCounterpartTypeMessage = "ربط عقار مقابل متاح للبدل والرهن فقط.";
constexpr std::string_view kSamePropertyMessage = "اختر عقاراً مختلفاً عن العقار الحالي.";
constexpr std::string_view kCounterpartChangedMessage =
    "تغيّر العقار المقابل أو لم يعد متاحاً. أعد اختياره قبل التأكيد.";
constexpr std::string_view kCounterpartOfferMessage =
    "يُبادَل عقار معروض للبيع أو البدل فقط. اختر عقاراً آخر أو اترك الاختيار فارغاً.";
constexpr std::string_view kCounterpartOwnerMessage =
    "اكتب اسم مالك هذا العقار ورقم هاتفه؛ هو الطرف في صفقة العقار المقابل.";

// A snapshot of the property as passed in. Both callers take it from the row as loaded, so the
// stored version is the one before close_property raises it.
Counterpart counterpart_copy(const StoredProperty& property) {
  return Counterpart{property.id, property.version, deal_title(property.specifications), property.specifications};
}

// The property closed with the deal, its version raised by one; every other column
// stays as it was.
Status close_property(Connection& conn, StoredProperty property, const std::string& deal_id, TransactionType type) {
  property.state = ListingState::closed(deal_id, type);
  // A request that still carries the old version now fails the handler's expected-version check.
  property.version += 1;
  return save_property_row(conn, property, false);
}

Status audit_close(Backend& backend, const Deal& deal) {
  nlohmann::json detail = {{"propertyId", deal.property_id}, {"type", transaction_type_text(deal.type)}};
  // The key is left out, not written as null, when the deal has no pair.
  if (deal.swap_pair) detail["swapPair"] = *deal.swap_pair;
  return audit_insert(backend.conn, *backend.clock, "deal.close", "deal", deal.id, detail);
}

// Turns the terms round for the other side's deal: under kDifference a payer of kOwner becomes
// kCounterparty and the reverse. Terms in another mode pass through unchanged.
SwapTerms exchange_payer(SwapTerms terms) {
  if (terms.mode == SwapMode::kDifference) {
    terms.payer = terms.payer == SwapPayer::kOwner ? SwapPayer::kCounterparty : SwapPayer::kOwner;
  }
  return terms;
}

}  // namespace

std::string deal_title(const Specifications& specifications) {
  return specifications.district + " · " + specifications.area_sqm + " م²";
}

Result<nlohmann::json> handle_deal_close_public(Backend& backend, const ClosePublicInput& input) {
  // 1-4. Session, the property at its version, still listed.
  if (auto gate = require_access(backend.session, std::nullopt, false); !gate) return fail(gate.error());
  // This loaded row serves the whole command: the checks, the deal's title and rate, the second
  // deal's counterpart copy and the final save.
  auto property = load_property(backend.conn, input.property_id);
  if (!property) return fail(property.error());
  if (property->version != input.expected_version) return fail(code::kVersionConflict, kCloseStaleMessage);
  if (property->state.kind != ListingKind::kListed) return fail(code::kVersionConflict, kCloseNotListedMessage);

  // 5-8. Type, party, amount and phone.
  if (input.type != property->offer.transaction_type) return fail(code::kValidationError, kTypeMismatchMessage);
  if (trim_white_space(input.buyer).empty() || trim_white_space(input.phone).empty()) {
    return fail(code::kValidationError, kPartyMessage);
  }
  auto amount = parse_money(input.amount, kAmountDecimals);
  if (!amount) return fail(amount.error());
  // An amount that parses but is below 1 gets the same message as a missing party.
  if (*amount < 1) return fail(code::kValidationError, kPartyMessage);
  const auto phone = normalize_phone(input.phone);
  if (!phone) return fail(code::kValidationError, kPhoneInvalidMessage);

  // 9-11. Swap terms, currency, and the floor price of a sale in dinars.
  std::optional<SwapTerms> swap;
  // Swap terms sent with another type are neither checked nor stored.
  if (input.type == TransactionType::kSwap) {
    auto terms = validate_swap_terms(input.swap);
    if (!terms) return fail(terms.error());
    swap = std::move(*terms);
  }
  std::optional<std::string> currency;
  // A missing, empty or "IQD" currency leaves `currency` unset, so further down an unset value
  // means dinars. "USD" is the one other value accepted.
  if (input.currency && !input.currency->empty() && *input.currency != "IQD") {
    if (*input.currency != "USD") return fail(code::kValidationError, kCloseCurrencyMessage);
    currency = "USD";
  }
  if (input.type == TransactionType::kSale && !currency && property->floor_price && !property->floor_price->empty()) {
    auto floor = parse_money(*property->floor_price, kAmountDecimals);
    if (!floor) return fail(floor.error());
    // Both sides were parsed with kAmountDecimals and so share one scale; an amount equal to the
    // floor passes.
    if (*amount < *floor) return fail(code::kBelowFloor, kCloseBelowFloorMessage);
  }

  // 12. The counterpart.
  std::optional<StoredProperty> other;
  std::optional<Counterpart> other_copy;
  std::optional<std::string> other_phone;
  if (input.counterpart) {
    const CounterpartRef& ref = *input.counterpart;
    if (input.type != TransactionType::kSwap && input.type != TransactionType::kMortgage) {
      return fail(code::kValidationError, kCounterpartTypeMessage);
    }
    if (ref.property_id == input.property_id) return fail(code::kValidationError, kSamePropertyMessage);
    auto loaded = load_property(backend.conn, ref.property_id);
    if (!loaded) return fail(loaded.error());
    // The counterpart must be listed, at the version the caller saw and still available; failing
    // any of these answers a version conflict, so that the user picks again.
    if (loaded->state.kind != ListingKind::kListed || loaded->version != ref.expected_version ||
        loaded->state.market_status != MarketStatus::kAvailable) {
      return fail(code::kVersionConflict, kCounterpartChangedMessage);
    }
    // A mortgage keeps only this copy. `other` is filled for a swap alone, and it is what later
    // triggers the second deal and the closing of the counterpart. The copy has to be taken before
    // `loaded` is moved from below.
    other_copy = counterpart_copy(*loaded);
    if (input.type == TransactionType::kSwap) {
      const TransactionType offered = loaded->offer.transaction_type;
      if (offered != TransactionType::kSale && offered != TransactionType::kSwap) {
        return fail(code::kValidationError, kCounterpartOfferMessage);
      }
      if (trim_white_space(ref.buyer.value_or("")).empty() || trim_white_space(ref.phone.value_or("")).empty()) {
        return fail(code::kValidationError, kCounterpartOwnerMessage);
      }
      other_phone = normalize_phone(ref.phone.value_or(""));
      if (!other_phone) return fail(code::kValidationError, kPhoneInvalidMessage);
      other = std::move(*loaded);
    }
  }

  // 13-14. Date, ids and the mortgage term.
  const std::string today = today_ymd(*backend.clock);
  // Both ids are made before the first row is written, because each deal of a pair stores the
  // other's id.
  auto id = new_deal_id(true);
  if (!id) return fail(id.error());
  auto pair_id = new_deal_id(other.has_value());
  if (!pair_id) return fail(pair_id.error());
  std::optional<std::int64_t> mortgage_years;
  // A term given in the input must be positive; without one the term from the property's offer is
  // taken. Other deal types store none, even when the input has one.
  if (input.type == TransactionType::kMortgage) {
    if (input.mortgage_years) {
      if (*input.mortgage_years <= 0) return fail(code::kValidationError, kMortgageYearsMessage);
      mortgage_years = input.mortgage_years;
    } else {
      mortgage_years = property->offer.mortgage_years;
    }
  }

  // 15. The deal.
  Deal deal;
  deal.id = std::move(**id);
  deal.version = 0;
  deal.property_id = input.property_id;
  deal.type = input.type;
  // The stored text is written again from the parsed number, not taken from the input as typed.
  deal.amount = money_text(*amount);
  deal.currency = currency;
  deal.period = input.period;
  deal.mortgage_years = mortgage_years;
  deal.buyer = input.buyer;
  deal.phone = *phone;
  deal.date = today;
  deal.start = today;
  deal.title = deal_title(property->specifications);
  deal.swap = swap;
  deal.swap_pair = *pair_id;
  deal.counterpart = other_copy;
  deal.rate = property->commission_rate.value_or("0");
  deal.fee = money_text(0);
  deal.fee_rule = 2;
  // A swap starts with an empty commission base; other types start from the agreed amount.
  deal.commission_base = input.type == TransactionType::kSwap ? std::string() : deal.amount;
  deal.commission_pending = true;
  // Makes the history present but empty, which differs from leaving it unset.
  deal.commission_history.emplace();
  deal.months = 1;
  deal.returned = false;
  if (auto written = write_deal_row(backend.conn, deal, true); !written) return fail(written.error());

  // 16. The paired deal on the counterpart, and its property closed.
  if (other) {
    // The second deal starts as a full copy, so date, currency, period and commission state match
    // the first. The lines below replace what belongs to the other property and its owner.
    Deal second = deal;
    second.id = **pair_id;
    second.property_id = other->id;
    second.title = deal_title(other->specifications);
    second.buyer = std::string(trim_white_space(input.counterpart->buyer.value_or("")));
    // Filled whenever `other` is, since both are set in the same swap branch.
    second.phone = *other_phone;
    second.rate = other->commission_rate.value_or("0");
    auto asking = parse_money(other->offer.asking_price, kAmountDecimals);
    // The counterpart's asking price becomes the second amount only when it parses, is above zero
    // and the deal is in dinars. Otherwise the first deal's amount stays: an asking price of 0 or
    // a "USD" deal keeps the agreed figure.
    if (asking && *asking > 0 && !currency) second.amount = money_text(*asking);
    if (second.swap) second.swap = exchange_payer(*second.swap);
    second.swap_pair = deal.id;
    second.counterpart = counterpart_copy(*property);
    if (auto written = write_deal_row(backend.conn, second, true); !written) return fail(written.error());
    // Closed under the second deal's id, so each property's state names its own deal.
    if (auto closed = close_property(backend.conn, *other, second.id, TransactionType::kSwap); !closed) {
      return fail(closed.error());
    }
    if (auto audited = audit_close(backend, second); !audited) return fail(audited.error());
  }

  // 17-18. The property closed, its audit, the answer.
  if (auto closed = close_property(backend.conn, *property, deal.id, input.type); !closed) return fail(closed.error());
  if (auto audited = audit_close(backend, deal); !audited) return fail(audited.error());
  nlohmann::json answer = {{"id", deal.id}};
  // "pairId" appears only for a swap that also closed a counterpart.
  if (deal.swap_pair) answer["pairId"] = *deal.swap_pair;
  return answer;
}

}  // namespace quarn
