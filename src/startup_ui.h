// What the user meets at start, before any page is served: message boxes, the
// password box, opening the data folder and waits. The setup step reaches the user
// only through this seam, so that its table tests answer from a script and record
// the waits, and the automation build's --box-answers/--box-record do the same for a
// whole program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "secret_box.h"
#include "startup/startup_kinds.h"

namespace quarn {

class StartupUi {
 public:
  virtual ~StartupUi() = default;
  // A modal box titled "QUARN" with `buttons`; answers the chosen label, "" when
  // the box was closed without a choice (or a standard answer such as "Cancel").
  virtual std::string show_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons) = 0;
  // The password box.
  virtual SecretAnswer ask_secret(const SecretBoxTexts& texts) = 0;
  // Shows `folder` in the system's file manager without waiting for it; false with
  // `kind` set to the failure's kind name when it could not be started.
  virtual bool open_folder(const std::filesystem::path& folder, std::string& kind) = 0;
  // Waits `seconds`, keeping the window drawn.
  virtual void wait_seconds(std::uint32_t seconds) = 0;
};

// The real boxes, the program's own password box, "xdg-open" and waits that run
// the main loop (main thread only).
class NativeStartupUi : public StartupUi {
 public:
  std::string show_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons) override;
  SecretAnswer ask_secret(const SecretBoxTexts& texts) override;
  bool open_folder(const std::filesystem::path& folder, std::string& kind) override;
  void wait_seconds(std::uint32_t seconds) override;
};

// The start-up prompts the backup side's restore is handed, over a StartupUi: the
// password box with the restore's labels (a box that cannot be shown is logged and
// told to the user before kNotShown is answered), one-button boxes and waits.
class UiStartupPrompts final : public StartupPrompts {
 public:
  explicit UiStartupPrompts(StartupUi& ui) : ui_(ui) {}
  SecretAnswer ask_secret(std::string_view prompt) override;
  void show_message(BoxLevel level, std::string_view text, std::string_view button) override;
  void wait_seconds(std::uint32_t seconds) override;

 private:
  StartupUi& ui_;
};

inline constexpr std::string_view kRestoreSecretOk = "استعادة النسخة";
inline constexpr std::string_view kRestoreSecretCancel = "تراجع";
inline constexpr std::string_view kSecretBoxNotShownText =
    "تعذر عرض نافذة إدخال رمز المكتب على هذا الجهاز، فلم تتم الاستعادة. ثبّت أحدث إصدار من QUARN أو راجع الدعم.";
inline constexpr std::string_view kBackButton = "رجوع";

// The process's seam: in builds with automation, with --box-answers, the scripted
// one of scripted_dialogs.h; otherwise the native one.
StartupUi& startup_ui();

}  // namespace quarn
