// The update manifest on the maker's server, a JSON format of the program's own:
//   {"version": a semantic version, "notes": optional text,
//    "platforms": {"linux-x86_64": {"url": the package's address,
//                                   "signature": base64 of its minisign signature file}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quarn {

// The platform key this build looks up.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-unknown";
#endif

// One release offered for this platform.
struct Release {
  std::string version;  // as the manifest gives it
  std::string notes;    // "" when the manifest has none
  std::string url;
  std::string signature;
};

// Reads `text` and answers the release it offers to a program of `running` version:
// none when the version is not greater in semantic-version order or the manifest does
// not name `platform`. An English reason when the text is no such manifest (not JSON,
// not an object, a version that is no semantic version, notes that are no text,
// platforms that are no object, or this platform's entry without text url and signature).
tl::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, std::string_view running,
                                                                std::string_view platform = kUpdatePlatform);

}  // namespace quarn
