/*
 * Keeps the registry of chosen files and reads the arguments of the two commands that use it.
 * remember gives each path a number, find turns what the page knows of a File into that number,
 * and file turns the number back into the path and facts. The number 0 means "none" throughout,
 * which holds because numbering starts at 1. The registry has no lock, so its calls must stay on
 * one thread.
 */
#include "picked_files.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "logging.h"
#ifdef QUARN_AUTOMATION
#include "platform/fs.h"
#include "scripted_dialogs.h"
#endif

namespace quarn {
namespace {

using nlohmann::json;

std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool whole_number(const json& args, const char* key, std::uint64_t& value) {
  auto it = args.find(key);
  // A negative number would turn into a huge one when read as unsigned, so it is refused here. So
  // is a fraction, even 5.0. `value` is left as it was on refusal.
  if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
    return false;
  value = it->get<std::uint64_t>();
  return true;
}

}  // namespace

void PickedFiles::remember(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string error;
    auto facts = shell_platform::file_facts(path, error);
    if (!facts) {
      write_log(LogLevel::kWarn, fmt::format("a chosen file is read by the web view only: {}", error));
      continue;
    }
    auto known = std::find_if(files_.begin(), files_.end(), [&](const auto& entry) { return entry.second.path == path; });
    if (known != files_.end()) {
      // Choosing a path again accepts the file as it is now, so a file edited since the first
      // choice can be read again.
      known->second.facts = *facts;
      continue;
    }
    files_.emplace(++last_number_, PickedFile{path, *facts});
    // The map is ordered by number, so its first entry is the oldest: adding a 4097th file drops
    // the lowest number. A path chosen again keeps its old place in this order.
    if (files_.size() > kMostPickedFiles) files_.erase(files_.begin());
  }
}

// last_number_ is not reset, so a number kept from an earlier page cannot come to mean a newly
// chosen file.
void PickedFiles::forget() { files_.clear(); }

std::uint64_t PickedFiles::find(std::string_view name, std::uint64_t size, double last_modified_ms) const {
  if (!std::isfinite(last_modified_ms)) return 0;
  // The file's time is compared in whole seconds: 1700000000123 ms becomes 1700000000. Flooring
  // also takes -500 ms to -1, where cutting off the fraction would give 0.
  const double second = std::floor(last_modified_ms / 1000);
  std::uint64_t found = 0;
  for (const auto& [number, file] : files_) {
    if (file.facts.size != size || static_cast<double>(file.facts.changed_second) != second ||
        last_part(file.path) != name)
      continue;
    if (found != 0) return 0;  // two files the page cannot tell apart
    found = number;
  }
  return found;
}

// The pointer stays good while other files are added, but not once its own entry is dropped by
// remember or forget.
const PickedFile* PickedFiles::file(std::uint64_t number) const {
  auto it = files_.find(number);
  return it == files_.end() ? nullptr : &it->second;
}

PickedFiles& picked_files() {
  static PickedFiles files;
  return files;
}

std::uint64_t find_picked_file(std::string_view name, std::uint64_t size, double last_modified_ms) {
  PickedFiles& files = picked_files();
  const std::uint64_t found = files.find(name, size, last_modified_ms);
#ifdef QUARN_AUTOMATION
  const std::string side = shell_platform::environment_value("QUARN_TEST_PICKS");
  if (found != 0 || side.empty()) return found;
  auto text = platform::read_file(side);
  if (!text) return 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // For "a\nb" the first round takes "a" and the second, finding no line feed, takes "b" and
    // empties `rest`. The views point into `text`, which must outlive the loop.
    const std::size_t end = rest.find('\n');
    files.remember(chosen_files(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return files.find(name, size, last_modified_ms);
#else
  return found;
#endif
}

std::variant<PickedFileQuestion, std::string> read_picked_file_args(const json& args) {
  PickedFileQuestion question;
  auto name = args.find("name");
  auto changed = args.find("lastModified");
  if (name == args.end() || !name->is_string() || !whole_number(args, "size", question.size) ||
      changed == args.end() || !changed->is_number())
    return std::string("invalid args for command quarn_picked_file");
  question.name = name->get<std::string>();
  question.last_modified_ms = changed->get<double>();
  return question;
}

std::variant<PickedChunksQuestion, std::string> read_picked_chunks_args(const json& args) {
  PickedChunksQuestion question;
  auto id = args.find("id");
  std::uint64_t length = 0;
  // The length is checked as 64 bits, from 1 to 16777216, before it is narrowed to size_t below.
  if (!whole_number(args, "pick", question.pick) || id == args.end() || !id->is_string() ||
      !whole_number(args, "offset", question.offset) || !whole_number(args, "length", length) || length == 0 ||
      length > kMostPickedChunkBytes)
    return std::string("invalid args for command quarn_picked_chunks");
  question.id = id->get<std::string>();
  question.length = static_cast<std::size_t>(length);
  return question;
}

}  // namespace quarn
