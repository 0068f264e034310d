// The update commands against a local HTTPS server (tests/e2e/update_server.py) with
// a throwaway certificate authority: the check, and installations that replace a
// scratch copy of a program, never the build's own files.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "logging.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "update_signer.h"
#include "updater/updater.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::TestSigner;
using testing::read_all;
using testing::sign_with_minisign;


// The stream is a temporary, so it is flushed and closed before the function returns and a reader
// that comes next sees the whole content. A failed open or write is not reported here.
void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Polls for `predicate` for up to 60 s; no test measures how long it took.
template <class F>
bool eventually(F predicate) {
  // 1200 rounds of 50 ms make the 60 s; the time the predicate itself takes comes on top.
  for (int i = 0; i < 1200; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the last sleep, so that a condition met during those final 50 ms still
  // counts.
  return predicate();
}

// Runs the Python server as a background process and talks to it through files in one temporary
// folder: the server leaves its port, process id, certificate and request log there, and the tests
// put in the route table, manifest and package. The folder must outlive the process, which is why
// the destructor body sends the signal before the members are destroyed.
class UpdateServer {
 public:
  UpdateServer() {
    // The trailing & makes the shell return at once with status 0 even when Python cannot run the
    // script, so the real sign of a start is the port file appearing. The single quotes keep paths
    // with spaces in one piece.
    const std::string run =
        fmt::format("'{}' '{}' '{}' >/dev/null 2>&1 &", QUARN_PYTHON, QUARN_UPDATE_SERVER, dir_.path().string());
    started_ = std::system(run.c_str()) == 0 && eventually([&] { return fs::exists(dir_.file("port")); });
    if (started_) port_ = read_all(dir_.file("port"));
  }
  ~UpdateServer() {
    // A server that never came up may have left no pid file; then there is no process to signal
    // and nothing to parse.
    if (fs::exists(dir_.file("pid"))) ::kill(std::stoi(read_all(dir_.file("pid"))), SIGTERM);
  }
  bool started() const { return started_; }
  std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
  // The same port under the plain scheme, for the cases in which the updater has to refuse an
  // address because of its scheme.
  std::string http_url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  std::string ca_file() const { return dir_.file("ca.pem").string(); }
  void put(const std::string& name, std::string_view bytes) const { write_all(dir_.file(name), bytes); }
  // Replaces the whole table, so a test that adds a route starts from a copy of the fixture's
  // routes_ and keeps the manifest reachable.
  void routes(const json& table) const { put("routes.json", table.dump()); }
  // One element per logged request, oldest first. The log grows over the whole suite, so tests
  // compare its size with an earlier count and not with a fixed number.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_all(dir_.file("requests.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The file's existence is the signal, so its content is empty. The name must be the one given as
  // "hold" in the route that waits for it.
  void release(const std::string& name) const { put(name, ""); }

 private:
  TempDir dir_;
  std::string port_;
  bool started_ = false;
};

constexpr const char* kManifestPath = "/downloads/latest.json";
const std::string kOldProgram = "the old program\n";
// Unlike the mode a newly created file normally gets, so an installation that forgot to carry the
// old program's mode over would show.
constexpr unsigned kProgramMode = 0750;

// One server serves the whole suite, while each test has its own scratch folder, signing key,
// limit and log capture. The usual course is offer(), then check_for_update() or install_update()
// with settings(), then a look at the log, the program file and the folder. Manifest and package
// stay on the server from one test to the next, so a test that depends on them puts its own first.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new UpdateServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that is not there.
    ASSERT_TRUE(server_->started()) << "the test server did not start";
    program_ = scratch_.put("quarn", kOldProgram);
    fs::permissions(program_, static_cast<fs::perms>(kProgramMode));
    // Undoes the table an earlier test may have left on the shared server.
    server_->routes(routes_);
  }

  // Built afresh on each call, so a change to limit_ takes effect from the next call on. The key
  // is the fixture's own signer's, and a package signed by another one must be refused.
  UpdateSettings settings() const {
    return UpdateSettings{server_->url(kManifestPath), signer_.key_text(), {program_, server_->ca_file(), limit_}};
  }

  // A shell script standing in for the new program: it writes its arguments to "ran".
  // The padding makes the download come in several pieces.
  std::string package_script() const {
    // The padding is a shell comment after "exit 0", so it adds about 200000 bytes without
    // changing what the script does.
    return fmt::format("#!/bin/sh\necho \"$@\" > '{}'\nexit 0\n# {}\n", ran_file().string(), std::string(200000, 'p'));
  }
  // Lies beside the program, so folder_names() lists it too once the new program has run.
  fs::path ran_file() const { return scratch_.file("ran"); }

  // Serves `package` at /pkg and a manifest offering `version` with `signature` over it.
  void offer(const std::string& version, const std::string& package, const std::string& signature,
             const std::string& url = "") const {
    // Nothing here checks that the signature fits the package, which lets a test offer a pair that
    // does not match. An empty url stands for /pkg on the test server.
    server_->put("package.bin", package);
    server_->put("manifest.json",
                 json{{"version", version},
                      {"platforms", {{"linux-x86_64", {{"url", url.empty() ? server_->url("/pkg") : url},
                                                       {"signature", signature}}}}}}
                     .dump());
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, and the tests compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Checks content, mode and folder together: a partial download or temporary file left beside the
  // program fails the last check even when the program itself is intact.
  void expect_program_untouched(const std::string& what) const {
    EXPECT_EQ(read_all(program_), kOldProgram) << what;
    EXPECT_EQ(static_cast<unsigned>(fs::status(program_).permissions()), kProgramMode) << what;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"quarn"}) << what;
  }

  static UpdateServer* server_;
  TempDir scratch_;
  fs::path program_;
  TestSigner signer_;
  // Handed to the updater through settings(); a test lowers it to reach the cap with a small
  // package.
  std::uint64_t limit_ = kPackageLimit;
  // The base table. /pkg-nolength serves the same bytes as /pkg without announcing their length,
  // so the updater cannot know the total beforehand.
  json routes_ = {{kManifestPath, {{"file", "manifest.json"}}},
                  {"/pkg", {{"file", "package.bin"}}},
                  {"/pkg-nolength", {{"file", "package.bin"}, {"length", false}}},
                  {"/gone", {{"status", 404}}}};
  LogCapture log_;
};

UpdateServer* UpdaterTest::server_ = nullptr;

// Compares only the start of the message, so a test can leave out wording that varies by system,
// but the level must match exactly.
bool has_line(const LogCapture& log, LogLevel level, std::string_view start) {
  for (const auto& line : log.lines())
    if (line.level == level && line.message.starts_with(start)) return true;
  return false;
}

// Gives the first match at whatever level, or an empty string when there is none. It serves
// failure messages and the search for a reason inside a line.
std::string line_starting(const LogCapture& log, std::string_view start) {
  for (const auto& line : log.lines())
    if (line.message.starts_with(start)) return line.message;
  return "";
}

TEST_F(UpdaterTest, CheckAnswersANewerReleaseWithItsNotes) {
  const std::string package = package_script();
  offer("1.0.21", package, signer_.sign(package));
  // The manifest from offer() has no notes, and the answer still holds the key with an empty text.
  EXPECT_EQ(check_for_update(settings()), json({{"notes", ""}, {"version", "1.0.21"}}));
  server_->put("manifest.json", R"({"version": "1.0.21", "notes": "إصلاحات", "platforms": {"linux-x86_64":
      {"url": "https://x/p", "signature": "c2ln"}}})");
  // Comparing the dumped text also fixes the form: keys in alphabetical order and the Arabic
  // letters as plain UTF-8, not as escapes. The package address in this manifest leads to no test
  // server, yet the check succeeds, since it needs only the manifest.
  EXPECT_EQ(check_for_update(settings())->dump(), R"({"notes":"إصلاحات","version":"1.0.21"})");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(UpdaterTest, NothingNewerIsNullToTheCheckAndTheLatestToTheInstall) {
  const std::string package = package_script();
  // 1.0.21 counts as newer in the other tests, while these four must not: the same version, an
  // older one, the same with build metadata, which has no weight in the ordering, and a
  // prerelease, which sorts before its release.
  for (const char* version : {"1.0.20", "1.0.19", "1.0.20+b5", "1.0.20-rc.1"}) {
    offer(version, package, signer_.sign(package));
    EXPECT_EQ(check_for_update(settings()), json(nullptr)) << version;
    auto outcome = install_update(settings(), [](auto, auto) {});
    EXPECT_EQ(outcome.end, InstallEnd::kRefused);
    EXPECT_EQ(outcome.refusal, kUpdateLatestText) << version;
  }
  // The "installing" line belongs to an installation that found something newer; this refusal has
  // to come before it.
  EXPECT_FALSE(has_line(log_, LogLevel::kInfo, "update: installing"));
  expect_program_untouched("latest");
}

TEST_F(UpdaterTest, UpdatesOffMakeNoConnection) {
  // The request log is shared by the suite, so only the difference from this count says whether a
  // connection was made.
  const auto before = server_->requests().size();
  // An address of spaces alone must switch updates off just as an empty one does. The check then
  // answers null, a success, while the install refuses with the check text.
  for (const char* address : {"", "   "}) {
    UpdateSettings off = settings();
    off.manifest_address = address;
    EXPECT_EQ(check_for_update(off), json(nullptr));
    auto outcome = install_update(off, [](auto, auto) {});
    EXPECT_EQ(outcome.refusal, kUpdateCheckText);
  }
  EXPECT_EQ(server_->requests().size(), before);
  EXPECT_TRUE(log_.lines().empty());
  expect_program_untouched("off");
}

// Starts each case from working settings and a good offer and spoils one setting, so the named
// fault is the only cause of failure. The caller gets the same text in each case; the particular
// reason goes to the log alone.
TEST_F(UpdaterTest, FailedChecksTable) {
  struct Case {
    std::string name;
    std::function<void(UpdateSettings&)> change;
    std::string line;  // the log line's start; "" for none
  };
  const std::string package = package_script();
  offer("1.0.21", package, signer_.sign(package));
  for (const Case& c : std::vector<Case>{
           {"an address that is not https", [](UpdateSettings& s) { s.manifest_address = server_->http_url(kManifestPath); },
            "update: updater not available (the address is not https)"},
           {"an address that does not parse", [](UpdateSettings& s) { s.manifest_address = "downloads/latest.json"; }, ""},
           {"an unusable key", [](UpdateSettings& s) { s.public_key = "RWT8/0jmK4mVWdry9BWBZB5"; },
            "update: updater not available (the public key"},
           {"a manifest that is gone", [](UpdateSettings& s) { s.manifest_address = server_->url("/gone"); },
            "update: check failed (The requested URL returned error: 404"},
           {"no server", [](UpdateSettings& s) { s.manifest_address = "https://127.0.0.1:1/downloads/latest.json"; },
            "update: check failed ("},
           {"a certificate the system does not trust", [](UpdateSettings& s) { s.place.ca_file.clear(); },
            "update: check failed ("},
           {"a manifest that is no manifest", [](UpdateSettings& s) { s.manifest_address = server_->url("/pkg"); },
            "update: check failed (the manifest is not JSON"},
       }) {
    // Without this, a line logged by the case before could satisfy has_line() for this one.
    log_.clear();
    UpdateSettings s = settings();
    c.change(s);
    auto answer = check_for_update(s);
    // Nothing newer would be a successful null and fail here. The assertion also guards the next
    // line, as error() is meaningful only on a failure.
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), kUpdateCheckText) << c.name;
    if (c.line.empty()) {
      EXPECT_TRUE(log_.lines().empty()) << c.name;
    } else {
      EXPECT_TRUE(has_line(log_, LogLevel::kWarn, c.line)) << c.name << ": " << line_starting(log_, "update:");
    }
  }
}

TEST_F(UpdaterTest, ManifestOverOneMebibyteFailsTheCheck) {
  // The notes alone are as long as the limit, so the JSON around them takes the file over it.
  const std::string notes(kManifestLimit, 'n');
  server_->put("manifest.json", json{{"version", "1.0.21"}, {"notes", notes}, {"platforms", json::object()}}.dump());
  EXPECT_FALSE(check_for_update(settings()));
  EXPECT_TRUE(has_line(log_, LogLevel::kWarn, "update: check failed (the file is larger than 1048576 bytes)"))
      << line_starting(log_, "update:");
}

// The install fetches the manifest again and does not rely on the earlier check, so a route
// changed between the two must stop it.
TEST_F(UpdaterTest, ManifestGoneBetweenCheckAndInstall) {
  const std::string package = package_script();
  offer("1.0.21", package, signer_.sign(package));
  ASSERT_TRUE(check_for_update(settings()));
  json routes = routes_;
  routes[kManifestPath] = {{"status", 404}};
  server_->routes(routes);
  auto outcome = install_update(settings(), [](auto, auto) {});
  EXPECT_EQ(outcome.end, InstallEnd::kRefused);
  EXPECT_EQ(outcome.refusal, kUpdateCheckText);
  // The wording differs from the plain check's "check failed", which tells the two callers apart
  // in the log.
  EXPECT_TRUE(has_line(log_, LogLevel::kWarn, "update: check before install failed (The requested URL returned error: 404"))
      << line_starting(log_, "update:");
  EXPECT_FALSE(has_line(log_, LogLevel::kInfo, "update: installing"));
  expect_program_untouched("gone");
}

// Each case spoils one step between the offer and the rename. All must end alike: one refusal
// text, the reason in the log, the old program in place and nothing started.
TEST_F(UpdaterTest, TamperedOrFailedInstallsChangeNothing) {
  const std::string package = package_script();
  TestSigner other;
  TestSigner::Options unknown_tag, moved_comment, old_version;
  unknown_tag.tag = "EX";
  moved_comment.comment = "version:1.0.22";
  // The comment shown and the comment signed differ, so the global signature cannot match,
  // although the package's own signature does.
  moved_comment.signed_comment = "version:1.0.21";
  // Here the trusted comment is properly signed but names 1.0.19, while the manifest says 1.0.21.
  // This keeps an old signed package from being passed off as a new release.
  old_version.comment = "timestamp:1765000000\tversion:1.0.19";
  std::string changed = package;
  // Flips one bit in the middle of the padding, a 'p' becoming a 'q'. Length and script behaviour
  // stay the same, so only the signature can tell.
  changed[changed.size() / 2] ^= 1;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;  // held by the ERROR line
  };
  json routes = routes_;
  routes["/moved"] = {{"redirect", server_->http_url("/pkg")}};
  // The file is small but its announced length is 536870913, one over the cap, so the refusal has
  // to come from the announcement.
  routes["/big"] = {{"file", "package.bin"}, {"announce", kPackageLimit + 1}};
  server_->routes(routes);
  std::optional<platform::FaultScope> faults;
  for (const Case& c : std::vector<Case>{
           {"a changed package byte",
            [&] {
              offer("1.0.21", changed, signer_.sign(package));
            },
            "the package's signature does not match its bytes"},
           {"another key", [&] { offer("1.0.21", package, other.sign(package)); }, "signed with another key"},
           {"an unknown tag", [&] { offer("1.0.21", package, signer_.sign(package, unknown_tag)); }, "algorithm is unknown"},
           {"a changed trusted comment", [&] { offer("1.0.21", package, signer_.sign(package, moved_comment)); },
            "does not match its global signature"},
           {"an older version in the trusted comment",
            [&] { offer("1.0.21", package, signer_.sign(package, old_version)); },
            "does not name version 1.0.21"},
           {"http for the package", [&] { offer("1.0.21", package, signer_.sign(package), server_->http_url("/pkg")); },
            "the package address is not https"},
           {"a redirect to http", [&] { offer("1.0.21", package, signer_.sign(package), server_->url("/moved")); },
            "http"},
           {"a package that is gone", [&] { offer("1.0.21", package, signer_.sign(package), server_->url("/gone")); },
            "404"},
           {"a package announced over the cap",
            [&] { offer("1.0.21", package, signer_.sign(package), server_->url("/big")); },
            "larger than 536870912 bytes"},
           {"a package over the cap without a length",
            [&] {
              // With no length announced, the cap must be applied to the bytes as they arrive; the
              // package of some 200000 bytes soon passes 1000. The lowered limit stays in the
              // fixture until the next case restores it.
              limit_ = 1000;
              offer("1.0.21", package, signer_.sign(package), server_->url("/pkg-nolength"));
            },
            "larger than 1000 bytes"},
           {"an unwritable folder",
            [&] {
              limit_ = kPackageLimit;
              // The full-disk and rename cases below make no offer of their own and use this one,
              // so the order of the table matters.
              offer("1.0.21", package, signer_.sign(package));
              faults.emplace().fail(platform::FsOp::kOpen, platform::error_from_errno(EACCES, "open", program_));
            },
            "Permission denied"},
           {"a full disk",
            [&] {
              faults.emplace().fail_write_after(1000, platform::error_from_errno(ENOSPC, "write", program_));
            },
            "No space left"},
           {"a rename that fails",
            [&] { faults.emplace().fail(platform::FsOp::kRename, platform::error_from_errno(EBUSY, "rename", program_)); },
            "busy"},
       }) {
    faults.reset();
    c.arrange();
    log_.clear();
    std::vector<std::uint64_t> seen;
    auto outcome = install_update(settings(), [&](std::uint64_t done, auto) { seen.push_back(done); });
    // The faults must end here, or they could also disturb the file checks that follow.
    faults.reset();
    EXPECT_EQ(outcome.end, InstallEnd::kRefused) << c.name;
    EXPECT_EQ(outcome.refusal, kUpdateDownloadText) << c.name;
    EXPECT_TRUE(has_line(log_, LogLevel::kInfo, "update: installing 1.0.21")) << c.name;
    const std::string failed = line_starting(log_, "update: install failed (");
    // If no failure line was logged, the text is empty and the search fails, so this also proves
    // that the line exists.
    EXPECT_NE(failed.find(c.reason), std::string::npos) << c.name << ": " << failed;
    EXPECT_FALSE(has_line(log_, LogLevel::kInfo, "update: installed")) << c.name;
    expect_program_untouched(c.name);
    EXPECT_FALSE(fs::exists(ran_file())) << c.name;
  }
}

TEST_F(UpdaterTest, GoodInstallReplacesTheProgramAndStartsIt) {
  struct Case {
    std::string name;
    std::string route;
    bool minisign;  // signed by Debian's minisign rather than the tests' signer
  };
  for (const Case& c : std::vector<Case>{{"with a length", "/pkg", false}, {"without a length", "/pkg-nolength", true}}) {
    SCOPED_TRACE(c.name);
    // The second round would otherwise begin with the program the first one installed. Truncating
    // an existing file keeps its mode, so that need not be set again.
    write_all(program_, kOldProgram);
    // A leftover from the first round would let the wait for the new program pass at once. On the
    // first round there is no file, and remove() simply returns false.
    fs::remove(ran_file());
    const std::string package = package_script();
    UpdateSettings s = settings();
    if (c.minisign) {
      TempDir keys;
      keys.put("package.bin", package);
      ASSERT_TRUE(sign_with_minisign(keys.path(), "package.bin"));
      // Both the public key file and the signature file go in whole, comment lines included, as
      // one base64 text each. They are read before the key folder is deleted at the end of this
      // block.
      s.public_key = encode_base64(read_all(keys.file("key.pub")));
      offer("1.0.21", package, encode_base64(read_all(keys.file("package.bin.minisig"))), server_->url(c.route));
    } else {
      offer("1.0.21", package, signer_.sign(package), server_->url(c.route));
    }
    log_.clear();
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto outcome = install_update(s, [&](std::uint64_t done, std::optional<std::uint64_t> total) {
      progress.emplace_back(done, total);
    });
    ASSERT_EQ(outcome.end, InstallEnd::kRestarting) << line_starting(log_, "update: install failed");
    EXPECT_TRUE(has_line(log_, LogLevel::kInfo, "update: installing 1.0.21"));
    EXPECT_TRUE(has_line(log_, LogLevel::kInfo, "update: installed, restarting"));
    // More than one report shows that the package came in pieces and that progress is told during
    // the download, not just at its end.
    ASSERT_GT(progress.size(), 1u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
      if (i > 0) {
        EXPECT_GT(progress[i].first, progress[i - 1].first);
      }
      // The total is known only when the server announced a length; otherwise the callback must
      // get no value rather than a guess.
      EXPECT_EQ(progress[i].second, c.route == "/pkg" ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    }
    EXPECT_EQ(progress.back().first, package.size());
    EXPECT_EQ(read_all(program_), package);
    EXPECT_EQ(static_cast<unsigned>(fs::status(program_).permissions()), kProgramMode);
    // The new program runs as its own process, so its output comes later than the outcome. Polling
    // the content rather than the file's existence matters, because the shell creates the file
    // before echo writes to it.
    ASSERT_TRUE(eventually([&] { return read_all(ran_file()) == "--after-update\n"; })) << read_all(ran_file());
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"quarn", "ran"}));
  }
}

TEST_F(UpdaterTest, RestartFailureAnswersNullAndKeepsTheNewFile) {
  // Properly signed, so it passes the checks and is installed, but the text has no form the system
  // can execute. The failure thus comes after the replacement, and the old program is not brought
  // back.
  const std::string package = "not a program the system can start\n";
  offer("1.0.21", package, signer_.sign(package));
  auto outcome = install_update(settings(), [](auto, auto) {});
  EXPECT_EQ(outcome.end, InstallEnd::kRestartFailed);
  EXPECT_TRUE(has_line(log_, LogLevel::kError, "update: restart failed (cannot start")) << line_starting(log_, "update: restart");
  EXPECT_EQ(read_all(program_), package);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"quarn"});
}

TEST_F(UpdaterTest, OneInstallationAtATime) {
  const std::string package = package_script();
  offer("1.0.21", package, signer_.sign(package), server_->url("/slow"));
  json routes = routes_;
  // The server stops after 4096 bytes until the file "release" appears, which keeps the first
  // installation in the middle of its download for as long as the test needs.
  routes["/slow"] = {{"file", "package.bin"}, {"after", 4096}, {"hold", "release"}};
  server_->routes(routes);
  InstallOutcome first{InstallEnd::kRefused, {}};
  std::thread running([&] { first = install_update(settings(), [](auto, auto) {}); });
  // Once /slow is the last request, the first installation is past its manifest and busy with the
  // package. The emptiness check comes first because back() on an empty vector is undefined.
  ASSERT_TRUE(eventually([&] {
    auto requests = server_->requests();
    return !requests.empty() && requests.back() == "/slow";
  }));
  const auto before = server_->requests().size();
  auto second = install_update(settings(), [](auto, auto) {});
  EXPECT_EQ(second.end, InstallEnd::kRefused);
  EXPECT_EQ(second.refusal, kUpdateDownloadText);
  // The second call is turned away before it even fetches the manifest.
  EXPECT_EQ(server_->requests().size(), before);
  server_->release("release");
  // The thread writes `first`, so it may be read only after the join.
  running.join();
  EXPECT_EQ(first.end, InstallEnd::kRestarting);
  EXPECT_EQ(read_all(program_), package);
  EXPECT_TRUE(eventually([&] { return fs::exists(ran_file()); }));
}

}  // namespace
}  // namespace quarn
