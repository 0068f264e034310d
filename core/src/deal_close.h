// Closing a listed property with a deal: the deal_close_public command, with the
// second deal of a swap pair and the copy of a counterpart property.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "deal_records.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kCloseStaleMessage =
    "تغيّرت بيانات العقار. أغلق النافذة وافتح آخر نسخة قبل تأكيد الصفقة.";
inline constexpr std::string_view kCloseNotListedMessage = "أُغلقت معاملة العقار بالفعل.";
inline constexpr std::string_view kCloseBelowFloorMessage =
    "المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به. راجع صاحب المكتب، أو اعرض أدنى "
    "سعر مقبول بكلمة المرور ثم عدّل المبلغ.";
inline constexpr std::string_view kCloseCurrencyMessage = "اختر عملة الصفقة: دينار عراقي أو دولار أمريكي.";

// The deal title of a property: its district, " · ", its area and " م²".
std::string deal_title(const Specifications& specifications);

// deal_close_public inside the write transaction: the session must be unlocked; the
// property is checked at its expected version and must be listed; the input checks
// run in order (type, party, amount, phone, swap terms, currency, the floor price of a
// sale in dinars, the counterpart); then the deal (and, for a swap with a counterpart,
// the paired deal on the counterpart) is inserted, the properties are closed with
// their versions raised by one, and one "deal.close" audit row is added per deal, the
// counterpart's first. Answers {"id"} or {"id","pairId"}, or the first refusal with
// nothing written.
Result<nlohmann::json> handle_deal_close_public(Backend& backend, const ClosePublicInput& input);

}  // namespace quarn
