/*
 * Moves a property between listed and archived, and deletes archived ones for good. Each handler
 * checks session access, loads the row, judges its state and makes its refusals before the first
 * write; then it writes the change, adds an audit entry and answers. No transaction is opened
 * here, so a change and its audit entry stand or fall together only inside one the caller holds.
 */
#include "property_archive.h"

#include <string>

#include "meta.h"
#include "property.h"
#include "property_checks.h"
#include "property_store.h"
#include "session.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

using nlohmann::json;

constexpr std::string_view kReasonMissingMessage = "اكتب سبب الأرشفة.";
constexpr std::string_view kNotListedMessage = "العقار غير معروض حالياً.";
constexpr std::string_view kNotArchivedMessage = "العقار غير مؤرشف.";
constexpr std::string_view kDeleteChangedMessage = "تغيّر العقار. أعد فتح الأرشيف قبل الحذف.";

json version_answer(std::int64_t version) { return json::object({{"version", version}}); }

}  // namespace

Result<json> handle_property_archive(const PropertyCommandContext& ctx, std::string_view id, std::string_view reason) {
  if (auto ok = require_access(ctx.session, std::nullopt, false); !ok) return fail(std::move(ok.error()));
  // Trimming serves this test alone; the reason is stored and audited further down with its blanks
  // as sent.
  if (trim_white_space(reason).empty()) return fail(code::kValidationError, kReasonMissingMessage);
  auto property = load_property(ctx.conn, id);
  if (!property) return fail(std::move(property.error()));
  // Archiving twice is refused, so an earlier archive id and reason cannot be overwritten.
  if (property->state.kind != ListingKind::kListed) return fail(code::kVersionConflict, kNotListedMessage);

  auto archive_id = new_uuid_v4();
  if (!archive_id) return fail(std::move(archive_id.error()));
  // Available is the default on the way back, so only the other statuses are carried.
  std::optional<MarketStatus> kept = property->state.market_status;
  if (kept == MarketStatus::kAvailable) kept.reset();
  property->state = ListingState::archived(std::move(*archive_id), kept);
  // The delete handler compares this number: a property archived at version 4 becomes 5, and a
  // delete still expecting 4 is refused.
  property->version += 1;
  property->archive_reason = std::string(reason);

  if (auto ok = save_property_row(ctx.conn, *property, false); !ok) return fail(std::move(ok.error()));
  json detail = json::object({{"reason", std::string(reason)}});
  if (auto ok = audit_insert(ctx.conn, ctx.clock, "property.archive", "property", property->id, detail); !ok) {
    return fail(std::move(ok.error()));
  }
  return version_answer(property->version);
}

Result<json> handle_property_restore(const PropertyCommandContext& ctx, std::string_view id) {
  if (auto ok = require_access(ctx.session, std::nullopt, false); !ok) return fail(std::move(ok.error()));
  auto property = load_property(ctx.conn, id);
  if (!property) return fail(std::move(property.error()));
  if (property->state.kind != ListingKind::kArchived) return fail(code::kVersionConflict, kNotArchivedMessage);

  // Undoes the archive step's shortening: a reserved property comes back reserved, while one
  // archived as available kept no status and gets available here.
  property->state = ListingState::listed(property->state.market_status.value_or(MarketStatus::kAvailable));
  property->version += 1;

  if (auto ok = save_property_row(ctx.conn, *property, false); !ok) return fail(std::move(ok.error()));
  if (auto ok = audit_insert(ctx.conn, ctx.clock, "property.restore", "property", property->id, json::object()); !ok) {
    return fail(std::move(ok.error()));
  }
  return version_answer(property->version);
}

Result<json> handle_property_remove_archived(const PropertyCommandContext& ctx, std::string_view id,
                                             std::uint64_t expected_version, PostCommitRemovals& removals) {
  // The grant names one property, so a grant to delete one id does not open another.
  const std::string delete_scope = std::string("delete:").append(id);
  if (auto ok = require_access(ctx.session, std::string_view(delete_scope), false); !ok) {
    return fail(std::move(ok.error()));
  }
  auto property = load_property(ctx.conn, id);
  if (!property) return fail(std::move(property.error()));
  // The sign is tested before the cast because -1 would turn into 2^64 - 1 and could equal a huge
  // expected version.
  const bool same_version =
      property->version >= 0 && static_cast<std::uint64_t>(property->version) == expected_version;
  if (property->state.kind != ListingKind::kArchived || !same_version) {
    return fail(code::kVersionConflict, kDeleteChangedMessage);
  }

  // An empty list of wanted media for each role leaves the property with none. This runs while the
  // property row still exists, and the ids collect in `removals`.
  const std::vector<std::string> none;
  for (std::string_view role : {kMediaRolePublic, kMediaRoleDocument}) {
    if (auto ok = attach_property_media(ctx.conn, id, role, none, removals); !ok) return fail(std::move(ok.error()));
  }
  {
    auto stmt = ctx.conn.prepare_cached("DELETE FROM properties WHERE id = ?1");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    // The statement runs only when the bind succeeded, so both failures leave through the one
    // return below.
    SqlStatus ok = (*stmt)->bind_texts({id});
    if (ok) ok = (*stmt)->run();
    if (!ok) return fail(map_storage_error(ok.error()));
  }
  json detail = json::object({{"version", expected_version}});
  if (auto ok = audit_insert(ctx.conn, ctx.clock, "property.delete", "property", id, detail); !ok) {
    return fail(std::move(ok.error()));
  }

  // Last, so that no refusal above can cost the user a grant.
  for (std::string_view prefix : {"delete:", "owner:", "prices:"}) {
    // For the id "p1" this drops "delete:p1", "owner:p1" and "prices:p1"; grants for other
    // properties stay.
    ctx.session.granted_sections.erase(std::string(prefix).append(id));
  }
  return json::object();
}

}  // namespace quarn
