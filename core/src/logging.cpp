// Placeholder writer: standard error plus the capture seam, until the log file lands.
#include "logging.h"

#include <cstdio>
#include <mutex>

namespace quarn {

struct LogCapture::Impl {
  mutable std::mutex mu;
  std::vector<Line> lines;
};

namespace {
std::mutex g_capture_mu;
LogCapture::Impl* g_capture = nullptr;
}  // namespace

void write_log(LogLevel level, std::string_view message) {
  {
    std::lock_guard lock(g_capture_mu);
    if (g_capture) {
      std::lock_guard inner(g_capture->mu);
      g_capture->lines.push_back({level, std::string(message)});
    }
  }
  static const char* words[] = {"INFO", "WARN", "ERROR"};
  std::fprintf(stderr, "%s %.*s\n", words[static_cast<int>(level)], static_cast<int>(message.size()),
               message.data());
}

LogCapture::LogCapture() : impl_(new Impl) {
  std::lock_guard lock(g_capture_mu);
  g_capture = impl_;
}
LogCapture::~LogCapture() {
  {
    std::lock_guard lock(g_capture_mu);
    if (g_capture == impl_) g_capture = nullptr;
  }
  delete impl_;
}
std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}
bool LogCapture::contains(std::string_view message) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& l : impl_->lines)
    if (l.message == message) return true;
  return false;
}
void LogCapture::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->lines.clear();
}

}  // namespace quarn
