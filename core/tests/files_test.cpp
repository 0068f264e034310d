/*
 * Exercises the file helpers that wait out short locks, the atomic write and the fresh-file
 * creation, on real files in a temporary folder. A FaultScope makes a chosen operation fail for a
 * number of attempts and counts the attempts, while a SleepRecorder collects the waits in between.
 * The tests can therefore compare the answer, the attempts and sleeps that led to it, and what is
 * left on disk. Where they are used, both objects are created before the call under test.
 */
#include "files.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "logging.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;
using platform::SleepRecorder;
using std::chrono::milliseconds;

class RetryingFiles : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& content) { return tmp_.put(name, content); }
  // Binary mode keeps line endings as they are on disk, so contents compare byte for byte. A file
  // that cannot be opened reads as an empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before root_, which is initialised from it; members are initialised in
  // declaration order.
  quarn::testing::TempDir tmp_;
  const fs::path root_ = tmp_.path();
};

// Nine waits between ten attempts: the step grows by 100 ms up to 500 ms and then stays there, so
// 1000 + 5 × 500 = 3500 ms in all.
const std::vector<milliseconds> kFullSchedule = {milliseconds(100), milliseconds(200), milliseconds(300),
                                                 milliseconds(400), milliseconds(500), milliseconds(500),
                                                 milliseconds(500), milliseconds(500), milliseconds(500)};

TEST_F(RetryingFiles, PassingLockIsRetriedWithGrowingSleeps) {
  // Each retried code, held for two attempts: the third one succeeds.
  for (std::uint32_t code : {5u, 32u, 33u}) {
    fs::path p = put("held", "x");
    // A new recorder and fault scope for each code, so that the attempts and sleeps of one pass
    // don't count in the next.
    SleepRecorder rec;
    FaultScope faults;
    faults.fail_code(FsOp::kRemove, code, 2);
    EXPECT_TRUE(remove_file_retrying(p)) << code;
    EXPECT_FALSE(fs::exists(p)) << code;
    EXPECT_EQ(faults.attempts(FsOp::kRemove), 3) << code;
    EXPECT_EQ(rec.sleeps(), (std::vector<milliseconds>{milliseconds(100), milliseconds(200)})) << code;
  }
}

TEST_F(RetryingFiles, StubbornLockGivesUpAfterTenAttempts) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  fs::path p = put("held", "x");
  faults_.fail_code(FsOp::kRemove, 32, platform::kAlways);
  auto r = remove_file_retrying(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().win_code, 32u);
  // The tenth failure is answered at once, with no sleep after it, which is why ten attempts go
  // with nine sleeps.
  EXPECT_EQ(faults_.attempts(FsOp::kRemove), 10);
  EXPECT_EQ(sleeps_.sleeps(), kFullSchedule);
  milliseconds total{0};
  for (auto s : sleeps_.sleeps()) total += s;
  EXPECT_EQ(total, milliseconds(3500));
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(RetryingFiles, FolderRenameWaitsUpToThirtySecondsAndSaysHowLongItTook) {
  struct Case {
    // The waits grow as for files but go on for longer. Four failures cost 0.1 + 0.2 + 0.3 + 0.4 =
    // 1.0 s, and twelve add eight waits of 0.5 s for 5.0 s. With 63 failures there are 62 waits
    // between the attempts: 1.0 + 58 × 0.5 = 30.0 s.
    int failures;
    bool done;
    // A slow rename is logged even when it succeeds in the end; 0.6 s is still too short for a
    // line and 1.0 s is enough.
    std::string warn;  // empty: no line
  };
  const Case cases[] = {
      {0, true, ""},
      {3, true, ""},  // 0.6 s
      {4, true, "folder rename took 1.0 s (done)"},
      {12, true, "folder rename took 5.0 s (done)"},
      {63, false, "folder rename took 30.0 s (gave up)"},
  };
  for (const auto& c : cases) {
    const fs::path from = root_ / "old";
    const fs::path to = root_ / "new";
    // The pass before leaves either "new" or "old" behind, and a leftover target would make this
    // rename fail, so both names are cleared.
    fs::remove_all(from);
    fs::remove_all(to);
    fs::create_directory(from);
    SleepRecorder rec;
    FaultScope faults;
    LogCapture log;
    if (c.failures) faults.fail_code(FsOp::kRename, 32, c.failures);
    auto r = rename_with_retries(from, to);
    EXPECT_EQ(bool(r), c.done) << c.failures;
    EXPECT_EQ(fs::exists(to), c.done) << c.failures;
    // A success needs one attempt more than there were failures. The limit caps that sum, so in
    // the last case no further attempt follows the 63rd failure.
    EXPECT_EQ(faults.attempts(FsOp::kRename), std::min(c.failures + 1, kRenameAttemptLimit)) << c.failures;
    std::vector<std::string> warns;
    for (const auto& line : log.lines())
      if (line.level == LogLevel::kWarn) warns.push_back(line.message);
    EXPECT_EQ(warns, c.warn.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warn}) << c.failures;
  }
}

TEST_F(RetryingFiles, FolderRenameNeverReplaces) {
  fs::create_directory(root_ / "a");
  fs::create_directory(root_ / "b");
  put("b/keep", "x");
  // Unlike rename_retrying, which replaces an existing file, the folder rename refuses a target
  // that exists and leaves both folders as they were.
  EXPECT_FALSE(rename_with_retries(root_ / "a", root_ / "b"));
  EXPECT_EQ(slurp(root_ / "b/keep"), "x");
  EXPECT_TRUE(fs::exists(root_ / "a"));
}

TEST_F(RetryingFiles, OtherErrorsEndAtOnce) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  // Not found, codes outside the retried set, and errors with no code at all.
  auto missing = remove_file_retrying(root_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::is_not_found(missing.error()));
  EXPECT_EQ(missing.error().win_code, 2u);

  fs::path p = put("f", "f");
  faults_.fail_code(FsOp::kRename, 112, platform::kAlways);
  EXPECT_EQ(rename_retrying(p, root_ / "g").error().win_code, 112u);
  // This fault takes over from the one above for the same operation. An error without a code can't
  // match the retried set, so it ends the call as well.
  faults_.fail(FsOp::kRename, FsError{std::nullopt, "Uncategorized", "no code"}, platform::kAlways);
  EXPECT_EQ(rename_retrying(p, root_ / "g").error().message, "no code");
  // One attempt for each of the two calls: neither error was tried again.
  EXPECT_EQ(faults_.attempts(FsOp::kRename), 2);
  EXPECT_TRUE(sleeps_.sleeps().empty());
  EXPECT_TRUE(platform::is_not_found(remove_folder_retrying(root_ / "no-folder").error()));
}

TEST_F(RetryingFiles, RenameReplacesAnExistingTarget) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  fs::path from = put("from", "new");
  fs::path to = put("to", "old");
  // A single failure with a retried code costs one wait of 100 ms; the second attempt then
  // replaces the target.
  faults_.fail_code(FsOp::kRename, 5, 1);
  ASSERT_TRUE(rename_retrying(from, to));
  EXPECT_EQ(slurp(to), "new");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(sleeps_.sleeps(), std::vector<milliseconds>{milliseconds(100)});
}

TEST_F(RetryingFiles, RemoveFolderRetriesAndRemovesEverything) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  fs::create_directories(root_ / "tree" / "a" / "b");
  put("tree/a/b/file", "x");
  // Three failures and a fourth attempt that succeeds; the whole tree goes, including the nested
  // file.
  faults_.fail_code(FsOp::kRemoveTree, 32, 3);
  ASSERT_TRUE(remove_folder_retrying(root_ / "tree"));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_EQ(faults_.attempts(FsOp::kRemoveTree), 4);
}

TEST_F(RetryingFiles, CopyDatabaseFileOverwritesAndAnswersTheSize) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  fs::path source = put("live.sqlite", std::string(70000, 'd'));
  fs::create_directory(root_ / "target");
  put("target/quarn.sqlite", "stale content of another database");
  faults_.fail_code(FsOp::kCopy, 33, 1);
  // The second argument is a folder: the copy of live.sqlite arrives there as quarn.sqlite, and
  // the result is the number of bytes copied. Code 33 is retried here too, hence two attempts.
  auto copied = copy_database_file(source, root_ / "target");
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 70000u);
  EXPECT_EQ(slurp(root_ / "target" / "quarn.sqlite"), std::string(70000, 'd'));
  EXPECT_EQ(faults_.attempts(FsOp::kCopy), 2);

  EXPECT_TRUE(platform::is_not_found(copy_database_file(source, root_ / "no-folder").error()));
}

TEST_F(RetryingFiles, AtomicWriteCreatesAndReplaces) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  fs::path target = root_ / "check-database";
  ASSERT_TRUE(write_file_atomically(target, "first\n"));
  EXPECT_EQ(slurp(target), "first\n");
  // Empty content is a valid write and replaces what the target held.
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_FALSE(fs::exists(root_ / "check-database.part"));
  // The bytes reached the disk before the rename.
  EXPECT_EQ(faults_.attempts(FsOp::kFlush), 4);  // file and folder, twice
}

TEST_F(RetryingFiles, AtomicWriteRemovesAStalePartFirst) {
  fs::path target = root_ / "check-database";
  // The content is first written to the target's name plus ".part". If an older, longer part were
  // written over in place, its tail would end up in the target.
  put("check-database.part", "left by a crash, longer than the new content");
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(fs::exists(root_ / "check-database.part"));
}

TEST_F(RetryingFiles, FailedRenameKeepsTheOldTargetAndRemovesThePart) {
  SleepRecorder sleeps_;
  FaultScope faults_;
  fs::path target = put("pending-deletes", "old list");
  // The rename is the step that replaces the target, so when it fails for good the old list is
  // still whole. It gets the same ten attempts as the other file operations, and the part is
  // removed afterwards.
  faults_.fail_code(FsOp::kRename, 32, platform::kAlways);
  auto r = write_file_atomically(target, "new list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().win_code, 32u);
  EXPECT_EQ(slurp(target), "old list");
  EXPECT_FALSE(fs::exists(root_ / "pending-deletes.part"));
  EXPECT_EQ(faults_.attempts(FsOp::kRename), 10);
}

TEST_F(RetryingFiles, AtomicWriteAnswersTheFirstError) {
  struct Case {
    // Each of these steps comes before the rename, so the target is untouched. One fault is enough
    // to end the write: even code 5, which is retried for a removal, isn't retried when opening.
    FsOp op;
    std::uint32_t code;
  } cases[] = {{FsOp::kOpen, 5}, {FsOp::kWrite, 112}, {FsOp::kFlush, 1117}};
  for (const auto& c : cases) {
    fs::path target = put("marker", "old");
    FaultScope faults;
    faults.fail_code(c.op, c.code, 1);
    // The clean-up removal also fails: the answer is still the first error.
    faults.fail_code(FsOp::kRemove, 19, 1, /*skip=*/1);
    // The skipped removal is the one that clears a stale part before writing. It also clears a
    // part left over from the previous pass, where the clean-up was made to fail.
    auto r = write_file_atomically(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().win_code, c.code);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(faults.attempts(FsOp::kRename), 0);
  }
  SleepRecorder sleeps_;
  FaultScope faults_;
  // A part that cannot be cleared stops the write before anything is created.
  fs::path target = put("marker2", "old");
  put("marker2.part", "stale");
  // Code 19 is outside the retried set; a second attempt would have succeeded, since only one
  // failure is set up.
  faults_.fail_code(FsOp::kRemove, 19, 1);
  EXPECT_EQ(write_file_atomically(target, "new").error().win_code, 19u);
  EXPECT_EQ(slurp(target), "old");
}

TEST_F(RetryingFiles, AtomicWriteNeedsTheFolder) {
  // Missing parent folders are reported, not created.
  auto r = write_file_atomically(root_ / "no-folder" / "file", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::is_not_found(r.error()));
  EXPECT_FALSE(fs::exists(root_ / "no-folder"));
}

TEST_F(RetryingFiles, FreshFileReplacesAnOldOneOrStartsAnew) {
  fs::path old = put("thumb.part", "stale bytes");
  // One path exists and the other doesn't. remove_file_retrying reports a missing file as an
  // error, but here it means there is nothing to clear.
  for (const fs::path& p : {old, root_ / "new.part"}) {
    auto file = create_fresh_file(p);
    ASSERT_TRUE(file) << p;
    ASSERT_TRUE(file->write_all("fresh"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(slurp(p), "fresh") << p;
  }
}

TEST_F(RetryingFiles, FreshFileOnAHeldFileTriesTenTimesAndCreatesNothing) {
  fs::path p = put("held.part", "x");
  SleepRecorder sleeps;
  FaultScope faults;
  // Clearing the old file follows the full retry schedule. Only after a successful removal is the
  // new file opened, so zero open attempts means that the old bytes were never at risk from the
  // creation.
  faults.fail_code(FsOp::kRemove, platform::win::kSharingViolation, platform::kAlways);
  auto file = create_fresh_file(p);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().win_code, platform::win::kSharingViolation);
  EXPECT_EQ(faults.attempts(FsOp::kRemove), 10);
  EXPECT_EQ(sleeps.sleeps(), kFullSchedule);
  EXPECT_EQ(faults.attempts(FsOp::kOpen), 0);
  EXPECT_EQ(slurp(p), "x");
}

TEST_F(RetryingFiles, FreshFileAnswersOtherRemovalAndCreationErrors) {
  fs::path p = put("f.part", "x");
  {
    FaultScope faults;
    // A code outside the retried set is answered after the first attempt.
    faults.fail_code(FsOp::kRemove, platform::win::kWriteProtect);
    EXPECT_EQ(create_fresh_file(p).error().win_code, platform::win::kWriteProtect);
    EXPECT_EQ(faults.attempts(FsOp::kRemove), 1);
  }
  {
    FaultScope faults;
    // A file that turns up after the removal is not written over; the creation reports it.
    faults.fail_code(FsOp::kOpen, platform::win::kFileExists);  // taken between removal and creation
    EXPECT_EQ(create_fresh_file(p).error().win_code, platform::win::kFileExists);
  }
  EXPECT_TRUE(platform::is_not_found(create_fresh_file(root_ / "none" / "f.part").error()));
}

}  // namespace
}  // namespace quarn
