#include "scenarios.h"

#include <cstdio>

#include "files.h"

namespace quarn {

CrashScenario crash_scenario(std::string_view name) {
  if (name == "atomic-write") {
    // "note.txt" replaced with "new text" through its ".part" file.
    return [](const std::filesystem::path& data) {
      auto written = write_file_atomically(data / "note.txt", "new text");
      if (!written) std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return written.has_value();
    };
  }
  return {};
}

}  // namespace quarn
