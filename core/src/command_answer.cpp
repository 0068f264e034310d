/*
 * Gives one answer in the form a caller needs: a finished text is appended unchanged and parsed
 * only when a value is asked for, while a value is serialised on each write.
 */
#include "command_answer.h"

#include "json.h"

namespace quarn {

std::shared_ptr<const std::string> FinishedText::sent_form(std::string (*make)(std::string_view text)) const {
  // If `make` throws, the flag stays unset and the next caller tries again.
  std::call_once(sent_once_, [&] { sent_ = std::make_shared<const std::string>(make(text_)); });
  return sent_;
}

const FinishedText* Answer::finished() const {
  const auto* text = std::get_if<std::shared_ptr<const FinishedText>>(&answer_);
  return text != nullptr ? text->get() : nullptr;
}

const std::string* Answer::text() const {
  const FinishedText* text = finished();
  return text != nullptr ? &text->text() : nullptr;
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
