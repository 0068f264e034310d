// The page queries of the client requests page and the finance page, read from the
// payload key "query". Unlike every other payload record they refuse keys they do
// not declare, so a page that sends a misspelt key learns of it at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

struct ClientsQuery {
  std::string search;
  std::string state = "all";
  std::int64_t page = 1;
  std::int64_t size = 10;
  bool matches = false;

  bool operator==(const ClientsQuery&) const = default;
};

// The unit of the finance chart: the 12 months of a year, or years.
enum class ChartUnit { kMonths, kYears };
inline constexpr std::array<std::string_view, 2> kChartUnitTexts = {"months", "years"};

struct FinanceQuery {
  std::string search;
  std::string due;
  std::string type;
  std::uint64_t page = 1;
  std::uint64_t size = 10;
  std::string today;   // required
  std::string period;  // required
  ChartUnit chart = ChartUnit::kMonths;  // required
  std::string year;    // required
  std::optional<std::string> focus_property;

  bool operator==(const FinanceQuery&) const = default;
};

// "months" or "years", or a one-entry object of such a key and null; other values
// fail by the enumeration rule of the payload readers.
Decoded<ChartUnit> value_to_chart_unit(const nlohmann::json& v);

// The query from an object (any undeclared key refused) or an array of up to five
// values; every key defaulted. Gives one payload decode error on failure.
Decoded<ClientsQuery> clients_query_from_value(const nlohmann::json& v);

// The query from an object only: any undeclared key refused; `today`, `period`,
// `chart`, `year` required, tested in that order; page and size integers from 0 to
// 2^64-1 (a negative one refused); chart exactly the text "months" or "years". Any
// other kind, an array included, is a wrong type.
Decoded<FinanceQuery> finance_query_from_value(const nlohmann::json& v);

// The payload's "query" read as a ClientsQuery; an absent one reads as null. On
// failure the WARN line for the key `query` and VALIDATION_ERROR
// "بيانات الطلب غير صالحة: غير محدد".
Result<ClientsQuery> parse_clients_query(const nlohmann::json& payload);
// The same for a FinanceQuery.
Result<FinanceQuery> parse_finance_query(const nlohmann::json& payload);

}  // namespace quarn
