// What the start-up failure dialog and the restore at start share: the kind of a
// failed opening, the dialog's buttons, the archive it offers, and the small set of
// ways the start-up code may reach the user before any page is served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn {

// In this order; the names also appear in the log (see startup_failure_kind_name).
// kRestoreHeld: an earlier restore could not be settled, and its folders may hold the
// office's data; nothing may be restored over it. kInUse: another process of the
// program holds the data folder; nothing in it may be looked at or changed.
enum class StartupFailureKind {
  kNewerVersion, kCorrupt, kBusy, kReadOnly, kDiskFull, kMissing, kUpgradeFailed, kUnknown, kRestoreHeld, kInUse
};

// "NewerVersion", "Corrupt", … as the log prints them.
std::string_view startup_failure_kind_name(StartupFailureKind kind);

enum class StartupChoice { kRestoreAutoBackup, kRestorePreUpdate, kRetry, kOpenDataFolder, kClose };

// A backup the dialog may offer: its path and its creation time as manifest text.
struct StartupCandidate {
  std::filesystem::path path;
  std::string created_at;
};

// The answer of the password box.
struct SecretAnswer {
  enum class Kind { kTyped, kCancelled, kNotShown };
  Kind kind = Kind::kCancelled;
  std::string text;  // the typed code when kind is kTyped; wiped by whoever reads it
};

// Message box levels as the shell shows them.
enum class BoxLevel { kInfo = 0, kError = 2 };

// How start-up code reaches the user; the shell hands in the real boxes, tests a
// scripted fake. Every call blocks until the user answered or the wait is over; the
// shell keeps the window drawn meanwhile.
class StartupPrompts {
 public:
  virtual ~StartupPrompts() = default;
  // The password box with `prompt`; a box that could not be shown answers kNotShown
  // after the shell has told the user so.
  virtual SecretAnswer ask_secret(std::string_view prompt) = 0;
  // A modal box with one button.
  virtual void show_message(BoxLevel level, std::string_view text, std::string_view button) = 0;
  // Waits `seconds` before going on.
  virtual void wait_seconds(std::uint32_t seconds) = 0;
};

}  // namespace quarn
