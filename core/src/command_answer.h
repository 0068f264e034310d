// What a command answers on success: a JSON value, or a text already written in
// value_to_text's form (a kept list answers the same finished text again, with no
// tree built or freed). Writers take the text as it is, without reparsing it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace quarn {

// A finished answer text with the one other form a caller sends it in (the shell's
// envelope), written on the first ask and kept as long as the text is, so a kept list
// answered again costs no pass over its bytes.
class FinishedText {
 public:
  explicit FinishedText(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // The text as `make` writes it, made by the first call and shared by every later
  // one (calls may overlap; one makes, the others wait). Every caller passes the same
  // `make`: the form is kept, not which function wrote it.
  std::shared_ptr<const std::string> sent_form(std::string (*make)(std::string_view text)) const;

 private:
  std::string text_;
  mutable std::once_flag sent_once_;
  mutable std::shared_ptr<const std::string> sent_;
};

class Answer {
 public:
  Answer() = default;  // null
  Answer(nlohmann::json value) : answer_(std::move(value)) {}  // NOLINT: every value is an answer
  explicit Answer(std::shared_ptr<const FinishedText> text) : answer_(std::move(text)) {}

  // The finished text, or null when the answer is a value.
  const std::string* text() const;
  // The finished text with its kept forms, or null when the answer is a value.
  const FinishedText* finished() const;
  // The value, or null when the answer is a text.
  const nlohmann::json* value() const { return std::get_if<nlohmann::json>(&answer_); }

  // The answer as a value; a text is parsed (for callers that look inside an answer).
  nlohmann::json to_value() const;
  // Appends the text value_to_text gives the answer's value.
  void write(std::string& out) const;

 private:
  std::variant<nlohmann::json, std::shared_ptr<const FinishedText>> answer_;
};

}  // namespace quarn
