// The platform layer's crash points, its trace of mutating file operations, whole
// file-system flushing and the per-folder volume answers of the fault scope.
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_runner.h"
#include "files.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FsOp;

TEST(CrashPoints, TraceListsTheMutatingOperationsInOrder) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "d";
  const fs::path a = dir / "a";
  const fs::path b = dir / "b";
  // Opened after the temporary folder exists and before the first operation, so the trace starts
  // with create-folder.
  platform::FaultScope faults;
  ASSERT_TRUE(platform::create_folders(dir));
  {
    // Opening leaves no trace entry even in this creating mode; the first entry for the file is
    // its write. The block closes the file before it is read and renamed.
    auto file = platform::open_file(a, platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("abc"));
    ASSERT_TRUE(file->flush());
    ASSERT_TRUE(file->set_length(1));
  }
  // Reads, opens, listings and looks are not mutations.
  ASSERT_TRUE(platform::read_file(a));
  ASSERT_TRUE(platform::list_folder(dir));
  ASSERT_TRUE(platform::path_info(a));
  ASSERT_TRUE(platform::rename_replacing(a, b));
  ASSERT_TRUE(platform::copy_file(b, a));
  ASSERT_TRUE(platform::flush_folder(dir));
  ASSERT_TRUE(platform::flush_file_system(dir));
  ASSERT_TRUE(platform::remove_file(b));
  ASSERT_TRUE(platform::remove_folder_tree(dir));
  std::vector<std::string> trace;
  for (const auto& entry : faults.trace()) trace.push_back(platform::describe_trace_entry(entry));
  const std::string A = a.string(), B = b.string(), D = dir.string();
  // A rename or a copy is one entry naming both paths. The two equal "flush" entries come from the
  // folder flush and the file-system flush, which are described alike by the path they were given.
  EXPECT_EQ(trace, (std::vector<std::string>{"create-folder " + D, "write " + A, "flush " + A, "set-length " + A,
                                             "rename " + A + " -> " + B, "copy " + B + " -> " + A, "flush " + D,
                                             "flush " + D, "remove " + B, "remove-tree " + D}));
}

TEST(CrashPoints, FlushingAFileSystemNeedsAnExistingPath) {
  testing::TempDir tmp;
  EXPECT_TRUE(platform::flush_file_system(tmp.path()));
  // A file serves as well as a folder to name the file system to flush.
  EXPECT_TRUE(platform::flush_file_system(tmp.put("f", "x")));
  auto missing = platform::flush_file_system(tmp.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::is_not_found(missing.error()));
  platform::FaultScope faults;
  // The file-system flush obeys the same fault as other flushes, so a test can make it fail
  // without a broken disk.
  faults.fail_code(FsOp::kFlush, platform::win::kIoDevice);
  EXPECT_FALSE(platform::flush_file_system(tmp.path()));
}

TEST(CrashPoints, VolumeAnswersApplyToTheirFolderAndBelow) {
  testing::TempDir tmp;
  const fs::path x = tmp.path() / "x";
  const fs::path y = tmp.path() / "y";
  fs::create_directories(x / "deep");
  fs::create_directories(y);
  // Taken before the fault scope starts, as the real value to compare with. Both folders lie in
  // one temporary folder and so share a volume.
  auto real = platform::volume_id(x);
  ASSERT_TRUE(real);
  EXPECT_EQ(*platform::volume_id(y), *real);
  auto real_free = platform::free_space(x);
  ASSERT_TRUE(real_free);

  platform::FaultScope faults;
  faults.answer_volume(x, {.id = "stick", .file_system = "FAT32", .free_bytes = 12345});
  // Nested below x on purpose, with only the file system set, to show which answer wins and where
  // the unset values come from.
  faults.answer_volume(x / "deep", {.id = std::nullopt, .file_system = "exFAT", .free_bytes = std::nullopt});
  EXPECT_EQ(*platform::volume_id(x), "stick");
  EXPECT_EQ(*platform::volume_file_system(x), "FAT32");
  EXPECT_EQ(*platform::free_space(x), 12345u);
  // The deepest folder's answer, with the real figures for what it leaves unset.
  EXPECT_EQ(*platform::volume_file_system(x / "deep"), "exFAT");
  // The unset id falls back to the real volume, not to "stick" from the folder above: answers of
  // nested folders are not merged.
  EXPECT_EQ(*platform::volume_id(x / "deep"), *real);
  EXPECT_EQ(*platform::volume_id(y), *real);
  // "x" names no folder "x2".
  fs::create_directories(tmp.path() / "x2");
  // Folders are matched by whole path components, not by leading characters.
  EXPECT_EQ(*platform::volume_id(tmp.path() / "x2"), *real);
  // A failure goes before the prepared answers. It has to repeat, because three separate calls
  // must fail below.
  faults.fail_code(FsOp::kVolume, platform::win::kNotReady, platform::kAlways);
  EXPECT_FALSE(platform::volume_id(x));
  EXPECT_FALSE(platform::volume_file_system(x));
  EXPECT_FALSE(platform::free_space(x));
}

// Killed at each mutating step, an atomic replacement leaves the old file whole until
// its rename and the new one from then on, and at most its ".part" beside it.
TEST(CrashPoints, EveryCrashOfAnAtomicWriteLeavesOneWholeFile) {
  testing::TempDir tmp;
  // Each run gets its own folder, since a killed run leaves its half-done state behind and must
  // not influence the next.
  auto fresh = [&](int n) {
    const fs::path data = tmp.path() / ("data-" + std::to_string(n));
    fs::create_directories(data);
    std::ofstream(data / "note.txt") << "old text";
    return data;
  };
  const fs::path full = fresh(0);
  // Step 0 kills nothing. This whole run supplies the list of steps, and its length sets how many
  // kill points the loop below tries.
  const testing::RunnerOutcome whole = testing::run_crash_runner(full, "atomic-write", 0);
  ASSERT_EQ(whole.exit_code, 0);
  const std::string part = (full / "note.txt.part").string();
  // The order carries the guarantee: a leftover part file goes first, the new text is flushed
  // before the rename makes it visible, and the folder flush then makes the rename itself lasting.
  EXPECT_EQ(whole.lines, (std::vector<std::string>{"remove " + part, "write " + part, "flush " + part,
                                                   "rename " + part + " -> " + (full / "note.txt").string(),
                                                   "flush " + full.string()}));
  EXPECT_EQ(*platform::read_file(full / "note.txt"), "new text");
  EXPECT_FALSE(fs::exists(full / "note.txt.part"));

  for (int n = 1; n <= static_cast<int>(whole.lines.size()); ++n) {
    const fs::path data = fresh(n);
    const testing::RunnerOutcome cut = testing::run_crash_runner(data, "atomic-write", n);
    EXPECT_EQ(cut.exit_code, platform::kCrashExitCode) << n;
    EXPECT_TRUE(cut.lines.empty()) << n;
    // The kill comes before the numbered step takes effect. At n = 4 the rename has not happened,
    // so the old text stands; at n = 5 only the folder flush is missing and the new text is in
    // place.
    EXPECT_EQ(*platform::read_file(data / "note.txt"), n <= 4 ? "old text" : "new text") << n;
    std::size_t entries = 0;
    // The part file may or may not be there, depending on the step, so it is left out of the
    // count. What remains must be note.txt alone.
    for (const auto& e : fs::directory_iterator(data)) entries += e.path().filename() == "note.txt.part" ? 0 : 1;
    EXPECT_EQ(entries, 1u) << n;
  }
}

TEST(CrashPoints, TheRunnerRefusesAnUnknownScenario) {
  testing::TempDir tmp;
  // The code differs from the 0 of a finished run, so a misspelled scenario cannot pass for one
  // that had nothing to do.
  EXPECT_EQ(testing::run_crash_runner(tmp.path(), "no-such-thing", 0).exit_code, 2);
}

}  // namespace
}  // namespace quarn
