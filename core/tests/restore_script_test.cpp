// A restore walked through quarn-script, each run one start of the program: back up,
// change the data and the codes, restore, sign in again with the codes of before the
// restore, restore twice more, and start once more.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "office_code.h"
#include "restore_fixture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The fixture keeps the script, its output, the data folder and the archive under one temporary
// folder. Only files carry over from one start to the next, so a script that needs a session signs
// in first.
class RestoreScript : public ::testing::Test {
 protected:
  // One start: runs the lines (a command as {name, payload}, a clock line as {"clock",
  // moment}) and answers one parsed line each.
  std::vector<json> start(const std::vector<json>& lines) {
    // Opening truncates the script of the start before, and closing it flushes the lines before
    // the program reads them.
    std::ofstream script(dir_ / "script.jsonl", std::ios::binary);
    for (const json& line : lines) script << line.dump() << "\n";
    script.close();
    const std::string command = std::string("'") + QUARN_SCRIPT_BIN + "' --data '" + data_.string() + "' < '" +
                                (dir_ / "script.jsonl").string() + "' > '" + (dir_ / "out.txt").string() + "' 2> '" +
                                (dir_ / "err.txt").string() + "'";
    // The result is a wait status, not an exit code: on Linux an exit with 1 reads as 256, hence
    // the macros on the next line.
    const int raw = std::system(command.c_str());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    std::ifstream in(dir_ / "out.txt", std::ios::binary);
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    // Clock lines are answered too, so answer i belongs to line i; the tests index by that.
    EXPECT_EQ(out.size(), lines.size());
    // A start that printed less (a missing or crashed program) fails the lines it did
    // not answer instead of reading past the answers.
    out.resize(lines.size());
    // Answers padded by the resize are JSON null, on which contains("ok") is false.
    return out;
  }
  static json cmd(const std::string& name, const json& payload = json::object()) {
    return json{{"command", name}, {"payload", payload}};
  }
  static json at(const std::string& moment) { return json{{"clock", moment}}; }
  // The price travels as text, and an empty photo id gives an empty media list instead of a list
  // holding "".
  static json sale(const std::string& asking, const std::string& photo) {
    return cmd("property_save",
               {{"input",
                 {{"specifications", {{"propertyType", "house"}, {"district", "الكرادة"}, {"areaSqm", "200"}}},
                  {"offer", {{"transactionType", "sale"}, {"askingPrice", asking}}},
                  {"media", photo.empty() ? json::array() : json::array({photo})}}}});
  }
  // Uploads one small PNG in its own start and answers its media id.
  std::string upload(const std::string& code, char fill) {
    // The 8 signature bytes plus 64 fill bytes make 72. A different fill letter gives each photo
    // different content.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, fill);
    // The upload takes two starts because a script is written whole before it runs, and the second
    // one needs the id that media_begin answers in the first.
    auto begun = start({cmd("session_login", {{"password", code}}),
                        cmd("media_begin", {{"name", "واجهة.png"}, {"mime", "image/png"}, {"role", "public"}})});
    const std::string id = begun[1]["ok"]["id"];
    auto done = start({cmd("session_login", {{"password", code}}),
                       cmd("media_chunk", {{"id", id}, {"offset", 0}, {"data", quarn::encode_base64(png)}}),
                       cmd("media_finish", {{"id", id}})});
    EXPECT_TRUE(done[2].contains("ok")) << done[2];
    return id;
  }
  // Members are initialized in declaration order: tmp_ must come before dir_, and dir_ before the
  // two paths built from it. The archive lies outside data_, so replacing the data does not touch
  // it.
  quarn::testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  const fs::path data_ = dir_ / "data";
  const fs::path archive_ = dir_ / "office.quarnbak";
};

TEST_F(RestoreScript, BackUpChangeRestoreAndStartAgain) {
  const std::string first_code(quarn::initial_office_code());
  const std::string code = "2468135";
  const std::string kept = upload(first_code, 'k');
  auto backed = start({at("2025-03-01T09:00:00Z"), cmd("session_login", {{"password", first_code}}),
                       sale("250000", kept), sale("300000", ""),
                       cmd("access_authorize", {{"password", first_code}, {"scope", "backup"}}),
                       cmd("backup_create", {{"path", archive_.string()}})});
  // Index 5 is backup_create: clock 0, login 1, two sales 2 and 3, authorize 4. It is fatal
  // because every later step needs the archive.
  ASSERT_TRUE(backed[5].contains("ok")) << backed[5];

  // After the backup: a property with a photo, a new office code and a quick PIN.
  const std::string added = upload(first_code, 'a');
  auto changed = start({at("2025-03-02T09:00:00Z"), cmd("session_login", {{"password", first_code}}),
                        sale("410000", added), cmd("password_change", {{"current", first_code}, {"next", code}}),
                        cmd("session_login", {{"password", code}}),
                        cmd("pin_set", {{"password", code}, {"pin", "2580"}})});
  for (const json& line : changed) EXPECT_TRUE(line.contains("ok")) << line;

  // One start covers both sides of the restore: 3 is the restore, 4 a list while locked, 5 the new
  // login, 6 an inspect without a new grant, 7 the list again, 9 the PIN login after a lock.
  auto restored = start({at("2025-03-03T09:00:00Z"), cmd("session_login", {{"password", code}}),
                         cmd("access_authorize", {{"password", code}, {"scope", "backup"}}),
                         cmd("backup_restore", {{"path", archive_.string()}}), cmd("properties_list"),
                         cmd("session_login", {{"password", code}}), cmd("backup_inspect", {{"path", archive_.string()}}),
                         cmd("properties_list"), cmd("session_lock"), cmd("session_login_pin", {{"pin", "2580"}})});
  // On an error answer this lookup adds a null "ok", so the assertion below fails and prints the
  // error beside it.
  const json& answer = restored[3]["ok"];
  ASSERT_TRUE(answer.is_object()) << restored[3];
  // The backup was made after two sales; the third, at 410000, came later and must be gone.
  EXPECT_EQ(answer["properties"], 2);
  EXPECT_EQ(answer["mediaFiles"], 1);
  EXPECT_EQ(answer["missingMedia"], json::array());
  EXPECT_EQ(answer["bytes"], fs::file_size(archive_));
  EXPECT_EQ(restored[4], json::parse(R"({"error":{"code":"SESSION_LOCKED","message":"الجلسة مقفلة. أدخل رمز المكتب."}})"));
  EXPECT_TRUE(restored[5].contains("ok")) << "the office code of before the restore";
  // Signing in again does not bring back the backup grant given at index 2, before the restore.
  EXPECT_EQ(restored[6]["error"]["code"], "FORBIDDEN") << "the grant is gone";
  EXPECT_EQ(restored[7]["ok"]["properties"].size(), 2u);
  EXPECT_TRUE(restored[9].contains("ok")) << "the quick PIN of before the restore";
  EXPECT_TRUE(fs::exists(data_ / "media" / kept));
  EXPECT_FALSE(fs::exists(data_ / "media" / added));

  // Each pass is a start on a later day, which gives its safety backup a name of its own.
  for (const char* moment : {"2025-03-04T09:00:00Z", "2025-03-05T09:00:00Z"}) {
    auto again = start({at(moment), cmd("session_login", {{"password", code}}),
                        cmd("access_authorize", {{"password", code}, {"scope", "backup"}}),
                        cmd("backup_restore", {{"path", archive_.string()}})});
    EXPECT_TRUE(again[3].contains("ok")) << again[3];
  }
  // The names come from the scripted clock, 2025-03-05T09:00:00Z giving 20250305-090000. The
  // safety backup of the first restore, on March 3, has been pruned.
  EXPECT_EQ(quarn::testing::names_in(data_ / "backups", "pre-restore-"), (std::vector<std::string>{"pre-restore-20250304-090000.quarnbak",
                                                        "pre-restore-20250305-090000.quarnbak"}));

  // After three completed restores a plain start has no recovery to report, and bootstrap answers
  // without a login.
  auto next = start({cmd("bootstrap")});
  EXPECT_EQ(next[0]["ok"]["restoreRecovery"], json(nullptr));
}

}  // namespace
