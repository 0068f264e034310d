/*
 * Brings the program from a failed start to either opened data or a decision to close. Two loops,
 * one taking the data folder and one opening the data in it, share the same path: the error is
 * logged and diagnosed, the diagnosis picks the text and the buttons, and the answer is turned
 * back into a choice. A choice other than closing leads to another try, so success is judged by
 * the next attempt and not by the action itself. The caller's counters keep the silent retries
 * limited across passes.
 */
#include "startup_dialog.h"

#include <fmt/format.h>

#include "dates.h"
#include "logging.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "shell_flags.h"
#include "text.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Kind = StartupFailureKind;

constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024ull * kMiB;


// `free_bytes` is used for the full-disk text only. An unknown kind leaves the switch and gets the
// general sentence at the end.
std::string kind_text(Kind kind, std::uint64_t free_bytes) {
  switch (kind) {
    case Kind::kNewerVersion:
      return "هذه البيانات من إصدار أحدث من QUARN. ثبّت أحدث إصدار.";
    case Kind::kCorrupt:
      return "تعذر فتح بيانات QUARN لأن ملف قاعدة البيانات تالف أو غير مكتمل. قد يحدث هذا بعد انقطاع الكهرباء أو بسبب "
             "برنامج حماية.";
    case Kind::kBusy:
      return "ملف بيانات QUARN مفتوح في برنامج آخر. أغلق البرامج التي قد تستخدمه (برامج المزامنة أو قواعد البيانات) ثم "
             "أعد المحاولة.";
    case Kind::kReadOnly:
      return "لا يستطيع البرنامج الكتابة في مجلد بياناته (الملف أو المجلد للقراءة فقط). أزل خاصية «للقراءة فقط» أو انقل "
             "البيانات إلى قرص قابل للكتابة ثم أعد المحاولة.";
    case Kind::kDiskFull:
      return fmt::format(
          "لا توجد مساحة كافية على القرص لتشغيل QUARN (المتاح: {}). احذف ملفات غير ضرورية ثم أعد المحاولة. بياناتك لم "
          "تتغير.",
          free_space_figure(free_bytes));
    case Kind::kMissing:
      return "ملف بيانات QUARN غير موجود في مجلد البيانات، مع أن المجلد فيه نسخ احتياطية أو بيانات محفوظة جانباً. لم "
             "يُنشئ البرنامج ملفاً جديداً فارغاً حتى لا تضيع بياناتك.";
    case Kind::kUpgradeFailed:
      return "تعذر تحديث بيانات QUARN إلى هذا الإصدار. لم يتغير شيء في بياناتك، وحُفظت نسخة منها قبل التحديث في مجلد "
             "النسخ الاحتياطية. راجع الدعم، ويمكنك حتى ذلك الحين تثبيت الإصدار السابق ومتابعة العمل.";
    case Kind::kRestoreHeld:
      return "توقف استرجاع سابق قبل أن يكتمل، وقد تكون بيانات المكتب محفوظة في مجلدات الاسترجاع داخل مجلد البيانات، "
             "فلم يفتحها البرنامج ولن يضع نسخة احتياطية مكانها حتى لا تضيع. لا تحذف شيئاً من مجلد البيانات. أغلق "
             "البرامج التي قد تستخدم ملفاته (برامج الحماية أو المزامنة) ثم أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.";
    case Kind::kInUse:
      return std::string(kDataInUseMessage);
    case Kind::kUnknown:
      break;
  }
  return "تعذر فتح بيانات QUARN.";
}

// Asked by both restore_line and startup_dialog_buttons, so the text that speaks of a backup and
// the button that restores it appear for the same kinds. Change the set here and both follow.
bool offers_automatic_backup(Kind kind) {
  return kind == Kind::kCorrupt || kind == Kind::kMissing || kind == Kind::kUnknown;
}

// The newer-version case is tested first because it is not among the kinds below: with a candidate
// it offers the copy made before the update, without one it adds nothing. A corrupt file without a
// candidate gets the last text, which says that no sound backup exists.
std::string restore_line(const StartupDiagnosis& d) {
  if (d.kind == Kind::kNewerVersion && d.candidate)
    return fmt::format(
        "\n\nأو استعد نسخة البيانات التي حُفظت قبل أن يحدّثها الإصدار الأحدث (من {}). تُحفظ البيانات الحالية جانباً في "
        "مجلد البيانات ولا تُحذف، وتضيع التعديلات التي تمت بعد التحديث.",
        local_time_label(d.candidate->created_at));
  if (!offers_automatic_backup(d.kind)) return {};
  if (d.candidate)
    return fmt::format(
        "\n\nيمكن استعادة آخر نسخة احتياطية تلقائية سليمة (من {}). سيُحفظ الملف الحالي جانباً في مجلد البيانات ولن "
        "يُحذف، وتضيع التعديلات التي تمت بعد تلك النسخة.",
        local_time_label(d.candidate->created_at));
  return "\n\nلا توجد نسخة احتياطية تلقائية سليمة. لا تحذف شيئاً من مجلد البيانات وراجع الدعم.";
}

constexpr std::string_view kUnreadableLine =
    "\n\nتعذرت قراءة بعض النسخ الاحتياطية التلقائية على هذا الجهاز، فلم يعرضها البرنامج وقد تكون أحدث من المعروضة. "
    "أغلق البرنامج وافتحه من جديد بعد لحظات، وإذا تكرر ذلك فراجع الدعم قبل الاستعادة.";

std::vector<std::string> labels_of(const std::vector<StartupChoice>& buttons) {
  std::vector<std::string> out;
  for (StartupChoice c : buttons) out.emplace_back(startup_choice_label(c));
  return out;
}

// Shows the dialog for one failure and answers the user's choice.
StartupChoice ask_choice(const fs::path& data_dir, const CoreError& error, const StartupDiagnosis& d,
                         std::string_view support_line, StartupUi& ui) {
  // The same list gives the labels shown and decodes the answer. Building it twice from different
  // facts could turn a click into another button's choice.
  const std::vector<StartupChoice> buttons = startup_dialog_buttons(d.kind, d.candidate.has_value());
  const std::uint64_t free_bytes = platform::free_disk_space(data_dir).value_or(0);
  const std::string text = startup_dialog_text(data_dir, error.code, d, free_bytes) + std::string(support_line);
  return choice_of_answer(ui.show_box(MessageLevel::kError, text, labels_of(buttons)), buttons);
}

void log_closed_by_user() { write_log(LogLevel::kInfo, "closed by the user after a start-up failure"); }

void open_data_folder(const fs::path& data_dir, StartupUi& ui) {
  if (std::string kind; !ui.open_folder(data_dir, kind))
    write_log(LogLevel::kWarn, fmt::format("could not open the data folder: {}", kind));
}

}  // namespace

std::string_view startup_choice_label(StartupChoice choice) {
  switch (choice) {
    case StartupChoice::kRestoreAutoBackup: return "استعادة آخر نسخة احتياطية تلقائية";
    case StartupChoice::kRestorePreUpdate: return "استعادة نسخة ما قبل التحديث";
    case StartupChoice::kRetry: return "إعادة المحاولة";
    case StartupChoice::kOpenDataFolder: return "فتح مجلد البيانات";
    case StartupChoice::kClose: break;
  }
  return "إغلاق";
}

// The order carries meaning: choice_of_answer takes the first button for "OK" or "Yes", and
// closing comes last. A corrupt file with a candidate gives restore, open folder, close; without
// one, retry takes the first place. A failed upgrade gives only open folder and close.
std::vector<StartupChoice> startup_dialog_buttons(Kind kind, bool candidate_found) {
  // The folder is another process's: nothing to restore and nothing to open in it.
  if (kind == Kind::kInUse) return {StartupChoice::kRetry, StartupChoice::kClose};
  std::vector<StartupChoice> out;
  if (kind == Kind::kNewerVersion && candidate_found) out.push_back(StartupChoice::kRestorePreUpdate);
  if (offers_automatic_backup(kind))
    out.push_back(candidate_found ? StartupChoice::kRestoreAutoBackup : StartupChoice::kRetry);
  // A held restore offers only what cannot lose the paused data.
  if (kind == Kind::kBusy || kind == Kind::kReadOnly || kind == Kind::kDiskFull || kind == Kind::kRestoreHeld)
    out.push_back(StartupChoice::kRetry);
  out.push_back(StartupChoice::kOpenDataFolder);
  out.push_back(StartupChoice::kClose);
  return out;
}

std::string free_space_figure(std::uint64_t bytes) {
  // Below 1 GiB the figure is cut to whole units: one byte less than 1 GiB gives "1023 MB". From
  // there on it has one decimal, so 1,610,612,736 bytes give "1.5 GB".
  if (bytes < kGiB) return fmt::format("{} MB", bytes / kMiB);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

std::string startup_dialog_text(const fs::path& data_dir, std::string_view error_code, const StartupDiagnosis& d,
                                std::uint64_t free_bytes) {
  // The path and the error code are left-to-right texts inside Arabic ones; isolating them keeps
  // their separators and punctuation from being reordered on screen.
  return fmt::format("{}{}{}\n\nمجلد البيانات:\n{}\nرمز الخطأ:\n{}", kind_text(d.kind, free_bytes), restore_line(d),
                     d.unreadable_backups > 0 ? kUnreadableLine : std::string_view(), isolate_left_to_right(data_dir.string()),
                     isolate_left_to_right(error_code));
}

// Accepts both the general answers of a message box and the labels themselves. For retry, open
// folder, close, "No" means the second button; for the two buttons retry and close it means
// closing. An unknown answer also closes, so a restore is never started by an answer that was not
// understood.
StartupChoice choice_of_answer(std::string_view answer, const std::vector<StartupChoice>& buttons) {
  if (buttons.empty()) return StartupChoice::kClose;
  if (answer == "OK" || answer == "Yes") return buttons.front();
  if (answer == "No") return buttons.size() == 3 ? buttons[1] : StartupChoice::kClose;
  for (StartupChoice c : buttons)
    if (answer == startup_choice_label(c)) return c;
  return StartupChoice::kClose;
}

std::optional<Backend> open_data_at_start(const fs::path& data_dir, const StartupSteps& steps, StartupUi& ui,
                                          StartupCounters& counters) {
  for (;;) {
    Result<Backend> opened = steps.open();
    if (opened) return std::move(*opened);
    const CoreError error = opened.error();
    write_log(LogLevel::kError, fmt::format("start-up: the data could not be opened: {}", error.code));
    const StartupDiagnosis d = diagnose_startup_failure(data_dir, error, steps.automatic_backups);
    // A busy file may be let go soon, so the first failures of this kind are waited out without a
    // dialog. The count is not reset between passes: once it is used up, further busy failures go
    // to the user.
    if (d.kind == Kind::kBusy && counters.busy_retries < kSilentBusyRetries) {
      ui.wait_seconds(kBusyRetrySeconds);
      ++counters.busy_retries;
      continue;
    }
    const StartupChoice choice = ask_choice(data_dir, error, d, steps.support_line, ui);
    switch (choice) {
      case StartupChoice::kRetry:
        break;
      case StartupChoice::kOpenDataFolder:
        open_data_folder(data_dir, ui);
        break;
      case StartupChoice::kRestoreAutoBackup:
      case StartupChoice::kRestorePreUpdate:
        // A restore needs both the step and a candidate; without either the loop just tries to
        // open again. The result of the restore is not looked at here: the next open shows whether
        // the data can be used, and a new failure gets a new diagnosis.
        if (steps.restore && d.candidate) {
          UiStartupPrompts prompts(ui);
          steps.restore(d.kind, choice, *d.candidate, counters.wrong_codes, prompts);
        }
        break;
      case StartupChoice::kClose:
        log_closed_by_user();
        return std::nullopt;
    }
  }
}

std::optional<LockedDataMove> hold_data_folder(const fs::path& local, const DataFolderSteps& steps, StartupUi& ui) {
  Result<LockedDataMove> held = steps.take();
  // After an update the old process may still be ending: its lock goes with it.
  const auto deadline = platform::monotonic_now() + kAfterUpdateWait;
  // Only the in-use error is waited out; other errors go to the dialog at once. With 30 seconds
  // and a pause of 100 ms this makes at most about 300 further tries. The deadline is on the
  // monotonic clock, so a change of the system time does not move it.
  while (steps.after_update && !held && held.error().code == code::kDataInUse && platform::monotonic_now() < deadline) {
    platform::sleep_for(kAfterUpdateRetry);
    held = steps.take();
  }
  for (;;) {
    if (held) return std::move(*held);
    const CoreError error = held.error();
    write_log(LogLevel::kError, fmt::format("start-up: the data folder could not be taken: {}", error.code));
    // No backups are offered: nothing may be restored into a folder not yet held.
    const StartupDiagnosis d = diagnose_startup_failure(local, error, nullptr);
    const StartupChoice choice = ask_choice(local, error, d, steps.support_line, ui);
    if (choice == StartupChoice::kClose) {
      log_closed_by_user();
      return std::nullopt;
    }
    if (choice == StartupChoice::kOpenDataFolder) open_data_folder(local, ui);
    // Reached after a retry and after opening the folder alike, so the user's return from either
    // leads to a new attempt. On success the lock is handed to the caller inside the returned
    // value.
    held = steps.take();
  }
}

}  // namespace quarn
