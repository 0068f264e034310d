/*
 * Runs the two update commands, check and install, on the same two steps: build_updater validates
 * the settings, and fetch_release downloads the manifest and picks a newer release. Detailed
 * reasons go to the log while callers get one of a few fixed texts. An installation also holds a
 * process-wide mark, hands the release to install_package and then starts the new program.
 */
#include "updater/updater.h"

#include <atomic>

#include <fmt/format.h>

#include "app_config.h"
#include "logging.h"
#include "shell_platform.h"
#include "text.h"
#include "updater/manifest.h"
#include "updater/web_client.h"

namespace quarn {
namespace {

using nlohmann::json;

std::atomic<bool> g_installing{false};

// Holds the one-installation-at-a-time mark while an installation runs.
struct InstallingMark {
  // exchange() answers the previous value: the first caller sees false and takes the mark, a
  // second sees true and does not. The destructor clears the mark only for the holder, so a
  // refused caller cannot release a running installation.
  bool taken = !g_installing.exchange(true);
  ~InstallingMark() {
    if (taken) g_installing = false;
  }
};

tl::expected<std::optional<Release>, std::string> fetch_release(const Updater& updater) {
  auto text = fetch_text(WebRequest{updater.address, updater.place.ca_file, kManifestLimit});
  if (!text) return tl::unexpected(text.error());
  return read_manifest(*text, kVersion);
}

InstallOutcome refused(std::string_view text) { return {InstallEnd::kRefused, std::string(text)}; }

}  // namespace

tl::expected<std::optional<Updater>, std::string> build_updater(const UpdateSettings& settings) {
  const std::string address(trim_js_space(settings.manifest_address));
  // An empty address is a valid state, not an error: the check then answers null, while an
  // installation is refused.
  if (address.empty()) return std::optional<Updater>();
  std::string scheme;
  if (!parse_web_address(address, scheme)) return tl::unexpected(std::string(kUpdateCheckText));
  if (scheme != "https") {
    write_log(LogLevel::kWarn, "update: updater not available (the address is not https)");
    return tl::unexpected(std::string(kUpdateCheckText));
  }
  auto key = parse_minisign_key(trim_js_space(settings.public_key));
  if (!key) {
    write_log(LogLevel::kWarn, fmt::format("update: updater not available ({})", key.error()));
    return tl::unexpected(std::string(kUpdateCheckText));
  }
  return std::optional<Updater>(Updater{address, *key, settings.place});
}

tl::expected<json, std::string> check_for_update(const UpdateSettings& settings) {
  auto updater = build_updater(settings);
  if (!updater) return tl::unexpected(updater.error());
  if (!*updater) return json(nullptr);
  auto release = fetch_release(**updater);
  if (!release) {
    write_log(LogLevel::kWarn, fmt::format("update: check failed ({})", release.error()));
    return tl::unexpected(std::string(kUpdateCheckText));
  }
  if (!*release) return json(nullptr);
  return json{{"notes", (*release)->notes}, {"version", (*release)->version}};
}

InstallOutcome install_update(const UpdateSettings& settings, const UpdateProgress& progress) {
  // Taken before any other work and held until the function returns, so it also covers the start
  // of the new program.
  InstallingMark mark;
  if (!mark.taken) return refused(kUpdateDownloadText);
  auto updater = build_updater(settings);
  if (!updater) return refused(updater.error());
  if (!*updater) return refused(kUpdateCheckText);
  // The manifest is fetched again because the check hands out just notes and version; the package
  // address and signature have to come from here.
  auto release = fetch_release(**updater);
  if (!release) {
    write_log(LogLevel::kWarn, fmt::format("update: check before install failed ({})", release.error()));
    return refused(kUpdateCheckText);
  }
  if (!*release) return refused(kUpdateLatestText);
  write_log(LogLevel::kInfo, fmt::format("update: installing {}", (*release)->version));
  if (auto installed = install_package(**release, (*updater)->key, (*updater)->place, progress); !installed) {
    write_log(LogLevel::kError, fmt::format("update: install failed ({})", installed.error()));
    return refused(kUpdateDownloadText);
  }
  write_log(LogLevel::kInfo, "update: installed, restarting");
  std::string error;
  // The path now names the new file, so this starts the new version while this process still runs
  // the old one. A failure here is not a refusal, as the program has already been replaced.
  if (!shell_platform::start_detached((*updater)->place.program.string(), {"--after-update"}, error)) {
    write_log(LogLevel::kError, fmt::format("update: restart failed ({})", error));
    return {InstallEnd::kRestartFailed, {}};
  }
  return {InstallEnd::kRestarting, {}};
}

}  // namespace quarn
