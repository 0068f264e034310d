// What the build itself knows about the program: its version and the platform it
// was compiled for. The start line and the diagnostics summary both read them here.
#pragma once

#include <string_view>

namespace quarn {

inline constexpr std::string_view kAppVersion = "1.0.20";
inline constexpr std::string_view kBuildOs = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace quarn
