/*
 * Records that this login opened the program and counts the other logins that did.
 * note_windows_login drives the steps in a fixed order: the shared folders are made, the login's
 * own marker is written, and only then is the folder listed. A failure at any step ends as one log
 * line and a count of 0, so the caller cannot tell "no others" from "not checked". Nothing here
 * removes a marker, so the count covers past logins as well as running ones.
 */
#include "login_marker.h"

#include <fmt/format.h>

#include "backup/backup_listing.h"
#include "logging.h"
#include "platform/fs.h"
#include "sha256.h"
#include "shell_platform.h"
#include "text.h"
#include "uuid.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkerSuffix = ".profile";
constexpr std::string_view kMarkerContent = "quarn\n";
constexpr unsigned kSharedFolderMode = 01777;
constexpr std::string_view kDefaultProgramData = "/var/lib";

// Makes `folder` when it is missing and opens it to every user.
FsStatus make_shared_folder(const fs::path& folder) {
  auto info = platform::path_info(folder);
  if (!info) return tl::unexpected(info.error());
  // An entry that is already there keeps its mode; only a folder that was missing a moment ago
  // goes on to the steps below.
  if (info->kind != platform::PathKind::kMissing) return {};
  // Another login may make the folder between the look above and this call, so kAlreadyExists
  // counts as success.
  if (auto made = platform::create_folder(folder); !made && made.error().kind != platform::kind::kAlreadyExists)
    return made;
  std::string error;
  // The leading 1 in 01777 is the sticky bit: every user may add a marker, but an ordinary user
  // cannot remove or rename another's.
  if (!shell_platform::set_file_mode(folder.string(), kSharedFolderMode, error))
    return tl::unexpected(platform::error_from_win_code(platform::win::kAccessDenied, error));
  return {};
}

FsStatus write_marker(const fs::path& folder, const std::string& name) {
  auto id = new_uuid_v4();
  if (!id) return tl::unexpected(platform::error_from_win_code(platform::win::kNotEnoughMemory, "no random name"));
  // The name ends in ".tmp", so a login counting at this moment does not take a half-written
  // marker for a finished one. The random id keeps two starts of one login from writing to the
  // same temporary file.
  const fs::path temporary = folder / fmt::format(".{}.{}.tmp", name, *id);
  auto file = platform::open_file(temporary, platform::OpenMode::kCreatePrivate);
  if (!file) return tl::unexpected(file.error());
  FsStatus done = file->write_all(kMarkerContent);
  if (done) done = file->close();
  // A rename replaces whatever entry holds the name, a link included, and never follows it.
  if (done) done = platform::rename_replacing(temporary, folder / name);
  // Reached after a failed write, close or rename; the first error is the one answered, whatever
  // the removal gives.
  if (!done) (void)platform::remove_file(temporary);
  return done;
}

FsResult<std::uint64_t> count_other_markers(const fs::path& folder, const std::string& own) {
  auto entries = platform::list_folder(folder);
  if (!entries) return tl::unexpected(entries.error());
  std::uint64_t count = 0;
  for (const auto& entry : *entries) {
    const std::string name = path_text(entry.name);
    if (name.ends_with(kMarkerSuffix) && name != own) ++count;
  }
  return count;
}

}  // namespace

fs::path login_profiles_folder() {
  std::string base = shell_platform::environment_value("PROGRAMDATA");
  if (base.empty()) base = kDefaultProgramData;
  return fs::path(base) / "QUARN" / "profiles";
}

std::string login_marker_name(const fs::path& data_dir) {
  const std::string digest = hex_sha256(full_lower_case_text(path_text(data_dir)));
  return fmt::format("{}{}", digest.substr(0, 16), kMarkerSuffix);
}

std::uint64_t note_windows_login(const fs::path& data_dir) {
  const fs::path profiles = login_profiles_folder();
  const std::string own = login_marker_name(data_dir);
  // Two levels above "QUARN/profiles" is the base folder, which is made without the shared mode;
  // only the two folders below it get that.
  FsStatus made = platform::create_folders(profiles.parent_path().parent_path());
  if (made) made = make_shared_folder(profiles.parent_path());
  if (made) made = make_shared_folder(profiles);
  if (!made) {
    // Expected for a normal user where no shared folder was set up (no PROGRAMDATA):
    // nothing is wrong with this computer, so no warning at every start.
    write_log(LogLevel::kInfo, fmt::format("windows login check skipped: {}", made.error().kind));
    return 0;
  }
  FsStatus written = write_marker(profiles, own);
  FsResult<std::uint64_t> count = written ? count_other_markers(profiles, own) : tl::unexpected(written.error());
  if (!count) {
    write_log(LogLevel::kWarn, fmt::format("windows login check skipped: {}", count.error().kind));
    return 0;
  }
  if (*count > 0) write_log(LogLevel::kWarn, fmt::format("{} other Windows login(s) opened QUARN here", *count));
  return *count;
}

}  // namespace quarn
