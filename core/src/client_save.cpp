/*
 * Checks a client request, stores it and answers with the form that was stored. handle_client_save
 * runs its checks one after another and stops at the first refusal, so their order decides which
 * message the user gets. Only after all of them does it take a sort key and write the row, and for
 * an inactive request it then ends the reminder. The phone, notes and criteria are adjusted in the
 * client itself, so the stored text and the answer agree.
 */
#include "client_save.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "meta.h"
#include "money.h"
#include "property_checks.h"
#include "text.h"
#include "reminders.h"
#include "store_errors.h"

namespace quarn {
namespace {

constexpr std::string_view kNamePhoneMessage = "اكتب اسم الزبون ورقم هاتفه.";
constexpr std::string_view kBudgetMessage = "أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.";
constexpr std::string_view kAreaMessage = "المساحة المطلوبة يجب أن تكون أكبر من صفر.";
constexpr std::string_view kAreaMarginMessage = "حدد المساحة المطلوبة قبل إضافة هامش فوقها.";
constexpr std::string_view kTooLargeMessage = "المبلغ أكبر من الحد المدعوم.";
constexpr std::string_view kIdMessage = "معرّف الطلب غير صالح.";
constexpr std::string_view kCountSuffix = ": اكتب عدداً صحيحاً غير سالب.";
constexpr std::string_view kBoundsSuffix = ": الحد الأدنى لا يتجاوز الأعلى.";
// Exclusive: a sum equal to it is refused. Twice this value still fits in std::int64_t, whose
// maximum is about 9.22 times 10 to the 18th.
constexpr std::int64_t kMoneyLimit = 1'000'000'000'000'000'000;
constexpr std::size_t kMaxIdBytes = 64;

// Replaces every row of the same id whole, keeping the row itself: a delete and insert
// would cascade to the reminder of a request that stays open.
constexpr std::string_view kUpsertClient =
    "INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET data = excluded.data, sort_key = excluded.sort_key";

// `key` is the stem to which read_bound adds "Min" or "Max", `count` restricts the value to plain
// digits, and `label` opens the refusal message.
struct RangeCriterion {
  std::string_view key;
  bool count;
  std::string_view label;
};

constexpr std::array kRangeCriteria = {
    RangeCriterion{"areaSqm", false, "المساحة (م²)"},  RangeCriterion{"frontageM", false, "الواجهة (م)"},
    RangeCriterion{"depthM", false, "النزال (م)"},      RangeCriterion{"streetWidthM", false, "عرض الشارع (م)"},
    RangeCriterion{"bedrooms", true, "غرف النوم"},     RangeCriterion{"bathrooms", true, "الحمامات"},
    RangeCriterion{"floors", true, "الطوابق"},
};

tl::unexpected<CoreError> refuse_with_label(std::string_view label, std::string_view suffix) {
  return fail(core_error_with_text(code::kValidationError, std::string(label) + std::string(suffix)));
}

// A criteria bound: none when absent or empty, else its value, or its refusal.
Result<std::optional<std::int64_t>> read_bound(const TextMap& criteria, const RangeCriterion& row,
                                               std::string_view suffix) {
  const auto found = criteria.find(std::string(row.key) + std::string(suffix));
  if (found == criteria.end() || found->second.empty()) return std::optional<std::int64_t>{};
  auto value = parse_money(found->second, kAmountDecimals);
  if (!value) return fail(value.error());
  // Whatever else parse_money accepts, a count must be digits alone once normalized. For
  // "bedrooms" this applies to both bedroomsMin and bedroomsMax.
  if (row.count && !all_ascii_digits(normalize_amount_text(found->second))) {
    return refuse_with_label(row.label, kCountSuffix);
  }
  return std::optional<std::int64_t>(*value);
}

// An amount whose empty text (or absence) counts as zero.
Result<std::int64_t> amount_or_zero(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  return parse_money(*text, kAmountDecimals);
}

// The budget, area and margin checks, in their order.
Status check_limits(const Client& client) {
  auto min = amount_or_zero(client.min);
  if (!min) return fail(min.error());
  // The maximum does not go through amount_or_zero, so an empty text is left to parse_money
  // instead of counting as zero.
  auto max = parse_money(client.max, kAmountDecimals);
  if (!max) return fail(max.error());
  // Equal bounds pass; a maximum of zero is refused even when the minimum is zero too.
  if (*max <= 0 || *min > *max) return fail(code::kValidationError, kBudgetMessage);

  // Stays empty when no area was given, which the margin check below has to tell apart from a
  // given area.
  std::optional<std::int64_t> max_area;
  if (!client.max_area.empty()) {
    auto area = parse_money(client.max_area, kAmountDecimals);
    if (!area) return fail(area.error());
    if (*area <= 0) return fail(code::kValidationError, kAreaMessage);
    max_area = *area;
  }
  auto price_allowance = amount_or_zero(client.price_allowance);
  if (!price_allowance) return fail(price_allowance.error());
  auto area_allowance = amount_or_zero(client.area_allowance);
  if (!area_allowance) return fail(area_allowance.error());

  // Each term is below the limit, so the sums stay inside 64 bits.
  if (*max + *price_allowance >= kMoneyLimit) return fail(code::kValidationError, kTooLargeMessage);
  // A margin of zero passes without an area; only a positive one needs an area to be added to.
  if (*area_allowance > 0 && !max_area) return fail(code::kValidationError, kAreaMarginMessage);
  if (max_area && *max_area + *area_allowance >= kMoneyLimit) return fail(code::kValidationError, kTooLargeMessage);
  return {};
}

}  // namespace

Status validate_range_criteria(const TextMap& criteria) {
  for (const RangeCriterion& row : kRangeCriteria) {
    auto min = read_bound(criteria, row, "Min");
    if (!min) return fail(min.error());
    auto max = read_bound(criteria, row, "Max");
    if (!max) return fail(max.error());
    // Both bounds were read with the same decimals, so they compare directly. A range with one
    // bound passes, as does 3 to 3, while 3 to 2 is refused.
    if (*min && *max && **min > **max) return refuse_with_label(row.label, kBoundsSuffix);
  }
  return {};
}

Result<nlohmann::json> handle_client_save(Backend& backend, Client client) {
  if (trim_white_space(client.name).empty() || trim_white_space(client.phone).empty()) {
    return fail(code::kValidationError, kNamePhoneMessage);
  }
  std::optional<std::string> phone = normalize_phone(client.phone);
  if (!phone) return fail(code::kValidationError, kPhoneInvalidMessage);
  if (auto limits = check_limits(client); !limits) return fail(limits.error());
  if (client.type == TransactionType::kMortgage) {
    // A missing entry is checked as an empty text, so validate_mortgage_years decides on both
    // alike. Other transaction types skip this check.
    auto years = validate_mortgage_years(find_mortgage_years(client.criteria).value_or(std::string()));
    if (!years) return fail(years.error());
  }
  if (auto ranges = validate_range_criteria(client.criteria); !ranges) return fail(ranges.error());
  client.phone = std::move(*phone);
  // Trimming serves only the blank test: the id is stored as sent, and its length is counted in
  // bytes, not characters.
  if (trim_white_space(client.id).empty() || client.id.size() > kMaxIdBytes) {
    return fail(code::kValidationError, kIdMessage);
  }
  std::erase_if(client.criteria, [](const auto& entry) { return !is_matched_criteria_key(entry.first); });
  auto notes = check_internal_notes_length(client.notes);
  if (!notes) return fail(notes.error());
  client.notes = std::move(*notes);

  // Taken on every save, and the upsert overwrites the old key, so an edited request does not keep
  // its former sort key.
  auto sort_key = next_sort_key(backend.conn, SortTable::kClients);
  if (!sort_key) return fail(sort_key.error());
  // A named local keeps the text alive until run() has finished, whether or not bind_text copies
  // it.
  const std::string data = write_client_json(client);
  auto stmt = backend.conn.prepare_cached(kUpsertClient);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  // Each step runs only if the one before succeeded, so the single test below covers the three
  // binds and the run.
  auto bound = (*stmt)->bind_text(1, client.id)
                   .and_then([&] { return (*stmt)->bind_text(2, data); })
                   .and_then([&] { return (*stmt)->bind_int64(3, *sort_key); })
                   .and_then([&] { return (*stmt)->run(); });
  if (!bound) return fail(map_storage_error(bound.error()));

  // Saving a request as inactive also ends its reminder; an active one keeps it, as the upsert
  // leaves the row in place.
  if (!client.active) {
    auto ended = delete_client_reminder(backend.conn, *backend.clock, client.id, "reminder.end");
    if (!ended) return fail(ended.error());
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["client"] = client_to_value(client);
  return answer;
}

}  // namespace quarn
