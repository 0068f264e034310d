#include "payload_text.h"

#include <vector>

#include "json.h"

namespace quarn {
namespace {

// Floats are left to nlohmann's parser: its reading of an out-of-range or denormal
// number is not the reader's, and no command's request carries one on its hot road.
bool holds_float(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_number_float()) return true;
    if (node->is_structured())
      for (const nlohmann::json& child : *node) pending.push_back(&child);
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> read_request_quickly(std::string_view text) {
  auto tree = read_whole_text(text, [](JsonReader& in) { return in.read_tree(); });
  if (!tree || holds_float(*tree)) return std::nullopt;
  return std::move(*tree);
}

nlohmann::json read_request_text(std::string_view text) {
  if (auto quick = read_request_quickly(text)) return std::move(*quick);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace quarn
