// The scenarios the crash runner knows, by name.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/platform.h"

namespace quarn {

// Runs one scenario on the data folder under the runner's fault scope, which a
// scenario may also use to make a step fail; false when it did not end as it should.
using CrashScenario = std::function<bool(const std::filesystem::path& data, platform::FaultScope& faults)>;

// The scenario of `name`, or an empty function for an unknown name.
CrashScenario crash_scenario(std::string_view name);

}  // namespace quarn
