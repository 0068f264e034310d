/*
 * Exercises the platform layer on real files in a temporary folder: error mapping, file handles,
 * renames, copies, folder walks and volume facts, then the system helpers and the test seams.
 * Failures carry a Windows error code where one fits and a kind, so most checks compare these
 * rather than errno values. Conditions that are hard to produce, such as a full disk or a denied
 * read, come from a FaultScope, whose plans last until they are spent or the scope ends. For that
 * reason the scopes sit in inner blocks, and what follows them runs against the real system again.
 * Many tests check the files after a failure too, because a refused call must leave the data as it
 * was.
 */
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "temp_dir.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, so file names can be reused from test to test.
class PlatformFs : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& content) { return tmp_.put(name, content); }
  // A failed read comes back as its kind in angle brackets, so a comparison fails with the reason
  // in view instead of ending the test.
  static std::string slurp(const fs::path& p) {
    auto r = read_file(p);
    return r ? *r : "<" + r.error().kind + ">";
  }

  quarn::testing::TempDir tmp_;
  // Has to stay below tmp_: members are initialised in the order of their declaration, and this
  // one takes its value from tmp_.
  const fs::path root_ = tmp_.path();
};

// The code and the kind are separate answers. ENOSPC and EDQUOT share code 112 but differ in kind,
// while EISDIR has a kind of its own and no code at all.
TEST(FsErrorMapping, ErrnoTakesTheWindowsCodeAndKind) {
  struct Case {
    int err;
    std::optional<std::uint32_t> code;
    std::string_view kind;
  } cases[] = {
      {ENOSPC, 112, kind::kStorageFull},       {EDQUOT, 112, kind::kQuotaExceeded},
      {EFBIG, 223, kind::kFileTooLarge},       {ENOENT, 2, kind::kNotFound},
      {ENOTDIR, 3, kind::kNotADirectory},      {EACCES, 5, kind::kPermissionDenied},
      {EPERM, 5, kind::kPermissionDenied},     {EROFS, 19, kind::kReadOnlyFilesystem},
      {ENAMETOOLONG, 206, kind::kInvalidFilename}, {EBUSY, 32, kind::kResourceBusy},
      {ETXTBSY, 32, kind::kResourceBusy},      {ENXIO, 21, kind::kUncategorized},
      {ENODEV, 21, kind::kUncategorized},      {EEXIST, 80, kind::kAlreadyExists},
      {EXDEV, 17, kind::kCrossesDevices},      {ENOTEMPTY, 145, kind::kDirectoryNotEmpty},
      {EIO, 1117, kind::kUncategorized},       {EINVAL, 87, kind::kInvalidInput},
      {EISDIR, std::nullopt, kind::kIsADirectory}, {EPROTO, std::nullopt, kind::kUncategorized},
  };
  for (const auto& c : cases) {
    FsError e = error_from_errno(c.err, "open", "/x/y");
    EXPECT_EQ(e.win_code, c.code) << c.err;
    EXPECT_EQ(e.kind, c.kind) << c.err;
  }
  // The message is the operation, the path and the system's text for the error, in that order.
  EXPECT_EQ(error_from_errno(ENOENT, "open", "/x/y").message, "open /x/y: No such file or directory");
}

// Either sign is enough: one of the five listed codes, or the not-found kind without a code.
// Access denied, code 5, must not pass for a missing path.
TEST(FsErrorMapping, NotFoundIsTheKindOrAMissingPathCode) {
  for (std::uint32_t c : {2u, 3u, 15u, 53u, 67u}) EXPECT_TRUE(is_not_found(error_from_win_code(c, ""))) << c;
  EXPECT_TRUE(is_not_found(FsError{std::nullopt, std::string(kind::kNotFound), ""}));
  EXPECT_FALSE(is_not_found(error_from_win_code(5, "")));
  EXPECT_FALSE(is_not_found(FsError{std::nullopt, std::string(kind::kUncategorized), ""}));
  EXPECT_EQ(error_from_win_code(32, "m").kind, kind::kResourceBusy);
  // Two errno values lead to code 112, but the way back from the code has a single answer, the
  // full disk.
  EXPECT_EQ(error_from_win_code(112, "m").kind, kind::kStorageFull);
  EXPECT_EQ(error_from_win_code(9999, "m").kind, kind::kUncategorized);
}

// One file goes through the modes in turn, so each step relies on the content the step before it
// left.
TEST_F(PlatformFs, OpenModesCreateAppendAndRefuse) {
  fs::path p = root_ / "a.txt";
  EXPECT_EQ(open_file(p, OpenMode::kRead).error().win_code, 2u);

  auto created = open_file(p, OpenMode::kCreateNew);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->write_all("one"));
  ASSERT_TRUE(created->flush());
  ASSERT_TRUE(created->close());
  // Creating anew refuses an existing file with code 80 instead of opening or emptying it.
  EXPECT_EQ(open_file(p, OpenMode::kCreateNew).error().win_code, 80u);

  auto appended = open_file(p, OpenMode::kAppend);
  ASSERT_TRUE(appended);
  ASSERT_TRUE(appended->write_all("+two"));
  // "one" is 3 bytes and "+two" is 4, so a size of 7 shows that the append kept the earlier text.
  EXPECT_EQ(appended->size().value(), 7u);
  appended->close();
  EXPECT_EQ(slurp(p), "one+two");

  auto truncated = open_file(p, OpenMode::kCreateTruncate);
  ASSERT_TRUE(truncated);
  ASSERT_TRUE(truncated->write_all("z"));
  truncated->close();
  EXPECT_EQ(slurp(p), "z");

  // A folder is never opened as a file.
  EXPECT_EQ(open_file(root_, OpenMode::kRead).error().kind, kind::kIsADirectory);
}

TEST_F(PlatformFs, ReadAtSetLengthAndSeek) {
  fs::path p = put("b.bin", "0123456789");
  auto f = open_file(p, OpenMode::kReadWrite);
  ASSERT_TRUE(f);
  char buf[4];
  EXPECT_EQ(f->read_at(6, buf, 4).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Reading at the end of the file is a success with 0 bytes, not an error.
  EXPECT_EQ(f->read_at(10, buf, 4).value(), 0u);
  // The cut leaves "012"; the write at position 1 then replaces only the middle byte, which gives
  // "0X2".
  ASSERT_TRUE(f->set_length(3));
  EXPECT_EQ(f->size().value(), 3u);
  ASSERT_TRUE(f->seek(1));
  ASSERT_TRUE(f->write_all("X"));
  f->close();
  EXPECT_EQ(slurp(p), "0X2");
}

// copy_from moves bytes from an offset in the source to the target's current position and fills
// the caller's buffer with them. It has three outcomes: a count, an empty optional when the system
// cannot copy between the two files, and an error that says which side failed.
TEST_F(PlatformFs, CopyFromCopiesInsideTheSystemAndReadsTheTargetBack) {
  const fs::path source = put("source", "0123456789");
  auto in = open_file(source, OpenMode::kRead);
  ASSERT_TRUE(in);
  struct Step {
    std::uint64_t offset;
    std::size_t size;
    std::optional<std::size_t> answer;  // the count copied
    std::string target;                 // the target's bytes after the step
  };
  const fs::path target = root_ / "target";
  auto out = open_file(target, OpenMode::kCreateTruncateReadWrite);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write_all("ab"));
  // The source has 10 bytes. From offset 3 all 4 bytes arrive, from offset 8 only the 2 that are
  // left, and from offset 10, the end, none. A request for 0 bytes also answers 0 and leaves the
  // target alone.
  for (const Step& step : {Step{3, 4, 4, "ab3456"}, Step{8, 4, 2, "ab345689"}, Step{10, 4, 0, "ab345689"},
                           Step{0, 0, 0, "ab345689"}}) {
    SCOPED_TRACE(step.target);
    // The filler occurs nowhere in the source, so bytes that were not delivered cannot pass for
    // copied ones.
    std::string buffer(step.size, '?');
    auto copied = out->copy_from(*in, step.offset, buffer.data(), step.size);
    ASSERT_TRUE(copied);
    ASSERT_EQ(*copied, step.answer);
    EXPECT_EQ(buffer.substr(0, **copied), std::string_view("0123456789").substr(step.offset, **copied));
    EXPECT_EQ(slurp(target), step.target);
  }
  ASSERT_TRUE(out->write_all("!")) << "the position moved on with the copies";
  EXPECT_EQ(slurp(target), "ab345689!");

  char buffer[4];
  {
    // The faults stay inside this block so that the copies after it meet the real system.
    FaultScope faults;
    faults.fail_path(FsOp::kRead, source, win::kNotReady, 1);
    auto denied = out->copy_from(*in, 0, buffer, 4);
    ASSERT_FALSE(denied);
    // reading_source tells the caller which file to blame; the error alone would fit either side.
    EXPECT_TRUE(denied.error().reading_source);
    EXPECT_EQ(denied.error().error.win_code, win::kNotReady);
    EXPECT_TRUE(faults.trace().empty()) << "nothing was written";

    // The plan lets 3 bytes of the 4 through before it fails, so "012" stays at the end of the
    // target and the error belongs to the target.
    faults.fail_write_after(3, error_from_win_code(win::kDiskFull, "full"));
    auto full = out->copy_from(*in, 0, buffer, 4);
    ASSERT_FALSE(full);
    EXPECT_FALSE(full.error().reading_source);
    EXPECT_EQ(full.error().error.kind, kind::kStorageFull);
    EXPECT_EQ(slurp(target), "ab345689!012") << "the bytes before the disk filled landed";
    EXPECT_EQ(faults.trace(), (std::vector<FsTraceEntry>{{FsOp::kWrite, target.string(), ""}}));
  }

  // A target open for writing only cannot be read back: a failure, never a count.
  auto write_only = open_file(root_ / "write-only", OpenMode::kCreateTruncate);
  ASSERT_TRUE(write_only);
  auto unread = write_only->copy_from(*in, 0, buffer, 4);
  ASSERT_FALSE(unread);
  EXPECT_FALSE(unread.error().reading_source);

  // From another volume the system copies nothing: the caller reads and writes.
  auto other_root = quarn::testing::other_volume_root();
  // A skip ends the test here, but the checks above have already run and still count.
  if (!other_root) GTEST_SKIP() << "no second volume here";
  quarn::testing::TempDir other(*other_root);
  auto far = open_file(other.put("far", "far bytes"), OpenMode::kRead);
  ASSERT_TRUE(far);
  auto across = out->copy_from(*far, 0, buffer, 4);
  ASSERT_TRUE(across);
  // An empty optional differs from a count of 0: it means that nothing was tried with success,
  // while 0 means that the source has no more bytes.
  EXPECT_EQ(*across, std::nullopt);
  ASSERT_TRUE(out->write_all("?"));
  EXPECT_EQ(slurp(target), "ab345689!012?") << "the position stayed";
}

TEST_F(PlatformFs, RenameReplacesFilesButNeverAFolder) {
  fs::path a = put("a", "new");
  fs::path b = put("b", "old");
  ASSERT_TRUE(rename_replacing(a, b));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(slurp(b), "new");

  fs::create_directory(root_ / "empty");
  fs::path c = put("c", "c");
  // A plain POSIX rename reports "is a directory" for a file moved onto a folder; callers of this
  // function get "already exists" instead.
  auto onto_folder = rename_replacing(c, root_ / "empty");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().kind, kind::kAlreadyExists);
  EXPECT_TRUE(fs::is_directory(root_ / "empty"));
  EXPECT_EQ(slurp(c), "c");

  // A folder moves to a free name, but not over another (even empty) folder.
  fs::create_directory(root_ / "full");
  // POSIX rename would replace an empty folder with another folder without complaint, so this
  // refusal has to come from the function itself.
  EXPECT_FALSE(rename_replacing(root_ / "full", root_ / "empty"));
  ASSERT_TRUE(rename_replacing(root_ / "full", root_ / "moved"));
  EXPECT_TRUE(fs::is_directory(root_ / "moved"));

  EXPECT_TRUE(is_not_found(rename_replacing(root_ / "missing", root_ / "x").error()));
}

// A file, a folder and a link to nothing each hold their name. The link is the awkward one: a
// check that follows links would report the name as free.
TEST_F(PlatformFs, RenameWithoutReplacingLeavesWhateverIsThere) {
  fs::create_directory(root_ / "folder");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  put("taken", "old");
  for (const char* name : {"taken", "folder", "dangling"}) {
    fs::path from = put("from", "new");
    auto moved = rename_no_replace(from, root_ / name);
    ASSERT_FALSE(moved) << name;
    EXPECT_EQ(moved.error().win_code, win::kFileExists) << name;
    EXPECT_EQ(moved.error().kind, kind::kAlreadyExists) << name;
    // The source must still be there after a refusal, or the caller would lose the only copy.
    EXPECT_EQ(slurp(from), "new") << name;
  }
  EXPECT_EQ(slurp(root_ / "taken"), "old");
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
  EXPECT_TRUE(fs::is_symlink(root_ / "dangling"));

  // Uses the "from" file that the last refused round left in place.
  ASSERT_TRUE(rename_no_replace(root_ / "from", root_ / "free"));
  EXPECT_FALSE(fs::exists(root_ / "from"));
  EXPECT_EQ(slurp(root_ / "free"), "new");
  EXPECT_TRUE(is_not_found(rename_no_replace(root_ / "missing", root_ / "x").error()));
}

// The tree holds one link to a folder and one to a file, both pointing outside it. Removal must
// take the links themselves and leave their targets whole.
TEST_F(PlatformFs, RemoveFolderTreeRemovesLinksWithoutFollowing) {
  fs::path outside = root_ / "outside";
  fs::create_directories(outside / "deep");
  put("outside/keep.txt", "keep");
  fs::path tree = root_ / "tree";
  fs::create_directories(tree / "sub" / "subsub");
  put("tree/sub/subsub/f.txt", "f");
  fs::create_directory_symlink(outside, tree / "sub" / "link-to-outside");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  ASSERT_TRUE(remove_folder_tree(tree));
  // symlink_status looks at the name itself, so a link left behind would be noticed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(slurp(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(outside / "deep"));

  EXPECT_TRUE(is_not_found(remove_folder_tree(tree).error()));
  fs::path file = put("plain", "p");
  EXPECT_EQ(remove_folder_tree(file).error().kind, kind::kNotADirectory);
  EXPECT_TRUE(fs::exists(file));
  // A link to a folder is not a folder to empty.
  fs::create_directory_symlink(outside, root_ / "dirlink");
  // The given path is checked without following it; otherwise the folder behind the link would be
  // emptied.
  EXPECT_FALSE(remove_folder_tree(root_ / "dirlink"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(PlatformFs, CopyOverwritesAndAnswersBytes) {
  // The content is 3145728 bytes plus a tail of 3, so a copy that handles only full blocks would
  // lose the "end".
  fs::path src = put("src", std::string(3 << 20, 'q') + "end");
  fs::path dst = put("dst", "a much older and different content");
  auto copied = platform::copy_file(src, dst);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, (3u << 20) + 3);
  EXPECT_EQ(slurp(dst), slurp(src));

  // A missing source must be noticed before the target is opened for writing, as opening it would
  // already cut the old content.
  EXPECT_TRUE(is_not_found(platform::copy_file(root_ / "missing", dst).error()));
  EXPECT_EQ(slurp(dst), slurp(src));
  // Copying a file onto itself must not empty it.
  EXPECT_FALSE(platform::copy_file(src, src));
  EXPECT_EQ(fs::file_size(src), (3u << 20) + 3);
  EXPECT_FALSE(platform::copy_file(src, root_));
}

// The flushing copy forces the target to the disk before it is done; a flush that
// fails fails the copy and leaves no target that looks whole.
TEST_F(PlatformFs, FlushingCopyFlushesTheTargetOrRemovesIt) {
  fs::path src = put("src", std::string(70000, 'f'));
  fs::path dst = root_ / "dst";
  {
    platform::FsRecorder recorder;
    auto copied = platform::copy_file_flushed(src, dst);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 70000u);
    std::vector<std::string> seen;
    for (const auto& r : recorder.records()) seen.push_back(platform::describe_fs_record(r));
    // The order matters: a flush before the write would force nothing of the content to the disk.
    EXPECT_EQ(seen, (std::vector<std::string>{"create " + dst.string(), "write " + dst.string(),
                                             "flush " + dst.string()}));
  }
  EXPECT_EQ(slurp(dst), slurp(src));
  // The first copy left a target here; removing it makes the later check for a missing file say
  // something about the failed copy.
  fs::remove(dst);
  platform::FaultScope faults;
  faults.fail_code(FsOp::kFlush, platform::win::kIoDevice);
  auto failed = platform::copy_file_flushed(src, dst);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().win_code, platform::win::kIoDevice);
  // The bytes were written before the flush failed, so the file would look complete although the
  // disk may not hold it.
  EXPECT_FALSE(fs::exists(dst));
  // The plain copy never flushes, so the same plan does not touch it.
  faults.fail_code(FsOp::kFlush, platform::win::kIoDevice);
  EXPECT_TRUE(platform::copy_file(src, dst));
}

TEST_F(PlatformFs, PathInfoListAndFolders) {
  put("f", "12345");
  fs::create_directory(root_ / "d");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");

  EXPECT_EQ(path_info(root_ / "f")->kind, PathKind::kFile);
  EXPECT_EQ(path_info(root_ / "f")->size, 5u);
  EXPECT_EQ(path_info(root_ / "d")->kind, PathKind::kFolder);
  EXPECT_EQ(path_info(root_ / "dangling")->kind, PathKind::kLink);
  // A missing path is a kind of its own here and not an error, while file_size and list_folder
  // report it as one.
  EXPECT_EQ(path_info(root_ / "none")->kind, PathKind::kMissing);
  // The system reports "not a directory" for a path below a plain file; for the caller nothing
  // exists there, so it counts as missing.
  EXPECT_EQ(path_info(root_ / "f" / "under-a-file")->kind, PathKind::kMissing);
  // The link itself counts as existing even though its target does not.
  EXPECT_TRUE(path_exists(root_ / "dangling"));
  EXPECT_FALSE(path_exists(root_ / "none"));
  EXPECT_EQ(platform::file_size(root_ / "f").value(), 5u);
  EXPECT_TRUE(is_not_found(platform::file_size(root_ / "none").error()));

  // The entries come sorted by name, not in the order of creation: "f" was made first and is
  // listed last.
  auto entries = list_folder(root_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "d");
  EXPECT_EQ((*entries)[0].kind, PathKind::kFolder);
  EXPECT_EQ((*entries)[1].name, "dangling");
  EXPECT_EQ((*entries)[1].kind, PathKind::kLink);
  EXPECT_EQ((*entries)[2].name, "f");
  EXPECT_TRUE(is_not_found(list_folder(root_ / "none").error()));

  ASSERT_TRUE(create_folders(root_ / "x" / "y" / "z"));
  // Repeating the call succeeds because the folders are already there, whereas create_folder,
  // which makes one level, answers code 80 for an existing name.
  ASSERT_TRUE(create_folders(root_ / "x" / "y" / "z"));
  EXPECT_EQ(create_folder(root_ / "x").error().win_code, 80u);
  EXPECT_FALSE(create_folders(root_ / "f" / "sub"));
  ASSERT_TRUE(flush_folder(root_ / "x"));
}

// Unlike list_folder, the visitor passes entries on one by one without a promised order. A failure
// must reach the caller as an error, with no entry handed over before it.
TEST_F(PlatformFs, VisitFolderHandsEveryEntryOnceOrTheFailure) {
  using Seen = std::vector<std::pair<std::string, PathKind>>;
  // Together with the one-letter name and the 200-byte one, this covers short, middle and long
  // entries in one folder.
  const std::string id_long(36, 'a');
  const std::string long_name(200, 'n');
  const std::string arabic = "\xd8\xb5\xd9\x88\xd8\xb1\xd8\xa9.jpg";
  struct Case {
    std::string name;
    // A function rather than a path, so that each folder is made only when its own case runs.
    std::function<fs::path()> make;  // the folder to visit
    bool fault = false;
    // Strings compare byte by byte as unsigned values, so the name with bytes above ASCII sorts
    // last in the mixed folder.
    Seen seen;                       // sorted by name
    std::optional<std::string_view> failure_kind;
  } cases[] = {
      {"empty folder", [&] { fs::create_directory(root_ / "empty"); return root_ / "empty"; }, false, {}, {}},
      {"names of every length and kind",
       [&] {
         const fs::path dir = root_ / "mixed";
         fs::create_directory(dir);
         for (const std::string& name : {std::string("a"), id_long, long_name, arabic, std::string("with space")})
           std::ofstream(dir / name) << "x";
         fs::create_directory(dir / "sub");
         fs::create_symlink(dir / "a", dir / "to-a");
         fs::create_symlink(dir / "nowhere", dir / "dangling");
         return dir;
       },
       false,
       {{"a", PathKind::kFile},
        {id_long, PathKind::kFile},
        {"dangling", PathKind::kLink},
        {long_name, PathKind::kFile},
        {"sub", PathKind::kFolder},
        {"to-a", PathKind::kLink},
        {"with space", PathKind::kFile},
        {arabic, PathKind::kFile}},
       {}},
      {"missing folder", [&] { return root_ / "none"; }, false, {}, kind::kNotFound},
      {"a file where the folder should be", [&] { return put("plain", "x"); }, false, {}, kind::kNotADirectory},
      {"injected fault", [&] { fs::create_directory(root_ / "faulty"); std::ofstream(root_ / "faulty" / "f");
                               return root_ / "faulty"; },
       true, {}, kind::kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = c.make();
    // Filled only for the injected case and rebuilt in each round, so a fault cannot leak into the
    // next case.
    std::optional<FaultScope> faults;
    if (c.fault) {
      faults.emplace();
      faults->fail_code(FsOp::kList, win::kAccessDenied);
    }
    Seen seen;
    auto visited = visit_folder(dir, [&](std::string_view name, PathKind kind) { seen.emplace_back(name, kind); });
    // The system may return folder entries in whatever order it likes, so they are sorted before
    // the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.seen);
    if (c.failure_kind) {
      ASSERT_FALSE(visited);
      EXPECT_EQ(visited.error().kind, *c.failure_kind);
    } else {
      EXPECT_TRUE(visited) << visited.error().message;
    }
    if (faults) {
      // The listing is tried once; a denied folder is not asked again.
      EXPECT_EQ(faults->attempts(FsOp::kList), 1);
    }
  }
}

TEST_F(PlatformFs, VolumeFacts) {
  auto space = free_space(root_);
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  auto name = volume_file_system(root_);
  ASSERT_TRUE(name);
  // Only a non-empty name is asked for, as the file system differs from machine to machine.
  EXPECT_FALSE(name->empty());
  EXPECT_TRUE(is_not_found(volume_file_system(root_ / "none").error()));

  EXPECT_EQ(file_system_name_of_magic(0x4d44), "FAT32");
  EXPECT_EQ(file_system_name_of_magic(0x2011BAB0), "exFAT");
  EXPECT_EQ(file_system_name_of_magic(0x5346544e), "NTFS");
  EXPECT_EQ(file_system_name_of_magic(0xEF53), "ext4");
  // A number without a known name is written in hexadecimal, so the caller still gets something to
  // report.
  EXPECT_EQ(file_system_name_of_magic(0x12345), "0x12345");
}

TEST_F(PlatformFs, FreeDiskSpaceAsksTheNearestExistingAncestor) {
  auto real = free_disk_space(root_ / "not" / "yet" / "there");
  ASSERT_TRUE(real);
  EXPECT_GT(*real, 0u);
  {
    // Three missing levels, then the folder that exists answers.
    FaultScope faults;
    // The planned answer stands in for the real figure but does not make missing folders answer.
    faults.answer_free_space(12345);
    EXPECT_EQ(free_disk_space(root_ / "a" / "b" / "c"), 12345u);
    // The calls go to c, b, a and then the root folder: three misses and one answer.
    EXPECT_EQ(faults.attempts(FsOp::kVolume), 4);
  }
  {
    // A volume that answers nothing anywhere up the path is unknown.
    FaultScope faults;
    // The fault has to hold without end, because the search climbs one level after each failure
    // and a single fault would let the parent answer.
    faults.fail_code(FsOp::kVolume, win::kNotReady, kAlways);
    EXPECT_EQ(free_disk_space(root_ / "a"), std::nullopt);
  }
  // An empty path has no ancestor to ask, so the space is unknown rather than that of some default
  // folder.
  EXPECT_EQ(free_disk_space(""), std::nullopt);
}

TEST(PlatformSystem, ProcessorsEnvironmentRandomAndMainThread) {
  EXPECT_GE(processor_count(), 1u);

  ::setenv("QUARN_TEST_VAR", "قيمة", 1);
  EXPECT_EQ(env_var("QUARN_TEST_VAR"), "قيمة");
  ::unsetenv("QUARN_TEST_VAR");
  EXPECT_EQ(env_var("QUARN_TEST_VAR"), std::nullopt);

  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(secure_random_bytes(a, sizeof a));
  ASSERT_TRUE(secure_random_bytes(b, sizeof b));
  // Both arrays start as zeros, so a call that succeeds without writing would leave them equal.
  // Two real draws of 32 bytes meet by chance once in 2^256.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));

  EXPECT_TRUE(is_main_thread());
  // Starts as true, the wrong answer for a worker, so the check fails if the thread does not store
  // its result.
  bool on_worker = true;
  std::thread([&] { on_worker = is_main_thread(); }).join();
  EXPECT_FALSE(on_worker);
}

TEST(PlatformSeams, SleepRecorderRecordsInsteadOfSleeping) {
  auto start = std::chrono::steady_clock::now();
  {
    SleepRecorder rec;
    sleep_for(std::chrono::milliseconds(5000));
    // Sleeps on other threads are recorded too. The join makes sure this one is in the list, and
    // after the first, before the list is read.
    std::thread([] { sleep_for(std::chrono::milliseconds(7)); }).join();
    EXPECT_EQ(rec.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000),
                                                                    std::chrono::milliseconds(7)}));
  }
  // The limit lies below the 5000 ms asked for, so a real sleep would break it, yet leaves room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(PlatformFs, FaultScopeSkipsCountsAndResets) {
  fs::path a = put("a", "a");
  {
    FaultScope faults;
    // One call passes, the next two fail and later ones are real again: b goes, a is refused twice
    // and is then removed.
    faults.fail_code(FsOp::kRemove, 32, /*count=*/2, /*skip=*/1);
    fs::path b = put("b", "b");
    EXPECT_TRUE(remove_file(b));  // skipped
    auto first = remove_file(a);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().win_code, 32u);
    EXPECT_EQ(first.error().kind, kind::kResourceBusy);
    EXPECT_EQ(remove_file(a).error().win_code, 32u);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(remove_file(a));  // the plan is spent
    // The count takes in calls that were skipped, refused and carried out: 1 + 2 + 1.
    EXPECT_EQ(faults.attempts(FsOp::kRemove), 4);
    EXPECT_EQ(faults.attempts(FsOp::kRename), 0);

    faults.fail(FsOp::kOpen, FsError{std::nullopt, std::string(kind::kNotFound), "gone"}, kAlways);
    // Opening a folder would fail anyway, but as "is a directory"; the text "gone" shows that the
    // plan answers before the system does.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(open_file(root_, OpenMode::kRead).error().message, "gone");
  }
  // Nothing survives the scope.
  fs::path c = put("c", "c");
  EXPECT_TRUE(open_file(c, OpenMode::kRead));
  EXPECT_TRUE(remove_file(c));
}

TEST_F(PlatformFs, AppendingToAnExistingFileNeverCreatesOne) {
  const fs::path missing = root_ / "missing";
  auto opened = open_file(missing, OpenMode::kAppendExisting);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(is_not_found(opened.error()));
  // The failed open must not leave an empty file behind, which would later pass for a real one.
  EXPECT_FALSE(fs::exists(missing));

  fs::path a = put("a", "12");
  auto file = open_file(a, OpenMode::kAppendExisting);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("34"));
  EXPECT_EQ(*file->size(), 4u);
  // The cut leaves "1". A handle that remembered its old position of 4 would write "x" beyond the
  // end and leave a gap.
  ASSERT_TRUE(file->set_length(1));
  ASSERT_TRUE(file->write_all("x"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(*read_file(a), "1x") << "appends go to the end as it is after a cut";
}

TEST_F(PlatformFs, SeamsForAFullDiskAndAFileHeldOpen) {
  fs::path a = put("a", "");
  fs::path b = put("b", "b");
  {
    FaultScope faults;
    // The last two arguments are the count and the skip: "ab" passes untouched, the second write
    // lands "cde" and then fails, and the third is real again, which gives "abcde!".
    faults.fail_write_after(3, error_from_win_code(win::kDiskFull, "full"), 1, 1);
    auto file = open_file(a, OpenMode::kAppend);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_all("ab"));
    auto cut = file->write_all("cdefgh");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, kind::kStorageFull);
    EXPECT_TRUE(file->write_all("!")) << "the plan is spent";
    EXPECT_EQ(*read_file(a), "abcde!");

    // Stands for another program holding the file: removing or renaming it fails with a sharing
    // violation until the scope ends.
    faults.hold_open(b);
    EXPECT_EQ(remove_file(b).error().win_code, win::kSharingViolation);
    EXPECT_EQ(rename_replacing(b, root_ / "c").error().win_code, win::kSharingViolation);
    EXPECT_EQ(rename_replacing(a, b).error().win_code, win::kSharingViolation) << "either end of a rename";
    EXPECT_TRUE(rename_replacing(a, root_ / "c")) << "other files are not held";
    EXPECT_EQ(faults.attempts(FsOp::kRemove), 1);
    // Refused calls count as attempts: two renames that touch b and one that does not.
    EXPECT_EQ(faults.attempts(FsOp::kRename), 3);
  }
  EXPECT_TRUE(remove_file(b)) << "released with the scope";
}

TEST_F(PlatformFs, ASeamForOneFileThatOtherProgramsDeny) {
  fs::path a = put("a", "a's bytes");
  fs::path b = put("b", "b's bytes");
  {
    FaultScope faults;
    // Unlike fail_code, this plan is tied to one path as well as one operation, so other files
    // open as usual.
    faults.fail_path(FsOp::kOpen, a, win::kAccessDenied);
    auto denied = open_file(a, OpenMode::kRead);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().win_code, win::kAccessDenied);
    EXPECT_EQ(denied.error().kind, kind::kPermissionDenied);
    EXPECT_EQ(*read_file(b), "b's bytes") << "other files open";

    faults.fail_path(FsOp::kRead, b, 226);
    auto opened = open_file(b, OpenMode::kRead);
    ASSERT_TRUE(opened) << "only reads of b fail";
    char buffer[4];
    // Both ways of reading must respect the plan, the one from the current position and the one
    // from a given offset.
    EXPECT_EQ(opened->read(buffer, sizeof buffer).error().win_code, 226u);
    EXPECT_EQ(opened->read_at(0, buffer, sizeof buffer).error().win_code, 226u);
    // The three opens are the refused one of a, the one inside read_file for b, and the explicit
    // one of b.
    EXPECT_EQ(faults.attempts(FsOp::kOpen), 3);
  }
  EXPECT_EQ(*read_file(a), "a's bytes") << "released with the scope";
}

}  // namespace
}  // namespace quarn::platform
