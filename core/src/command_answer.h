// What a command answers on success: a JSON value, or a text already written in
// value_to_text's form (a kept list answers the same finished text again, with no
// tree built or freed). Writers take the text as it is, without reparsing it.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace quarn {

class Answer {
 public:
  Answer() = default;  // null
  Answer(nlohmann::json value) : answer_(std::move(value)) {}  // NOLINT: every value is an answer
  explicit Answer(std::shared_ptr<const std::string> text) : answer_(std::move(text)) {}

  // The finished text, or null when the answer is a value.
  const std::string* text() const;
  // The value, or null when the answer is a text.
  const nlohmann::json* value() const { return std::get_if<nlohmann::json>(&answer_); }

  // The answer as a value; a text is parsed (for callers that look inside an answer).
  nlohmann::json to_value() const;
  // Appends the text value_to_text gives the answer's value.
  void write(std::string& out) const;

 private:
  std::variant<nlohmann::json, std::shared_ptr<const std::string>> answer_;
};

}  // namespace quarn
