// The password box through stand-in children, and the real box under a virtual
// display typed into with xdotool.
#include "secret_box.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell_platform.h"

namespace quarn {
namespace {

using AnswerKind = SecretAnswer::Kind;

const SecretBoxTexts kTexts{"أدخل رمز المكتب للاستعادة.", "استعادة النسخة", "تراجع"};

SecretAnswer run_script(const std::string& script) { return ask_secret_with_program("/bin/sh", {"-c", script}, kTexts); }

TEST(SecretBox, AnswersByTheChildsOutputAndExit) {
  struct Case {
    const char* script;
    AnswerKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"printf '1234\\n'", AnswerKind::kTyped, "1234"},
      {"printf 'ab\\r\\n'", AnswerKind::kTyped, "ab"},
      {"printf 'ab\\n\\n'", AnswerKind::kTyped, "ab\n"},  // one line feed only
      {"printf 'ab\\r'", AnswerKind::kTyped, "ab"},
      {"printf ''", AnswerKind::kTyped, ""},
      {"printf '\\331\\241\\331\\242'", AnswerKind::kTyped, "١٢"},
      {"printf '\\377'", AnswerKind::kCancelled, ""},
      {"printf 1234; exit 1", AnswerKind::kCancelled, ""},
      {"printf 1234; exit 2", AnswerKind::kNotShown, ""},
      {"kill -9 $$", AnswerKind::kNotShown, ""},
      // Standard input is empty, and a full standard error pipe does not stall the child.
      {"cat; head -c 300000 /dev/zero >&2; printf x", AnswerKind::kTyped, "x"},
      {"printf '%s|%s|%s' \"$QUARN_SECRET_PROMPT\" \"$QUARN_SECRET_OK\" \"$QUARN_SECRET_CANCEL\"", AnswerKind::kTyped,
       "أدخل رمز المكتب للاستعادة.|استعادة النسخة|تراجع"},
  };
  for (const Case& c : cases) {
    const SecretAnswer a = run_script(c.script);
    EXPECT_EQ(a.kind, c.kind) << c.script;
    EXPECT_EQ(a.text, c.text) << c.script;
  }
}

TEST(SecretBox, NoProgramIsNotShown) {
  EXPECT_EQ(ask_secret_with_program("/nonexistent/quarn", {"--secret-box"}, kTexts).kind, AnswerKind::kNotShown);
}

// The real box of the program named by QUARN_SECRET_BOX_BIN, under the virtual display
// this test is started in, typed into as a person would.
TEST(SecretBoxWindow, ArabicIndicDigitsAndEnterComeBackUnchanged) {
  const std::string program = shell_platform::environment_value("QUARN_SECRET_BOX_BIN");
  if (program.empty() || shell_platform::environment_value("DISPLAY").empty()) GTEST_SKIP() << "no program or display";
  struct Typing {
    std::vector<std::string> keys;  // after the text
    AnswerKind kind;
    std::string text;
  };
  const std::vector<Typing> cases = {
      {{"Return"}, AnswerKind::kTyped, "١٢٣٤"},
      {{"Escape"}, AnswerKind::kCancelled, ""},
  };
  for (const Typing& c : cases) {
    std::thread person([&] {
      // Waits for the box to be mapped, then types into the focused field.
      std::string command = "xdotool search --sync --onlyvisible --name '^QUARN$' windowactivate --sync 2>/dev/null;"
                            " xdotool search --sync --onlyvisible --name '^QUARN$' windowfocus --sync type --delay 50 '١٢٣٤';"
                            " xdotool key";
      for (const std::string& k : c.keys) command += " " + k;
      EXPECT_EQ(std::system(command.c_str()), 0);
    });
    const SecretAnswer a = ask_secret_with_program(program, {"--secret-box"}, kTexts);
    person.join();
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.text, c.text);
  }
}

}  // namespace
}  // namespace quarn
