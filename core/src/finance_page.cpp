/*
 * Computes the finance page in one pass of filtering and two passes of summing over the cached
 * digests, then reads back from the store only the deals that are shown. The computing half
 * touches nothing but its arguments and returns ids in place of deals; the handler checks access,
 * refreshes the cache, calls it, returns the cache to the Backend and fills in the rows and the
 * focus deal. Filters narrow the row list alone, while the sums run over every entry, split by
 * currency.
 */
#include "finance_page.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "dates.h"
#include "deal_view.h"
#include "name_phone_match.h"
#include "phone.h"
#include "session.h"

namespace quarn {
namespace {

constexpr std::uint64_t kLargestPageSize = 100;
// A lease counts as ending when it ends fewer than this many days after today.
constexpr int kEndingLeaseDays = 31;

// The money figures of one currency.
struct CurrencySums {
  // Net of refunds: receipts of 100 and a refund of 30 give 70 here and 30 in `refunded`.
  Int128 collected = 0;
  Int128 refunded = 0;
  Int128 remaining = 0;
  Int128 refund_due = 0;
  std::vector<Int128> values;  // one per bucket
};

// The chart's buckets by their texts, compared by prefix of each movement's date.
class BucketIndex {
 public:
  // The map keys are views into the strings of `buckets`, so that vector must outlive the index
  // and stay unmodified. Only the distinct text lengths are kept, so a chart of twelve "2024-01"
  // style months needs a single lookup per movement.
  explicit BucketIndex(const std::vector<std::string>& buckets) {
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      by_text_.emplace(buckets[i], i);
      if (std::find(lengths_.begin(), lengths_.end(), buckets[i].size()) == lengths_.end())
        lengths_.push_back(buckets[i].size());
    }
  }

  // Adds `amount` to every bucket whose text is a whole-character prefix of `date`.
  void add(std::string_view date, Int128 amount, std::vector<Int128>& values) const {
    // With buckets "2024" and "2025" the sole length is 4, and "2024-05-01" is looked up as
    // "2024". Years of unequal length, possible when a stored date is irregular, are each tried,
    // so one movement may count in more than one bucket.
    for (std::size_t length : lengths_) {
      if (date.size() < length) continue;
      // A prefix that ends inside a character names no bucket.
      if (length < date.size() && (static_cast<unsigned char>(date[length]) & 0xC0) == 0x80) continue;
      // A date that matches no bucket adds nothing, as happens to movements of other years in a
      // month chart.
      if (auto hit = by_text_.find(date.substr(0, length)); hit != by_text_.end()) values[hit->second] += amount;
    }
  }

 private:
  std::unordered_map<std::string_view, std::size_t> by_text_;
  std::vector<std::size_t> lengths_;
};

// An empty search, due state or type lets every entry through; those given must all match.
bool passes_filters(const FinanceEntry& e, const FinanceQuery& q, const PhoneMatchForms& forms) {
  if (!forms.folded.empty() && !matches_name_or_phone(forms, e.search_text, e.phone_key)) return false;
  if (!q.due.empty() && q.due != due_state_text(e.due)) return false;
  return q.type.empty() || q.type == e.deal_type;
}

std::vector<std::string> month_buckets(std::string_view year) {
  std::vector<std::string> buckets;
  buckets.reserve(12);
  // The month is padded to two digits so that it matches the start of a stored date: year "2024"
  // gives "2024-01" to "2024-12".
  for (int month = 1; month <= 12; ++month) buckets.push_back(fmt::format("{}-{:02}", year, month));
  return buckets;
}

nlohmann::json money_list(const std::vector<Int128>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (Int128 v : values) out.push_back(thousandths_text(v));
  return out;
}

}  // namespace

FinancePage build_finance_page(std::span<const FinanceEntry> entries, const FinanceQuery& query) {
  // A size of 0 becomes 1, which also keeps the divisions below from dividing by zero; 500 becomes
  // 100.
  const std::uint64_t size = std::clamp<std::uint64_t>(query.size, 1, kLargestPageSize);
  const PhoneMatchForms forms = phone_match_forms(query.search);

  // Holds positions in `entries`, so the rows keep the cache's order without copying any entry.
  std::vector<std::size_t> passing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (passes_filters(entries[i], query, forms)) passing.push_back(i);
  }
  const std::uint64_t found = passing.size();
  // Both divisions stay within found, so nothing here can overflow.
  const std::uint64_t pages = std::max<std::uint64_t>(1, found / size + (found % size != 0 ? 1 : 0));
  // With 45 found and a size of 20 there are 3 pages, so a request for page 9 becomes page 3 and
  // covers positions 40 to 44. With nothing found there is still one page, and it is empty.
  const std::uint64_t page = std::clamp<std::uint64_t>(query.page, 1, pages);
  const std::uint64_t start = (page - 1) * size;
  const std::uint64_t stop = std::min(found, start + size);

  FinancePage out;
  for (std::uint64_t i = start; i < stop; ++i) out.row_ids.push_back(entries[passing[i]].id);
  if (query.focus_property) {
    // Searches all entries, not the filtered ones, so the focus deal may be absent from the rows.
    // The first hit wins, which is the newest deal of the property that is neither returned nor
    // cancelled.
    for (const FinanceEntry& e : entries) {
      if (e.property_id == *query.focus_property && !e.returned && !e.cancelled) {
        out.focus_id = e.id;
        break;
      }
    }
  }

  // When today's text is not a date, no lease is counted as ending.
  const std::optional<CalendarDate> today = parse_ymd(query.today);
  // Starting from today's year keeps the list non-empty and offers the current year even before it
  // has any deal. The set sorts the years as text and drops repeats.
  std::set<std::string, std::less<>> years{year_part(query.today)};
  // Indexed by the numeric value of DueState, so a state added to that enum needs a larger array
  // here and a place in the list that writes dueCounts.
  std::array<std::uint64_t, 5> due_counts{};
  std::uint64_t ending_leases = 0;
  bool any_usd = false;
  CurrencySums dinars;
  CurrencySums dollars;
  for (const FinanceEntry& e : entries) {
    ++due_counts[static_cast<std::size_t>(e.due)];
    CurrencySums& sums = e.usd ? dollars : dinars;
    any_usd = any_usd || e.usd;
    sums.remaining += e.remaining;
    sums.refund_due += e.refund_due;
    // An end 30 days ahead is counted and one 31 days ahead is not. An end before today gives a
    // negative difference and is counted too.
    if (today && e.lease_end &&
        (std::chrono::sys_days(*e.lease_end) - std::chrono::sys_days(*today)).count() < kEndingLeaseDays)
      ++ending_leases;
    for (const std::string& year : e.years) {
      years.insert(year);
    }
  }

  // The year chart needs the complete set of years, which is why the movements are summed in a
  // second pass and not in the loop above.
  std::vector<std::string> buckets =
      query.chart == ChartUnit::kMonths ? month_buckets(query.year) : std::vector<std::string>(years.begin(), years.end());
  const BucketIndex index(buckets);
  dinars.values.assign(buckets.size(), 0);
  dollars.values.assign(buckets.size(), 0);
  for (const FinanceEntry& e : entries) {
    CurrencySums& sums = e.usd ? dollars : dinars;
    for (const FinanceMovement& m : e.movements) {
      const bool refund = m.kind == MovementKind::kRefund;
      // Widened before the sign changes, because negating the unsigned amount would wrap around.
      const Int128 signed_amount = refund ? -static_cast<Int128>(m.amount) : static_cast<Int128>(m.amount);
      // The period is a plain text prefix: "2024-05" selects one month, "2024" a year and an empty
      // one every movement.
      if (m.date.starts_with(query.period)) {
        sums.collected += signed_amount;
        if (refund) sums.refunded += m.amount;
      }
      // Outside the period test on purpose: the chart's values depend on its buckets alone.
      index.add(m.date, signed_amount, sums.values);
    }
  }

  nlohmann::json& a = out.answer;
  a = nlohmann::json::object();
  a["total"] = entries.size();
  a["dueCounts"] = nlohmann::json::object();
  for (DueState state : {DueState::kPending, DueState::kOutstanding, DueState::kComplete, DueState::kSettlement,
                         DueState::kSettled})
    a["dueCounts"][std::string(due_state_text(state))] = due_counts[static_cast<std::size_t>(state)];
  a["endingLeases"] = ending_leases;
  a["years"] = nlohmann::json(std::vector<std::string>(years.begin(), years.end()));
  a["collected"] = thousandths_text(dinars.collected);
  a["refunded"] = thousandths_text(dinars.refunded);
  a["remaining"] = thousandths_text(dinars.remaining);
  a["refundDue"] = thousandths_text(dinars.refund_due);
  a["buckets"] = nlohmann::json(buckets);
  a["values"] = money_list(dinars.values);
  // The object is left out when no deal is in dollars, even though the sums exist as zeros.
  if (any_usd) {
    a["usd"] = {{"collected", thousandths_text(dollars.collected)},
                {"refundDue", thousandths_text(dollars.refund_due)},
                {"refunded", thousandths_text(dollars.refunded)},
                {"remaining", thousandths_text(dollars.remaining)},
                {"values", money_list(dollars.values)}};
  }
  a["found"] = found;
  a["page"] = page;
  return out;
}

Result<nlohmann::json> handle_finance_page(Backend& backend, const FinanceQuery& query) {
  // Checked before the refresh, so a refused session causes no read of the deals and leaves the
  // cache untouched.
  if (auto access = require_access(backend.session, "finance", false); !access) return fail(access.error());
  auto entries = refresh_finance_cache(backend);
  if (!entries) return fail(entries.error());
  // The page holds its own copies of the ids, so the entries can be moved away right after this.
  FinancePage page = build_finance_page(*entries, query);
  // Kept before the deals are read back, so that a deal that cannot be read leaves
  // the refreshed cache in place.
  keep_finance_cache(backend, std::move(*entries));

  nlohmann::json rows = nlohmann::json::array();
  // One load per row, at most 100 because of the size limit. The first deal that fails ends the
  // whole answer; no partial page is returned.
  for (const std::string& id : page.row_ids) {
    auto deal = load_deal_or_not_found(backend, id);
    if (!deal) return fail(deal.error());
    rows.push_back(std::move(*deal));
  }
  // Stays a JSON null when there is no focus deal, so the answer has the "focus" key either way.
  nlohmann::json focus;
  if (page.focus_id) {
    auto deal = load_deal_or_not_found(backend, *page.focus_id);
    if (!deal) return fail(deal.error());
    focus = std::move(*deal);
  }
  page.answer["rows"] = std::move(rows);
  page.answer["focus"] = std::move(focus);
  return std::move(page.answer);
}

Result<nlohmann::json> run_finance_page(Backend& backend, const nlohmann::json& payload) {
  auto query = parse_finance_query(payload);
  if (!query) return fail(query.error());
  return handle_finance_page(backend, *query);
}

}  // namespace quarn
