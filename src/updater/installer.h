// The installer on Linux: the package is the new program file itself. It is
// downloaded into a private file beside the program, checked, and renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "updater/manifest.h"
#include "updater/minisign.h"

namespace quarn {

// The largest package an installation downloads.
inline constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

// Told the bytes received so far and the size the server announced (none when it announced none).
using UpdateProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

struct PackagePlace {
  std::filesystem::path program;  // the file the package replaces
  std::string ca_file;            // the web client's trust store override (tests only)
  std::uint64_t limit = kPackageLimit;
};

// Installs `release` over `place.program`, in this order: the package address must be
// https; the signature must be made with `key`, its global signature must hold and its
// trusted comment must hold the word "version:" and the release's version; the package
// is then downloaded into a new private file (owner-only, created exclusively) beside
// the program while it is hashed, `progress` told after every piece; the file signature
// must cover the bytes; the file is flushed, given the program's mode and renamed over
// the program in one step. Answers an English reason on any failure, after which the
// private file is gone and the program is as it was.
tl::expected<void, std::string> install_package(const Release& release, const MinisignKey& key,
                                                const PackagePlace& place, const UpdateProgress& progress);

// True when `comment` holds, among its blank- or tab-separated words, "version:" followed
// by exactly `version`.
bool comment_names_version(std::string_view comment, std::string_view version);

}  // namespace quarn
