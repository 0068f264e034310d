// Runs the crash runner program as its own process (spawned, never a bare fork) and
// answers its exit code and standard output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarn::testing {

struct RunnerOutcome {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output
};

// With `record`, the lines are the file operations the run made (see the runner's
// --record).
inline RunnerOutcome run_crash_runner(const std::filesystem::path& data, const std::string& scenario, int crash_at,
                                      bool record = false) {
  const std::filesystem::path out = data.parent_path() / (data.filename().string() + ".out");
  const std::string crash = std::to_string(crash_at);
  const std::string data_text = data.string();
  std::vector<std::string> args = {QUARN_CRASH_RUNNER, "--data", data_text, "--scenario", scenario,
                                   "--crash-at", crash, "--record", record ? "1" : "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunnerOutcome outcome;
  if (posix_spawn(&pid, QUARN_CRASH_RUNNER, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
  std::filesystem::remove(out);
  return outcome;
}

}  // namespace quarn::testing
