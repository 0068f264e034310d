// The move of the data folder from Roaming to Local: what moves and in which order,
// names in both folders, the merge of the log folders, and what a failed rename, a
// failed undo and a failed completion leave in the two folders.
#include "data_move.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "logging.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;
using Tree = std::map<std::string, std::string>;
using testing::tree_of;

// Marks a Tree entry as a folder. Other values are file contents, so no test file may hold exactly
// this text. The trees from tree_of are compared with these constants directly and carry the same
// mark.
constexpr std::string_view kFolder = "<folder>";

// What a Roaming folder of an office holds: photos, logs and the database with its side files.
const Tree kOffice = {{"media", "<folder>"},
                      {"media/p1", "photo"},
                      {"logs", "<folder>"},
                      {"logs/quarn.log", "old log"},
                      {"quarn.sqlite", "db"},
                      {"quarn.sqlite-shm", "shm"},
                      {"quarn.sqlite-wal", "wal"}};

// On a path present in both, `more` wins: with(kOffice, {{"logs/quarn.log", "new log"}}) replaces
// "old log" and keeps the other entries. The tree is taken by value, so kOffice itself stays as it
// is for the later rows.
Tree with(Tree tree, const Tree& more) {
  for (const auto& [k, v] : more) tree[k] = v;
  return tree;
}

// Takes away each named path and what lies below it.
Tree without(Tree tree, const std::vector<std::string>& prefixes) {
  std::erase_if(tree, [&](const auto& kv) {
    // The "/" keeps names that merely begin alike: dropping "quarn.sqlite" leaves
    // "quarn.sqlite-shm" and "quarn.sqlite-wal", while dropping "media" also drops "media/p1".
    for (const std::string& p : prefixes)
      if (kv.first == p || kv.first.starts_with(p + "/")) return true;
    return false;
  });
  return tree;
}

// Writes the tree in the map's order, in which a folder comes before its contents ("media", then
// "media/p1"). An empty tree writes nothing, not even `root`, so a folder that should exist but be
// empty has to be made by the caller.
void put_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    if (content == kFolder) {
      fs::create_directories(root / path);
    } else {
      testing::put_file(root / path, content);
    }
  }
}

// Names a side instead of a path, because the table of cases is built before reset() has chosen
// the folders of the row that uses it.
enum class DataSide { kLocal, kRoaming };

// Holds one pair of Roaming and Local folders in a temporary folder. SetUp gives each test a new
// pair, and a test that runs many cases calls reset() before each, so nothing one case leaves can
// reach the next.
class DataMove : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // Only sets the two paths; neither folder is made. A test that puts nothing in Local therefore
  // also checks that the move can do without it.
  void reset() {
    tmp_ = std::make_unique<testing::TempDir>();
    roaming_ = tmp_->path() / "Roaming" / "com.quarn.realestate";
    local_ = tmp_->path() / "Local" / "com.quarn.realestate";
  }
  fs::path side(DataSide s) const { return s == DataSide::kLocal ? local_ : roaming_; }

  std::unique_ptr<testing::TempDir> tmp_;
  fs::path roaming_;
  fs::path local_;
};

// One row: the two folders before, the faults put in the way, and the outcome and folders expected
// after.
struct MoveCase {
  const char* what;
  Tree roaming_before;
  Tree local_before;
  // Receives the paths because they change with each reset(). In fail_code the last two numbers
  // are how many calls fail and how many pass first: (kRename, 17, 2, 4) lets logs, media and the
  // two side files through, then fails quarn.sqlite and the first rename of the undo.
  std::function<void(FaultScope&, const fs::path& roaming, const fs::path& local)> faults;
  DataMoveVariant variant;
  // The folder the program is to run from. In the half-done rows it is Roaming, since the database
  // files are there again although media and logs are in Local.
  DataSide used;
  // Counts top-level entries, not files: kOffice gives 5, for logs, media and the three database
  // files. A log folder merged file by file is not counted, which gives 4, and neither are entries
  // that stay in Local after a half-done move, which gives 0.
  std::uint64_t moved;
  // Empty when the move ran, had nothing to do or found a database in Local; otherwise the reason.
  // After a failed completion it holds both errors, joined by "; then ".
  std::string message;
  Tree roaming_after;  // empty: the Roaming folder is gone
  Tree local_after;
};

auto no_faults = [](FaultScope&, const fs::path&, const fs::path&) {};

TEST_F(DataMove, EveryCaseEndsInOneOutcomeAndTheFoldersItDescribes) {
  using V = DataMoveVariant;
  // Shares the top-level name "media" with kOffice but holds another file, so neither side can be
  // cleared as empty and the two folders truly collide.
  const Tree local_media = {{"media", "<folder>"}, {"media/q1", "local photo"}};
  const std::vector<MoveCase> cases = {
      {"no Roaming folder", {}, {}, no_faults, V::kUntouched, DataSide::kLocal, 0, "", {}, {}},
      {"an empty Roaming folder is removed", {{".", "<folder>"}}, {}, no_faults, V::kUntouched, DataSide::kLocal, 0, "",
       {}, {}},
      {"everything moves into a Local folder made for it", kOffice, {}, no_faults, V::kMoved, DataSide::kLocal, 5, "", {},
       kOffice},
      {"a lock file in Roaming is no data and stays", with(kOffice, {{"quarn.lock", ""}}), {{"quarn.lock", ""}},
       no_faults, V::kMoved, DataSide::kLocal, 5, "", {{"quarn.lock", ""}}, with(kOffice, {{"quarn.lock", ""}})},
      {"a Roaming folder holding only a lock file has nothing to move", {{"quarn.lock", ""}}, {}, no_faults,
       V::kUntouched, DataSide::kLocal, 0, "", {{"quarn.lock", ""}}, {}},
      {"Local holding a database leaves Roaming alone", kOffice, {{"quarn.sqlite", "local db"}}, no_faults,
       V::kBothPresent, DataSide::kLocal, 0, "", kOffice, {{"quarn.sqlite", "local db"}}},
      {"a full media in both", kOffice, local_media, no_faults, V::kKeptRoaming, DataSide::kRoaming, 0,
       "media exists in both", kOffice, local_media},
      {"an empty Local media is cleared first", kOffice, {{"media", "<folder>"}}, no_faults, V::kMoved, DataSide::kLocal,
       5, "", {}, kOffice},
      {"an empty Roaming media gives way to the Local one", with(without(kOffice, {"media"}), {{"media", "<folder>"}}),
       local_media, no_faults, V::kMoved, DataSide::kLocal, 4, "", {}, with(without(kOffice, {"media"}), local_media)},
      {"a Roaming log file arrives under a roaming- name", kOffice, {{"logs/quarn.log", "new log"}}, no_faults,
       V::kMoved, DataSide::kLocal, 4, "", {},
       with(kOffice, {{"logs/quarn.log", "new log"}, {"logs/roaming-quarn.log", "old log"}})},
      {"the second one under roaming-2-", kOffice,
       {{"logs/quarn.log", "new log"}, {"logs/roaming-quarn.log", "earlier"}}, no_faults, V::kMoved, DataSide::kLocal, 4,
       "", {},
       with(kOffice, {{"logs/quarn.log", "new log"},
                      {"logs/roaming-quarn.log", "earlier"},
                      {"logs/roaming-2-quarn.log", "old log"}})},
      {"the third one under roaming-3-", kOffice,
       {{"logs/quarn.log", "new log"}, {"logs/roaming-quarn.log", "1"}, {"logs/roaming-2-quarn.log", "2"}},
       no_faults, V::kMoved, DataSide::kLocal, 4, "", {},
       with(kOffice, {{"logs/quarn.log", "new log"},
                      {"logs/roaming-quarn.log", "1"},
                      {"logs/roaming-2-quarn.log", "2"},
                      {"logs/roaming-3-quarn.log", "old log"}})},
      {"a log folder holding a folder is not merged", with(kOffice, {{"logs/old", "<folder>"}}),
       {{"logs/quarn.log", "new log"}}, no_faults, V::kKeptRoaming, DataSide::kRoaming, 0, "logs exists in both",
       with(kOffice, {{"logs/old", "<folder>"}}), {{"logs", "<folder>"}, {"logs/quarn.log", "new log"}}},
      {"names differing in case are different names", kOffice, {{"Media/x", "other"}}, no_faults, V::kMoved,
       DataSide::kLocal, 5, "", {}, with(kOffice, {{"Media", "<folder>"}, {"Media/x", "other"}})},
      {"a name that is no text moves like any other", with(kOffice, {{"\xff\xfe.jpg", "odd"}}), {}, no_faults,
       V::kMoved, DataSide::kLocal, 6, "", {}, with(kOffice, {{"\xff\xfe.jpg", "odd"}})},
      {"a database held open by another program", kOffice, {},
       [](FaultScope& f, const fs::path& r, const fs::path&) { f.hold_open(r / "quarn.sqlite"); }, V::kKeptRoaming,
       DataSide::kRoaming, 0, "quarn.sqlite: ResourceBusy (os Some(32))", kOffice, {}},
      {"media on another volume is not copied", kOffice, {},
       [](FaultScope& f, const fs::path& r, const fs::path&) {
         // Logs has already been renamed when media fails, so finding all of kOffice in Roaming
         // again also proves the undo.
         f.fail_path(FsOp::kRename, r / "media", platform::win::kNotSameDevice);
       },
       V::kKeptRoaming, DataSide::kRoaming, 0, "media: CrossesDevices (os Some(17))", kOffice, {}},
      {"an unreadable Roaming folder", kOffice, {},
       [](FaultScope& f, const fs::path&, const fs::path&) { f.fail_code(FsOp::kList, 5); }, V::kKeptRoaming,
       DataSide::kRoaming, 0, "unreadable: PermissionDenied", kOffice, {}},
      {"a Local folder that cannot be made", kOffice, {},
       [](FaultScope& f, const fs::path&, const fs::path&) { f.fail_code(FsOp::kCreateFolder, 5); },
       V::kKeptRoaming, DataSide::kRoaming, 0, "create local: PermissionDenied", kOffice, {}},
      {"an empty folder in the way that cannot be removed", kOffice, {{"media", "<folder>"}},
       [](FaultScope& f, const fs::path&, const fs::path&) { f.fail_code(FsOp::kRemoveTree, 5); },
       V::kKeptRoaming, DataSide::kRoaming, 0, "media exists in both (PermissionDenied)", kOffice,
       {{"media", "<folder>"}}},
      // Renames in order: logs, media, the two side files, quarn.sqlite; then the undo.
      {"an undo that fails once is finished forward", kOffice, {},
       [](FaultScope& f, const fs::path&, const fs::path&) { f.fail_code(FsOp::kRename, 17, 2, 4); }, V::kMoved,
       DataSide::kLocal, 5, "", {}, kOffice},
      {"a completion that brings the database files back", kOffice, {},
       [](FaultScope& f, const fs::path& r, const fs::path&) {
         // Fails quarn.sqlite at the fifth rename and again when the completion tries it, which is
         // why the message names it twice.
         f.fail_path(FsOp::kRename, r / "quarn.sqlite", 17);
         // Counts renames of any path, the failed one included: five forward and two side files
         // back make 7, so the 8th and 9th fail, which are media and logs on their way back.
         f.fail_code(FsOp::kRename, 17, 2, 7);  // media and logs stay in Local
       },
       V::kHalfDone, DataSide::kRoaming, 0,
       "quarn.sqlite: CrossesDevices (os Some(17)); then quarn.sqlite: CrossesDevices (os Some(17))",
       without(kOffice, {"media", "logs"}), without(kOffice, {"quarn.sqlite", "quarn.sqlite-shm", "quarn.sqlite-wal"})},
      {"no database file moves after a failure", kOffice, {},
       [](FaultScope& f, const fs::path& r, const fs::path&) {
         // The same start as the row above: the fifth rename fails and the undo begins.
         f.fail_path(FsOp::kRename, r / "quarn.sqlite", 17);
         // One failure more than above: the 8th and 9th renames keep media and logs in Local, and
         // the 10th is the completion's first, quarn.sqlite-shm. The completion stops there, so
         // the database files remain together in Roaming.
         f.fail_code(FsOp::kRename, 17, 3, 7);  // media and logs stay, then the side file fails
       },
       V::kHalfDone, DataSide::kRoaming, 0,
       "quarn.sqlite: CrossesDevices (os Some(17)); then quarn.sqlite-shm: CrossesDevices (os Some(17))",
       without(kOffice, {"media", "logs"}), without(kOffice, {"quarn.sqlite", "quarn.sqlite-shm", "quarn.sqlite-wal"})},
      {"database files that cannot go back either", kOffice, {},
       [](FaultScope& f, const fs::path&, const fs::path&) { f.fail_code(FsOp::kRename, 17, platform::kAlways, 4); },
       V::kDatabaseApart, DataSide::kRoaming, 0,
       "quarn.sqlite: CrossesDevices (os Some(17)); then quarn.sqlite: CrossesDevices (os Some(17))",
       {{"quarn.sqlite", "db"}}, without(kOffice, {"quarn.sqlite"})},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // An empty tree means no Roaming folder at all; the row with only "." gets here and has its
    // folder made, but left empty.
    if (!c.roaming_before.empty()) fs::create_directories(roaming_);
    // The "." entry has done its work above and is no content to write.
    put_tree(roaming_, without(c.roaming_before, {"."}));
    put_tree(local_, c.local_before);
    platform::SleepRecorder sleeps;
    LogCapture log;
    DataMoveOutcome got;
    {
      // Lives only as long as the move, so that the faults are gone when the folders are read back
      // below.
      FaultScope faults;
      c.faults(faults, roaming_, local_);
      got = move_data_from_roaming(roaming_, local_);
    }
    EXPECT_EQ(got.variant, c.variant);
    EXPECT_EQ(got.data_dir, side(c.used));
    EXPECT_EQ(got.moved, c.moved);
    EXPECT_EQ(got.message, c.message);
    // Asks for the folder itself to be gone; one left behind empty fails the row.
    if (c.roaming_after.empty()) {
      EXPECT_FALSE(fs::exists(roaming_));
    } else {
      EXPECT_EQ(tree_of(roaming_), c.roaming_after);
    }
    EXPECT_EQ(tree_of(local_), c.local_after);
    // The move reports through its outcome alone, even when it fails. The streamed front() is
    // evaluated only when the check fails, so it is never called on an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;
  }
}

// SQLite needs the write-ahead log beside its database to see all committed data. With the side
// files first, quarn.sqlite never stands in Local without them, and a move cut short has not yet
// put a database there.
TEST_F(DataMove, TheDatabaseMovesLastAfterItsSideFiles) {
  // The extra note shows that ordinary names go in byte order ahead of the database files, and
  // makes the count 6.
  put_tree(roaming_, with(kOffice, {{"a-note.txt", "n"}}));
  FaultScope faults;
  ASSERT_EQ(move_data_from_roaming(roaming_, local_).moved, 6u);
  std::vector<std::string> renamed;
  // The trace also holds other changing operations, such as making Local, so only renames are
  // kept. The exact list also shows that each entry is renamed once.
  for (const platform::FsTraceEntry& e : faults.trace())
    if (e.op == FsOp::kRename) renamed.push_back(fs::path(e.path).filename().string());
  EXPECT_EQ(renamed, (std::vector<std::string>{"a-note.txt", "logs", "media", "quarn.sqlite-shm", "quarn.sqlite-wal",
                                               "quarn.sqlite"}));
}

// The two paths differ as text but lead to the same folder, so comparing the paths alone would
// miss it. The outcome returns the Local path as it was given, with its "." at the end.
TEST_F(DataMove, OneFolderForBothIsLeftAsItIs) {
  put_tree(roaming_, kOffice);
  EXPECT_EQ(move_data_from_roaming(roaming_, roaming_ / "." ),
            (DataMoveOutcome{roaming_ / ".", DataMoveVariant::kUntouched, 0, ""}));
  EXPECT_EQ(tree_of(roaming_), kOffice);
}

// Calls the completion directly, from a state set up by hand. Since the database is in Local, the
// outcome must name Local although media never arrives.
TEST_F(DataMove, ACompletionThatFailsWithTheDatabaseInLocalRunsFromLocal) {
  // What an undo can leave: the database already in Local, media still in Roaming.
  put_tree(local_, {{"quarn.sqlite", "db"}});
  put_tree(roaming_, {{"media/p1", "photo"}});
  platform::SleepRecorder sleeps;
  FaultScope faults;
  // A sharing violation is tried again, unlike code 17 in the table above, whose rows count on one
  // attempt per rename.
  faults.fail_code(FsOp::kRename, platform::win::kSharingViolation, platform::kAlways);
  // "first" stands for the error that led to the completion; it must open the message. The
  // attempts counted below equal the limit for one entry, so after media is given up no other
  // rename is tried.
  const DataMoveOutcome got = finish_data_move(roaming_, local_, {"media", "quarn.sqlite"}, {}, "first");
  EXPECT_EQ(got, (DataMoveOutcome{local_, DataMoveVariant::kHalfDone, 0, "first; then media: ResourceBusy (os Some(32))"}));
  // A folder is retried for about 30 s before the move gives up on it.
  EXPECT_EQ(faults.attempts(FsOp::kRename), kRenameAttemptLimit);
}

// The comparison answers whether the first name goes before the second, which is what gives the
// move its order.
TEST(DataMoveNames, DatabaseFilesComeLastAndNamesAreBytes) {
  EXPECT_TRUE(compare_data_entry_names("media", "quarn.sqlite-wal"));
  EXPECT_TRUE(compare_data_entry_names("quarn.sqlite-wal", "quarn.sqlite"));
  // Between two side files plain byte order decides, so -shm goes before -wal.
  EXPECT_FALSE(compare_data_entry_names("quarn.sqlite-wal", "quarn.sqlite-shm"));
  EXPECT_FALSE(compare_data_entry_names("quarn.sqlite", "media"));
  for (const char* name : {"quarn.sqlite", "quarn.sqlite-wal", "quarn.sqlite-journal"}) EXPECT_TRUE(is_database_file_name(name)) << name;
  // Case counts, the whole "quarn.sqlite" must stand at the start, and a suffix that is not valid
  // text makes it an ordinary name.
  for (const char* name : {"Quarn.sqlite", "quarn.sqlit", "old-quarn.sqlite", "quarn.sqlite-\xff"})
    EXPECT_FALSE(is_database_file_name(name)) << name;
  EXPECT_FALSE(is_database_file_name("quarn.sqlite-\xff"));
  // Names match exactly, so "B" stays when "b" is dropped; the unknown "x" is ignored and the
  // order is kept.
  EXPECT_EQ(drop_listed_names({"a", "B", "b", "c"}, {"b", "x"}), (std::vector<std::string>{"a", "B", "c"}));
  // The kind and the system code are printed, but the error's own text, "held", is not.
  EXPECT_EQ(describe_entry_error("quarn.sqlite", platform::error_from_win_code(32, "held")),
            "quarn.sqlite: ResourceBusy (os Some(32))");
  // A byte that is not valid UTF-8 is shown as U+FFFD, and an error without a system code as None.
  EXPECT_EQ(describe_entry_error("m\xff", FsError{std::nullopt, "Uncategorized", "?"}),
            "m\uFFFD: Uncategorized (os None)");
}

TEST_F(DataMove, AnEmptyFolderIsOneThatListsNothing) {
  put_tree(roaming_, {{"empty", "<folder>"}, {"full/x", "x"}, {"file", ""}});
  // A link is judged by the folder it leads to.
  fs::create_directory_symlink(roaming_ / "empty", roaming_ / "link");
  EXPECT_TRUE(is_empty_folder(roaming_ / "empty"));
  EXPECT_TRUE(is_empty_folder(roaming_ / "link"));
  EXPECT_FALSE(is_empty_folder(roaming_ / "full"));
  // A plain file cannot be listed, so even one of zero bytes is not an empty folder.
  EXPECT_FALSE(is_empty_folder(roaming_ / "file"));
  EXPECT_FALSE(is_empty_folder(roaming_ / "missing"));
  // Set up only now, so that the checks above list the real folders.
  FaultScope faults;
  faults.fail_code(FsOp::kList, 5);
  // The same folder was empty a moment ago; when it cannot be listed the answer is no, so a folder
  // with unknown contents is not taken for one that may be cleared away.
  EXPECT_FALSE(is_empty_folder(roaming_ / "empty"));
}

}  // namespace
}  // namespace quarn
