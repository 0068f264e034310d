#include "command_answer.h"

#include "json.h"

namespace quarn {

const std::string* Answer::text() const {
  const auto* text = std::get_if<std::shared_ptr<const std::string>>(&answer_);
  return text != nullptr ? text->get() : nullptr;
}

nlohmann::json Answer::to_value() const {
  if (const std::string* finished = text()) return nlohmann::json::parse(*finished, nullptr, false);
  return *value();
}

void Answer::write(std::string& out) const {
  if (const std::string* finished = text()) {
    out += *finished;
  } else {
    write_value(out, *value());
  }
}

}  // namespace quarn
