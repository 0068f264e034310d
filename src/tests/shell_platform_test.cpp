/*
 * Exercises the process-level helpers against the real system: files, locks, threads, the GLib
 * main loop and child processes. Tests that touch the disk start from an emptied folder of their
 * own, and thread tests read failures back through a log capture. Results from detached threads
 * and processes are polled with short sleeps up to a limit, so one that does not come fails an
 * assertion. Flag parsing is compared with what this build supports.
 */
#include "shell_platform.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logging.h"
#include "shell_flags.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel runs apart and the name keeps the tests of one run apart, so two
// tests must not pass the same name. Removing first clears what an earlier process with the same
// id left.
fs::path fresh_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("quarn-shell-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(AppendLine, AddsWholeLinesOwnerOnlyAndRefusesLinksAndMissingFolders) {
  fs::path dir = fresh_folder("append");
  const std::string path = (dir / "links.txt").string();
  std::string error;
  ASSERT_TRUE(shell_platform::append_line(path, "https://wa.me/9647701234567?text=%D9%85", error)) << error;
  ASSERT_TRUE(shell_platform::append_line(path, "second", error)) << error;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char buffer[256] = {};
  const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  // Two calls give two lines: append_line adds the line feed itself, keeps what the file held, and
  // passes the percent signs of the address through untouched.
  EXPECT_EQ(std::string(buffer, read), "https://wa.me/9647701234567?text=%D9%85\nsecond\n");
  // The mask drops the set-id and sticky bits; what remains must be exactly 0600.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The link points at a file that does not exist. An open that followed the link would create it,
  // so its absence afterwards shows that the link was refused before anything was written.
  fs::create_symlink(dir / "elsewhere", dir / "link.txt");
  EXPECT_FALSE(shell_platform::append_line((dir / "link.txt").string(), "x", error));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  error.clear();
  EXPECT_FALSE(shell_platform::append_line((dir / "missing" / "links.txt").string(), "x", error));
  // The missing folder's name is looked for, so the message has to say which path failed.
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(InstanceLock, SecondHolderIsTurnedAwayAndBadPlacesFail) {
  fs::path dir = fresh_folder("lock");
  std::string error;
  const std::string path = (dir / "app.lock").string();
  // The call returns a state and nothing to keep, so the hold has to outlive the call for the
  // second one to be turned away.
  ASSERT_EQ(shell_platform::acquire_instance_lock(path, error), shell_platform::LockState::kAcquired) << error;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A second open of the same file is a separate lock holder, as another process would be.
  EXPECT_EQ(shell_platform::acquire_instance_lock(path, error), shell_platform::LockState::kHeldElsewhere);

  fs::create_symlink(dir / "elsewhere", dir / "link.lock");
  error.clear();
  // A lock someone holds and a path that cannot be used are different answers: only the second is
  // kFailed, and it comes with an error text.
  EXPECT_EQ(shell_platform::acquire_instance_lock((dir / "link.lock").string(), error),
            shell_platform::LockState::kFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  error.clear();
  EXPECT_EQ(shell_platform::acquire_instance_lock((dir / "missing" / "app.lock").string(), error),
            shell_platform::LockState::kFailed);
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Looks up to 500 times, 10 ms apart, about five seconds, and once more at the end. More lines
// than asked for also count as success, so a caller that needs an exact number checks it itself.
bool wait_for_lines(const LogCapture& capture, std::size_t count) {
  for (int i = 0; i < 500 && capture.lines().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return capture.lines().size() >= count;
}

TEST(ShellThreads, FailureInADetachedThreadIsLoggedOnceAndEndsOnlyThatThread) {
  LogCapture capture;
  std::string error;
  ASSERT_TRUE(shell_platform::spawn_thread("quarn-probe-thread", [] { throw std::runtime_error("boom"); }, error))
      << error;
  ASSERT_TRUE(wait_for_lines(capture, 1));
  // The first line has arrived; the pause gives an unwanted second one time to show up before the
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  // The name has 18 characters, more than the 15 Linux keeps for a thread, so the line must carry
  // the name as given. The place after "at" is left open.
  EXPECT_TRUE(lines[0].message.starts_with("panic in thread quarn-probe-thread at ")) << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with(": boom")) << lines[0].message;

  // The process goes on, and a thread that ends normally leaves no line.
  std::atomic<bool> ran{false};
  // The thread is detached and writes to a local through a reference, so the flag is atomic and
  // the loop below waits for it before the test goes on.
  ASSERT_TRUE(shell_platform::spawn_thread("quarn-quiet", [&] { ran = true; }, error));
  for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(ShellThreads, WaitedThreadGetsItsStackAndReportsHowItEnded) {
  LogCapture capture;
  std::string error;
  std::size_t stack = 0;
  std::string name;
  // stack and name are plain locals written on the other thread. They can be read afterwards
  // because run_on_thread returns once the body has ended.
  auto outcome = shell_platform::run_on_thread(
      "quarn-config",
      [&] {
        pthread_attr_t attr;
        // This GNU call reads the attributes the running thread really has. A failed ASSERT leaves
        // only the lambda; stack then stays 0 and the size check below fails too.
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_destroy(&attr);
        name = current_thread_name();
      },
      8 * 1024 * 1024, error);
  EXPECT_EQ(outcome, shell_platform::ThreadRun::kFinished);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "quarn-config");
  EXPECT_TRUE(capture.lines().empty());

  // The thrown value is a character pointer and no std::exception, yet its text must reach the
  // log. The stack size of 0 must still give a thread that runs.
  outcome = shell_platform::run_on_thread("quarn-config", [] { throw "no pages"; }, 0, error);
  EXPECT_EQ(outcome, shell_platform::ThreadRun::kPanicked);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].message.starts_with("panic in thread quarn-config at "));
  EXPECT_TRUE(capture.lines()[0].message.ends_with(": no pages"));

  // A stack no system grants is a failure to start, not a crash.
  error.clear();
  // 2 to the power of 62 bytes is more than the address space of an x86_64 process.
  outcome = shell_platform::run_on_thread("quarn-config", [] {}, std::size_t(1) << 62, error);
  EXPECT_EQ(outcome, shell_platform::ThreadRun::kNotStarted);
  EXPECT_FALSE(error.empty());
}

TEST(ShellThreads, WorkBesideTheMainLoopLetsItsSourcesRunAndHandsBackItsFailure) {
  LogCapture capture;
  // The body waits for a source of the main loop: it is served only if the loop turns.
  std::atomic<bool> served{false};
  // The source is attached to the default main context and queued before the loop turns. The
  // lambda captures nothing, so it converts to the C callback GLib takes, and the flag travels as
  // the user pointer.
  g_idle_add(
      [](gpointer flag) noexcept -> gboolean {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        // Removed after one run, so no source is left holding a pointer to the local flag.
        return G_SOURCE_REMOVE;
      },
      &served);
  bool saw_served = false;
  std::string name;
  std::thread::id body_thread;
  shell_platform::run_beside_main_loop("quarn-open-probe", [&] {
    // Waits at most 1000 times 10 ms, ten seconds. The flag is copied inside the body, so
    // saw_served is true only if the source ran while the body was still going.
    for (int i = 0; i < 1000 && !served; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    saw_served = served;
    name = current_thread_name();
    body_thread = std::this_thread::get_id();
  });
  EXPECT_TRUE(saw_served);
  // With 16 characters the name is one longer than Linux keeps for a thread, so
  // current_thread_name must give back the full one.
  EXPECT_EQ(name, "quarn-open-probe");
  EXPECT_NE(body_thread, std::this_thread::get_id());

  // A failure comes back to the caller as it was thrown, not as a panic of the thread.
  try {
    // The exception is thrown on the other thread and must arrive here with its type and text. The
    // capture has to stay empty, because the caller now owns the failure.
    shell_platform::run_beside_main_loop("quarn-open-probe", [] { throw std::runtime_error("the disk went away"); });
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the disk went away");
  }
  EXPECT_TRUE(capture.lines().empty());

  // Bodies that end before the loop first blocks still wake it: none of these hangs.
  int done = 0;
  // The counter needs no atomic: a call returns after its body has ended, so two increments cannot
  // overlap.
  for (int i = 0; i < 50; ++i) shell_platform::run_beside_main_loop("quarn-open-probe", [&] { ++done; });
  EXPECT_EQ(done, 50);
}

TEST(ShellFlags, AutomationOnlyInBuildsThatSupportIt) {
  const char* with[] = {"quarn", "--automation"};
  // Near misses: an unknown flag, the word without its dashes, and the flag with a value. The
  // whole argument has to match.
  const char* without[] = {"quarn", "--unknown", "automation", "--automation=1"};
  EXPECT_EQ(parse_shell_flags(2, with).automation, automation_supported());
  EXPECT_FALSE(parse_shell_flags(4, without).automation);
  // The count bounds the parse: with 1, the flag at index 1 is not looked at.
  EXPECT_FALSE(parse_shell_flags(1, with).automation);
#ifdef QUARN_AUTOMATION
  EXPECT_TRUE(automation_supported());
#else
  EXPECT_FALSE(automation_supported());
#endif
}

TEST(ShellFlags, AfterUpdateAlwaysAndTheUpdateTestFlagsOnlyWithAutomation) {
  // The last two are near misses placed after the good value: a match on "--update-ca" without its
  // equals sign could overwrite "/tmp/ca.pem".
  const char* argv[] = {"quarn", "--after-update", "--update-manifest=https://127.0.0.1:4443/downloads/latest.json",
                        "--update-ca=/tmp/ca.pem", "--update-pubkey=UldT", "--update-ca", "--update-cax=/x"};
  const ShellFlags flags = parse_shell_flags(7, argv);
  EXPECT_TRUE(flags.after_update);
  EXPECT_FALSE(parse_shell_flags(1, argv).after_update);
  if (automation_supported()) {
    EXPECT_EQ(flags.update_manifest, "https://127.0.0.1:4443/downloads/latest.json");
    EXPECT_EQ(flags.update_ca, "/tmp/ca.pem");
    EXPECT_EQ(flags.update_pubkey, "UldT");
  } else {
    EXPECT_FALSE(flags.update_manifest || flags.update_ca || flags.update_pubkey);
  }
}

TEST(ShellPlatform, ProgramPathModeAndDetachedStart) {
  fs::path dir = fresh_folder("detached");
  std::string error;
  const std::string self = shell_platform::current_program_path(error);
  // Ties the test to its binary's name: building it as something other than quarn_shell_tests
  // fails here.
  EXPECT_TRUE(self.ends_with("/quarn_shell_tests")) << self << error;
  const std::string script = (dir / "tool").string();
  std::FILE* file = std::fopen(script.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The script writes to "out.part" and renames it, so once "out" exists its content is complete
  // and the wait below cannot read half a line.
  std::fputs(("#!/bin/sh\necho \"$@\" > '" + (dir / "out").string() + ".part'\nmv '" + (dir / "out").string() +
              ".part' '" + (dir / "out").string() + "'\n").c_str(),
             file);
  // Closing writes out the buffered script and is needed before the start, since Linux refuses to
  // execute a file that is still open for writing.
  std::fclose(file);
  // The owner's execute bit is what lets the script start. 0751 has three different digits, so
  // mixed-up owner, group and other bits would show.
  ASSERT_TRUE(shell_platform::set_file_mode(script, 0751, error)) << error;
  EXPECT_EQ(shell_platform::file_mode(script, error), 0751u);
  ASSERT_TRUE(shell_platform::start_detached(script, {"--after-update", "two words"}, error)) << error;
  // Nothing can be waited on for a detached program, so its file is polled for up to 600 times 50
  // ms, thirty seconds.
  for (int i = 0; i < 600 && !fs::exists(dir / "out"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::FILE* out = std::fopen((dir / "out").c_str(), "rb");
  ASSERT_NE(out, nullptr);
  char buffer[64] = {};
  const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, read), "--after-update two words\n");

  error.clear();
  // Detached or not, a program that cannot be started has to be reported by the call itself.
  EXPECT_FALSE(shell_platform::start_detached((dir / "missing").string(), {}, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_FALSE(shell_platform::file_mode((dir / "missing").string(), error));
  EXPECT_FALSE(shell_platform::set_file_mode((dir / "missing").string(), 0600, error));
}

// Starts `path` with `args` as a child of this process; its pid, or 0.
pid_t start_child(const std::string& path, std::vector<std::string> args) {
  // The vector holds pointers into path and args, so both must stay alive and unchanged until
  // posix_spawn returns. The closing null pointer ends the list, and posix_spawn returns 0 on
  // success, not a pid.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

// A file that is absent or still empty gives an empty string, which the wait for the grandchild
// reads as "not yet".
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The children ended by name: running, stopped, and with a name longer than the system
// keeps; a child of another name and a grandchild of the same name are left alone.
TEST(EndChildren, EndsOnlyOwnChildrenOfTheNameStoppedOrNot) {
  fs::path dir = fresh_folder("children");
  const std::string named = (dir / "quarn-test-web-process").string();  // 22 characters
  const std::string other = (dir / "quarn-test-other").string();
  // Linux names a process after the file it executes, so copies of sleep under new names give real
  // processes with the wanted names.
  for (const std::string& copy : {named, other}) fs::copy_file("/bin/sleep", copy);
  struct Case {
    const char* what;
    pid_t pid;
    bool ends;
  };
  // The order matters: below, index 1 is the child that gets stopped and index 2 the one that must
  // survive.
  std::vector<Case> cases{{"running", start_child(named, {"60"}), true},
                          {"stopped", start_child(named, {"60"}), true},
                          {"of another name", start_child(other, {"60"}), false}};
  // The shell starts the copy in the background, writes its pid to a file and then waits, which
  // keeps it alive as the parent between this process and the grandchild.
  const pid_t shell = start_child("/bin/sh", {"-c", "'" + named + "' 60 & echo $! > '" + (dir / "grandchild").string() +
                                                        "'; wait"});
  for (const Case& c : cases) ASSERT_GT(c.pid, 0) << c.what;
  ASSERT_GT(shell, 0);
  int status = 0;
  ::kill(cases[1].pid, SIGSTOP);
  // A stop signal takes effect some time after it is sent. WUNTRACED makes waitpid return at the
  // stop, and the child stays waitable for its later end.
  ASSERT_EQ(::waitpid(cases[1].pid, &status, WUNTRACED), cases[1].pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  // The grandchild counts once it runs the named program (its name then is the file's).
  pid_t grandchild = 0;
  for (int i = 0; i < 600 && grandchild == 0; ++i) {
    const std::string pid = first_line(dir / "grandchild");
    // Linux keeps 15 characters, so "quarn-test-web-process" reads "quarn-test-web-". Before the
    // copy is executed the process still carries the shell's name, and the loop goes on.
    if (!pid.empty() && first_line("/proc/" + pid + "/comm") == "quarn-test-web-") grandchild = std::stoi(pid);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(grandchild, 0);

  // Two are counted, the running and the stopped one: SIGKILL ends a stopped process as well. The
  // grandchild shares the name but has another parent.
  EXPECT_EQ(shell_platform::end_children_named("quarn-test-web-process", std::chrono::milliseconds(0)), 2);
  for (const Case& c : cases) {
    if (c.ends) {
      // The ended children are still there to be waited for, so the caller of end_children_named
      // can read how they ended.
      ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid) << c.what;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;
    } else {
      // With WNOHANG, 0 means the child exists and has not changed state.
      EXPECT_EQ(::waitpid(c.pid, &status, WNOHANG), 0) << c.what;
    }
  }
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(grandchild, 0), 0);
  EXPECT_EQ(shell_platform::end_children_named("quarn-test-nothing", std::chrono::milliseconds(0)), 0);
  // The survivors would sleep on for up to a minute. Only the two direct children can be waited
  // for here; the grandchild belongs to the shell.
  for (pid_t left : {cases[2].pid, grandchild, shell}) ::kill(left, SIGKILL);
  ::waitpid(cases[2].pid, nullptr, 0);
  ::waitpid(shell, nullptr, 0);
}

// A child that ends by itself within the grace is waited for, not signalled; one still
// running when the grace is over is.
TEST(EndChildren, GivesTheGraceFirst) {
  fs::path dir = fresh_folder("children-grace");
  const std::string named = (dir / "quarn-test-web-process").string();
  fs::copy_file("/bin/sleep", named);
  // 0.2 seconds lies well inside the grace of 2000 ms and 60 seconds far outside it, so the call
  // must return 1, for the slow child alone.
  const pid_t quick = start_child(named, {"0.2"});
  const pid_t slow = start_child(named, {"60"});
  ASSERT_GT(quick, 0);
  ASSERT_GT(slow, 0);
  // The quick one becomes a zombie (not reaped here until after the call), which counts
  // as ended.
  EXPECT_EQ(shell_platform::end_children_named("quarn-test-web-process", std::chrono::milliseconds(2000)), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(quick, &status, 0), quick);
  // A normal exit with status 0 shows that no signal ended the quick child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::waitpid(slow, &status, 0), slow);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace quarn
