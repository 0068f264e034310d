/*
 * Moves deals between their rows and the Deal record, and supplies the ids, stamps and date checks
 * that changes to a deal need. A load fetches the stored text and then decodes it; a write
 * serialises the whole record, so a caller changes a loaded Deal and writes it back complete. The
 * stamp functions pass one running candidate through the deal's entries to find the latest. The
 * date checks work on text, and the order of their tests decides which refusal is answered.
 */
#include "deal_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "dates.h"
#include "meta.h"
#include "money.h"
#include "store_errors.h"
#include "text.h"
#include "uuid.h"

namespace quarn {
namespace {

constexpr std::string_view kDateYearMessage = "السنة غير صحيحة. اكتب سنة بين 1900 و2100.";
constexpr std::string_view kReceiptDateFormMessage = "اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.";
constexpr std::string_view kReceiptDateFutureMessage = "تاريخ القبض لا يكون في المستقبل.";

// The running candidate after visiting `value`: it takes the value when there is none
// yet or when it is not greater than the value (texts compared byte by byte).
void visit_stamp(std::optional<std::string>& candidate, const std::optional<std::string>& value) {
  if (!value) return;
  // Byte order stands for time order here, which holds while the stamps share one layout and UTC
  // offset.
  if (!candidate || !(*value < *candidate)) candidate = *value;
}

}  // namespace

Result<std::optional<std::string>> load_deal_text(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare_cached("SELECT data FROM deals WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto data = (*stmt)->column_optional_text(0);
  if (!data) return fail(map_storage_error(data.error()));
  return std::move(*data);
}

// The answer has two layers: an error means the read or the decoding failed, while a success may
// still hold none. Callers must test both before using the deal.
Result<std::optional<Deal>> load_deal(Connection& conn, std::string_view id) {
  auto data = load_deal_text(conn, id);
  if (!data) return fail(data.error());
  if (!*data) return std::optional<Deal>{};
  auto deal = parse_deal(**data);
  if (!deal) return fail(map_json_error(deal.error()));
  return std::optional<Deal>(std::move(*deal));
}

Status write_deal_row(Connection& conn, const Deal& deal, bool is_new) {
  std::string data;
  data.reserve(128);
  write_deal_json(data, deal);
  if (is_new) {
    auto key = next_sort_key(conn, SortTable::kDeals);
    if (!key) return fail(key.error());
    auto stmt = conn.prepare_cached("INSERT INTO deals (id, property_id, data, sort_key) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    // Each step runs only while the one before it succeeded, so `done` ends up holding the first
    // failure.
    SqlStatus done = (*stmt)->bind_text(1, deal.id);
    if (done) done = (*stmt)->bind_text(2, deal.property_id);
    if (done) done = (*stmt)->bind_text(3, data);
    if (done) done = (*stmt)->bind_int64(4, *key);
    if (done) done = (*stmt)->run();
    if (!done) return fail(map_storage_error(done.error()));
    return {};
  }
  // Only the data text is rewritten. The property_id and sort_key columns keep their inserted
  // values, so an edited deal holds its place in the list.
  auto stmt = conn.prepare_cached("UPDATE deals SET data = ?2 WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  // The texts go in parameter number order, id as ?1 and data as ?2, although the statement
  // mentions ?2 first.
  if (auto done = (*stmt)->bind_texts({deal.id, data}); !done) return fail(map_storage_error(done.error()));
  if (auto done = (*stmt)->run(); !done) return fail(map_storage_error(done.error()));
  return {};
}

Result<std::optional<std::string>> new_deal_id(bool wanted) {
  // When no id is wanted the random source is not used, so its failure cannot refuse the command.
  if (!wanted) return std::optional<std::string>{};
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  return std::optional<std::string>(std::move(*id));
}

std::optional<std::string> latest_stamp_of(std::optional<std::string> candidate, const Receipt& receipt) {
  visit_stamp(candidate, receipt.recorded_at);
  if (receipt.corrections) {
    for (const Correction& c : *receipt.corrections) visit_stamp(candidate, c.at);
  }
  return candidate;
}

std::optional<std::string> later_stamp(std::optional<std::string> candidate, const Refund& refund) {
  visit_stamp(candidate, refund.recorded_at);
  return candidate;
}

std::string next_deal_stamp(const Deal& deal, std::string_view now) {
  std::optional<std::string> candidate;
  for (const Receipt& r : deal.receipts) candidate = latest_stamp_of(std::move(candidate), r);
  if (deal.refunds) {
    for (const Refund& r : *deal.refunds) candidate = later_stamp(std::move(candidate), r);
  }
  if (deal.commission_history) {
    for (const CommissionHistory& h : *deal.commission_history) visit_stamp(candidate, h.at);
  }
  visit_stamp(candidate, deal.returned_at);
  // The test is strict, so a latest stamp equal to `now` is also moved on. With `now` at 10:00:00
  // and a latest stamp of 10:00:05, the new moment is 10:00:05.001.
  if (!candidate || std::string_view(*candidate) < now) return std::string(now);
  const auto moment = parse_rfc3339(*candidate);
  if (!moment) return std::string(now);
  return rfc3339_seconds(std::chrono::system_clock::time_point(*moment + std::chrono::milliseconds(1)));
}

// Judges the year alone: 1899-1-1 is refused, but 2024-13-45, 1899/1/1 and the empty text pass.
// Callers that need a real date must follow it with is_canonical_ymd.
Status check_date_year(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    // Tested before the store below, which would otherwise write past the three-element array.
    if (count == parts.size()) return {};  // a fourth part: not the date shape
    parts[count++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return {};
  const auto short_part = [](std::string_view p) { return p.size() == 1 || p.size() == 2; };
  if (parts[0].size() != 4 || !short_part(parts[1]) || !short_part(parts[2])) return {};
  if (!all_ascii_digits(parts[0]) || !all_ascii_digits(parts[1]) || !all_ascii_digits(parts[2])) return {};
  // Exactly four ASCII digits are certain by now, so the indexing stays in bounds and the sum lies
  // in 0..9999.
  const int year = (parts[0][0] - '0') * 1000 + (parts[0][1] - '0') * 100 + (parts[0][2] - '0') * 10 +
                   (parts[0][3] - '0');
  if (year < 1900 || year > 2100) return fail(code::kValidationError, kDateYearMessage);
  return {};
}

Result<std::string> check_receipt_date(const std::optional<std::string>& date, std::string_view today) {
  if (!date) return std::string(today);
  std::string t = normalize_amount_text(*date);
  if (t.empty()) return std::string(today);
  if (auto year = check_date_year(t); !year) return fail(year.error());
  if (!is_canonical_ymd(t)) return fail(code::kValidationError, kReceiptDateFormMessage);
  // Comparing texts is sound only after the canonical test above.
  if (std::string_view(t) > today) return fail(code::kValidationError, kReceiptDateFutureMessage);
  // If `today` itself does not parse, the one-year limit is skipped and the other checks stand.
  if (const auto now = parse_ymd(today)) {
    using namespace std::chrono;
    // The same day a year back may not exist: 2024-02-29 gives 2023-02-29, which is not ok, so the
    // last day of that month, 2023-02-28, is used.
    const year_month_day back{now->year() - years{1}, now->month(), now->day()};
    const CalendarDate earliest =
        back.ok() ? back : CalendarDate{year_month_day_last{back.year(), month_day_last{back.month()}}};
    const std::string earliest_text = format_ymd(earliest);
    // The limit day itself is accepted: on 2024-05-10, 2023-05-10 passes and 2023-05-09 is
    // refused.
    if (t < earliest_text) {
      return fail(core_error_with_text(code::kValidationError,
                                       fmt::format("تاريخ القبض أقدم من سنة (قبل {}). راجع التاريخ.", earliest_text)));
    }
  }
  return t;
}

}  // namespace quarn
