// How often and when each receipt was printed: the `receipt_prints` rows kept beside
// the deal rows (never inside a deal's text, so printing changes no deal version),
// the receipt_printed command that counts a print, and the merge of the print
// fields into the deal values that the deal answers carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kReceiptMissingMessage = "الدفعة غير موجودة في هذه المعاملة.";

// One receipt's print row.
struct ReceiptPrint {
  std::string first_at;
  std::int64_t count = 0;
  std::string last_at;

  bool operator==(const ReceiptPrint&) const = default;
};

// The print row of (deal_id, receipt_id). No row, a column of another type or any
// SQLite failure answers map_storage_error's refusal.
Result<ReceiptPrint> read_receipt_print(Connection& conn, std::string_view deal_id, std::string_view receipt_id);

// Adds "printedAt", "prints" and "lastPrintedAt" (replacing any such keys) to every
// receipt object of the given deal values that has a print row: the rows of one deal
// when `deal_id` is given, of all deals otherwise. A deal value is skipped unless it
// is an object with a text "id" and an array "receipts"; a receipt whose "id" is not
// a text is looked up under the empty id. A failing read (a column of another type
// included) answers map_storage_error's refusal and leaves the values unchanged.
Status read_receipt_prints(Connection& conn, std::span<nlohmann::json> deals, std::optional<std::string_view> deal_id);

// receipt_printed inside the write transaction: an unlocked session; the deal (NOT_FOUND
// "المعاملة غير موجودة.") and its first receipt with `receipt_id` byte for byte
// (NOT_FOUND kReceiptMissingMessage), whatever the deal's state; then one print is
// counted (the first makes the row), the "receipt.print" audit row is added and the
// row is answered as {"lastPrintedAt", "printedAt", "prints"}. The deal row and its
// version are left alone.
Result<nlohmann::json> handle_receipt_printed(Backend& backend, std::string_view id, std::string_view receipt_id);

}  // namespace quarn
