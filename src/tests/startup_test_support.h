// A start-up seam that answers from a list and keeps what the user would have met:
// the boxes with their buttons, the password boxes' texts, the folders opened and
// the waits.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "startup_ui.h"

namespace quarn::testing {

class RecordingStartupUi final : public StartupUi {
 public:
  struct Box {
    MessageLevel level;
    std::string text;
    std::vector<std::string> buttons;
  };

  std::string show_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons) override {
    boxes.push_back({level, std::string(text), buttons});
    if (on_meet) on_meet("box");
    if (on_box) on_box(boxes.back());
    return next();
  }
  SecretAnswer ask_secret(const SecretBoxTexts& texts) override {
    secrets.push_back(texts);
    if (on_meet) on_meet("secret");
    if (secret_answers.empty()) return {SecretAnswer::Kind::kCancelled, {}};
    SecretAnswer a = secret_answers.front();
    secret_answers.pop_front();
    return a;
  }
  bool open_folder(const std::filesystem::path& folder, std::string& kind) override {
    opened.push_back(folder);
    if (open_fails) kind = "NotFound";
    return !open_fails;
  }
  void wait_seconds(std::uint32_t seconds) override {
    waits.push_back(seconds);
    if (on_meet) on_meet("wait");
  }

  std::deque<std::string> answers;  // labels pressed, in order; "" once they run out
  std::deque<SecretAnswer> secret_answers;
  bool open_fails = false;
  std::function<void(const Box&)> on_box;  // called as each box shows
  // Called as each box, password box and wait begins, with "box", "secret" or "wait".
  std::function<void(std::string_view)> on_meet;

  std::vector<Box> boxes;
  std::vector<SecretBoxTexts> secrets;
  std::vector<std::filesystem::path> opened;
  std::vector<std::uint32_t> waits;

 private:
  std::string next() {
    if (answers.empty()) return {};
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace quarn::testing
