/*
 * Parses semantic versions and orders them. Parsing cuts off the build part, then the pre-release
 * part, and requires three numbers in what is left. Pre-release identifiers stay text, and the
 * comparison decides again for each pair whether it is numeric, relying on the parser having
 * refused leading zeros.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

#include "updater/split.h"

namespace quarn {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A number without a leading zero that fits; none otherwise.
std::optional<unsigned long long> read_number(std::string_view s) {
  // "0" passes and "01" does not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  // from_chars reports a value too large for the type as an error, so an overlong number is
  // refused instead of wrapping round.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::string_view build;
  // The build part goes first because it may hold hyphens: in "1.0.0+a-b" the hyphen starts no
  // pre-release. It is checked but not kept, so "1.0.0+a" and "1.0.0+b" compare equal.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    for (std::string_view part : split_at(build, "."))
      if (!is_identifier(part)) return std::nullopt;
  }
  std::string_view pre;
  // Tells "1.0.0-" from "1.0.0": the first has an empty pre-release, which splits into one empty
  // part and is refused below.
  bool has_pre = false;
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  auto core = split_at(text, ".");
  if (core.size() != 3) return std::nullopt;
  auto major = read_number(core[0]), minor = read_number(core[1]), patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemanticVersion version{*major, *minor, *patch, {}};
  if (has_pre) {
    for (std::string_view part : split_at(pre, ".")) {
      if (!is_identifier(part) || (is_digits(part) && !read_number(part))) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
  }
  return version;
}

// Each step returns on a difference and falls through on equality. When a pre-release list is
// empty the sizes are compared in reverse: 1.0.0 against 1.0.0-rc.1 gives 1 <=> 0, so the release
// is greater.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) return b.prerelease.size() <=> a.prerelease.size();
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool x_number = is_digits(x), y_number = is_digits(y);
    // Length decides first, so 9 ranks below 10 although its byte is larger.
    if (x_number && y_number) {
      // Equal-length digit runs without leading zeros compare as numbers by their bytes.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_number != y_number) {
      // A numeric identifier ranks below one with letters or hyphens: 1.0.0-1 comes before
      // 1.0.0-alpha.
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: alpha.1 ranks above alpha.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace quarn
