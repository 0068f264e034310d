// Saving a property (the write command property_save) and making the stored media
// of one role of a property equal to the list the page sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "error.h"
#include "media.h"
#include "property_payload.h"
#include "session.h"
#include "sqlite.h"

namespace quarn {

// What the property commands work with: the store connection (inside the command's
// write transaction), the store clock and the session. The caller holds the Backend lock.
struct PropertyCommandContext {
  Connection& conn;
  const Clock& clock;
  Session& session;
};

inline constexpr std::string_view kPropertyChangedMessage = "تغيّر العقار. افتح آخر نسخة قبل التعديل.";
inline constexpr std::string_view kMediaUnusableMessage = "أحد الملفات المرفقة لم يعد متاحاً. أعد إضافته ثم احفظ.";

// Makes the media of `role` of the property equal to `ids`: each listed row, in list
// order, is attached at its index in the list (a repeated id is skipped but uses its
// index up); then every other row of that property and role is deleted and its id
// appended to `removals`, whose files go only after the commit. A listed row that is
// missing, of the other role, still "staging" or attached to another property answers
// FILE_MISSING kMediaUnusableMessage; storage failures are mapped. The caller's
// rollback undoes rows already changed.
Status attach_property_media(Connection& conn, std::string_view property_id, std::string_view role,
                             const std::vector<std::string>& ids, PostCommitRemovals& removals);

// property_save, with the payload's id (none for a new property) and input already
// read. Creates a property (listed, version 1) or edits one at its expectedVersion, with the input
// checks, the plot-number rule, the floor price, the section grants for prices and
// owner data, the media lists and one audit row; answers {"id", "version"}. The first
// refusal ends it: the session, the specifications (with field errors),
// measures, asking price, rate, offer terms, notes, owner phone, DUPLICATE, NOT_FOUND,
// the floor, VERSION_CONFLICT, FORBIDDEN, FILE_MISSING, storage failures. The caller
// rolls back on any refusal, so nothing is kept and `removals` is dropped.
Result<nlohmann::json> handle_property_save(const PropertyCommandContext& ctx, const std::optional<std::string>& id,
                                            const PropertyInput& input, PostCommitRemovals& removals);

}  // namespace quarn
