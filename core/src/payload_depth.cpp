/*
 * Measures how deep arrays and objects nest, by counting brackets in raw text or by walking a
 * parsed tree with its own stack, so neither check recurses on the input it judges.
 */
#include "payload_depth.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quarn {

int text_nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and brackets behind it stay uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

bool nested_deeper_than(const nlohmann::json& value, int limit) {
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    // depth counts the enclosing containers: for [[]] with limit 1 the outer array gives 1 and
    // passes, the inner gives 2 and answers true.
    if (depth + 1 > limit) return true;
    for (const nlohmann::json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

CoreError payload_too_deep_error() { return core_error(code::kValidationError, kPayloadTooDeepMessage); }

}  // namespace quarn
