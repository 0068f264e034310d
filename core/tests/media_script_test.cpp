// An upload through quarn-script, as the page tests drive it: each run opens the data
// folder again, so the upload also lives through reopening.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "office_code.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The data folder lives as long as one test, so a later run() finds what an earlier one stored,
// although each run is a new process.
class MediaScript : public ::testing::Test {
 protected:
  // Signs in, runs `commands` (name, payload) and answers one parsed line per command.
  std::vector<json> run(const std::vector<std::pair<std::string, json>>& commands) {
    std::ofstream script(dir_ / "script.jsonl", std::ios::binary);
    // Every run signs in first, and the answer to that login is taken off again before the lines
    // are returned.
    script << json{{"command", "session_login"}, {"payload", {{"password", quarn::initial_office_code()}}}}.dump()
           << "\n";
    for (const auto& [name, payload] : commands) script << json{{"command", name}, {"payload", payload}}.dump() << "\n";
    // Flushes the script to disk before the shell opens it as input.
    script.close();
    const std::string command = std::string("'") + QUARN_SCRIPT_BIN + "' --data '" + (dir_ / "data").string() +
                                "' < '" + (dir_ / "script.jsonl").string() + "' > '" + (dir_ / "out.txt").string() +
                                "' 2> '" + (dir_ / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, hence the macros. Commands that answer
    // with an error still leave the exit code at 0.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    std::ifstream in(dir_ / "out.txt", std::ios::binary);
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    // One line is expected per command, plus one for the login.
    EXPECT_EQ(lines.size(), commands.size() + 1);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  quarn::testing::TempDir tmp_;
  // Must stay below tmp_, since members are initialised in the order of their declaration.
  const fs::path dir_ = tmp_.path();
};

TEST_F(MediaScript, BeginChunkFinishAndCancel) {
  // Two uploads are begun: one is carried to the end, the other is cancelled.
  auto begun = run({{"media_begin", {{"name", "واجهة.png"}, {"mime", "image/png"}, {"role", "public"}}},
                    {"media_begin", {{"name", "x"}, {"mime", "image/png"}, {"role", "document"}}}});
  ASSERT_EQ(begun.size(), 2u);
  const std::string id = begun[0]["ok"]["id"];
  const std::string other = begun[1]["ok"]["id"];

  // 8 signature bytes and 100 filler bytes make 108, sent below as 60 and 48.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, 'p');
  // Sending the second chunk again at offset 60 answers 108 once more, so a repeated chunk does no
  // harm. "QQ" lacks its base64 padding and is refused without spoiling the upload. A second
  // finish fails, whereas a second cancel succeeds.
  auto lines = run({
      {"media_chunk", {{"id", id}, {"offset", 0}, {"data", quarn::encode_base64(png.substr(0, 60))}}},
      {"media_chunk", {{"id", id}, {"offset", 60}, {"data", quarn::encode_base64(png.substr(60))}}},
      {"media_chunk", {{"id", id}, {"offset", 60}, {"data", quarn::encode_base64(png.substr(60))}}},
      {"media_chunk", {{"id", id}, {"offset", 0}, {"data", "QQ"}}},
      {"media_finish", {{"id", id}}},
      {"media_finish", {{"id", id}}},
      {"media_cancel", {{"id", other}}},
      {"media_cancel", {{"id", other}}},
  });
  const std::vector<json> expected = {
      json{{"ok", {{"written", 60}}}},
      json{{"ok", {{"written", 108}}}},
      json{{"ok", {{"written", 108}}}},
      json{{"error", {{"code", "VALIDATION_ERROR"}, {"message", "بيانات الملف غير صالحة."}}}},
      json{{"ok",
            {{"availability", "ready"}, {"bytes", 108}, {"id", id}, {"kind", "image"}, {"mime", "image/png"},
             {"name", "واجهة.png"}}}},
      json{{"error", {{"code", "UPLOAD_OFFSET"}, {"message", "انقطع نقل الملف. أعد إضافة الملف."}}}},
      json{{"ok", json::object()}},
      json{{"ok", json::object()}},
  };
  EXPECT_EQ(lines, expected);
  // The finished file is stored under its bare id, and the cancelled upload leaves no .part file.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "media" / id));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "staging" / (other + ".part")));
}

}  // namespace
