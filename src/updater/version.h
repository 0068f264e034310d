// Semantic versions (semver.org 2.0.0) and their order, for telling whether an
// offered release is newer than the running program.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  // The dot-separated pre-release identifiers ("rc", "1" of "-rc.1"); empty for a release.
  std::vector<std::string> prerelease;
  // Build metadata is read but takes no part in the order.
};

// Reads "MAJOR.MINOR.PATCH", optionally followed by "-" and pre-release identifiers
// and by "+" and build identifiers. Numbers have no leading zeros (0 itself aside),
// identifiers are non-empty runs of [0-9A-Za-z-]. Anything else ("1.0", "v1.0.0",
// blanks) answers none.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The precedence order: numbers first, then a pre-release ranks below its release,
// identifiers compared left to right (numeric ones as numbers and below text ones,
// text ones as bytes), a shorter list below a longer one it begins. Build metadata is
// ignored, so "1.0.20" and "1.0.20+b5" are equal.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quarn
