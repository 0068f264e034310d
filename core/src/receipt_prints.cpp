/*
 * Counts receipt prints in their own table and merges the counts into deal values. For a list of
 * deals, the matching rows are read once into a map keyed by deal and receipt id, and each receipt
 * is then looked up in memory, which avoids a query per receipt. The print command checks the
 * session, deal and receipt, then upserts the row, reads it back and writes an audit entry from
 * it. A refusal after the upsert relies on the caller's transaction to undo the count.
 */
#include "receipt_prints.h"

#include <algorithm>
#include <map>
#include <utility>

#include "dates.h"
#include "deal_store.h"
#include "meta.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

// The one-deal read uses the primary key; the whole-table read serves the deals list.
constexpr std::string_view kPrintsOfDeal =
    "SELECT deal_id, receipt_id, first_at, count, last_at FROM receipt_prints WHERE deal_id = ?1";
// Both queries must select the same columns in the same order, since read_print_map reads them by
// position.
constexpr std::string_view kAllPrints = "SELECT deal_id, receipt_id, first_at, count, last_at FROM receipt_prints";

using PrintKey = std::pair<std::string, std::string>;
using PrintMap = std::map<PrintKey, ReceiptPrint, std::less<>>;

// Without a deal id the whole table is loaded. Receipt ids are keyed together with their deal id,
// so the same receipt id in two deals gives two entries.
Result<PrintMap> read_print_map(Connection& conn, std::optional<std::string_view> deal_id) {
  auto stmt = conn.prepare_cached(deal_id ? kPrintsOfDeal : kAllPrints);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  Statement& s = **stmt;
  if (deal_id) {
    if (auto bound = s.bind_text(1, *deal_id); !bound) return fail(map_storage_error(bound.error()));
  }
  PrintMap prints;
  for (;;) {
    auto row = s.step();
    if (!row) return fail(map_storage_error(row.error()));
    if (!*row) break;
    // Each column is read only if the one before it succeeded, and an error travels down the
    // chain. Testing `last` alone therefore covers all five reads, and the values may be moved out
    // after it.
    auto deal = s.column_text(0);
    auto receipt = deal.and_then([&](auto&&) { return s.column_text(1); });
    auto first = receipt.and_then([&](auto&&) { return s.column_text(2); });
    auto count = first.and_then([&](auto&&) { return s.column_int64(3); });
    auto last = count.and_then([&](auto&&) { return s.column_text(4); });
    if (!last) return fail(map_storage_error(last.error()));
    prints.insert_or_assign(PrintKey{std::move(*deal), std::move(*receipt)},
                            ReceiptPrint{std::move(*first), *count, std::move(*last)});
  }
  return prints;
}

// Assigning through operator[] overwrites a key that is already there, so stale print fields in
// the deal value do not survive.
void add_print_fields(nlohmann::json& receipt, const ReceiptPrint& print) {
  receipt["printedAt"] = print.first_at;
  receipt["prints"] = print.count;
  receipt["lastPrintedAt"] = print.last_at;
}

}  // namespace

Result<ReceiptPrint> read_receipt_print(Connection& conn, std::string_view deal_id, std::string_view receipt_id) {
  auto stmt = conn.prepare_cached("SELECT first_at, count, last_at FROM receipt_prints WHERE deal_id = ?1 AND receipt_id = ?2");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  Statement& s = **stmt;
  if (auto bound = s.bind_texts({deal_id, receipt_id}); !bound) return fail(map_storage_error(bound.error()));
  auto row = s.step();
  if (!row) return fail(map_storage_error(row.error()));
  // The command reads the row just after its upsert, so an absent row is reported as a storage
  // failure and not as "never printed".
  if (!*row) return fail(map_storage_error(SqlError{0, "no print row for the receipt"}));
  auto first = s.column_text(0);
  auto count = first.and_then([&](auto&&) { return s.column_int64(1); });
  auto last = count.and_then([&](auto&&) { return s.column_text(2); });
  if (!last) return fail(map_storage_error(last.error()));
  return ReceiptPrint{std::move(*first), *count, std::move(*last)};
}

Status read_receipt_prints(Connection& conn, std::span<nlohmann::json> deals, std::optional<std::string_view> deal_id) {
  // All rows are read before any deal is touched, so a failed read cannot leave some receipts
  // merged and others not.
  auto prints = read_print_map(conn, deal_id);
  if (!prints) return fail(prints.error());
  if (prints->empty()) return {};
  for (nlohmann::json& deal : deals) {
    if (!deal.is_object()) continue;
    const auto id = deal.find("id");
    const auto receipts = deal.find("receipts");
    // The order of the tests matters: each iterator is compared with end() before it is
    // dereferenced.
    if (id == deal.end() || !id->is_string() || receipts == deal.end() || !receipts->is_array()) continue;
    const std::string& deal_key = id->get_ref<const std::string&>();
    for (nlohmann::json& receipt : *receipts) {
      if (!receipt.is_object()) continue;
      const auto rid = receipt.find("id");
      // A receipt without a text id is not skipped; it is looked up as "" and gets print fields
      // only if a row with that id exists.
      const std::string receipt_key = rid != receipt.end() && rid->is_string() ? rid->get<std::string>() : "";
      const auto found = prints->find(PrintKey{deal_key, receipt_key});
      // A receipt that has no row is left as it is: no zero count is added, so a reader must take
      // the absent fields as "not printed".
      if (found != prints->end()) add_print_fields(receipt, found->second);
    }
  }
  return {};
}

Result<nlohmann::json> handle_receipt_printed(Backend& backend, std::string_view id, std::string_view receipt_id) {
  // 1-3. Session, the deal and its receipt.
  if (auto gate = require_access(backend.session, std::nullopt, false); !gate) return fail(gate.error());
  auto deal = load_deal(backend.conn, id);
  if (!deal) return fail(deal.error());
  // load_deal reports a missing deal as an empty optional inside a success, so it needs this
  // second test after the error one.
  if (!*deal) return fail(code::kNotFound, kDealMissingMessage);
  const auto& receipts = (*deal)->receipts;
  // The receipt is checked against the deal before anything is written, so an unknown receipt id
  // never creates a print row.
  if (std::none_of(receipts.begin(), receipts.end(), [&](const Receipt& r) { return r.id == receipt_id; })) {
    return fail(code::kNotFound, kReceiptMissingMessage);
  }

  // 4-6. Count the print and read the row back.
  const std::string at = rfc3339_seconds(backend.clock->now());
  // ?3 fills both times, so a first print at T1 stores first_at = last_at = T1 and count 1. A
  // second at T2 meets the conflict and changes only last_at to T2 and count to 2, keeping
  // first_at. The conflict clause needs a unique index or primary key on (deal_id, receipt_id).
  auto upsert = backend.conn.prepare_cached(
      "INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) VALUES (?1, ?2, ?3, ?3, 1) "
      "ON CONFLICT (deal_id, receipt_id) DO UPDATE SET last_at = excluded.last_at, count = count + 1");
  if (!upsert) return fail(map_storage_error(upsert.error()));
  if (auto done = (*upsert)->bind_texts({id, receipt_id, at}).and_then([&] { return (*upsert)->run(); }); !done) {
    return fail(map_storage_error(done.error()));
  }
  // The new count and the original first_at are known only to the database after an upsert, so the
  // audit entry and the answer are built from the row read back.
  auto print = read_receipt_print(backend.conn, id, receipt_id);
  if (!print) return fail(print.error());

  // 7-8. Audit and answer.
  const nlohmann::json detail = {{"prints", print->count}, {"receiptId", receipt_id}};
  // A failed audit refuses the whole command, so that a print is not kept without its audit row
  // once the caller rolls back.
  if (auto audited = audit_insert(backend.conn, *backend.clock, "receipt.print", "deal", id, detail); !audited) {
    return fail(audited.error());
  }
  return nlohmann::json{{"lastPrintedAt", print->last_at}, {"printedAt", print->first_at}, {"prints", print->count}};
}

}  // namespace quarn
