// Money received on a deal: recording a receipt against the fee, and correcting the
// amount of a receipt recorded wrongly (its earlier amount and the reason kept).
// Both run inside the write transaction of their command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kReceiptsChangedMessage = "تغيّرت المعاملة. أعد فتح الدفعات.";
inline constexpr std::string_view kReceiptAmountMessage = "أدخل مبلغاً موجباً لا يتجاوز المتبقي.";

// receipt_create: the finance window (moved); the deal (NOT_FOUND kDealMissingMessage)
// at `expected_version` when given (VERSION_CONFLICT kReceiptsChangedMessage); refuses
// a cancelled deal, then a pending commission, then an amount that does not parse,
// is not above zero or is above fee − net (kReceiptAmountMessage), then a date that
// check_receipt_date refuses. Appends the receipt stamped after every stamp of the
// deal, raises the version, rewrites the row, adds the "receipt.create" audit row
// and answers {"version"}.
Result<nlohmann::json> handle_receipt_create(Backend& backend, std::string_view id, std::string_view amount,
                                             const std::optional<std::string>& date,
                                             const std::optional<std::uint64_t>& expected_version);

// receipt_correct: "finance" and "receipt-correction:<id>" (window moved); a missing
// deal or another version answers VERSION_CONFLICT kReceiptsChangedMessage; then the
// receipt (the first with `receipt_id`) and a non-blank reason, the new amount, which
// must differ from the current one and keep net within 0 and the money maximum.
// Appends a correction, sets correctedAmount, for a deal cancelled with "keep" moves
// the fee to what was kept (never above the fee before the cancellation), raises the
// version, rewrites the row, adds the "receipt.correct" audit row and answers {"version"}.
Result<nlohmann::json> handle_receipt_correct(Backend& backend, std::string_view id, std::string_view receipt_id,
                                              std::string_view amount, std::string_view reason,
                                              std::uint64_t expected_version);

}  // namespace quarn
