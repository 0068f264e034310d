// The log file "quarn.log" in the data folder's "logs": one line per call, rotated
// at 1 MiB with five files kept; standard error until a folder is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum class LogLevel { kInfo = 0, kWarn = 1, kError = 2 };

// Appends one line at `level`; never fails towards the caller.
void write_log(LogLevel level, std::string_view message);

// Test seam: while an instance lives, every line written through write_log is also
// handed to it (level and message, before formatting). Captures do not nest across threads.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  struct Line {
    LogLevel level;
    std::string message;
  };
  // The lines captured so far.
  std::vector<Line> lines() const;
  // True when some captured line's message equals `message` exactly.
  bool contains(std::string_view message) const;
  void clear();

 struct Impl;

 private:
  Impl* impl_;
};

}  // namespace quarn
