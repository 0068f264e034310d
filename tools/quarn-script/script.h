// The scripted command runner: one JSON line in, one JSON line out, through the same
// command entry the command bridge uses.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "dispatch.h"

namespace quarn::script {

// The computer's clocks until a script fixes the time; from then on it stands at the
// script's moment, and every later moment moves the monotonic reading by the same
// difference, so windows and blocks see the time the script sets.
class ScriptClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void set(std::chrono::system_clock::time_point at);

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::system_clock::time_point> fixed_now_;
  std::chrono::steady_clock::time_point fixed_mono_;
};

// A UTC moment written "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 9
// digits and the suffix "Z"; none for any other text.
std::optional<std::chrono::system_clock::time_point> parse_utc_moment(std::string_view text);

// Runs one script line and answers its output line (without the line feed), or none
// for a blank line: {"ok":ANSWER}, {"error":REFUSAL}, or a SCRIPT error for a line
// that is neither a command nor a clock line.
std::optional<std::string> run_line(SharedBackend& backend, ScriptClock& clock, std::string_view line);

}  // namespace quarn::script
