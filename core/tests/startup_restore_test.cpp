// The restore a start offers when its data cannot be opened: which automatic
// backups are listed and in what order, the office-code gate, the growing wait after
// wrong codes, a backup that fails verification, and what the user is told.
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_listing.h"
#include "logging.h"
#include "platform/platform.h"
#include "startup/startup_backups.h"
#include "startup/startup_restore.h"
#include "startup_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FaultScope;
using platform::FsOp;
using testing::FakePrompts;
using testing::kOfficeCode;
using testing::office_code_hash;

// Checks the start-up restore from candidate search to the final box, with FakePrompts recording
// every prompt, wait and message in order. A run first refuses if restore folders are still held,
// then reads the stored office code, asks for it where the failure kind demands it, and only then
// looks for a backup, verifies it and places it. The wrong-code count lives outside the run and is
// passed in each time, so it carries over from one attempt to the next. Expected boxes are
// compared as whole event strings, which also pins their order.
const std::string kWrongCodeBox = "error تعذرت الاستعادة: الرمز غير صحيح. أعد المحاولة. [رجوع]";
// These constants are complete FakePrompts events: level, text, then the button in brackets. A
// changed wording or button in the product has to be changed here too.
const std::string kUnreadableBox =
    "error تعذرت الاستعادة: تعذر التحقق من رمز المكتب في البيانات الحالية، فلم تتم الاستعادة. ثبّت أحدث إصدار من "
    "QUARN أو راجع الدعم. [رجوع]";
const std::string kNoBackupBox = "error تعذرت الاستعادة: لا توجد نسخة احتياطية تلقائية سليمة على هذا الجهاز. [رجوع]";
const std::string kAskCode = "secret أدخل رمز المكتب للاستعادة. تُحفظ البيانات الحالية جانباً في مجلد البيانات ولا تُحذف.";

// Keeps the order of the candidates, so comparing the names also checks the sorting.
std::vector<std::string> names_of(const StartupBackups& found) {
  std::vector<std::string> out;
  for (const StartupCandidate& c : found.candidates) out.push_back(c.path.filename().string());
  return out;
}

// Holds what the shell would keep between two clicks in the dialog: the prompts and the wrong-code
// count.
class StartupRestore : public testing::StartupFixture {
 protected:
  // Uses the fixed now_, so whether a backup counts as coming from the future does not depend on
  // the day the tests run.
  StartupBackups find() { return find_startup_backups(data_, now_); }

  // Runs the restore as the shell would after the dialog's button.
  void run(StartupFailureKind kind, StartupChoice choice = StartupChoice::kRestoreAutoBackup,
           StartupCandidate offered = {}) {
    // wrong_codes_ is both read and updated by the call. `offered` matters for the pre-update
    // choice; the automatic one searches the backups folder itself.
    run_startup_restore(data_, kind, choice, offered, wrong_codes_, prompts_, FixedClock(now_));
  }

  // The info box of a successful restore of a backup made at `created_at`.
  std::string success_box(const std::string& label) {
    // Must be called after the run, since it reads the broken folder's random name from disk; it
    // also requires that there is exactly one. The label is the creation time as the user sees it,
    // three hours ahead of UTC in these tests.
    const auto broken = entries_named("broken-");
    EXPECT_EQ(broken.size(), 1u);
    // U+2066 and U+2069 isolate the path as left-to-right text, so it is not reordered inside the
    // Arabic message.
    return "info تمت استعادة النسخة الاحتياطية التلقائية من " + label + ". حُفظ الملف السابق في:\n\u2066" +
           (data_ / (broken.empty() ? "" : broken[0])).string() + "\u2069 [متابعة]";
  }

  // Events pile up over all runs of a test, so loops clear them before each round.
  FakePrompts prompts_;
  // Starts at zero as in a fresh start; tests set it directly to reach a later stage without
  // typing many codes.
  std::uint32_t wrong_codes_ = 0;
};

// ---- Candidates ----------------------------------------------------------------

TEST_F(StartupRestore, CandidatesAreOrderedByFutureThenStampThenCreationText) {
  using std::chrono::system_clock;
  // Every candidate has the same path "x", so the path cannot influence a result. The second
  // argument is the stamp used for ranking: the trusted one if the archive has it, otherwise the
  // creation text.
  const auto at = [](std::string created, std::string stamp) {
    return RankedCandidate{StartupCandidate{"x", std::move(created)}, std::move(stamp)};
  };
  // now_ is 2025-03-08T12:00:00Z.
  struct Row {
    const char* what;
    RankedCandidate a, b;
    // `less` means that a is listed before b. For the offset row, 03:50 at +03:00 is 00:50Z, later
    // than 00:45Z, so a comes first.
    std::weak_ordering expected;
  } rows[] = {
      {"same creation, no trusted stamp: equal", at("2025-03-07T10:00:00.000Z", "2025-03-07T10:00:00.000Z"),
       at("2025-03-07T10:00:00.000Z", "2025-03-07T10:00:00.000Z"), std::weak_ordering::equivalent},
      {"two days ahead comes after yesterday", at("2025-03-10T12:00:00.000Z", "2025-03-10T12:00:00.000Z"),
       at("2025-03-07T12:00:00.000Z", "2025-03-07T12:00:00.000Z"), std::weak_ordering::greater},
      {"exactly one day ahead is not from the future", at("2025-03-09T12:00:00.000Z", "2025-03-09T12:00:00.000Z"),
       at("2025-03-07T12:00:00.000Z", "2025-03-07T12:00:00.000Z"), std::weak_ordering::less},
      {"one millisecond past a day is", at("2025-03-09T12:00:00.001Z", "2025-03-09T12:00:00.001Z"),
       at("2025-03-07T12:00:00.000Z", "2025-03-07T12:00:00.000Z"), std::weak_ordering::greater},
      {"a blank between date and time still parses", at("2025-03-10 12:00:00Z", "2025-03-10 12:00:00Z"),
       at("2025-03-07T12:00:00.000Z", "2025-03-07T12:00:00.000Z"), std::weak_ordering::greater},
      {"the future test reads createdAt, not trustedAt", at("2025-03-10T12:00:00.000Z", "2025-03-01T00:00:00.000Z"),
       at("2025-03-07T12:00:00.000Z", "2025-03-07T12:00:00.000Z"), std::weak_ordering::greater},
      {"an unparsable stamp comes after a parsable one", at("2025-03-08T00:00:00.000Z", "soon"),
       at("2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00.000Z"), std::weak_ordering::greater},
      {"the later trusted stamp first", at("2025-03-01T00:00:00.000Z", "2025-03-07T00:00:00.000Z"),
       at("2025-03-06T00:00:00.000Z", "2025-03-06T00:00:00.000Z"), std::weak_ordering::less},
      {"an offset is an instant", at("2025-03-07T01:00:00.000Z", "2025-03-07T03:50:00+03:00"),
       at("2025-03-07T00:00:00.000Z", "2025-03-07T00:45:00.000Z"), std::weak_ordering::less},
      {"neither stamp parses: the greater creation bytes", at("b", "?"), at("a", "?"),
       std::weak_ordering::less},
      {"a prefix is the smaller text", at("2025", "?"), at("2025-", "?"), std::weak_ordering::greater},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(compare_startup_candidates(now_, r.a, r.b), r.expected);
    // Compares the pair the other way round and expects the mirrored answer. Sorting needs this
    // consistency, or its result would be undefined.
    const std::weak_ordering back = compare_startup_candidates(now_, r.b, r.a);
    EXPECT_EQ(back, 0 > r.expected ? std::weak_ordering::greater
                                   : (0 < r.expected ? std::weak_ordering::less : std::weak_ordering::equivalent));
  }
}

// The two archives tie in every compared value, so only a sort that keeps equal elements in place
// preserves the listing's order.
TEST_F(StartupRestore, EqualCandidatesKeepTheListingOrderNewestWrittenFirst) {
  // Written 60 seconds before the other; the creation text is the same, so the file time is what
  // separates them.
  put_auto("auto-older.quarnbak", "2025-03-07T10:00:00.000Z", std::nullopt, 60s);
  put_auto("auto-newer.quarnbak", "2025-03-07T10:00:00.000Z", std::nullopt, 0s);
  EXPECT_EQ(names_of(find()), (std::vector<std::string>{"auto-newer.quarnbak", "auto-older.quarnbak"}));
}

// File ages run exactly against the expected order: the future backup is the newest file and the
// trusted one the oldest. Plain listing order would therefore give the reverse of the result.
TEST_F(StartupRestore, AFutureBackupAndAnUnparsableTrustedStampComeLast) {
  put_auto("auto-ahead.quarnbak", "2025-03-10T12:00:00.000Z", std::nullopt, 0s);
  put_auto("auto-garbled.quarnbak", "2025-03-08T11:00:00.000Z", "not a time", 10s);
  put_auto("auto-yesterday.quarnbak", "2025-03-07T12:00:00.000Z", std::nullopt, 20s);
  put_auto("auto-trusted.quarnbak", "2025-03-01T12:00:00.000Z", "2025-03-07T18:00:00.000Z", 30s);
  const StartupBackups found = find();
  // The trusted stamp of 18:00 on the 7th beats yesterday's 12:00. The garbled stamp ranks below
  // both although its archive was created later, and the backup two days ahead comes last of all.
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"auto-trusted.quarnbak", "auto-yesterday.quarnbak",
                                                       "auto-garbled.quarnbak", "auto-ahead.quarnbak"}));
  ASSERT_EQ(found.candidates.size(), 4u);
  EXPECT_EQ(found.candidates[0].created_at, "2025-03-01T12:00:00.000Z");  // the creation time, not the stamp
  // A stamp that does not parse lowers the rank but does not make the backup unreadable.
  EXPECT_EQ(found.unreadable, 0u);
}

// Separates three outcomes: listed, left out silently, and left out but counted as unreadable.
TEST_F(StartupRestore, OnlySoundAutomaticBackupsAreListedAndUnreadableOnesCounted) {
  LogCapture log;
  put_auto("auto-good.quarnbak", "2025-03-07T12:00:00.000Z");
  // Schema 6 is left out, while 5 and even -1 are accepted, so the schema check has only an upper
  // limit.
  put_auto("auto-schema6.quarnbak", "2025-03-07T12:00:00.000Z", std::nullopt, 0s, 6);
  put_auto("auto-schema-negative.quarnbak", "2025-03-07T11:00:00.000Z", std::nullopt, 0s, -1);
  put_auto("auto-nodb.quarnbak", "2025-03-07T12:00:00.000Z", std::nullopt, 0s, 5, false);
  put_auto("quarn-backup-manual.quarnbak", "2025-03-07T12:00:00.000Z");
  // The "auto-" prefix is matched with its case, so this name is passed over like the manual
  // backup above.
  put_auto("Auto-capital.quarnbak", "2025-03-07T12:00:00.000Z");
  // A file that opens but is no archive is left out without being counted; the count is for files
  // that could not be read.
  testing::put_file(backups() / "auto-damaged.quarnbak", "not a zip archive at all");
  const fs::path locked = put_auto("auto-locked.quarnbak", "2025-03-07T12:00:00.000Z");
  FaultScope faults;
  // Denies access to this one file only, so the others in the same folder are still read.
  faults.fail_path(FsOp::kOpen, locked, platform::win::kAccessDenied);
  const StartupBackups found = find();
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"auto-good.quarnbak", "auto-schema-negative.quarnbak"}));
  EXPECT_EQ(found.unreadable, 1u);
  EXPECT_EQ(testing::warn_lines(log), (std::vector<std::string>{"start-up: backup auto-locked.quarnbak could not be read"}));
}

TEST_F(StartupRestore, ABackupsFolderThatCannotBeListedCountsOnce) {
  // A good backup is present, so the empty list can only come from the failed listing.
  put_auto("auto-good.quarnbak", "2025-03-07T12:00:00.000Z");
  LogCapture log;
  FaultScope faults;
  faults.fail_code(FsOp::kList, platform::win::kAccessDenied, platform::kAlways);
  const StartupBackups found = find();
  EXPECT_TRUE(found.candidates.empty());
  // The folder counts as one unreadable item however many archives it holds, which lets the caller
  // tell this from a folder with no backups.
  EXPECT_EQ(found.unreadable, 1u);
  EXPECT_TRUE(log.contains("start-up: the backups folder could not be listed: STORAGE_ERROR"));
}

// A data folder without a backups folder is an ordinary state, not an error: no count and no log
// line, unlike a folder that exists but cannot be listed.
TEST_F(StartupRestore, NoBackupsFolderListsNothingQuietly) {
  LogCapture log;
  const StartupBackups found = find();
  EXPECT_TRUE(found.candidates.empty());
  EXPECT_EQ(found.unreadable, 0u);
  EXPECT_TRUE(log.lines().empty());
}

// ---- The office-code gate -------------------------------------------------------

TEST_F(StartupRestore, TheGateAsksOnlyForNewerVersionAndUnknown) {
  struct Row {
    const char* what;
    // Puts the live database into the row's state. The rows share one data folder, so each must
    // set up all it depends on.
    std::function<void()> live;
    StartupFailureKind kind;
    // "none" is a success without a hash, meaning the restore goes on without asking; "hash" means
    // the code must be typed. The same unreadable database gives "none" for an unknown failure but
    // an error for a newer version.
    std::string expected;  // "none", "hash", or the error code
    std::vector<std::string> warns;
  } rows[] = {
      {"corrupt data holding a code", [&] { live_with_code(office_code_hash()); }, StartupFailureKind::kCorrupt,
       "none", {}},
      {"missing data", [&] { fs::remove(data_ / "quarn.sqlite"); }, StartupFailureKind::kMissing, "none", {}},
      {"unknown failure, code stored", [&] { live_with_code(office_code_hash()); }, StartupFailureKind::kUnknown,
       "hash", {}},
      {"newer version, code stored", [&] { live_with_code(office_code_hash()); },
       StartupFailureKind::kNewerVersion, "hash", {}},
      {"unknown failure, unreadable database", [&] { live_unreadable(); }, StartupFailureKind::kUnknown, "none",
       {"start-up restore: the office code could not be read (file is not a database)"}},
      {"newer version, unreadable database", [&] { live_unreadable(); }, StartupFailureKind::kNewerVersion,
       "PASSWORD_UNREADABLE", {"start-up restore: the office code could not be read (file is not a database)"}},
      {"unknown failure, no database", [&] { fs::remove(data_ / "quarn.sqlite"); }, StartupFailureKind::kUnknown,
       "none", {"start-up restore: the office code could not be read (unable to open database file)"}},
      {"initialized profile without a code", [&] { live_with_code(std::nullopt, true); },
       StartupFailureKind::kUnknown, "PASSWORD_UNREADABLE",
       {"start-up restore: the office code is missing or cannot be read"}},
      {"a code that is no PHC string", [&] { live_with_code("live"); }, StartupFailureKind::kNewerVersion,
       "PASSWORD_UNREADABLE", {"start-up restore: the office code is missing or cannot be read"}},
      {"no code and no profile", [&] { live_with_code(std::nullopt); }, StartupFailureKind::kUnknown, "none", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.live();
    // Starts after the live data is prepared, so only lines from the gate itself are compared.
    LogCapture log;
    auto hash = read_restore_password_hash(data_, r.kind);
    if (r.expected == "none" || r.expected == "hash") {
      ASSERT_TRUE(hash) << hash.error().code;
      EXPECT_EQ(hash->has_value(), r.expected == "hash");
      if (r.expected == "hash") {
        // The first star opens the result, the second the optional hash inside it.
        EXPECT_EQ(**hash, office_code_hash());
      }
    } else {
      ASSERT_FALSE(hash);
      EXPECT_EQ(hash.error().code, r.expected);
      EXPECT_EQ(hash.error().message, kPasswordUnreadableMessage);
    }
    // Compares the whole list, so rows with no expected warnings also prove that the gate stayed
    // silent. For corrupt data that includes the case where a code is stored.
    EXPECT_EQ(testing::warn_lines(log), r.warns);
  }
}

// Calls the check directly, without the prompts, to pin the error codes that the restore run acts
// on.
TEST_F(StartupRestore, TheCodeCheckAnswersRequiredInvalidOrPasses) {
  live_with_code(office_code_hash());
  struct Row {
    // nullopt means that no code was given yet, while an empty text is an answer and counts as a
    // wrong code.
    std::optional<std::string_view> code;
    std::string expected;  // "" for success
  } rows[] = {{std::nullopt, "PASSWORD_REQUIRED"}, {"1357", "PASSWORD_INVALID"}, {"", "PASSWORD_INVALID"},
              {kOfficeCode, ""}};
  for (const Row& r : rows) {
    LogCapture log;
    auto checked = check_restore_password(data_, StartupFailureKind::kUnknown, r.code);
    EXPECT_EQ(checked ? std::string() : checked.error().code, r.expected);
    if (r.expected == "PASSWORD_REQUIRED") {
      EXPECT_EQ(checked.error().message, "أدخل رمز المكتب للاستعادة.");
    }
    // Only a wrong code is logged; a missing one is the normal first step.
    EXPECT_EQ(log.contains("start-up restore: wrong office code or password"), r.expected == "PASSWORD_INVALID");
  }
  // Corrupt data is never asked for its code, whatever is typed.
  EXPECT_TRUE(check_restore_password(data_, StartupFailureKind::kCorrupt, "1357"));
}

// Had the code been asked for, the empty answer queue would have cancelled the restore and left a
// "secret" event, so the single success box proves that no question was put.
TEST_F(StartupRestore, CorruptDataIsRestoredWithoutAskingForItsCode) {
  live_with_code(office_code_hash());
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  run(StartupFailureKind::kCorrupt);
  // Created at 21:30 UTC on the 6th, shown as 00:30 on the 7th.
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{success_box("2025-03-07 00:30")}));
}

// With an unknown failure, a database that SQLite cannot read has no code to check, so the restore
// goes ahead unasked.
TEST_F(StartupRestore, AnUnknownFailureOverUnreadableDataAsksNothing) {
  live_unreadable();
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  run(StartupFailureKind::kUnknown);
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{success_box("2025-03-07 00:30")}));
}

// A backup is ready in both rounds, so it is the unreadable code alone that stops the restore.
TEST_F(StartupRestore, UnreadableCodesStopBeforeAnyBoxAndKeepTheCount) {
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  for (auto [kind, live] : {std::pair{StartupFailureKind::kNewerVersion, std::function<void()>([&] { live_unreadable(); })},
                            std::pair{StartupFailureKind::kUnknown,
                                      std::function<void()>([&] { live_with_code(std::nullopt, true); })}}) {
    live();
    prompts_.events.clear();
    // Not zero, so that both a reset and an increase would show up.
    wrong_codes_ = 3;
    LogCapture log;
    // The choice follows the kind: the newer-version failure is tried with the pre-update restore,
    // the unknown one with the automatic restore.
    run(kind, kind == StartupFailureKind::kNewerVersion ? StartupChoice::kRestorePreUpdate
                                                        : StartupChoice::kRestoreAutoBackup,
        {backups() / "auto-1.quarnbak", "2025-03-06T21:30:00.000Z"});
    EXPECT_EQ(prompts_.events, (std::vector<std::string>{kUnreadableBox}));
    // Clearing the count here would let a user shorten the next wait by making the stored code
    // unreadable for a moment.
    EXPECT_EQ(wrong_codes_, 3u);
    EXPECT_TRUE(log.contains("start-up restore failed: PASSWORD_UNREADABLE"));
    EXPECT_TRUE(entries_named("broken-").empty());
  }
}

// Closing the box and failing to show it are treated alike: no message, no log line, no change to
// the data.
TEST_F(StartupRestore, ACancelledOrUnshownBoxEndsWithNothingShownAndTheCountKept) {
  live_with_code(office_code_hash());
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  const auto before = live_state();
  for (SecretAnswer::Kind answer : {SecretAnswer::Kind::kCancelled, SecretAnswer::Kind::kNotShown}) {
    prompts_.events.clear();
    prompts_.answers.push_back(SecretAnswer{answer, {}});
    wrong_codes_ = 2;
    LogCapture log;
    run(StartupFailureKind::kUnknown);
    EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode}));
    // A cancelled prompt is not a wrong code, yet it does not forgive earlier ones either.
    EXPECT_EQ(wrong_codes_, 2u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(live_state(), before);
  }
}

// ---- Wrong codes and waits ------------------------------------------------------

TEST_F(StartupRestore, WrongCodeWaitsDoubleUpToAMinute) {
  // The wait is two to the power of the count, limited to 60: five wrong codes give 32 seconds,
  // six would give 64 and are cut to 60. The largest count must also give 60, where a plain shift
  // by it would be undefined.
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {
      {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 60}, {17, 60}, {18, 60}, {std::numeric_limits<std::uint32_t>::max(), 60}};
  for (auto [n, seconds] : rows) EXPECT_EQ(wrong_code_wait_seconds(n), seconds) << n;
}

TEST_F(StartupRestore, WrongCodesWaitLongerEachTimeUntilAnotherFailureOrASuccess) {
  live_with_code(office_code_hash());
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  // A wrong code, or the stored code made unreadable for one round.
  const auto wrong = [&] {
    // Queued before the run, because the fake prompt takes its answer from the queue at the moment
    // it is asked.
    prompts_.type("1111");
    run(StartupFailureKind::kUnknown);
  };
  for (int i = 0; i < 3; ++i) wrong();
  // Each round asks, waits and only then shows the box, so the delay is over before the user can
  // try again.
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode, "wait 2", kWrongCodeBox, kAskCode, "wait 4",
                                                       kWrongCodeBox, kAskCode, "wait 8", kWrongCodeBox}));
  EXPECT_EQ(wrong_codes_, 3u);

  prompts_.events.clear();
  // This text is no hash, so the run ends before the prompt, and the count of three must survive
  // it.
  live_with_code("not a hash");
  run(StartupFailureKind::kUnknown);
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{kUnreadableBox}));
  EXPECT_EQ(wrong_codes_, 3u);
  live_with_code(office_code_hash());
  prompts_.events.clear();
  wrong();
  // The fourth wrong code waits 16 seconds, carrying on from the three before the interruption
  // instead of starting again at 2.
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode, "wait 16", kWrongCodeBox}));

  // NO_BACKUP clears the count.
  fs::remove_all(backups());
  prompts_.events.clear();
  prompts_.type(kOfficeCode);
  run(StartupFailureKind::kUnknown);
  // The code is asked before the backups are looked for, so someone without it does not learn that
  // there are none.
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode, kNoBackupBox}));
  EXPECT_EQ(wrong_codes_, 0u);
}

// Setting the count directly reaches the limit without dozens of slow hash checks.
TEST_F(StartupRestore, TheSixthAndLaterWrongCodesWaitAMinuteAndTheCountNeverWraps) {
  live_with_code(office_code_hash());
  // At the largest value the count stays put. Wrapping to zero would bring back the short waits.
  for (auto [before, after] : {std::pair<std::uint32_t, std::uint32_t>{5, 6}, {40, 41},
                               {std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()}}) {
    prompts_.events.clear();
    wrong_codes_ = before;
    prompts_.type("9999");
    // No backup exists and none is offered, which does not matter: a wrong code ends the run
    // before either is looked at.
    run(StartupFailureKind::kNewerVersion, StartupChoice::kRestorePreUpdate);
    EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode, "wait 60", kWrongCodeBox}));
    EXPECT_EQ(wrong_codes_, after);
  }
}

TEST_F(StartupRestore, TheRightCodeAfterWrongOnesRestoresAndClearsTheCount) {
  live_with_code(office_code_hash());
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  // The correct code is accepted without any wait even after four wrong ones, since a wait follows
  // a wrong answer and does not precede the next question.
  wrong_codes_ = 4;
  prompts_.type(kOfficeCode);
  run(StartupFailureKind::kUnknown);
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode, success_box("2025-03-07 00:30")}));
  EXPECT_EQ(wrong_codes_, 0u);
}

// ---- Verification and the outcome --------------------------------------------

TEST_F(StartupRestore, ABackupThatFailsVerificationIsSkippedForTheNext) {
  live_unreadable();
  put_auto("auto-older.quarnbak", "2025-03-06T21:30:00.000Z", std::nullopt, 60s);
  // The newest one's database differs from its manifest's digest.
  const fs::path newest = put_auto("auto-newest.quarnbak", "2025-03-07T09:15:00.000Z");
  // The archive holds the database plus "tail" while its manifest records the digest of the
  // database alone, so it is listed normally and fails only at verification.
  const std::string bad = testing::archive_bytes(
      {{"quarn.sqlite", db_ + "tail"}}, [&] {
        Manifest m = testing::manifest_of({testing::record_of("quarn.sqlite", db_)});
        // 09:15 on the 7th is later than 21:30 on the 6th, so this archive ranks ahead of the
        // sound one.
        m.created_at = "2025-03-07T09:15:00.000Z";
        return m;
      }());
  testing::put_file(newest, bad);
  LogCapture log;
  run(StartupFailureKind::kCorrupt);
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{success_box("2025-03-07 00:30")}));
  std::vector<std::string> skipped;
  for (const std::string& w : testing::warn_lines(log))
    if (w.starts_with("start-up restore: backup skipped")) skipped.push_back(w);
  // The reason for the skip reaches the log only; the line is filtered out above because the
  // placement logs its own warning too.
  EXPECT_EQ(skipped, (std::vector<std::string>{"start-up restore: backup skipped (BACKUP_CORRUPT)"}));
  EXPECT_TRUE(log.contains("start-up restore: auto-older.quarnbak put in place; the previous database is kept aside"));
  // The length of 16 is given because the SQLite header ends in a zero byte, where a string built
  // from the literal alone would stop.
  EXPECT_EQ(testing::file_bytes(data_ / "quarn.sqlite").substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(wrong_codes_, 0u);
}

// With no candidate left the run reports the error of the last one tried, not the message that
// there is no backup.
TEST_F(StartupRestore, WhenEveryBackupFailsTheLastErrorIsToldAndTheCountCleared) {
  live_unreadable();
  testing::put_file(backups() / "auto-1.quarnbak",
                    testing::archive_bytes({{"quarn.sqlite", db_ + "x"}},
                                           testing::manifest_of({testing::record_of("quarn.sqlite", db_)})));
  wrong_codes_ = 2;
  LogCapture log;
  run(StartupFailureKind::kMissing);
  ASSERT_EQ(prompts_.events.size(), 1u);
  EXPECT_TRUE(prompts_.events[0].starts_with("error تعذرت الاستعادة: ")) << prompts_.events[0];
  EXPECT_TRUE(log.contains("start-up restore failed: BACKUP_CORRUPT"));
  // The code stage is over by then, so the failure ends the series of wrong codes: two becomes
  // zero.
  EXPECT_EQ(wrong_codes_, 0u);
  EXPECT_TRUE(entries_named("broken-").empty());
  // The work folder of a failed verification is removed as well, so repeated attempts leave
  // nothing behind.
  EXPECT_TRUE(entries_named("restore-work-").empty());
}

// The offered copy is used as it is; its name lacks the "auto-" prefix, so the search would not
// have listed it.
TEST_F(StartupRestore, ThePreUpdateCopyIsRestoredAfterTheCode) {
  live_with_code(office_code_hash());
  const fs::path copy = put_auto("pre-upgrade-v4-v5.quarnbak", "2025-03-05T06:00:00.000Z");
  put_auto("auto-1.quarnbak", "2025-03-07T06:00:00.000Z");  // never looked at here
  prompts_.type(kOfficeCode);
  run(StartupFailureKind::kNewerVersion, StartupChoice::kRestorePreUpdate, {copy, "2025-03-05T06:00:00.000Z"});
  // The label is the copy's own time, 06:00 UTC shown as 09:00 on the 5th. Had the search been
  // used, the newer backup of the 7th would appear.
  EXPECT_EQ(prompts_.events, (std::vector<std::string>{kAskCode, success_box("2025-03-05 09:00")}));
}

// Restore folders left by a restore that could not be settled may hold the office's
// data: neither restore is put over them, whatever the dialog offered, and no code is asked.
TEST_F(StartupRestore, NoRestoreWhileRestoreFoldersHoldTheData) {
  live_with_code(office_code_hash());
  const fs::path copy = put_auto("pre-upgrade-v4-v5.quarnbak", "2025-03-05T06:00:00.000Z");
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  // Kept in full, so any change to the live database would show up below.
  const std::string live = testing::file_bytes(data_ / "quarn.sqlite");
  const std::string held_box =
      "error تعذرت الاستعادة: " + std::string(kRestoreHeldMessage) + " [رجوع]";
  // Three separate signs of an unsettled restore: its journal, an old-data folder with media in
  // it, and the same folder with only the held marker.
  for (const char* leftover : {"restore.journal", "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427/media/x",
                               "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427/restore-held"}) {
    for (StartupChoice choice : {StartupChoice::kRestoreAutoBackup, StartupChoice::kRestorePreUpdate}) {
      SCOPED_TRACE(leftover);
      testing::put_file(data_ / leftover, "kept");
      prompts_.events.clear();
      wrong_codes_ = 2;
      LogCapture log;
      run(StartupFailureKind::kUnknown, choice, {copy, "2025-03-05T06:00:00.000Z"});
      // The box comes without a code prompt, although one is stored and the failure kind would
      // normally ask for it.
      EXPECT_EQ(prompts_.events, (std::vector<std::string>{held_box}));
      EXPECT_TRUE(log.contains("start-up restore failed: RESTORE_HELD"));
      // Unlike an unreadable code, this refusal clears the count.
      EXPECT_EQ(wrong_codes_, 0u);
      EXPECT_EQ(testing::file_bytes(data_ / "quarn.sqlite"), live);
      EXPECT_TRUE(entries_named("broken-").empty());
      EXPECT_TRUE(testing::file_bytes(data_ / leftover) == "kept");
      // Removes the first part of the leftover's path, so the whole "restore-old-" folder goes and
      // the next round sees only its own leftover.
      fs::remove_all(data_ / fs::path(leftover).begin()->string());
    }
  }
}

// Corrupt data with a sound backup would be restored without a question, so the absence of events
// and folders is due to the choice alone.
TEST_F(StartupRestore, OtherChoicesDoNothing) {
  put_auto("auto-1.quarnbak", "2025-03-06T21:30:00.000Z");
  for (StartupChoice c : {StartupChoice::kRetry, StartupChoice::kOpenDataFolder, StartupChoice::kClose}) {
    run(StartupFailureKind::kCorrupt, c);
    EXPECT_TRUE(prompts_.events.empty());
    EXPECT_TRUE(entries_named("broken-").empty());
  }
}

TEST(SupportContactLine, IsEmptyWhenTheBuildNamesNoContact) { EXPECT_EQ(support_contact_line(), ""); }

}  // namespace
}  // namespace quarn
