/*
 * Saves a property, either as a new row or as an edit of a stored one, and brings its media rows
 * in line with the ids sent. The handler first checks the input and settles the offer, phone and
 * floor price; only then does it write the property row, the documents, the public media and last
 * an audit entry. The helpers return a value ready to store or the first error, which the two
 * macros pass straight up. Nothing here opens a transaction, so a caller must undo the earlier
 * writes itself when a later step fails.
 */
#include "property_save.h"

#include <set>

#include "dates.h"
#include "meta.h"
#include "money.h"
#include "property.h"
#include "property_checks.h"
#include "property_payload.h"
#include "property_store.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {

// Unwraps a Result into `lhs`, or answers its error.
#define QUARN_TRY(lhs, expr)                                \
  auto lhs##_result = (expr);                               \
  if (!lhs##_result) return fail(std::move(lhs##_result.error())); \
  auto lhs = std::move(*lhs##_result)
// Answers the error of a Result, if any.
#define QUARN_CHECK(expr)                                                        \
  do {                                                                           \
    if (auto check_ = (expr); !check_) return fail(std::move(check_.error()));   \
  } while (false)

namespace {

using nlohmann::json;

constexpr std::string_view kSpecificationsMessage = "راجع الحي والمساحة والقياسات؛ القيم غير صالحة للحفظ.";
constexpr std::string_view kAskingZeroMessage = "مبلغ العرض يجب أن يكون أكبر من صفر.";
constexpr std::string_view kRateAboveMessage = "نسبة المكتب لا تتجاوز 100%.";
constexpr std::string_view kRentPeriodMessage = "حدد فترة دفع الإيجار.";
constexpr std::string_view kFloorAboveMessage = "راجع السعر المعلن مع أدنى سعر مقبول قبل الحفظ.";

// 100% in millionths.
constexpr std::int64_t kMaxRate = 100'000'000;

// The stored offer: what belongs to the transaction type, checked; the rest dropped.
Result<Offer> build_offer(const OfferInput& in, std::string asking_price) {
  // Starts with every optional field empty, so whatever a case does not copy stays none: a rent
  // period sent with a sale is gone before the handler compares this offer with the stored one.
  Offer offer;
  offer.transaction_type = in.transaction_type;
  offer.asking_price = std::move(asking_price);
  switch (in.transaction_type) {
    case TransactionType::kRent:
      if (!in.rent_payment_period) return fail(code::kValidationError, kRentPeriodMessage);
      offer.rent_payment_period = in.rent_payment_period;
      break;
    case TransactionType::kSwap: {
      // Swap terms may be left out; they are checked only when sent, and before the wanted text,
      // so their error is the one reported if both are bad.
      if (in.swap) {
        QUARN_TRY(terms, validate_swap_terms(in.swap));
        offer.swap = std::move(terms);
      }
      QUARN_TRY(wanted, check_swap_wanted_length(in.swap_wanted));
      offer.swap_wanted = std::move(wanted);
      break;
    }
    case TransactionType::kMortgage:
      // Missing years are accepted and stored as none; only a sent value below 1 is refused.
      if (in.mortgage_years && *in.mortgage_years < 1) return fail(code::kValidationError, kMortgageYearsMessage);
      offer.mortgage_years = in.mortgage_years;
      break;
    case TransactionType::kSale:
      break;
  }
  QUARN_TRY(notes, check_internal_notes_length(in.notes));
  offer.notes = std::move(notes);
  return offer;
}

// The measures that passed the form check must also be amounts that fit.
Status check_measure_sizes(const Specifications& s) {
  // Only success matters here: the parsed amount is thrown away and the text is stored as it was
  // sent.
  QUARN_CHECK(parse_money(s.area_sqm, kAmountDecimals));
  for (const auto* measure : {&s.frontage_m, &s.depth_m, &s.street_width_m}) {
    if (*measure && !(*measure)->empty()) QUARN_CHECK(parse_money(**measure, kAmountDecimals));
  }
  return {};
}

// The owner phone as it will be stored: none when not sent, "" when blank, else its
// stored form or the refusal with the field error on ownerPhone.
Result<std::optional<std::string>> checked_owner_phone(const std::optional<std::string>& sent) {
  // The caller relies on none and "" being different: on an edit, none keeps the stored phone
  // while "" overwrites it.
  if (!sent) return std::optional<std::string>();
  const std::string_view trimmed = trim_white_space(*sent);
  if (trimmed.empty()) return std::optional<std::string>(std::string());
  QUARN_TRY(phone, require_owner_phone(normalize_phone(trimmed)));
  return std::optional<std::string>(std::move(phone));
}

json save_answer(const std::string& id, std::int64_t version) {
  json answer = json::object();
  answer["id"] = id;
  answer["version"] = version;
  return answer;
}

}  // namespace

// Makes the media rows of one role match ids in two passes: the first checks and attaches each
// listed id, the second deletes the property's other rows of that role. An empty list therefore
// deletes them all. Rows of another role are never touched, so documents and public media are
// handled by separate calls.
Status attach_property_media(Connection& conn, std::string_view property_id, std::string_view role,
                             const std::vector<std::string>& ids, PostCommitRemovals& removals) {
  // Holds views into ids, which must stay unchanged until the last lookup in the delete loop.
  std::set<std::string_view> listed;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::string& id = ids[k];
    // For the ids a, a, b, the second a is skipped, so a gets position 0 and b gets position 2;
    // the order still holds.
    if (!listed.insert(id).second) continue;  // its index stays used, so positions may have gaps
    {
      auto stmt = conn.prepare_cached("SELECT property_id, role, status FROM media WHERE id = ?1");
      if (!stmt) return fail(map_storage_error(stmt.error()));
      if (auto ok = (*stmt)->bind_texts({id}); !ok) return fail(map_storage_error(ok.error()));
      auto row = (*stmt)->step();
      if (!row) return fail(map_storage_error(row.error()));
      if (!*row) return fail(code::kFileMissing, kMediaUnusableMessage);
      auto owner = (*stmt)->column_optional_text(0);
      auto row_role = (*stmt)->column_text(1);
      auto status = (*stmt)->column_text(2);
      if (!owner) return fail(map_storage_error(owner.error()));
      if (!row_role) return fail(map_storage_error(row_role.error()));
      if (!status) return fail(map_storage_error(status.error()));
      // A staged row may be taken by any property, an attached one only by the property that
      // already has it. A row with no owner compares unequal to property_id, so attached without
      // an owner is refused too.
      const bool usable = *row_role == role && (*status == "staged" || (*status == "attached" && *owner == property_id));
      if (!usable) return fail(code::kFileMissing, kMediaUnusableMessage);
    }
    // Runs for rows that are already attached as well, because a reordered list must rewrite their
    // positions.
    auto update = conn.prepare_cached("UPDATE media SET property_id = ?2, status = 'attached', position = ?3 WHERE id = ?1");
    if (!update) return fail(map_storage_error(update.error()));
    // Each step runs only if the one before it succeeded, so ok ends up holding the first failure.
    SqlStatus ok = (*update)->bind_text(1, id);
    if (ok) ok = (*update)->bind_text(2, property_id);
    if (ok) ok = (*update)->bind_int64(3, static_cast<std::int64_t>(k));
    if (ok) ok = (*update)->run();
    if (!ok) return fail(map_storage_error(ok.error()));
  }

  // Read them all before deleting any, so that no delete runs under an open read.
  std::vector<std::string> held;
  {
    // The rows attached above are found here too; the lookup in listed is what saves them from
    // deletion.
    auto stmt = conn.prepare_cached("SELECT id FROM media WHERE property_id = ?1 AND role = ?2");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    if (auto ok = (*stmt)->bind_texts({property_id, role}); !ok) return fail(map_storage_error(ok.error()));
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return fail(map_storage_error(row.error()));
      if (!*row) break;
      auto id = (*stmt)->column_text(0);
      if (!id) return fail(map_storage_error(id.error()));
      held.push_back(std::move(*id));
    }
  }
  for (std::string& id : held) {
    if (listed.contains(id)) continue;
    auto del = conn.prepare_cached("DELETE FROM media WHERE id = ?1");
    if (!del) return fail(map_storage_error(del.error()));
    SqlStatus ok = (*del)->bind_texts({id});
    if (ok) ok = (*del)->run();
    if (!ok) return fail(map_storage_error(ok.error()));
    // Recorded only after the delete has succeeded, and last, because the move empties id.
    removals.push_back(std::move(id));
  }
  return {};
}

// Without an id a new property is created; with one the stored property is edited. The offer,
// phone and floor price are worked out once for both paths, which part only at the expected
// version check.
Result<json> handle_property_save(const PropertyCommandContext& ctx, const std::optional<std::string>& id,
                                  const PropertyInput& input, PostCommitRemovals& removals) {
  const std::optional<std::string_view> current = id ? std::optional<std::string_view>(*id) : std::nullopt;

  // 2. Session.
  QUARN_CHECK(require_access(ctx.session, std::nullopt, false));

  // 3-9. Input checks, in the order the user should meet them.
  const Specifications& specs = input.specifications;
  // All field errors go back together under one general message, rather than one per attempt.
  if (auto errors = validate_specifications(specs); !errors.empty()) {
    CoreError e = core_error(code::kValidationError, kSpecificationsMessage);
    e.field_errors = std::move(errors);
    return fail(std::move(e));
  }
  QUARN_CHECK(check_measure_sizes(specs));
  QUARN_TRY(asking, parse_money(input.offer.asking_price, kAmountDecimals));
  if (asking == 0) return fail(code::kValidationError, kAskingZeroMessage);
  // Exactly 100% passes. The parsed rate serves only this check; the sent text is what gets
  // stored.
  if (input.commission_rate) {
    QUARN_TRY(rate, parse_money(*input.commission_rate, kRateDecimals));
    if (rate > kMaxRate) return fail(code::kValidationError, kRateAboveMessage);
  }
  // The price is stored as text rebuilt from the parsed amount, not as typed.
  const std::string asking_text = money_text(asking);
  QUARN_TRY(offer, build_offer(input.offer, asking_text));

  // 10. Owner phone.
  QUARN_TRY(phone, checked_owner_phone(input.owner_phone));

  // 11-12. Plot rule: an edit that keeps its raw section and plot numbers is never checked.
  bool unchanged = false;
  if (id) {
    QUARN_TRY(same, plot_fields_unchanged(ctx.conn, *id, specs));
    unchanged = same;
  }
  if (!unchanged) QUARN_CHECK(check_plot_key_free(ctx.conn, specs, current));

  // 13. The stored property, and whether the kind of deal or the rent period changes.
  std::optional<StoredProperty> stored;
  bool changed = false;
  if (id) {
    QUARN_TRY(loaded, load_property(ctx.conn, *id));
    // Compares with the offer already built, so fields dropped for its type cannot count as a
    // change. Going from monthly to yearly rent does count, although the type stays the same.
    changed = loaded.offer.transaction_type != offer.transaction_type ||
              loaded.offer.rent_payment_period != offer.rent_payment_period;
    stored = std::move(loaded);
  }

  // 14. Floor price: sent, cleared, or kept from the stored row unless the deal changed.
  std::optional<std::string> floor;
  switch (input.floor_price.state) {
    case FloorPriceInput::State::kSet: floor = input.floor_price.text; break;
    case FloorPriceInput::State::kCleared: break;
    case FloorPriceInput::State::kNotGiven:
      // A changed deal without a floor price sent leaves floor empty, and the save below then
      // clears the stored one.
      if (stored && !changed) floor = stored->floor_price;
      break;
  }
  // A floor kept from the stored row is checked as well: with a floor of 900, lowering the asking
  // price to 800 is refused until the floor is sent again or cleared. Equal amounts pass.
  if (floor) {
    QUARN_TRY(floor_value, parse_money(*floor, kAmountDecimals));
    QUARN_TRY(asking_value, parse_money(asking_text, kAmountDecimals));
    if (floor_value > asking_value) return fail(code::kValidationError, kFloorAboveMessage);
  }

  // 15.
  const std::string now = rfc3339_seconds(ctx.clock.now());

  if (stored) {
    // 16. Edit.
    if (!input.expected_version || *input.expected_version != stored->version) {
      return fail(code::kVersionConflict, kPropertyChangedMessage);
    }
    // Needed even when no floor price is sent, since a changed deal discards the stored one.
    if (changed) QUARN_CHECK(require_property_access(ctx.session, "prices:", *id, true));
    // A phone sent alone does not ask for this access, because without a name it is not written.
    if (input.owner_name || input.documents) QUARN_CHECK(require_property_access(ctx.session, "owner:", *id, true));
    // Clearing the floor price needs the same access as setting it.
    if (input.floor_price.state != FloorPriceInput::State::kNotGiven) {
      QUARN_CHECK(require_property_access(ctx.session, "prices:", *id, true));
    }

    // Starting from the stored row keeps what the input does not replace, such as created_at and
    // archive_reason. stored must not be read after this move.
    StoredProperty property = std::move(*stored);
    property.specifications = specs;
    property.offer = std::move(offer);
    // An archived or closed property keeps its state; a market status sent for it is ignored
    // without an error.
    if (input.market_status && property.state.kind == ListingKind::kListed) {
      property.state.market_status = input.market_status;
    }
    property.version += 1;
    property.updated_at = now;
    // The owner fields travel together: a phone without a name changes nothing.
    if (input.owner_name) {
      property.owner_name = *input.owner_name;
      if (phone) property.owner_phone = *phone;
    }
    property.floor_price = std::move(floor);
    // Unlike the floor price, a commission rate that is not sent clears the stored one.
    property.commission_rate = input.commission_rate;

    QUARN_CHECK(save_property_row(ctx.conn, property, false));
    // Documents not sent stay as they are, whereas an empty list removes them all; the public
    // media below follow the same rule.
    if (input.documents) {
      QUARN_CHECK(attach_property_media(ctx.conn, property.id, kMediaRoleDocument, *input.documents, removals));
    }
    if (input.media) {
      QUARN_CHECK(attach_property_media(ctx.conn, property.id, kMediaRolePublic, *input.media, removals));
    }
    QUARN_CHECK(audit_insert(ctx.conn, ctx.clock, "property.update", "property", property.id,
                             json::object({{"version", property.version}})));
    return save_answer(property.id, property.version);
  }

  // 17. New property.
  QUARN_TRY(new_id, new_uuid_v4());
  StoredProperty property;
  property.id = std::move(new_id);
  property.version = 1;
  property.specifications = specs;
  property.offer = std::move(offer);
  property.state = ListingState::listed(input.market_status.value_or(MarketStatus::kAvailable));
  property.created_at = now;
  property.updated_at = now;
  // Here a phone is stored even without a name, unlike on an edit.
  property.owner_name = input.owner_name.value_or("");
  property.owner_phone = phone.value_or("");
  property.floor_price = std::move(floor);
  property.commission_rate = input.commission_rate;

  // The flag is true for a new row and false for an edit. The row is written before any media row
  // is pointed at its id.
  QUARN_CHECK(save_property_row(ctx.conn, property, true));
  QUARN_CHECK(attach_property_media(ctx.conn, property.id, kMediaRoleDocument,
                                    input.documents.value_or(std::vector<std::string>{}), removals));
  QUARN_CHECK(attach_property_media(ctx.conn, property.id, kMediaRolePublic,
                                    input.media.value_or(std::vector<std::string>{}), removals));
  QUARN_CHECK(audit_insert(ctx.conn, ctx.clock, "property.create", "property", property.id, json::object()));
  return save_answer(property.id, 1);
}

#undef QUARN_CHECK
#undef QUARN_TRY

}  // namespace quarn
