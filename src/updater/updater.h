// The self-updater behind the shell commands quarn_update_check and
// quarn_update_install: it fetches the update manifest, offers only a newer version,
// installs a signed package over the program and restarts it. Every failure is one
// log line and one Arabic refusal text; none changes the program or the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "shell_flags.h"
#include "updater/installer.h"
#include "updater/minisign.h"

namespace quarn {

inline constexpr std::string_view kUpdateCheckText = "تعذر التحقق من وجود تحديث الآن. أعد المحاولة لاحقاً.";
inline constexpr std::string_view kUpdateLatestText = "هذا هو أحدث إصدار من QUARN.";
inline constexpr std::string_view kUpdateDownloadText =
    "تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.";

// The largest manifest the check reads.
inline constexpr std::uint64_t kManifestLimit = 1024 * 1024;

struct UpdateSettings {
  std::string manifest_address;  // update_manifest_address; blanks around it are ignored
  std::string public_key;        // the base64 text of a minisign public key file
  PackagePlace place;            // the program file an installation replaces, and the limits
};

// The build's settings (QUARN_UPDATE_MANIFEST_URL, QUARN_UPDATE_PUBKEY) and the running
// program's file; in builds with automation, the flags --update-manifest, --update-ca
// and --update-pubkey replace them when given.
UpdateSettings configured_update_settings(const ShellFlags& flags);

struct Updater {
  std::string address;
  MinisignKey key;
  PackagePlace place;
};

// No updater (updates off: the trimmed address is empty), an updater, or the refusal
// text (the check text) for an address that does not parse (no log line), is not https
// or a key that is unusable (WARN "update: updater not available ({})").
tl::expected<std::optional<Updater>, std::string> build_updater(const UpdateSettings& settings);

// quarn_update_check: null when updates are off or nothing newer is offered, else
// {"notes", "version"}; the check text when the updater cannot be made or the check
// fails (WARN "update: check failed ({})"). Safe from any thread; blocks while it fetches.
tl::expected<nlohmann::json, std::string> check_for_update(const UpdateSettings& settings);

enum class InstallEnd {
  kRefused,        // nothing changed; `refusal` holds the text
  kRestarting,     // the new program is in place and started: this process ends now
  kRestartFailed,  // the new program is in place but could not be started: go on
};

struct InstallOutcome {
  InstallEnd end;
  std::string refusal;
};

// quarn_update_install: builds the updater, checks again, logs INFO "update: installing
// {}", installs the package with `progress` told after every piece, logs INFO "update:
// installed, restarting" and starts the new program detached with --after-update
// (ERROR "update: restart failed ({})" when that fails). One installation at a time: a
// second while one runs is refused with the download text without any network.
// Safe from any thread; blocks for the whole download.
InstallOutcome install_update(const UpdateSettings& settings, const UpdateProgress& progress);

}  // namespace quarn
