// The injectable clock: one value drives the store clock, today's date and the
// session's monotonic clock, so tests and scripts can fix all three at once.
#pragma once

#include <chrono>
#include <memory>

namespace quarn {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (UTC).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time for waits and windows.
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The computer's clocks.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now();
  }
};

// A clock that stands still until moved; moving it moves both readings by the same amount.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : now_(at) {}
  std::chrono::system_clock::time_point now() const override { return now_; }
  std::chrono::steady_clock::time_point monotonic() const override { return mono_; }
  // Sets wall time to `at`; the monotonic reading moves by the same difference.
  void set(std::chrono::system_clock::time_point at) {
    mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(at - now_);
    now_ = at;
  }
  void advance(std::chrono::nanoseconds d) { set(now_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(d)); }

 private:
  std::chrono::system_clock::time_point now_;
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(24 * 365)};
};

}  // namespace quarn
