// The data folder's lock: a second opener (another open in this process, quarn-script,
// the move from Roaming) is refused before it reads, moves or cleans anything, and a
// holder that ends or is killed leaves the folder to open at once.
#include "data_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "backup/restore_journal.h"
#include "data_move.h"
#include "office_code.h"
#include "open_data.h"
#include "restore_fixture.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put_file;
using testing::tree_of;

const std::string kDead = "33333333-3333-4333-8333-333333333333";
const std::string kOldName = "restore-old-aaaaaaaa-0000-4000-8000-000000000001";
const std::string kWorkName = "restore-work-aaaaaaaa-0000-4000-8000-000000000002";

// quarn-script holding `data`: its standard input and output are pipes of the test,
// and it counts as holding once it answered a first line.
class ScriptHolder {
 public:
  explicit ScriptHolder(const fs::path& data) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {QUARN_SCRIPT_BIN, "--data", data.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QUARN_SCRIPT_BIN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ScriptHolder() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) wait();
  }
  ScriptHolder(const ScriptHolder&) = delete;
  ScriptHolder& operator=(const ScriptHolder&) = delete;

  // Sends one command line and answers the answer line ("" when the holder is gone).
  std::string ask(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    std::string answer;
    char c = 0;
    while (::read(from_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }
  // Ends the holder as a finished script ends: its input closes.
  int end() {
    ::close(to_);
    to_ = -1;
    return wait();
  }
  // Ends the holder with SIGKILL.
  int kill() {
    ::kill(pid_, SIGKILL);
    return wait();
  }

 private:
  int wait() {
    int status = 0;
    const bool waited = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    if (!waited) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

class DataLockTest : public ::testing::Test {
 protected:
  Result<Backend> open() { return open_data(dir_, {}, clock_); }
  void open_ok() {
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().code << " " << opened.error().message;
  }
  static void expect_in_use(const CoreError& error) {
    EXPECT_EQ(error.code, "DATA_IN_USE");
    EXPECT_EQ(error.message, "البيانات مفتوحة في نافذة أخرى من البرنامج على هذا الجهاز. أغلقها ثم أعد المحاولة.");
  }

  testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path() / "data";
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(testing::fixture_epoch());
};

struct HeldFolderCase {
  const char* what;
  // What an earlier run left, for the refused open to leave alone.
  std::function<void(const fs::path& data)> leave;
  // True once the next real opening has dealt with it.
  std::function<bool(const fs::path& data)> settled;
};

// Each case holds the folder through another open of its lock, as a running window
// does, and opens it a second time: refused, and not one byte or name changes; the
// same opening once the holder let go settles what was left.
TEST_F(DataLockTest, ASecondOpenerIsRefusedAndTouchesNothing) {
  const std::vector<HeldFolderCase> cases = {
      {"an opened folder", [](const fs::path&) {}, [](const fs::path&) { return true; }},
      {"an interrupted restore",
       [](const fs::path& d) {
         put_file(d / kOldName / "media" / "p1", "the office's own photo");
         fs::create_directories(d / kWorkName);
         ASSERT_TRUE(write_restore_journal(d, Journal{kOldName, kWorkName, false, std::nullopt}));
       },
       [](const fs::path& d) { return !fs::exists(d / kRestoreJournalName) && !fs::exists(d / kOldName); }},
      {"a pending clean-up",
       [](const fs::path& d) {
         put_file(d / "media" / kDead, "a removed photo");
         put_file(d / "pending-deletes", "media/" + kDead + "\n");
         put_file(d / "staging" / "old.part", "x");
         fs::last_write_time(d / "staging" / "old.part", fs::file_time_type::clock::now() - 48h);
       },
       [](const fs::path& d) { return !fs::exists(d / "pending-deletes") && !fs::exists(d / "staging" / "old.part"); }},
      {"a first start", [](const fs::path& d) { fs::remove_all(d); }, [](const fs::path& d) {
         return fs::exists(d / "quarn.sqlite");
       }},
  };
  for (const HeldFolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    open_ok();
    c.leave(dir_);
    {
      auto holder = lock_data_folder(dir_);
      ASSERT_TRUE(holder);
      const auto before = tree_of(dir_);
      auto refused = open();
      ASSERT_FALSE(refused);
      expect_in_use(refused.error());
      EXPECT_EQ(tree_of(dir_), before);
    }
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().code;
    EXPECT_TRUE(c.settled(dir_));
    // The Backend holds the folder for as long as it lives.
    auto second = open();
    ASSERT_FALSE(second);
    expect_in_use(second.error());
  }
}

// The holder as a process of its own: ended, or killed without a chance to clean up,
// it leaves nothing that keeps the next opening out.
TEST_F(DataLockTest, AHolderThatEndsOrIsKilledLeavesTheFolderFree) {
  open_ok();
  const std::vector<std::pair<const char*, std::function<int(ScriptHolder&)>>> endings = {
      {"its input closes", [](ScriptHolder& h) { return h.end(); }},
      {"SIGKILL", [](ScriptHolder& h) { return h.kill(); }},
  };
  for (const auto& [what, finish] : endings) {
    SCOPED_TRACE(what);
    ScriptHolder holder(dir_);
    ASSERT_EQ(holder.ask(R"({"command": "session_lock", "payload": {}})"), R"({"ok":{}})");
    auto refused = open();
    ASSERT_FALSE(refused);
    expect_in_use(refused.error());
    const int exit_code = finish(holder);
    EXPECT_EQ(exit_code, std::string_view(what) == "SIGKILL" ? 128 + SIGKILL : 0);
    auto opened = open();
    EXPECT_TRUE(opened) << opened.error().code;
  }
}

// The lock file is no office data: a backup leaves it out, a restore's swap leaves it
// (and so the hold on it) where it is, and the diagnostics do not name it.
TEST_F(DataLockTest, BackupRestoreAndDiagnosticsLeaveTheLockFileAlone) {
  const std::string code(initial_office_code());
  const fs::path archive = tmp_.path() / "office.quarnbak";
  ScriptHolder holder(dir_);
  auto ask = [&](const std::string& command, const nlohmann::json& payload) {
    return nlohmann::json::parse(holder.ask(nlohmann::json{{"command", command}, {"payload", payload}}.dump()));
  };
  ASSERT_TRUE(ask("session_login", {{"password", code}}).contains("ok"));
  ASSERT_TRUE(ask("access_authorize", {{"password", code}, {"scope", "backup"}}).contains("ok"));
  auto backed = ask("backup_create", {{"path", archive.string()}});
  ASSERT_TRUE(backed.contains("ok")) << backed;
  EXPECT_EQ(testing::file_bytes(archive).find("quarn.lock"), std::string::npos);
  ASSERT_TRUE(ask("access_authorize", {{"password", code}, {"scope", "backup"}}).contains("ok"));
  auto restored = ask("backup_restore", {{"path", archive.string()}});
  ASSERT_TRUE(restored.contains("ok")) << restored;
  EXPECT_TRUE(fs::exists(dir_ / "quarn.lock"));
  auto refused = open();
  ASSERT_FALSE(refused);
  expect_in_use(refused.error());
  auto summary = ask("diagnostics_summary", nlohmann::json::object());
  ASSERT_TRUE(summary.contains("ok")) << summary;
  EXPECT_EQ(summary.dump().find("quarn.lock"), std::string::npos);
  EXPECT_EQ(holder.end(), 0);
  EXPECT_TRUE(open());
}

// quarn-script on a held folder prints the refusal and exits 1 before it writes its
// log or reads anything.
TEST_F(DataLockTest, TheToolOnAHeldFolderSaysSoAndExitsOne) {
  open_ok();
  auto holder = lock_data_folder(dir_);
  ASSERT_TRUE(holder);
  fs::remove_all(dir_ / "logs");
  const auto before = tree_of(dir_);
  put_file(tmp_.path() / "script.jsonl", "{\"command\": \"session_lock\", \"payload\": {}}\n");
  const std::string command = std::string("'") + QUARN_SCRIPT_BIN + "' --data '" + dir_.string() + "' < '" +
                              (tmp_.path() / "script.jsonl").string() + "' > '" + (tmp_.path() / "out.txt").string() +
                              "' 2> '" + (tmp_.path() / "err.txt").string() + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(testing::file_bytes(tmp_.path() / "out.txt"), "");
  EXPECT_EQ(testing::file_bytes(tmp_.path() / "err.txt"),
            "quarn-script: the data folder could not be opened: DATA_IN_USE البيانات مفتوحة في نافذة أخرى من البرنامج "
            "على هذا الجهاز. أغلقها ثم أعد المحاولة.\n");
  EXPECT_EQ(tree_of(dir_), before);
}

// The move from Roaming takes Local's lock first, and Roaming's when data an earlier
// run kept there has one: while another process holds either, nothing moves; once it
// let go, the move runs, Roaming's lock file goes with the folder, and Local's lock
// stays held for the opening.
TEST_F(DataLockTest, TheMoveFromRoamingRunsOnlyUnderTheFoldersLocks) {
  const fs::path roaming = tmp_.path() / "Roaming";
  const fs::path local = tmp_.path() / "Local";
  for (const fs::path& held : {local, roaming}) {
    SCOPED_TRACE(held.filename().string());
    fs::remove_all(roaming);
    fs::remove_all(local);
    put_file(roaming / "media" / "p1", "photo");
    put_file(roaming / "logs" / "quarn.log", "old log");
    {
      auto holder = lock_data_folder(held);
      ASSERT_TRUE(holder);
      const auto roaming_before = tree_of(roaming);
      auto refused = move_data_under_lock(roaming, local);
      ASSERT_FALSE(refused);
      expect_in_use(refused.error());
      EXPECT_EQ(tree_of(roaming), roaming_before);
      // Local at most made, with its own lock file.
      EXPECT_EQ(tree_of(local), (std::map<std::string, std::string>{{"quarn.lock", ""}}));
    }
    auto moved = move_data_under_lock(roaming, local);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->moved.variant, DataMoveVariant::kMoved);
    EXPECT_EQ(moved->moved.data_dir, local);
    EXPECT_EQ(moved->moved.moved, 2u);
    EXPECT_EQ(moved->roaming_lock, nullptr);
    EXPECT_FALSE(fs::exists(roaming));
    auto again = lock_data_folder(local);
    ASSERT_FALSE(again);
    expect_in_use(again.error());
    auto opened = open_data(moved->local_lock, {}, clock_);
    ASSERT_TRUE(opened) << opened.error().code;
    EXPECT_EQ(testing::file_bytes(local / "media" / "p1"), "photo");
  }
}

// The lock file is the owner's only, and a link put in its place is never followed.
TEST_F(DataLockTest, TheLockFileIsTheOwnersAndNeverALink) {
  fs::create_directories(dir_);
  fs::create_symlink(tmp_.path() / "elsewhere", dir_ / "quarn.lock");
  auto refused = lock_data_folder(dir_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().code, "DATA_IN_USE");
  EXPECT_FALSE(fs::exists(tmp_.path() / "elsewhere"));
  fs::remove(dir_ / "quarn.lock");
  auto held = lock_data_folder(dir_);
  ASSERT_TRUE(held);
  EXPECT_EQ(fs::status(dir_ / "quarn.lock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace quarn
