// The deal store: one `deals` row per deal, whose `data` holds the whole Deal text.
// Reading and writing a deal row, new deal ids, the strictly increasing stamps of a
// deal's entries, and the date checks that deal, receipt and reminder dates pass.
// Everything runs on the Backend's one connection inside the caller's transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deal_records.h"
#include "error.h"
#include "sqlite.h"

namespace quarn {

// The refusal text of a deal id that names no deal (code NOT_FOUND, unless a command
// says otherwise).
inline constexpr std::string_view kDealMissingMessage = "المعاملة غير موجودة.";

// The stored data text of the deal row whose id is `id`, or none when no row has that
// id or its data is NULL. A failing query answers map_storage_error's refusal.
Result<std::optional<std::string>> load_deal_text(Connection& conn, std::string_view id);

// The deal of the row whose id is `id`, or none when no row has that id (or its data
// is NULL). A data text that does not decode answers map_json_error's refusal; a
// failing query answers map_storage_error's.
Result<std::optional<Deal>> load_deal(Connection& conn, std::string_view id);

// Inserts a new deal row (id, property id, data, the next sort key of `deals`) when
// `is_new`, else rewrites the data of the row with the deal's id; a row that has
// disappeared is not reported. Failures answer map_storage_error's refusal.
Status write_deal_row(Connection& conn, const Deal& deal, bool is_new);

// A fresh id for a deal when `wanted`, else none. Fails with INTERNAL only when the
// system's random source fails.
Result<std::optional<std::string>> new_deal_id(bool wanted);

// The later of a running candidate and a receipt's recordedAt and the `at` of each of
// its corrections.
std::optional<std::string> latest_stamp_of(std::optional<std::string> candidate, const Receipt& receipt);
// The later of a running candidate and a refund's recordedAt.
std::optional<std::string> later_stamp(std::optional<std::string> candidate, const Refund& refund);

// The stamp of a new entry of `deal`: `now` (already written by rfc3339_seconds) when
// every stamp the deal carries is earlier, else the latest stamp plus one
// millisecond, so that the stamps of one deal increase strictly even when the clock
// was set back. A latest stamp that is no RFC 3339 moment gives `now`. Never fails.
std::string next_deal_stamp(const Deal& deal, std::string_view now);

// Passes every text that is not of the dashed date shape (4 digits, then 1-2 and 1-2
// digits); for one of that shape, a year outside 1900..2100 answers VALIDATION_ERROR
// "السنة غير صحيحة. اكتب سنة بين 1900 و2100.".
Status check_date_year(std::string_view text);

// The date to store for a payment received on `today` ("%Y-%m-%d"): today for an
// absent date or one that is empty once normalised (digits made ASCII, marks dropped,
// trimmed); else the normalised date, which must pass check_date_year, be canonical,
// not lie after today and not lie before today less 12 months (the day held to the
// target month's last day). Refusals are VALIDATION_ERROR with the receipt date messages.
Result<std::string> check_receipt_date(const std::optional<std::string>& date, std::string_view today);

}  // namespace quarn
