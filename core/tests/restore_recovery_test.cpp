/*
 * Runs recover_interrupted_restore over data folders laid out as a cut-short restore can leave
 * them, then checks the outcome, the log lines and the files on disk. The tests with a journal
 * come first, then those where the folders found must decide, then the clean-up of leftovers, and
 * finally two helpers called directly. States are built from small files with telling contents, so
 * a database or media folder is recognised by its bytes after a move. Where nothing may change, a
 * tree_of snapshot from before the run is compared with one from after it.
 */
#include "backup/restore_recovery.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore_db_check.h"
#include "backup/restore_journal.h"
#include "logging.h"
#include "meta.h"
#include "sqlite.h"
#include "store.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::put_file;
using testing::tree_of;

const std::string kOldFolder = "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kWorkFolder = "restore-work-6fa459ea-ee8a-4ca4-894e-db77e160355e";
// With hold false and no "settled" key this journal names the two folders but no outcome, so what
// the folders hold has to decide.
const std::string kUnsettled = R"({"old":")" + kOldFolder + R"(","work":")" + kWorkFolder + R"(","hold":false})";

// `tail` is raw JSON for the keys after "work", placed without escaping and without its own comma
// or brace: "hold":true as tail gives {"old":"...","work":"...","hold":true}. It must not be
// empty, or the comma before it would be left dangling.
std::string journal_with(std::string_view tail) {
  return R"({"old":")" + kOldFolder + R"(","work":")" + kWorkFolder + "\"," + std::string(tail) + "}";
}

// The part of a captured log line that the tests compare. The defaulted == lets whole vectors of
// lines be checked at once.
struct Line {
  LogLevel level;
  std::string message;
  bool operator==(const Line&) const = default;
};

// GoogleTest prints a mismatching Line through this operator. It has to live in the same namespace
// as Line to be found.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << static_cast<int>(line.level) << " " << line.message;
}

// Keeps the captured order, so comparing the result also pins the order in which lines are logged.
std::vector<Line> lines_of(const LogCapture& log) {
  std::vector<Line> out;
  for (const auto& line : log.lines()) out.push_back({line.level, line.message});
  return out;
}

const Line kHeldLine{LogLevel::kWarn, "an earlier restore could not be rolled back; its folders are kept for support"};
// `outcome` is the spelling used in the log, "Completed" or "RolledBack", which differs from the
// journal's "completed" and "rolledBack".
Line found(std::string_view outcome) {
  return {LogLevel::kWarn, "interrupted restore found at start-up: " + std::string(outcome)};
}
// `kind` is the kind of the error that stopped the settling, such as "CrossesDevices" after a
// failed rename.
Line unsettled(std::string_view kind) {
  return {LogLevel::kError, "interrupted restore could not be settled: " + std::string(kind)};
}

// GoogleTest builds a new fixture for each test, so tests share no files. The data folder sits one
// level below the temporary folder, which leaves room for a test to place something outside it and
// see that it stays untouched.
class RestoreRecoveryTest : public ::testing::Test {
 protected:
  // A media folder whose one file names where it came from.
  void media(const fs::path& folder, const std::string& tag) { put_file(folder / ("from-" + tag), tag); }
  // The tag of the media folder at `folder`: "" when it is missing.
  static std::string media_tag(const fs::path& folder) {
    if (!fs::is_directory(folder)) return "";
    // The contents of all files are joined, so media merged from two folders would give a text
    // such as "LOM" and match neither tag.
    std::string tags;
    for (const auto& e : fs::directory_iterator(folder)) tags += file_bytes(e.path());
    return tags;
  }
  // Call this after the path's contents are in place: adding an entry to a folder renews the
  // folder's own time and would undo the ageing.
  void age(const fs::path& path, std::chrono::minutes by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  }

  // Lays out one interrupted state from its tokens: L, OM and WM (media folders
  // tagged by their name), OD and WD (the two folders' databases), WAL (a side file
  // moved into the old folder), HELD (the old folder's marker).
  void lay_out(const std::string& tokens) {
    // Both restore folders and a live database exist in every state, whatever the tokens say. For
    // "L OM OD" the work folder is therefore present but empty, which is how a restore with its
    // database and media already placed looks.
    fs::create_directories(old_);
    fs::create_directories(work_);
    put_file(d_ / "quarn.sqlite", "placed database");
    std::istringstream in(tokens);
    for (std::string t; in >> t;) {
      if (t == "L") media(d_ / "media", "L");
      else if (t == "OM") media(old_ / "media", "OM");
      else if (t == "WM") media(work_ / "media", "WM");
      else if (t == "OD") put_file(old_ / "quarn.sqlite", "old database");
      else if (t == "WD") put_file(work_ / "quarn.sqlite", "restored database");
      else if (t == "WAL") put_file(old_ / "quarn.sqlite-wal", "old wal");
      else if (t == "HELD") put_file(old_ / "restore-held", "held");
      else FAIL() << "unknown token " << t;
    }
  }

  // Members are initialised in the order they are declared, so tmp_ must stay above the paths
  // derived from it, and d_ above old_ and work_.
  testing::TempDir tmp_;
  const fs::path d_ = tmp_.path() / "data";
  const fs::path old_ = d_ / kOldFolder;
  const fs::path work_ = d_ / kWorkFolder;
};

// Every state a journal and its folders can be met in at start, with what the
// recovery answers and leaves.
TEST_F(RestoreRecoveryTest, TheJournalAndItsFoldersDecide) {
  struct Case {
    std::string what;
    std::string journal;
    std::string state;
    std::optional<RestoreOutcome> outcome;
    // A settling that was tried and failed also answers kHeld; this flag tells it apart from a
    // restore that is kept on purpose.
    bool settle_failed = false;
    // Settled: the live media's tag afterwards, the old side file back in place or
    // not, and the restore folders, journal and leftovers gone. Else: nothing changed.
    bool settled = false;
    std::string live_media;
    // The side file belongs to the old database, so it comes back with a rollback and must not
    // appear beside the restored database of a completed restore.
    bool wal_back = false;
    std::vector<Line> log;
    // The database afterwards: a rollback with the restored one placed returns the old copy.
    std::string database = "placed database";
  };
  // A recorded outcome stands while live media is in place; without live media the folders decide.
  // A database still in the work folder means the restored one was not placed. So "OM OD WM WAL",
  // with WD gone, finishes the restore and moves "WM" in, while "OM OD WD WM WAL" puts "OM" and
  // the old log back. With live, old and restored media all present no choice can be made and the
  // state is held; with neither live nor old media there is nothing to settle with and the
  // settling fails.
  const Case cases[] = {
      {"held in the journal", journal_with(R"("hold":true)"), "L OM OD WM", RestoreOutcome::kHeld, false, false, "",
       false, {kHeldLine}},
      {"held by the old folder's marker", kUnsettled, "L OM OD HELD", RestoreOutcome::kHeld, false, false, "", false,
       {kHeldLine}},
      {"a recorded held outcome is kept as held", journal_with(R"("hold":false,"settled":"held")"), "L OM OD",
       RestoreOutcome::kHeld, false, false, "", false, {kHeldLine}},
      {"settled completed with media in place", journal_with(R"("hold":false,"settled":"completed")"), "L OM OD",
       RestoreOutcome::kCompleted, false, true, "L", false, {found("Completed")}},
      {"settled rolled back with media in place", journal_with(R"("hold":false,"settled":"rolledBack")"), "L WM WD",
       RestoreOutcome::kRolledBack, false, true, "L", false, {found("RolledBack")}},
      {"settled completed without live media: the folders decide",
       journal_with(R"("hold":false,"settled":"completed")"), "OM OD WAL", RestoreOutcome::kRolledBack, false, true,
       "OM", true, {found("RolledBack")}, "old database"},
      // The table, row by row.
      {"live media, none moved aside", kUnsettled, "L OD WD WM WAL", RestoreOutcome::kRolledBack, false, true, "L",
       true, {found("RolledBack")}},
      {"live, old and restored media at once: kept", kUnsettled, "L OM OD WM WAL", RestoreOutcome::kHeld, false,
       false, "", false, {kHeldLine}},
      {"restored media placed", kUnsettled, "L OM OD WAL", RestoreOutcome::kCompleted, false, true, "L", false,
       {found("Completed")}},
      {"restored database placed, its media not yet", kUnsettled, "OM OD WM WAL", RestoreOutcome::kCompleted, false,
       true, "WM", false, {found("Completed")}},
      {"live media aside, restored database not placed", kUnsettled, "OM OD WD WM WAL", RestoreOutcome::kRolledBack,
       false, true, "OM", true, {found("RolledBack")}},
      {"live media aside, restored database placed, no restored media left", kUnsettled, "OM OD WAL",
       RestoreOutcome::kRolledBack, false, true, "OM", true, {found("RolledBack")}, "old database"},
      {"no media anywhere, restored database unplaced", kUnsettled, "OD WD WM", RestoreOutcome::kHeld, true, false,
       "", false, {unsettled("Other")}},
      {"no media anywhere", kUnsettled, "OD", RestoreOutcome::kHeld, true, false, "", false, {unsettled("Other")}},
      // The rollback had returned the database (the old folder no longer holds it).
      {"database returned, restored media still live", kUnsettled, "L OM WD WAL", RestoreOutcome::kRolledBack, false,
       true, "OM", true, {found("RolledBack")}},
      {"database returned, restored media set aside", kUnsettled, "OM WD WAL", RestoreOutcome::kRolledBack, false,
       true, "OM", true, {found("RolledBack")}},
      {"database returned, live and restored media both present: kept", kUnsettled, "L OM WD WM WAL",
       RestoreOutcome::kHeld, false, false, "", false, {kHeldLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty place, so files left by the case before cannot influence the
    // decision.
    fs::remove_all(d_);
    lay_out(c.state);
    put_file(d_ / "restore.journal", c.journal);
    // A half-written journal lies beside the real one in each case. It must be gone after a
    // settled restore and still be there after a held or failed one.
    put_file(d_ / "restore.journal.part", "{");
    const auto before = tree_of(d_);
    LogCapture log;
    const RecoveryResult result = recover_interrupted_restore(d_);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.settle_failed, c.settle_failed);
    EXPECT_EQ(lines_of(log), c.log);
    if (!c.settled) {
      // The snapshot includes the journal and its part, so the next start meets exactly the same
      // state. The checks below do not apply to these cases, whose remaining fields are just
      // defaults.
      EXPECT_EQ(tree_of(d_), before);
      continue;
    }
    EXPECT_EQ(media_tag(d_ / "media"), c.live_media);
    EXPECT_EQ(file_bytes(d_ / "quarn.sqlite-wal"), c.wal_back ? "old wal" : "");
    EXPECT_EQ(file_bytes(d_ / "quarn.sqlite"), c.database);
    // Comparing the full set of top-level names catches a restore folder, journal or part left
    // behind as well as a missing database.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(d_)) left.insert(e.path().filename().string());
    std::set<std::string> expected = {"media", "quarn.sqlite"};
    if (c.wal_back) expected.insert("quarn.sqlite-wal");
    EXPECT_EQ(left, expected);
  }
}

// A rollback cut short after the restored database was placed and its media set
// aside, before the live media came back: the old database's log must not join the
// restored file (SQLite would read the old pages over it and still call it whole).
// The old copy goes back first, and the reopened store reads the office's own data.
TEST_F(RestoreRecoveryTest, ARollbackWithTheRestoredDatabasePlacedReturnsTheOldOneBeforeItsLog) {
  // The live database as the swap left it: its file copied into the old folder, its
  // log (holding the last committed rows) moved there.
  const fs::path live = tmp_.path() / "live.sqlite";
  testing::make_database(live, 4);
  {
    // This connection has to stay open until both copies are made. Closing the last connection to
    // a database in WAL mode normally writes the log back into the file and deletes it, and then
    // there would be no log to copy.
    auto conn = Connection::open(live, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    // Automatic checkpoints are switched off so that the two rows below stay in the log and the
    // copied main file lacks them.
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"));
    ASSERT_TRUE(conn->exec("INSERT INTO meta (key, value) VALUES ('office.password', 'live')"));
    ASSERT_TRUE(conn->exec("INSERT INTO meta (key, value) VALUES ('office.only_in_log', 'yes')"));
    fs::create_directories(old_);
    fs::copy_file(live, old_ / "quarn.sqlite");
    fs::copy_file(fs::path(live.string() + "-wal"), old_ / "quarn.sqlite-wal");
  }
  // The restored database, opened once by the store (so in WAL mode too) before the reopen failed.
  testing::make_database(d_ / "quarn.sqlite", 4, [](Connection& c) {
    // The same key with another value than in the old database, so reading it later tells which of
    // the two files is in place.
    ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.password', 'restored')"));
    // WAL mode is stored in the database file itself, so SQLite would look for a log beside this
    // file and pick up a foreign one placed there.
    ASSERT_TRUE(c.exec("PRAGMA journal_mode = WAL"));
  });
  media(old_ / "media", "OM");
  // The restored media lies under a name other than "media" and the work folder has no database,
  // which makes this the "OM OD WAL" state of the table above, built with real databases.
  media(work_ / "media-rejected", "WM");
  put_file(d_ / "restore.journal", kUnsettled);

  const RecoveryResult result = recover_interrupted_restore(d_);
  EXPECT_EQ(result.outcome, RestoreOutcome::kRolledBack);
  EXPECT_EQ(media_tag(d_ / "media"), "OM");
  EXPECT_FALSE(fs::exists(old_));

  auto reopened = open_store(d_ / "quarn.sqlite");
  ASSERT_TRUE(reopened) << reopened.error().code;
  EXPECT_EQ(*run_integrity_check(*reopened), "ok");
  // The integrity check alone cannot tell the two databases apart. 'live' shows that the old file
  // was put back, and the key below shows that its log came with it, since that row was never in
  // the main file.
  EXPECT_EQ(*meta_get_raw(*reopened, "office.password"), std::optional<std::string>("live"));
  EXPECT_EQ(*meta_get_raw(*reopened, "office.only_in_log"), std::optional<std::string>("yes"));
}

TEST_F(RestoreRecoveryTest, AFailedSettleKeepsTheJournalForTheNextStart) {
  // Settling this state needs a rename, because the restored media has yet to be moved from the
  // work folder to the live place.
  lay_out("OM OD WM WAL");
  put_file(d_ / "restore.journal", kUnsettled);
  const auto before = tree_of(d_);
  {
    platform::FaultScope faults;
    // Every rename inside the scope fails, so a second try within the same run could not succeed
    // either.
    faults.fail_code(platform::FsOp::kRename, platform::win::kNotSameDevice, platform::kAlways);
    LogCapture log;
    const RecoveryResult result = recover_interrupted_restore(d_);
    EXPECT_EQ(result.outcome, RestoreOutcome::kHeld);
    EXPECT_TRUE(result.settle_failed);
    EXPECT_EQ(lines_of(log), std::vector<Line>{unsettled("CrossesDevices")});
  }
  // The journal still has no outcome and both folders are whole; without them the next start would
  // have nothing to settle from.
  EXPECT_EQ(tree_of(d_), before);
  // Once the rename goes through, the next start settles it.
  const RecoveryResult again = recover_interrupted_restore(d_);
  EXPECT_EQ(again.outcome, RestoreOutcome::kCompleted);
  EXPECT_FALSE(again.settle_failed);
  EXPECT_EQ(media_tag(d_ / "media"), "WM");
  EXPECT_FALSE(fs::exists(d_ / "restore.journal"));
}

TEST_F(RestoreRecoveryTest, TheOutcomeIsRecordedBeforeTheFoldersGo) {
  // A completed restore whose journal outlives its folders (its removal failed, as a
  // start cut short after removing them would leave it) is still told as completed.
  lay_out("L OM OD");
  put_file(d_ / "restore.journal", kUnsettled);
  {
    platform::FaultScope faults;
    // The journal's own stale ".part" removal passes; the journal's removal fails.
    faults.fail_code(platform::FsOp::kRemove, platform::win::kWriteProtect, platform::kAlways, 1);
    // Failing to remove the journal does not change the answer: the restore itself was settled
    // before that point.
    EXPECT_EQ(recover_interrupted_restore(d_).outcome, RestoreOutcome::kCompleted);
  }
  // The folders go although the kRemove fault is still active, so their removal does not depend on
  // the operation that fails here.
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_FALSE(fs::exists(work_));
  // The outcome was written into the journal before the folders went. Without it the next start
  // would find live media and none moved aside, which the table above tells as a rollback.
  EXPECT_EQ(file_bytes(d_ / "restore.journal"), journal_with(R"("hold":false,"settled":"completed")"));
  LogCapture log;
  // Outside the fault scope the removal passes. The run answers from the recorded outcome, since
  // the folders that could have decided are gone.
  EXPECT_EQ(recover_interrupted_restore(d_).outcome, RestoreOutcome::kCompleted);
  EXPECT_EQ(lines_of(log), std::vector<Line>{found("Completed")});
  EXPECT_FALSE(fs::exists(d_ / "restore.journal"));
  EXPECT_EQ(media_tag(d_ / "media"), "L");
}

// Journals that cannot be trusted: the no-journal path runs and, since the journal is
// still there, no restore folder is removed; a folder outside the data folder is
// never touched.
TEST_F(RestoreRecoveryTest, AJournalThatCannotBeTrustedKeepsEveryRestoreFolder) {
  const Line unreadable{LogLevel::kError, "the restore journal cannot be read; its folders are kept for support"};
  struct Case {
    std::string what;
    std::string journal;  // "<folder>": a folder of that name
    std::vector<Line> log;
  };
  // The first four journals cannot be read and log an error of their own. The last three are
  // well-formed JSON, but one of their names breaks the folder-name rules, and they are passed
  // over without a line.
  const Case cases[] = {
      {"empty", "", {unreadable}},
      {"blank", " \n\t", {unreadable}},
      {"not json", "restore", {unreadable}},
      {"a folder", "<folder>",
       {{LogLevel::kError, "the restore journal could not be opened: IsADirectory; its folders are kept"}}},
      {"old climbs out", R"({"old":"../x","work":")" + kWorkFolder + R"(","hold":false})", {}},
      {"old is the prefix alone", R"({"old":"restore-old-","work":")" + kWorkFolder + R"(","hold":false})", {}},
      {"work is a path", R"({"old":")" + kOldFolder + R"(","work":"restore-work-1/../../x","hold":false})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole temporary folder is emptied, not just the data folder, because each case also
    // writes beside the data folder.
    fs::remove_all(tmp_.path());
    // A state the journal path would settle, a finished restore-old and one outside.
    lay_out("OM OD WM");
    // Seen from the data folder, "../x" is this folder, so a recovery that followed the journal's
    // name would change it.
    media(tmp_.path() / "x" / "media", "outside");
    // A folder with this marker is removed by the clean-up when there is no journal, so its
    // survival here shows that the journal's mere presence holds the clean-up back.
    put_file(d_ / "restore-old-2" / "restore-finished", "finished");
    if (c.journal == "<folder>") {
      fs::create_directories(d_ / "restore.journal");
    } else {
      put_file(d_ / "restore.journal", c.journal);
    }
    const auto before = tree_of(tmp_.path());
    LogCapture log;
    const RecoveryResult result = recover_interrupted_restore(d_);
    // One line more than the case lists, for the outcome of the no-journal path, which is checked
    // as the last line below.
    EXPECT_EQ(lines_of(log).size(), c.log.size() + 1);
    for (std::size_t i = 0; i < c.log.size(); ++i) EXPECT_EQ(lines_of(log)[i], c.log[i]);
    // With no live media, the no-journal path puts the restored media in place;
    // everything else stays.
    EXPECT_EQ(result.outcome, RestoreOutcome::kCompleted);
    EXPECT_FALSE(result.settle_failed);
    EXPECT_EQ(lines_of(log).back(),
              (Line{LogLevel::kWarn, "interrupted restore (no journal) found at start-up: Completed"}));
    auto after = tree_of(tmp_.path());
    // Erasing does two jobs: the count of 1 proves that the restored media reached the live place,
    // and dropping the entry lets the rest of the tree be compared with the state before.
    EXPECT_EQ(after.erase("data/media"), 1u);
    EXPECT_EQ(after.erase("data/media/from-WM"), 1u);
    auto expected = before;
    // The same media is taken out of the expected tree at its old place. The work folder itself
    // stays in it, so the recovery may empty that folder of media but not remove it.
    expected.erase(fs::path("data").append(kWorkFolder).append("media").generic_string());
    expected.erase(fs::path("data").append(kWorkFolder).append("media/from-WM").generic_string());
    EXPECT_EQ(after, expected);
  }
}

TEST_F(RestoreRecoveryTest, WithoutAJournalTheFoldersFoundDecide) {
  struct Case {
    std::string what;
    // A function rather than tokens, since these states need several folders with the same prefix
    // and names of their own choice.
    std::function<void()> lay_out;
    std::optional<RestoreOutcome> outcome;
    std::string live_media;
    bool wal_back = false;
  };
  // A work folder with media but no database means its database was placed, so its media completes
  // the restore. Failing that, an old folder with media can roll back if it holds no database copy
  // or one equal to the live file: "db" matches, "old database" does not and nothing is moved.
  // With restore-old-a and restore-old-b both possible, the first by name wins, hence "Oa". Live
  // media in place settles the matter before any of this, and then no outcome is reported.
  const Case cases[] = {
      {"nothing interrupted", [&] { media(d_ / "media", "L"); }, std::nullopt, "L"},
      {"live media in place beside restore folders",
       [&] {
         media(d_ / "media", "L");
         media(d_ / "restore-work-1" / "media", "W1");
         media(d_ / "restore-old-1" / "media", "O1");
       },
       std::nullopt, "L"},
      {"a placed restore's media",
       [&] {
         media(d_ / "restore-work-2" / "media", "W2");
         media(d_ / "restore-old-1" / "media", "O1");
       },
       RestoreOutcome::kCompleted, "W2"},
      {"work folders still holding their database are passed over",
       [&] {
         media(d_ / "restore-work-1" / "media", "W1");
         put_file(d_ / "restore-work-1" / "quarn.sqlite", "restored");
         media(d_ / "restore-old-b" / "media", "Ob");
         media(d_ / "restore-old-a" / "media", "Oa");
         put_file(d_ / "restore-old-a" / "quarn.sqlite-wal", "old wal");
       },
       RestoreOutcome::kRolledBack, "Oa", true},
      {"an old folder whose copy is not the database in place moves nothing",
       [&] {
         media(d_ / "restore-old-a" / "media", "Oa");
         put_file(d_ / "restore-old-a" / "quarn.sqlite", "old database");
         put_file(d_ / "restore-old-a" / "quarn.sqlite-wal", "old wal");
       },
       std::nullopt, ""},
      {"an old folder whose copy is the database in place rolls back",
       [&] {
         media(d_ / "restore-old-a" / "media", "Oa");
         put_file(d_ / "restore-old-a" / "quarn.sqlite", "db");
         put_file(d_ / "restore-old-a" / "quarn.sqlite-wal", "old wal");
       },
       RestoreOutcome::kRolledBack, "Oa", true},
      {"a work folder whose media is a file",
       [&] { put_file(d_ / "restore-work-1" / "media", "not a folder"); }, std::nullopt, ""},
      {"nothing at all", [] {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(d_);
    fs::create_directories(d_);
    // These bytes are what an old folder's copy is compared with, so changing them changes which
    // cases roll back.
    put_file(d_ / "quarn.sqlite", "db");
    c.lay_out();
    LogCapture log;
    const RecoveryResult result = recover_interrupted_restore(d_);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.settle_failed);
    std::vector<Line> expected_log;
    if (c.outcome) {
      expected_log.push_back({LogLevel::kWarn, std::string("interrupted restore (no journal) found at start-up: ") +
                                                   (c.outcome == RestoreOutcome::kCompleted ? "Completed"
                                                                                            : "RolledBack")});
    }
    // What is left of the old folders with media is told (none is claimed by a journal).
    for (const auto& e : fs::directory_iterator(d_))
      if (e.path().filename().string().starts_with("restore-old-"))
        expected_log.push_back({LogLevel::kWarn, "a restore-old folder with media is kept (no journal claims it)"});
    // The expected lines are built from the old folders still on disk after the run. In the case
    // with restore-old-a and restore-old-b, the second keeps its media and adds one line after the
    // outcome.
    EXPECT_EQ(lines_of(log), expected_log);
    EXPECT_EQ(media_tag(d_ / "media"), c.live_media);
    EXPECT_EQ(file_bytes(d_ / "quarn.sqlite-wal"), c.wal_back ? "old wal" : "");
    // With no journal present, work folders are removed whether or not their media was used,
    // including one that still holds its database.
    for (const auto& e : fs::directory_iterator(d_))
      EXPECT_FALSE(e.path().filename().string().starts_with("restore-work-")) << e.path();
  }
}

TEST_F(RestoreRecoveryTest, TheCleanUpRemovesOnlyWhatALaterStartMay) {
  // With live media and no journal there is no restore to settle, so what follows shows the
  // clean-up alone.
  media(d_ / "media", "L");
  put_file(d_ / "restore.journal.part", "{\"old\"");
  media(d_ / "restore-work-1" / "media", "W");
  put_file(d_ / "restore-old-1" / "quarn.sqlite", "no media: removed");
  media(d_ / "restore-old-2" / "media", "finished");
  put_file(d_ / "restore-old-2" / "restore-finished", "finished");
  media(d_ / "restore-old-3" / "media", "marker is a folder");
  // Just a regular file counts as the marker. A folder of that name does not permit removal, so
  // this old folder and its media are kept.
  fs::create_directories(d_ / "restore-old-3" / "restore-finished");
  media(d_ / "restore-old-4" / "media", "held");
  put_file(d_ / "restore-old-4" / "restore-held", "held");
  // The held marker outweighs the missing media: without it this folder would be removed like
  // restore-old-1.
  put_file(d_ / "restore-old-5" / "restore-held", "held, no media");
  put_file(d_ / "restore-old-file", "a file, not a folder");
  put_file(d_ / "backup-work-59" / "quarn.sqlite", "snapshot");
  // 59 and 61 minutes lie on either side of the age limit: the younger backup folder stays and the
  // older one goes. The part files in "backups" below are told apart by age too.
  age(d_ / "backup-work-59", std::chrono::minutes(59));
  put_file(d_ / "backup-work-61" / "quarn.sqlite", "snapshot");
  age(d_ / "backup-work-61", std::chrono::minutes(61));
  put_file(d_ / "backups" / "auto-1.quarnbak.part", "old");
  age(d_ / "backups" / "auto-1.quarnbak.part", std::chrono::minutes(61));
  put_file(d_ / "backups" / "auto-2.quarnbak.part", "new");
  put_file(d_ / "backups" / "auto-3.quarnbak", "kept");

  LogCapture log;
  const RecoveryResult result = recover_interrupted_restore(d_);
  EXPECT_EQ(result.outcome, std::nullopt);
  // The three lines come from restore-old-3, -4 and -5, in the order of their names. Removed
  // folders log nothing.
  EXPECT_EQ(lines_of(log),
            (std::vector<Line>{{LogLevel::kWarn, "a restore-old folder with media is kept (no journal claims it)"},
                               {LogLevel::kWarn, "a restore-old folder whose rollback failed is kept for support"},
                               {LogLevel::kWarn, "a restore-old folder whose rollback failed is kept for support"}}));
  std::set<std::string> left;
  // Folders are left out of this set, so one that stays behind without files would not show in it.
  for (const auto& e : fs::recursive_directory_iterator(d_))
    if (!e.is_directory()) left.insert(e.path().lexically_relative(d_).generic_string());
  EXPECT_EQ(left, (std::set<std::string>{"media/from-L", "restore-old-3/media/from-marker is a folder",
                                         "restore-old-4/media/from-held", "restore-old-4/restore-held",
                                         "restore-old-5/restore-held", "restore-old-file",
                                         "backup-work-59/quarn.sqlite", "backups/auto-2.quarnbak.part",
                                         "backups/auto-3.quarnbak"}));
  // The marker folder holds no file and cannot appear in the set above, so it is checked by
  // itself.
  EXPECT_TRUE(fs::is_directory(d_ / "restore-old-3" / "restore-finished"));
}

TEST_F(RestoreRecoveryTest, HeldSkipsTheCleanUpToo) {
  lay_out("L OM OD HELD");
  put_file(d_ / "restore.journal", kUnsettled);
  put_file(d_ / "restore.journal.part", "{");
  put_file(d_ / "backup-work-1" / "quarn.sqlite", "snapshot");
  // At 120 minutes this folder and the part file below are past the age limit, so the hold is what
  // keeps them.
  age(d_ / "backup-work-1", std::chrono::minutes(120));
  put_file(d_ / "backups" / "auto-1.quarnbak.part", "old");
  age(d_ / "backups" / "auto-1.quarnbak.part", std::chrono::minutes(120));
  const auto before = tree_of(d_);
  EXPECT_EQ(recover_interrupted_restore(d_).outcome, RestoreOutcome::kHeld);
  // A held restore ends the run before any removal: even the stale journal part, which has nothing
  // to do with the decision, is left.
  EXPECT_EQ(tree_of(d_), before);
}

TEST(RestoreRecoveryParts, SideFilesGoBackOnlyWhereNothingIs) {
  testing::TempDir tmp;
  const fs::path d = tmp.path();
  const fs::path f = d / "restore-old-1";
  struct Case {
    std::string what;
    // The keys are suffixes added to "quarn.sqlite", first for the old folder and then for the
    // data folder.
    std::map<std::string, std::string> in_folder, in_data;
    std::map<std::string, std::string> data_after;
  };
  // In the last case the live "-wal" is not overwritten, yet the call succeeds and "-shm" still
  // moves: an existing target is skipped, not treated as an error.
  const Case cases[] = {
      {"both back", {{"-wal", "w"}, {"-shm", "s"}}, {}, {{"-wal", "w"}, {"-shm", "s"}}},
      {"none to move", {}, {}, {}},
      {"a target that exists stays", {{"-wal", "w"}, {"-shm", "s"}}, {{"-wal", "live"}},
       {{"-wal", "live"}, {"-shm", "s"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(d);
    fs::create_directories(f);
    put_file(f / "quarn.sqlite", "old");
    put_file(d / "quarn.sqlite", "live");
    for (const auto& [suffix, bytes] : c.in_folder) put_file(f / ("quarn.sqlite" + suffix), bytes);
    for (const auto& [suffix, bytes] : c.in_data) put_file(d / ("quarn.sqlite" + suffix), bytes);
    ASSERT_TRUE(move_side_files_back(d, f));
    for (std::string suffix : {"-wal", "-shm"}) {
      auto it = c.data_after.find(suffix);
      EXPECT_EQ(file_bytes(d / ("quarn.sqlite" + suffix)), it == c.data_after.end() ? "" : it->second) << suffix;
    }
    // Neither database is touched. Putting the right one in place is up to the caller, and has to
    // happen before its log is moved beside it.
    EXPECT_EQ(file_bytes(d / "quarn.sqlite"), "live");
    EXPECT_EQ(file_bytes(f / "quarn.sqlite"), "old");
  }
  // A failed "-wal" ends it: "-shm" is not tried.
  fs::remove_all(d);
  put_file(f / "quarn.sqlite-wal", "w");
  put_file(f / "quarn.sqlite-shm", "s");
  platform::FaultScope faults;
  faults.fail_code(platform::FsOp::kRename, platform::win::kNotSameDevice);
  auto moved = move_side_files_back(d, f);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, "CrossesDevices");
  // One attempt proves that the call stopped at "-wal"; a second would mean "-shm" had been tried
  // as well.
  EXPECT_EQ(faults.attempts(platform::FsOp::kRename), 1);
  EXPECT_TRUE(fs::exists(f / "quarn.sqlite-shm"));
}

TEST(RestoreRecoveryParts, FoldersWithAPrefixAreRealFoldersSortedByName) {
  testing::TempDir tmp;
  const fs::path d = tmp.path();
  // Created in reverse order, so that the sorted result does not come from the order of creation.
  fs::create_directories(d / "restore-old-b");
  fs::create_directories(d / "restore-old-a");
  // The prefix alone is listed here, although is_restore_folder_name refuses it as a name in a
  // journal. Listing and naming follow different rules.
  fs::create_directories(d / "restore-old-");
  fs::create_directories(d / "Restore-old-c");
  fs::create_directories(d / "x-restore-old-d");
  put_file(d / "restore-old-file", "");
  // The link points to a real folder with a matching name and is still left out, so a listed path
  // is a folder of the data folder itself.
  fs::create_directory_symlink(d / "restore-old-a", d / "restore-old-link");
  EXPECT_EQ(list_folders_with_prefix(d, "restore-old-"),
            (std::vector<fs::path>{d / "restore-old-", d / "restore-old-a", d / "restore-old-b"}));
  // A missing folder, or a file in its place, gives an empty list rather than an error, so callers
  // need no check beforehand.
  EXPECT_TRUE(list_folders_with_prefix(d / "missing", "restore-old-").empty());
  EXPECT_TRUE(list_folders_with_prefix(d / "restore-old-file", "").empty());
}

}  // namespace
}  // namespace quarn
