// Paying back what a deal received above its fee: the refund_create command.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kRefundMessage = "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.";

// refund_create inside the write transaction: "finance" and "refund:<id>" (window
// moved); the deal (NOT_FOUND kDealMissingMessage) at `expected_version` when given
// (VERSION_CONFLICT "تغيّرت المعاملة. أعد فتح التسوية."); an amount that parses, is
// above zero and not above the refund due, with a non-blank reason (else
// kRefundMessage). Appends the refund dated today and stamped after every stamp of
// the deal, raises the version, rewrites the row, adds the "refund.create" audit row
// and answers {"version"}.
Result<nlohmann::json> handle_refund_create(Backend& backend, std::string_view id, std::string_view amount,
                                            std::string_view reason,
                                            const std::optional<std::uint64_t>& expected_version);

}  // namespace quarn
