#include "deal_store.h"

#include <algorithm>
#include <array>

namespace quarn {
namespace {

constexpr std::string_view kDateYearMessage = "السنة غير صحيحة. اكتب سنة بين 1900 و2100.";

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A text of the dashed date shape (three "-"-separated all-ASCII-digit parts of 4, 1-2
// and 1-2 characters) whose year lies outside 1900..2100 answers VALIDATION_ERROR; every
// other text passes, its form being judged by the caller's own checks.
Status check_date_year(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    if (count == parts.size()) return {};  // a fourth part: not the date shape
    parts[count++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return {};
  const auto short_part = [](std::string_view p) { return p.size() == 1 || p.size() == 2; };
  if (parts[0].size() != 4 || !short_part(parts[1]) || !short_part(parts[2])) return {};
  if (!all_ascii_digits(parts[0]) || !all_ascii_digits(parts[1]) || !all_ascii_digits(parts[2])) return {};
  const int year = (parts[0][0] - '0') * 1000 + (parts[0][1] - '0') * 100 + (parts[0][2] - '0') * 10 +
                   (parts[0][3] - '0');
  if (year < 1900 || year > 2100) return fail(code::kValidationError, kDateYearMessage);
  return {};
}

}  // namespace quarn
