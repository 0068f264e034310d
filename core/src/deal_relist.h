// Returning a deal's property to the listings: the deal_relist command, the rule for
// the return date and the fee a deal keeps after its return.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "deal_records.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kNotCurrentDealMessage = "هذه ليست الصفقة الحالية للعقار.";

// The return date of `deal`: check_date_year's refusal first; then a canonical date
// not after `today` (else "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل."); then not
// before the earliest allowed day, the rent's start for a rent returned as available
// whose commission is set, the closing day otherwise (else "تاريخ الإعادة لا يسبق {}.
// راجع تاريخ الصفقة أو بداية الإيجار." naming that day). All VALIDATION_ERROR.
Status check_return_date(const Deal& deal, std::string_view date, bool cancelled, std::string_view today);

// The fee `deal` keeps after a return on `date`: "0.000" when cancelled with refund;
// the smaller of the fee and the net received when cancelled with keep; for a rent
// returned as available with its commission set, the monthly commission prorated up
// to the date (refused when the deal has no monthly amount); otherwise the fee as it
// is. Read and proration failures are answered.
Result<std::string> fee_after_return(const Deal& deal, const RelistOptions& options, std::string_view date);

// deal_relist inside the write transaction: "finance" and "relist:<id>" (window
// moved), a non-blank reason, the deal (NOT_FOUND) at the expected version when given,
// the kind, the return date, a disposition for a cancellation, and the property still
// closed with this deal (VERSION_CONFLICT kNotCurrentDealMessage). Records the return
// on the deal, lists the property again as available with its version raised by one,
// adds the "deal.relist" audit row and answers {"version": the deal's new version}.
Result<nlohmann::json> handle_deal_relist(Backend& backend, std::string_view id, std::string_view reason,
                                          std::string_view date, const RelistOptions& options);

}  // namespace quarn
