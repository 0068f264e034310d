/*
 * Turns one line of script text into one line of JSON output, either by setting a shared clock or
 * by passing a command to the backend's dispatcher. A line is first checked for blankness, then
 * parsed, then matched by its exact set of keys. Lines of the wrong form get an error with code
 * SCRIPT, while refusals from the dispatcher are reported in their own form. The clock guards its
 * state with a mutex and reads the computer's clocks until a moment is first set.
 */
#include "script.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "error.h"
#include "json.h"
#include "payload_text.h"

namespace quarn::script {
namespace {

std::string script_error(std::string_view message) {
  // The message goes in as a JSON value, so quotes inside it are escaped on output.
  return value_to_text(nlohmann::json{{"error", {{"code", "SCRIPT"}, {"message", message}}}});
}

// An empty line counts as blank too, since the loop then finds nothing to reject.
bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Reads `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    // The cast matters because std::isdigit is undefined for negative char values, which bytes
    // above 127 can be.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::chrono::system_clock::time_point ScriptClock::now() const {
  std::lock_guard lock(mutex_);
  return fixed_now_ ? *fixed_now_ : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point ScriptClock::monotonic() const {
  std::lock_guard lock(mutex_);
  // fixed_now_ doubles as the flag for both readings; fixed_mono_ means nothing until it is set.
  return fixed_now_ ? fixed_mono_ : std::chrono::steady_clock::now();
}

void ScriptClock::set(std::chrono::system_clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (fixed_now_) {
    // Must run before fixed_now_ is overwritten below: going from 09:00 to 09:05 adds five minutes
    // here.
    fixed_mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(at - *fixed_now_);
  } else {
    fixed_mono_ = std::chrono::steady_clock::now();
  }
  fixed_now_ = at;
}

std::optional<std::chrono::system_clock::time_point> parse_utc_moment(std::string_view text) {
  using namespace std::chrono;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  // The digit checks come first: a present second proves at least 19 characters, so the separator
  // indexes stay in bounds.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // ok() rejects days the month lacks, such as 30 February; a leap second written as 60 is refused
  // as well.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    std::size_t count = pos - start;
    if (count == 0) return std::nullopt;
    // Scales the digits to nanoseconds: ".25" gives value 25 and count 2, and seven
    // multiplications make 250000000.
    for (std::size_t i = count; i < 9; ++i) value *= 10;
    fraction = nanoseconds(value);
  }
  // The length test also stops text[pos] from reading past the end. A tenth fraction digit fails
  // here, because the loop above leaves it where "Z" must be.
  if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;

  auto moment = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
  return time_point_cast<system_clock::duration>(moment);
}

std::optional<std::string> run_line(SharedBackend& backend, ScriptClock& clock, std::string_view line) {
  if (is_blank(line)) return std::nullopt;
  // A chunk's line is 1.4 MB of base64: read with the quick reader, copied once.
  nlohmann::json request = read_request_text(line);
  if (request.is_discarded()) return script_error("the line is not JSON");
  if (!request.is_object()) return script_error("the line is not a JSON object");

  if (request.size() == 1 && request.contains("clock")) {
    const nlohmann::json& at = request["clock"];
    std::optional<std::chrono::system_clock::time_point> moment;
    // A value that is not a string leaves moment empty and so gets the same error as an unreadable
    // time.
    if (at.is_string()) moment = parse_utc_moment(at.get_ref<const std::string&>());
    if (!moment) return script_error("\"clock\" must be a UTC time such as 2025-03-01T09:00:00.000Z");
    clock.set(*moment);
    return std::string(R"({"ok":null})");
  }

  // Exactly these two keys are accepted, so an extra key is an error and a command without
  // arguments still needs a payload.
  if (request.size() != 2 || !request.contains("command") || !request.contains("payload")) {
    return script_error("a line is {\"command\": NAME, \"payload\": VALUE} or {\"clock\": TIME}");
  }
  const nlohmann::json& command = request["command"];
  if (!command.is_string()) return script_error("\"command\" must be a text");

  Result<Answer> answer = dispatch_command_answer(backend, command.get_ref<const std::string&>(), request["payload"]);
  if (!answer) return value_to_text(nlohmann::json{{"error", refusal_object(answer.error())}});
  // {"ok": answer} with the answer's text written as it stands.
  std::string out = R"({"ok":)";
  answer->write(out);
  out += '}';
  return out;
}

}  // namespace quarn::script
