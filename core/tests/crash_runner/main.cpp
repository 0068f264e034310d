// quarn-crash-runner: runs one named file scenario on a data folder under a fault
// scope, ending the process at a chosen mutating file operation, as a power cut or a
// killed process would. Test-only.
//
//   quarn-crash-runner --data DIR --scenario NAME [--crash-at N] [--record 1]
//
// Exit 0: the scenario ran to its end and the trace of its mutating operations is
// on standard output, one per line; with --record, the file operations an
// FsRecorder saw instead, one per line as "<op>\t<folder 0|1>\t<path>\t<other>". Exit 86: ended at the crash point. Exit 1: the
// scenario failed; exit 2: bad arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "scenarios.h"

namespace {

int usage() {
  std::fputs("usage: quarn-crash-runner --data DIR --scenario NAME [--crash-at N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  std::string scenario;
  int crash_at = 0;
  bool record = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--data") {
      data = argv[i + 1];
    } else if (flag == "--scenario") {
      scenario = argv[i + 1];
    } else if (flag == "--crash-at") {
      crash_at = std::atoi(argv[i + 1]);
    } else if (flag == "--record") {
      record = std::atoi(argv[i + 1]) != 0;
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || data.empty()) return usage();
  const auto run = quarn::crash_scenario(scenario);
  if (!run) return usage();
  quarn::platform::FaultScope faults;
  faults.crash_at(crash_at);
  std::optional<quarn::platform::FsRecorder> recorder;
  if (record) recorder.emplace();
  if (!run(data, faults)) return 1;
  if (recorder) {
    for (const auto& r : recorder->records()) {
      std::printf("%s\t%d\t%s\t%s\n", std::string(quarn::platform::fs_record_op_name(r.op)).c_str(),
                  r.folder ? 1 : 0, r.path.c_str(), r.other.c_str());
    }
    return 0;
  }
  for (const auto& entry : faults.trace()) std::puts(quarn::platform::describe_trace_entry(entry).c_str());
  return 0;
}
