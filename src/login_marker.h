// The login marker: one file per user login in a folder all logins of the computer
// share, so that the pages can tell the office the program was also opened from
// other logins here. A notice only; nothing is refused because of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quarn {

// The shared profiles folder: "QUARN/profiles" under $PROGRAMDATA when it is set and
// not empty, else under "/var/lib".
std::filesystem::path login_profiles_folder();

// "{16 hex digits}.profile": the first 8 bytes of the SHA-256 of the data folder's
// path text (ill-formed bytes replaced), fully lower-cased, so one login always gets
// the same name whatever the letter case of its path.
std::string login_marker_name(const std::filesystem::path& data_dir);

// Makes the profiles folder (folders made there get mode 01777, for all users),
// writes this login's marker ("quarn" and a line feed) through a temporary file
// renamed in its folder, never through a link, and answers how many other entries
// of the folder end with ".profile". Logs WARN "{n} other Windows login(s) opened
// QUARN here" when that is above 0. When the folders cannot be made (a normal user
// where no shared folder exists) it logs INFO "windows login check skipped: {kind}"
// once and answers 0; on any later failure the same line at WARN, and 0.
std::uint64_t note_windows_login(const std::filesystem::path& data_dir);

}  // namespace quarn
