// Taking a listed property off the market with a reason, listing an archived one
// again, and deleting an archived property for good with its media.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"
#include "media.h"
#include "property_save.h"

namespace quarn {

// property_archive, with the payload's id and reason already read. Needs an unlocked
// session; a reason blank after trimming is VALIDATION_ERROR "اكتب سبب الأرشفة.";
// a property that is not listed is VERSION_CONFLICT "العقار غير معروض حالياً.". The
// state becomes archived with a new archive id, keeping a reserved or negotiating
// status; the version rises by one and the reason is stored and audited as sent.
// Answers {"version"}; NOT_FOUND and storage failures as load_property and the row store.
Result<nlohmann::json> handle_property_archive(const PropertyCommandContext& ctx, std::string_view id,
                                               std::string_view reason);

// property_restore, with the id already read. Needs an unlocked session; a property
// that is not archived is VERSION_CONFLICT "العقار غير مؤرشف.". The state becomes
// listed with the archived status, or available; the version rises by one and the
// archive reason stays. Answers {"version"}.
Result<nlohmann::json> handle_property_restore(const PropertyCommandContext& ctx, std::string_view id);

// property_remove_archived, with the id and expectedVersion already read. Needs the
// grant "delete:"+id before anything is read (FORBIDDEN or SESSION_LOCKED otherwise);
// a property not archived or at another version is VERSION_CONFLICT "تغيّر العقار.
// أعد فتح الأرشيف قبل الحذف.". Deletes every media row of the property (their ids go
// to `removals`), then the row, audits, and finally drops the grants delete:, owner:
// and prices: of the id from the session. Answers {}.
Result<nlohmann::json> handle_property_remove_archived(const PropertyCommandContext& ctx, std::string_view id,
                                                       std::uint64_t expected_version, PostCommitRemovals& removals);

}  // namespace quarn
