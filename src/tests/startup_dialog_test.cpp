// The start-up failure dialog and the open loop, over prepared data folders with the
// user's answers scripted and the waits recorded.
#include "startup_dialog.h"

#include <sqlite3.h>

#include <filesystem>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_lock.h"
#include "data_lock.h"
#include "data_move.h"
#include "dates.h"
#include "logging.h"
#include "open_data.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "shell_platform.h"
#include "startup_test_support.h"
#include "secrets.h"
#include "startup/startup_backups.h"
#include "startup/startup_restore.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::RecordingStartupUi;
using Kind = StartupFailureKind;

// The labels are written out again and not taken from startup_choice_label, so a changed wording
// fails here. They also serve as the scripted answers further down.
const std::string kRestorePre = "استعادة نسخة ما قبل التحديث";
const std::string kRestoreAuto = "استعادة آخر نسخة احتياطية تلقائية";
const std::string kRetry = "إعادة المحاولة";
const std::string kOpenFolder = "فتح مجلد البيانات";
const std::string kClose = "إغلاق";

// Keeps the order of the choices, since the position of a button decides what a plain "OK" or "No"
// means.
std::vector<std::string> labels(const std::vector<StartupChoice>& choices) {
  std::vector<std::string> out;
  for (StartupChoice c : choices) out.emplace_back(startup_choice_label(c));
  return out;
}

TEST(StartupDialog, ButtonsByKindAndCandidate) {
  struct Case {
    Kind kind;
    bool candidate;
    std::vector<std::string> buttons;
  };
  // Where a copy may be restored, its button stands first and Retry is absent. A newer version
  // gets the copy from before the update, the damaged or missing database the automatic one.
  // Without a copy, a newer version and a failed upgrade offer no Retry.
  const std::vector<Case> cases = {
      {Kind::kNewerVersion, true, {kRestorePre, kOpenFolder, kClose}},
      {Kind::kNewerVersion, false, {kOpenFolder, kClose}},
      {Kind::kCorrupt, true, {kRestoreAuto, kOpenFolder, kClose}},
      {Kind::kMissing, true, {kRestoreAuto, kOpenFolder, kClose}},
      {Kind::kUnknown, false, {kRetry, kOpenFolder, kClose}},
      {Kind::kCorrupt, false, {kRetry, kOpenFolder, kClose}},
      {Kind::kBusy, false, {kRetry, kOpenFolder, kClose}},
      {Kind::kReadOnly, false, {kRetry, kOpenFolder, kClose}},
      {Kind::kDiskFull, false, {kRetry, kOpenFolder, kClose}},
      {Kind::kUpgradeFailed, false, {kOpenFolder, kClose}},
      // Only what cannot lose the paused data of a held restore, whatever was found.
      {Kind::kRestoreHeld, false, {kRetry, kOpenFolder, kClose}},
      {Kind::kRestoreHeld, true, {kRetry, kOpenFolder, kClose}},
      // Another process's folder: nothing to restore over it, nothing to open in it.
      {Kind::kInUse, false, {kRetry, kClose}},
      {Kind::kInUse, true, {kRetry, kClose}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(labels(startup_dialog_buttons(c.kind, c.candidate)), c.buttons) << startup_failure_kind_name(c.kind);
}

TEST(StartupDialog, AnswersMapToChoices) {
  const auto three = startup_dialog_buttons(Kind::kCorrupt, true);
  const auto two = startup_dialog_buttons(Kind::kUpgradeFailed, false);
  struct Case {
    // A reference, so the two button lists must outlive the table.
    const std::vector<StartupChoice>& buttons;
    std::string answer;
    StartupChoice choice;
  };
  // "OK" and "Yes" mean the first button and "No" the second: "No" opens the folder among three
  // buttons but closes among two. A button's own label picks that button. An empty answer,
  // "Cancel", or a label that is not among the buttons, such as Retry here, closes.
  const std::vector<Case> cases = {
      {three, "OK", StartupChoice::kRestoreAutoBackup}, {three, "Yes", StartupChoice::kRestoreAutoBackup},
      {three, "No", StartupChoice::kOpenDataFolder},    {two, "No", StartupChoice::kClose},
      {two, "OK", StartupChoice::kOpenDataFolder},      {three, "Cancel", StartupChoice::kClose},
      {three, kOpenFolder, StartupChoice::kOpenDataFolder}, {three, kRestoreAuto, StartupChoice::kRestoreAutoBackup},
      {three, kRetry, StartupChoice::kClose},           {three, "", StartupChoice::kClose},
      {two, kClose, StartupChoice::kClose},
  };
  for (const Case& c : cases) EXPECT_EQ(choice_of_answer(c.answer, c.buttons), c.choice) << c.answer;
}

TEST(StartupDialog, FreeSpaceFigure) {
  // Below 1 GB the figure is cut to whole megabytes: one byte less than 2 to the power of 30 gives
  // 1023 MB, not 1024. From there on it is gigabytes with one decimal: 3 times 2 to the power of
  // 29 is 1.5 GB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 MB"},
      {500ull << 20, "500 MB"},
      {(1ull << 30) - 1, "1023 MB"},
      {1ull << 30, "1.0 GB"},
      {3ull << 29, "1.5 GB"},
      {(100ull << 30) + (1ull << 29), "100.5 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(free_space_figure(bytes), text) << bytes;
}

TEST(StartupDialog, TextHoldsTheKindTheLinesTheFolderAndTheCode) {
  const fs::path dir = "/home/office/.local/share/com.quarn.realestate";
  // The path and the code are wrapped in the Unicode left-to-right isolate and its closing mark,
  // which keep them readable inside right-to-left text. This block ends the text for each kind
  // tested.
  const std::string tail =
      "\n\nمجلد البيانات:\n\u2066/home/office/.local/share/com.quarn.realestate\u2069\nرمز الخطأ:\n\u2066STORAGE_ERROR\u2069";
  const StartupCandidate copy{"/x/pre-upgrade-v4-v5.quarnbak", "2025-03-06T21:30:00.000Z"};
  // The label depends on the time zone of the machine, so it is computed here with the same helper
  // and not written out.
  const std::string when = local_time_label(copy.created_at);
  struct Case {
    StartupDiagnosis diagnosis;
    std::uint64_t free;
    std::string text;
  };
  // The last number of a diagnosis counts copies that could not be read: 2 adds the warning
  // paragraph, 0 leaves it out. The held restore is given a copy and must not mention it. The free
  // space appears only in the disk-full text.
  const std::vector<Case> cases = {
      {{Kind::kUpgradeFailed, std::nullopt, 0}, 0,
       "تعذر تحديث بيانات QUARN إلى هذا الإصدار. لم يتغير شيء في بياناتك، وحُفظت نسخة منها قبل التحديث في مجلد النسخ "
       "الاحتياطية. راجع الدعم، ويمكنك حتى ذلك الحين تثبيت الإصدار السابق ومتابعة العمل." + tail},
      {{Kind::kNewerVersion, copy, 0}, 0,
       "هذه البيانات من إصدار أحدث من QUARN. ثبّت أحدث إصدار.\n\nأو استعد نسخة البيانات التي حُفظت قبل أن يحدّثها "
       "الإصدار الأحدث (من " + when + "). تُحفظ البيانات الحالية جانباً في مجلد البيانات ولا تُحذف، وتضيع التعديلات "
       "التي تمت بعد التحديث." + tail},
      {{Kind::kNewerVersion, std::nullopt, 0}, 0, "هذه البيانات من إصدار أحدث من QUARN. ثبّت أحدث إصدار." + tail},
      {{Kind::kCorrupt, std::nullopt, 0}, 0,
       "تعذر فتح بيانات QUARN لأن ملف قاعدة البيانات تالف أو غير مكتمل. قد يحدث هذا بعد انقطاع الكهرباء أو بسبب برنامج "
       "حماية.\n\nلا توجد نسخة احتياطية تلقائية سليمة. لا تحذف شيئاً من مجلد البيانات وراجع الدعم." + tail},
      {{Kind::kUnknown, copy, 2}, 0,
       "تعذر فتح بيانات QUARN.\n\nيمكن استعادة آخر نسخة احتياطية تلقائية سليمة (من " + when + "). سيُحفظ الملف الحالي "
       "جانباً في مجلد البيانات ولن يُحذف، وتضيع التعديلات التي تمت بعد تلك النسخة.\n\nتعذرت قراءة بعض النسخ "
       "الاحتياطية التلقائية على هذا الجهاز، فلم يعرضها البرنامج وقد تكون أحدث من المعروضة. أغلق البرنامج وافتحه من "
       "جديد بعد لحظات، وإذا تكرر ذلك فراجع الدعم قبل الاستعادة." + tail},
      {{Kind::kRestoreHeld, copy, 0}, 0,
       "توقف استرجاع سابق قبل أن يكتمل، وقد تكون بيانات المكتب محفوظة في مجلدات الاسترجاع داخل مجلد البيانات، فلم "
       "يفتحها البرنامج ولن يضع نسخة احتياطية مكانها حتى لا تضيع. لا تحذف شيئاً من مجلد البيانات. أغلق البرامج التي قد "
       "تستخدم ملفاته (برامج الحماية أو المزامنة) ثم أعد المحاولة، وإذا تكرر ذلك فراجع الدعم." + tail},
      {{Kind::kDiskFull, std::nullopt, 0}, 3ull << 29,
       "لا توجد مساحة كافية على القرص لتشغيل QUARN (المتاح: 1.5 GB). احذف ملفات غير ضرورية ثم أعد المحاولة. بياناتك لم "
       "تتغير." + tail},
  };
  for (const Case& c : cases)
    EXPECT_EQ(startup_dialog_text(dir, "STORAGE_ERROR", c.diagnosis, c.free), c.text)
        << startup_failure_kind_name(c.diagnosis.kind);
}

// A sound automatic backup of a new database in `data`'s backups folder, as offered.
StartupCandidate put_automatic_backup(const fs::path& data) {
  // The same bytes go into the archive and into its manifest record, so the two agree and the
  // backup passes as sound. The time returned matches the one in the file name.
  const std::string db = testing::database_bytes(4);
  const fs::path path = data / "backups" / "auto-20250306-213000.quarnbak";
  testing::put_file(path, testing::archive_bytes({{"quarn.sqlite", db}}, testing::manifest_of({testing::record_of("quarn.sqlite", db)})));
  return {path, "2025-03-06T21:30:00.000Z"};
}

// The open loop over a data folder, the opens answered by `failures` until they run
// out, then by the real opening of the folder.
class OpenLoopTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "data"; }

  // The steps call back into the fixture through this, so they must not outlive the test. A test
  // may replace single steps before passing them on.
  StartupSteps steps() {
    StartupSteps s;
    s.open = [this]() -> Result<Backend> {
      // Counted before the decision, so the first open is number 1. With fail_first_ = 2, opens 1
      // and 2 fail and the third really opens the folder.
      ++opens_;
      if (fail_forever_ || opens_ <= fail_first_) return tl::unexpected(failure_);
      return open_data(data(), BackendOptions{}, std::make_shared<SystemClock>());
    };
    // Hands over what the test put in backups_; the folder itself is not searched.
    s.automatic_backups = [this](const fs::path&) { return backups_; };
    s.restore = [this](Kind kind, StartupChoice choice, const StartupCandidate& candidate, std::uint32_t& counter,
                       StartupPrompts& prompts) {
      // Recorded before restore_ runs, so the stored counter is the value the loop passed in, and
      // restore_ can read the size of restores_ as the number of the current call.
      restores_.push_back({kind, choice, candidate.path, counter});
      // Without a function set, the restore does nothing and the loop simply tries to open again.
      if (restore_) restore_(counter, prompts);
    };
    return s;
  }

  // The UI record and the counters belong to the fixture, so a second call in one test goes on
  // from what the first one left.
  std::optional<Backend> run() { return open_data_at_start(data(), steps(), ui_, counters_); }

  std::size_t lines(LogLevel level, std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& line : log_.lines())
      if (line.level == level && line.message.starts_with(prefix)) ++n;
    return n;
  }

  struct Restore {
    Kind kind;
    StartupChoice choice;
    fs::path candidate;
    std::uint32_t counter_before;
  };

  testing::TempDir tmp_;
  LogCapture log_;
  RecordingStartupUi ui_;
  StartupCounters counters_;
  // The message decides the diagnosis, not the code alone: this one reads as a busy database,
  // while tests that set the message to "x" under the same code get no silent retries.
  CoreError failure_ = core_error("STORAGE_ERROR", kStorageBusyMessage);
  int fail_first_ = 0;
  bool fail_forever_ = false;
  int opens_ = 0;
  StartupBackups backups_;
  std::vector<Restore> restores_;
  std::function<void(std::uint32_t&, StartupPrompts&)> restore_;
};

TEST_F(OpenLoopTest, ABusyDatabaseIsRetriedThreeTimesSilentlyThenAskedAboutEachTime) {
  // The file on disk is sound, so the Busy diagnosis comes from the error that the scripted open
  // returns.
  testing::make_database(data() / "quarn.sqlite", 4);
  fail_forever_ = true;
  ui_.answers = {kRetry, kClose};
  EXPECT_FALSE(run());
  // One first open, one after each of the three waits and one after the Retry: 1 + 3 + 1 = 5.
  EXPECT_EQ(opens_, 5);
  EXPECT_EQ(ui_.waits, (std::vector<std::uint32_t>{2, 2, 2}));  // none after the Retry
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].buttons, (std::vector<std::string>{kRetry, kOpenFolder, kClose}));
  EXPECT_EQ(ui_.boxes[0].level, MessageLevel::kError);
  EXPECT_TRUE(ui_.boxes[0].text.starts_with("ملف بيانات QUARN مفتوح في برنامج آخر."));
  // The silent rounds are logged as well, so both lines appear once for each of the five opens
  // although the user saw two boxes.
  EXPECT_EQ(lines(LogLevel::kWarn, "start-up diagnosis: Busy, restore offered: false"), 5u);
  EXPECT_EQ(lines(LogLevel::kError, "start-up: the data could not be opened: STORAGE_ERROR"), 5u);
  EXPECT_TRUE(log_.contains("closed by the user after a start-up failure"));
}

TEST_F(OpenLoopTest, BusyTwiceThenOpenGoesOnWithoutADialog) {
  testing::make_database(data() / "quarn.sqlite", 4);
  fail_first_ = 2;
  EXPECT_TRUE(run());
  EXPECT_EQ(ui_.waits, (std::vector<std::uint32_t>{2, 2}));
  EXPECT_TRUE(ui_.boxes.empty());
  // The counter stays spent for the rest of the step: the next busy failure asks at once.
  fail_forever_ = true;
  // Starts the open count afresh; counters_ is left alone, because its spent retries are what the
  // second run is about.
  opens_ = 0;
  ui_.answers = {kClose};
  EXPECT_FALSE(run());
  // Three waits over both runs: two in the first and the last of the three in the second. The
  // failure after that one brings the box.
  EXPECT_EQ(ui_.waits.size(), 3u);
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

TEST_F(OpenLoopTest, RetryTenTimesOpensElevenTimes) {
  // This message is not taken for a busy database, so the dialog comes at the first failure
  // without a wait.
  failure_ = core_error("STORAGE_ERROR", "x");
  fail_forever_ = true;
  for (int i = 0; i < 10; ++i) ui_.answers.push_back(kRetry);
  ui_.answers.push_back(kClose);
  EXPECT_FALSE(run());
  // The first open and one after each of the ten Retries; the eleventh failure is answered with
  // Close. There is no upper limit on retries within that range.
  EXPECT_EQ(opens_, 11);
  EXPECT_EQ(lines(LogLevel::kError, "start-up: the data could not be opened: STORAGE_ERROR"), 11u);
  EXPECT_TRUE(ui_.waits.empty());
}

TEST_F(OpenLoopTest, AClosedBoxCloses) {
  failure_ = core_error("STORAGE_ERROR", "x");
  fail_forever_ = true;
  // An empty answer, "Cancel" and the Close button all end the loop. The log is shared by the
  // three rounds, so its line is counted up to 3.
  for (const std::string& answer : {std::string(), std::string("Cancel"), kClose}) {
    ui_.answers = {answer};
    EXPECT_FALSE(run()) << answer;
  }
  EXPECT_EQ(lines(LogLevel::kInfo, "closed by the user after a start-up failure"), 3u);
}

TEST_F(OpenLoopTest, OpenDataFolderShowsItAndOpensAgain) {
  failure_ = core_error("STORAGE_ERROR", "x");
  fail_first_ = 2;
  // The folder cannot be shown, which is only logged as a warning. The loop opens the data again
  // after it, just as after a Retry.
  ui_.open_fails = true;
  ui_.answers = {kOpenFolder, kOpenFolder};
  EXPECT_TRUE(run());
  EXPECT_EQ(ui_.opened, (std::vector<fs::path>{data(), data()}));
  EXPECT_EQ(lines(LogLevel::kWarn, "could not open the data folder: NotFound"), 2u);
  // Two scripted failures, each answered with the folder button, then the real opening.
  EXPECT_EQ(opens_, 3);
}

// A folder another process holds is asked about at once, never waited for like a
// busy database, and opens after a Retry once the holder let go.
TEST_F(OpenLoopTest, AFolderHeldByAnotherProcessIsAskedAboutAtOnce) {
  testing::make_database(data() / "quarn.sqlite", 4);
  // A second taker in the same process is refused too, so this hold can play the other process.
  auto holder = lock_data_folder(data());
  ASSERT_TRUE(holder);
  // Taken after the lock, so the lock file it may have made is not counted as a change.
  const auto before = testing::tree_of(data());
  ui_.answers = {kRetry, kClose};
  EXPECT_FALSE(run());
  EXPECT_EQ(opens_, 2);
  EXPECT_TRUE(ui_.waits.empty());
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].buttons, (std::vector<std::string>{kRetry, kClose}));
  EXPECT_TRUE(ui_.boxes[0].text.starts_with(kDataInUseMessage)) << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("DATA_IN_USE"), std::string::npos);
  EXPECT_EQ(lines(LogLevel::kWarn, "start-up diagnosis: InUse, restore offered: false"), 2u);
  EXPECT_EQ(testing::tree_of(data()), before);
  ui_.answers = {kRetry};
  ui_.boxes.clear();
  // The steps are built by a lambda called on the spot, so that the open step can be wrapped
  // before the loop sees it.
  auto opened = open_data_at_start(data(),
                                   [&] {
                                     StartupSteps s = steps();
                                     // The inner open is copied into the closure before s.open is
                                     // replaced. Reaching it through s would make the wrapper call
                                     // itself and use a local that is gone by then.
                                     s.open = [&, open = s.open]() {
                                       auto answer = open();
                                       // Released after the first answer is in: that open is
                                       // refused, one box asks, and the Retry finds the folder
                                       // free. Letting go again on the second open changes
                                       // nothing.
                                       holder->reset();  // the other window closed meanwhile
                                       return answer;
                                     };
                                     return s;
                                   }(),
                                   ui_, counters_);
  EXPECT_TRUE(opened);
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

// The start's hold on Local before the move: while another process holds it neither
// folder changes and the dialog offers Retry and Close; after an update the old
// process is waited for first.
TEST_F(OpenLoopTest, TheMoveWaitsForLocalsLockOrAsks) {
  // The folder the data is moved from. It is filled once and used by all the cases, which is why a
  // successful move is undone at the end of its round.
  const fs::path roaming = tmp_.path() / "Roaming";
  testing::put_file(roaming / "media" / "p1", "photo");
  testing::put_file(roaming / "logs" / "quarn.log", "old log");
  struct Case {
    const char* what;
    bool after_update;
    int refusals;  // how many takes the holder is still there for
    std::vector<std::string> answers;
    bool held;
    std::size_t boxes;
    std::size_t sleeps;
  };
  // With one refusal the first take fails, the holder goes, and the take after Retry succeeds: one
  // box. After an update three takes are refused, a sleep follows each, and the fourth succeeds:
  // three sleeps, no box. In the first case the user closes at the second take, long before the
  // 100 refusals are used up.
  const std::vector<Case> cases = {
      {"held, then closed by the user", false, 100, {kRetry, kClose}, false, 2, 0},
      {"held until one Retry", false, 1, {kRetry}, true, 1, 0},
      {"after an update, the old process ends", true, 3, {}, true, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left in the target, so that the next move starts with nothing
    // there.
    fs::remove_all(data());
    ui_ = RecordingStartupUi();
    ui_.answers.assign(c.answers.begin(), c.answers.end());
    std::optional<std::shared_ptr<const DataLock>> holder;
    auto taken = lock_data_folder(data());
    ASSERT_TRUE(taken);
    // Moved and not copied: a second pointer left in taken would keep the lock held after holder
    // is reset.
    holder = std::move(*taken);
    // Both trees are recorded with the lock already held, so its own file does not show up as a
    // change.
    const auto roaming_before = testing::tree_of(roaming);
    const auto local_before = testing::tree_of(data());
    int takes = 0;
    DataFolderSteps steps{.take =
                              [&] {
                                // The take comes first and the release after it, so the take that
                                // reaches the number of refusals is itself still refused.
                                auto answer = move_data_under_lock(roaming, data());
                                if (++takes == c.refusals) holder.reset();
                                return answer;
                              },
                          .after_update = c.after_update,
                          .support_line = ""};
    // Has to exist before hold_data_folder runs, because it records the sleeps made while waiting
    // for the old process.
    platform::SleepRecorder sleeps;
    std::optional<LockedDataMove> held = hold_data_folder(data(), steps, ui_);
    EXPECT_EQ(held.has_value(), c.held);
    EXPECT_EQ(ui_.boxes.size(), c.boxes);
    // Builds a list of c.sleeps entries of 100 ms; for 0 it is empty, so no sleep may have
    // happened.
    EXPECT_EQ(sleeps.sleeps(), std::vector<std::chrono::milliseconds>(c.sleeps, std::chrono::milliseconds(100)));
    for (const auto& box : ui_.boxes) {
      EXPECT_EQ(box.buttons, (std::vector<std::string>{kRetry, kClose}));
      EXPECT_TRUE(box.text.starts_with(kDataInUseMessage)) << box.text;
    }
    if (held) {
      EXPECT_EQ(held->moved.variant, DataMoveVariant::kMoved);
      EXPECT_EQ(testing::file_bytes(data() / "media" / "p1"), "photo");
      // Moved back for the next case.
      fs::create_directories(roaming);
      // A later case needs the photo and the log at the source again. Renaming moves the folders
      // whole, so their content stays as it was written.
      fs::rename(data() / "media", roaming / "media");
      fs::rename(data() / "logs", roaming / "logs");
    } else {
      // A refused take must leave both folders alone, since the other process may be using them.
      EXPECT_EQ(testing::tree_of(roaming), roaming_before);
      EXPECT_EQ(testing::tree_of(data()), local_before);
      EXPECT_TRUE(log_.contains("closed by the user after a start-up failure"));
    }
  }
  EXPECT_TRUE(log_.contains("start-up: the data folder could not be taken: DATA_IN_USE"));
}

TEST_F(OpenLoopTest, ALowDiskNamesTheSpaceMeasuredForTheDialog) {
  testing::make_database(data() / "quarn.sqlite", 4);
  // The disk-full message under the same storage code leads to the diagnosis that shows the free
  // space.
  failure_ = core_error("STORAGE_ERROR", kDiskFullMessage);
  fail_forever_ = true;
  platform::FaultScope faults;
  // The measured space is replaced while faults is in scope. 500 shifted left by 20 bits is 500
  // MB, the figure expected in the box.
  faults.answer_free_space(500ull << 20);
  ui_.answers = {kClose};
  EXPECT_FALSE(run());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("(المتاح: 500 MB)"), std::string::npos);
}

TEST_F(OpenLoopTest, TheRestoreKeepsItsCounterAcrossRoundsAndTheDataThenOpens) {
  // A damaged database and one sound automatic backup.
  testing::put_file(data() / "quarn.sqlite", std::string(4096, 'z'));
  backups_.candidates = {put_automatic_backup(data())};
  failure_ = core_error("STORAGE_ERROR", "x");
  // Opens 1 to 3 fail and each is answered with a restore; the fourth open reads the database the
  // third restore put in place.
  fail_first_ = 3;
  ui_.answers = {kRestoreAuto, kRestoreAuto, kRestoreAuto};
  // Two wrong codes, then the restore that succeeds, puts a sound database in place and resets the counter.
  restore_ = [this](std::uint32_t& counter, StartupPrompts&) {
    // The current call is already in restores_, so the sizes 1 and 2 raise the counter from 0 to 1
    // and to 2, and size 3 sets it to 0.
    counter = restores_.size() < 3 ? counter + 1 : 0;
    if (counter == 0) testing::make_database(data() / "quarn.sqlite", 4);
  };
  EXPECT_TRUE(run());
  ASSERT_EQ(restores_.size(), 3u);
  // The loop must pass the same counter into each round: a copy made anew would show 0 three
  // times.
  EXPECT_EQ(restores_[0].counter_before, 0u);
  EXPECT_EQ(restores_[1].counter_before, 1u);
  EXPECT_EQ(restores_[2].counter_before, 2u);
  EXPECT_EQ(counters_.wrong_codes, 0u);
  // The open error says nothing of damage. The diagnosis finds it in the file, since 4096 letters
  // are not an SQLite database.
  EXPECT_EQ(restores_[0].kind, Kind::kCorrupt);
  EXPECT_EQ(restores_[0].choice, StartupChoice::kRestoreAutoBackup);
  EXPECT_EQ(restores_[0].candidate, data() / "backups" / "auto-20250306-213000.quarnbak");
  EXPECT_EQ(ui_.boxes[0].buttons, (std::vector<std::string>{kRestoreAuto, kOpenFolder, kClose}));
}

TEST_F(OpenLoopTest, ThePasswordBoxAsTheRestoreMeetsIt) {
  testing::put_file(data() / "quarn.sqlite", std::string(4096, 'z'));
  backups_.candidates = {put_automatic_backup(data())};
  failure_ = core_error("STORAGE_ERROR", "x");
  fail_forever_ = true;
  std::vector<SecretAnswer::Kind> met;
  // Plays the part of the restore that asks for the code and records how the box ended, as the
  // restore would see it through the prompts.
  restore_ = [&](std::uint32_t&, StartupPrompts& prompts) {
    met.push_back(prompts.ask_secret("أدخل رمز المكتب للاستعادة."). kind);
  };
  ui_.secret_answers = {{SecretAnswer::Kind::kCancelled, {}}, {SecretAnswer::Kind::kNotShown, {}}};
  // The first restore is cancelled and the dialog returns. In the second the box cannot be shown,
  // so the third answer goes to the notice and the last one closes the dialog.
  ui_.answers = {kRestoreAuto, kRestoreAuto, "رجوع", kClose};
  EXPECT_FALSE(run());
  EXPECT_EQ(met, (std::vector<SecretAnswer::Kind>{SecretAnswer::Kind::kCancelled, SecretAnswer::Kind::kNotShown}));
  ASSERT_EQ(ui_.secrets.size(), 2u);
  EXPECT_EQ(ui_.secrets[0].ok, "استعادة النسخة");
  EXPECT_EQ(ui_.secrets[0].cancel, "تراجع");
  // Cancelled: straight back to the dialog. Not shown: its WARN line and box first.
  ASSERT_EQ(ui_.boxes.size(), 4u);
  EXPECT_EQ(ui_.boxes[2].text, kSecretBoxNotShownText);
  EXPECT_EQ(ui_.boxes[2].buttons, std::vector<std::string>{"رجوع"});
  EXPECT_EQ(lines(LogLevel::kWarn, "start-up restore: the password box could not be shown"), 1u);
}

// The backup side's restore as the shell hands it the boxes, over real archives.
class StartupRestoreTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "data"; }

  // A restore keeps the old data under a name that begins with "broken-", so such an entry is the
  // sign that one went through. The data folder must exist when this is called.
  bool restored() const {
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().starts_with("broken-")) return true;
    return false;
  }

  // Opens fail, as they would for a reason the diagnosis cannot show, until a restore set the data aside.
  StartupSteps steps() {
    StartupSteps s;
    s.open = [this]() -> Result<Backend> {
      if (!restored()) return tl::unexpected(core_error("STORAGE_ERROR", "x"));
      return open_data(data(), BackendOptions{}, std::make_shared<SystemClock>());
    };
    // Unlike the open loop's fixture, this one searches the folder with the real function and runs
    // the real restore, so the archives on disk decide what is offered.
    s.automatic_backups = [](const fs::path& d) { return find_startup_backups(d, std::chrono::system_clock::now()); };
    s.restore = [this](Kind kind, StartupChoice choice, const StartupCandidate& offered, std::uint32_t& counter,
                       StartupPrompts& prompts) { run_startup_restore(data(), kind, choice, offered, counter, prompts); };
    return s;
  }

  testing::TempDir tmp_;
  LogCapture log_;
  RecordingStartupUi ui_;
  StartupCounters counters_;
};

TEST_F(StartupRestoreTest, WrongCodesWaitLongerAcrossRoundsAndTheRightOneRestores) {
  const std::string hash = *hash_secret("1234");
  // The extra step stores the password hash in the database, and with it there the restore asks
  // for the code before it replaces anything.
  testing::make_database(data() / "quarn.sqlite", 4, [&](Connection& c) {
    ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.password', '" + hash + "')"));
  });
  put_automatic_backup(data());
  const auto before = testing::tree_of(data());
  int unchanged = 0;
  // Runs as a box is shown. It counts the wrong-code boxes at which the folder is still as it was,
  // so a restore that changed files before checking the code would leave the count below 3.
  ui_.on_box = [&](const RecordingStartupUi::Box& box) {
    if (box.text.starts_with("تعذرت الاستعادة: ") && testing::tree_of(data()) == before) ++unchanged;
  };
  for (const char* typed : {"0000", "١١١١", "2222", "1234"}) {
    // A round uses two box answers, one for the dialog and one for the box that tells the outcome,
    // and one typed code. Four rounds make the eight boxes checked below.
    ui_.answers.insert(ui_.answers.end(), {kRestoreAuto, "رجوع"});
    ui_.secret_answers.push_back({SecretAnswer::Kind::kTyped, typed});
  }
  ASSERT_TRUE(open_data_at_start(data(), steps(), ui_, counters_));
  // The wait doubles with each wrong code: 2, 4, then 8. The count is kept in counters_ between
  // rounds, so going back to the dialog does not shorten the next wait.
  EXPECT_EQ(ui_.waits, (std::vector<std::uint32_t>{2, 4, 8}));
  EXPECT_EQ(unchanged, 3);
  EXPECT_EQ(counters_.wrong_codes, 0u);
  ASSERT_EQ(ui_.boxes.size(), 8u);
  EXPECT_EQ(ui_.boxes[0].buttons, (std::vector<std::string>{kRestoreAuto, kOpenFolder, kClose}));
  EXPECT_EQ(ui_.boxes[1].text, "تعذرت الاستعادة: الرمز غير صحيح. أعد المحاولة.");
  const auto& success = ui_.boxes[7];
  EXPECT_EQ(success.level, MessageLevel::kInfo);
  EXPECT_EQ(success.buttons, std::vector<std::string>{"متابعة"});
  EXPECT_TRUE(success.text.starts_with("تمت استعادة النسخة الاحتياطية التلقائية من ")) << success.text;
  // Only the start of the folder name is compared, because the rest differs from run to run. The
  // mark before it opens the left-to-right stretch that the last character of the text closes.
  EXPECT_NE(success.text.find("\u2066" + (data() / "broken-").string()), std::string::npos) << success.text;
  EXPECT_TRUE(success.text.ends_with("\u2069"));
  EXPECT_EQ(ui_.secrets.size(), 4u);
  EXPECT_EQ(ui_.secrets[0].prompt, "أدخل رمز المكتب للاستعادة. تُحفظ البيانات الحالية جانباً في مجلد البيانات ولا تُحذف.");
  // The typed codes reach no line of the log.
  for (const auto& line : log_.lines())
    for (const char* typed : {"0000", "١١١١", "2222", "1234"}) EXPECT_EQ(line.message.find(typed), std::string::npos);
}

// An interrupted restore that cannot be settled keeps the data closed; the dialog then
// offers only Retry, the folder and Close, never the sound automatic backup beside it,
// and nothing in the data folder changes however often it is retried.
TEST_F(StartupRestoreTest, AHeldRestoreIsNeverCoveredByAnAutomaticBackup) {
  testing::make_database(data() / "quarn.sqlite", 4);
  put_automatic_backup(data());
  // The journal names folders neither of which holds media: nothing to settle on.
  const std::string old_name = "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const std::string work_name = "restore-work-6fa459ea-ee8a-4ca4-894e-db77e160355e";
  // Each folder has a database but no media, so the recovery cannot tell from them which one to go
  // on with, and both must stay as they are.
  testing::put_file(data() / old_name / "quarn.sqlite", "the office's data");
  testing::put_file(data() / work_name / "quarn.sqlite", "the restored data");
  testing::put_file(data() / "restore.journal",
                    R"({"old":")" + old_name + R"(","work":")" + work_name + R"(","hold":false})");
  // The folder's lock file, as an earlier run left it: the only entry an opening makes
  // before the recovery.
  testing::put_file(data() / "quarn.lock", "");
  // The backup, both restore folders, the journal and the lock file are all in place by now, so
  // this is the state that two opens must leave unchanged.
  const auto before = testing::tree_of(data());
  StartupSteps s = steps();
  // The fixture's own open fails until a restore has run. Here the real opening has to meet the
  // journal, so it takes that step's place.
  s.open = [this] { return open_data(data(), BackendOptions{}, std::make_shared<SystemClock>()); };
  ui_.answers = {kRetry, kClose};
  EXPECT_FALSE(open_data_at_start(data(), s, ui_, counters_));
  ASSERT_EQ(ui_.boxes.size(), 2u);
  // Both boxes are checked, so the Retry in between must not bring a restore button although a
  // sound backup lies in the folder.
  for (const auto& box : ui_.boxes) {
    EXPECT_EQ(box.buttons, (std::vector<std::string>{kRetry, kOpenFolder, kClose}));
    EXPECT_TRUE(box.text.starts_with("توقف استرجاع سابق قبل أن يكتمل")) << box.text;
  }
  EXPECT_TRUE(log_.contains("start-up diagnosis: RestoreHeld, restore offered: false"));
  EXPECT_EQ(testing::tree_of(data()), before);
}

TEST_F(StartupRestoreTest, ADamagedDatabaseIsRestoredWithoutACode) {
  // No stored password can be read from such a file, so there is nothing to compare a code with
  // and the restore goes ahead without asking.
  testing::put_file(data() / "quarn.sqlite", std::string(4096, 'z'));
  put_automatic_backup(data());
  // The first answer starts the restore from the dialog and the second dismisses the success box.
  ui_.answers = {kRestoreAuto, "متابعة"};
  ASSERT_TRUE(open_data_at_start(data(), steps(), ui_, counters_));
  EXPECT_TRUE(ui_.secrets.empty());
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_TRUE(ui_.boxes[0].text.starts_with("تعذر فتح بيانات QUARN لأن ملف قاعدة البيانات تالف"));
  EXPECT_TRUE(ui_.boxes[1].text.starts_with("تمت استعادة النسخة الاحتياطية التلقائية من "));
}

TEST_F(StartupRestoreTest, ACancelledBoxShowsTheDialogAgainAndSaysNothing) {
  const std::string hash = *hash_secret("1234");
  testing::make_database(data() / "quarn.sqlite", 4, [&](Connection& c) {
    ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.password', '" + hash + "')"));
  });
  put_automatic_backup(data());
  // The second answer is meant for the dialog's return. A notice in between would take it, and the
  // count of two boxes would no longer hold.
  ui_.answers = {kRestoreAuto, kClose};
  ui_.secret_answers = {{SecretAnswer::Kind::kCancelled, {}}};
  EXPECT_FALSE(open_data_at_start(data(), steps(), ui_, counters_));
  EXPECT_EQ(ui_.boxes.size(), 2u);  // the dialog twice, nothing between
  EXPECT_EQ(ui_.boxes[1].buttons, ui_.boxes[0].buttons);
  // A cancel is the user's choice and no failure, so the restore must leave no line of its own in
  // the log.
  for (const auto& line : log_.lines()) EXPECT_FALSE(line.message.starts_with("start-up restore")) << line.message;
}

// Whether another thread could take the backup lock now: a box the user leaves open
// must not keep a manual backup, or the maintenance thread, waiting behind it.
bool backup_lock_free() {
  // Found once, while nothing holds it: asking for the guard again on a thread that
  // holds the lock would never return.
  static std::mutex* const lock = lock_backup_operations().mutex();
  bool free = false;
  // A std::mutex must not be tried by the thread that already holds it, so the attempt is made on
  // a new thread. Joining it before the return makes the result readable, and the lock is given
  // back at once so that the probe itself blocks nobody.
  std::thread([&] {
    free = lock->try_lock();
    if (free) lock->unlock();
  }).join();
  return free;
}

TEST_F(StartupRestoreTest, TheBackupLockIsFreeWhileAnyBoxShows) {
  // Must come before the guard below: the first call looks the mutex up by taking the guard once,
  // which would not return while this thread holds it.
  ASSERT_TRUE(backup_lock_free());
  {
    const BackupLockGuard held = lock_backup_operations();
    ASSERT_FALSE(backup_lock_free());  // the probe sees a holder
  }
  const std::string hash = *hash_secret("1234");
  testing::make_database(data() / "quarn.sqlite", 4, [&](Connection& c) {
    ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.password', '" + hash + "')"));
  });
  put_automatic_backup(data());
  // The dialog, a wrong code with its wait and box, the dialog again, the right code
  // and the success box.
  ui_.answers = {kRestoreAuto, "رجوع", kRestoreAuto, "متابعة"};
  // One wrong code and then the right one, so the probe meets both outcomes of a restore attempt
  // and the wait between them.
  ui_.secret_answers = {{SecretAnswer::Kind::kTyped, "0000"}, {SecretAnswer::Kind::kTyped, "1234"}};
  std::vector<std::string> met;
  // The probe runs at the moment the UI is asked for something, and "HELD" in the list would show
  // at which step the lock was kept.
  ui_.on_meet = [&](std::string_view what) { met.push_back(std::string(what) + (backup_lock_free() ? " free" : " HELD")); };
  ASSERT_TRUE(open_data_at_start(data(), steps(), ui_, counters_));
  // The wait comes before the box that reports the wrong code, so the lock must already be free
  // while the user is made to wait.
  EXPECT_EQ(met, (std::vector<std::string>{"box free", "secret free", "wait free", "box free", "box free", "secret free",
                                           "box free"}));
  EXPECT_TRUE(ui_.boxes.back().text.starts_with("تمت استعادة النسخة الاحتياطية التلقائية من "));
}

// The system's file manager is "xdg-open" on the search path, handed the folder alone.
TEST(NativeStartupUi, OpenFolderHandsTheFolderToXdgOpen) {
  testing::TempDir bin;
  const fs::path seen = bin.path() / "seen";
  // The script notes how many arguments it got and the first of them. It writes to a ".part" file
  // and renames it, so the wait below does not find a half-written answer.
  testing::put_file(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " + seen.string() + ".part && /bin/mv " +
                                                 seen.string() + ".part " + seen.string() + "\n");
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  // The search path belongs to the whole process, so it is put back before the test ends. The
  // checks in between are EXPECT and not ASSERT, which would return early and skip that.
  const std::string old_path = shell_platform::environment_value("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  NativeStartupUi ui;
  std::string kind;
  EXPECT_TRUE(ui.open_folder("/home/office/data folder", kind));
  ::setenv("PATH", "/nonexistent", 1);
  // With no folder of programs on the path, xdg-open cannot be found. The start itself has to
  // report that, with the kind of error the open loop writes to its log.
  EXPECT_FALSE(ui.open_folder("/home/office/data folder", kind));
  EXPECT_EQ(kind, "NotFound");
  ::setenv("PATH", old_path.c_str(), 1);
  // The program is not waited for; its answer arrives when it has run.
  for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One argument, although the folder's name has a space in it: the path is passed whole and is
  // not split by a shell.
  EXPECT_EQ(testing::file_bytes(seen), "1|/home/office/data folder");
}

}  // namespace
}  // namespace quarn
