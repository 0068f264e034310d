// The scenarios the crash runner knows, by name.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace quarn {

// Runs one scenario on the data folder; false when it failed.
using CrashScenario = std::function<bool(const std::filesystem::path& data)>;

// The scenario of `name`, or an empty function for an unknown name.
CrashScenario crash_scenario(std::string_view name);

}  // namespace quarn
