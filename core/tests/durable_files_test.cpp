// Every file that a later step, a rollback or the next start relies on reaches the
// disk first: each run's file operations, as the platform layer's recorder sees them,
// are replayed on a model of what a power cut could lose. A file renamed before it was
// flushed, a rename whose folder is not flushed by the end, or anything not yet on the
// disk when the live data is replaced or a kept copy removed, is a finding.
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_create.h"
#include "crash_fixture.h"
#include "crash_runner.h"
#include "files.h"
#include "platform/platform.h"
#include "restore_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FsRecord;
using platform::FsRecordOp;

struct DurabilityOptions {
  // The extraction leaves its photos unflushed by design (a whole-volume flush
  // follows): files of a "restore-work-" folder met first in the run count as not on
  // the disk.
  bool extracted_unflushed = false;
  // SQLite's own log is not known to be on the disk: a "-wal" or "-shm" met counts as
  // not flushed.
  bool logs_unflushed = false;
};

// What a power cut could lose, by path: a file's bytes not flushed since its last
// write, an entry (created or renamed in) whose folder was not flushed since.
class DiskModel {
 public:
  DiskModel(fs::path data, DurabilityOptions options) : data_(std::move(data)), options_(options) {}

  void apply(const FsRecord& r) {
    const std::string where = describe_fs_record(r);
    if (relies_on_everything(r)) expect_all_on_disk("before " + where, r.path);
    switch (r.op) {
      case FsRecordOp::kCreate: entries_[r.path] = Entry{false, false, false}; break;
      case FsRecordOp::kCreateFolder: entries_[r.path] = Entry{true, true, false}; break;
      case FsRecordOp::kWrite: entry(r.path, false).content = false; break;
      case FsRecordOp::kFlush: entry(r.path, false).content = true; break;
      case FsRecordOp::kFlushFolder:
        for (auto& [path, e] : entries_)
          if (fs::path(path).parent_path() == fs::path(r.path)) e.named = true;
        break;
      case FsRecordOp::kFlushVolume:
        for (auto& [path, e] : entries_) e = Entry{e.folder, true, true};
        volume_flushed_ = true;
        break;
      case FsRecordOp::kRemove: entries_.erase(r.path); break;
      case FsRecordOp::kRemoveTree: erase_tree(r.path); break;
      case FsRecordOp::kRename: rename(r, where); break;
    }
  }

  // The end of the run: the answer relies on everything it did.
  void finish() { expect_all_on_disk("at the end", ""); }

  const std::vector<std::string>& findings() const { return findings_; }

 private:
  struct Entry {
    bool folder = false;
    bool content = true;  // the bytes are on the disk
    bool named = true;    // the entry is on the disk in its folder
  };

  // A path met first in the middle of the run: there before the run, on the disk
  // unless the options say otherwise.
  Entry& entry(const std::string& path, bool folder) {
    auto found = entries_.find(path);
    if (found != entries_.end()) return found->second;
    const std::string name = fs::path(path).filename().string();
    const bool log = name.ends_with("-wal") || name.ends_with("-shm");
    const bool extracted = fs::path(path).lexically_relative(data_).string().starts_with("restore-work-");
    const bool unflushed =
        !folder && !volume_flushed_ && ((options_.logs_unflushed && log) || (options_.extracted_unflushed && extracted));
    return entries_[path] = Entry{folder, !unflushed, true};
  }

  void erase_tree(const std::string& root) {
    std::erase_if(entries_, [&](const auto& kv) { return kv.first == root || kv.first.starts_with(root + "/"); });
  }

  void rename(const FsRecord& r, const std::string& where) {
    if (!r.folder) {
      if (!entry(r.path, false).content) findings_.push_back(r.path + " renamed before it was flushed: " + where);
      Entry moved = entries_[r.path];
      entries_.erase(r.path);
      moved.named = false;
      entries_[r.other] = moved;
      return;
    }
    // A folder moves with what it holds, which must be on the disk first.
    std::map<std::string, Entry> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first.starts_with(r.path + "/")) {
        if (!it->second.content || !it->second.named)
          findings_.push_back(it->first + " not on the disk before its folder moved: " + where);
        moved[r.other + it->first.substr(r.path.size())] = it->second;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    entries_.erase(r.path);
    entries_.merge(moved);
    entries_[r.other] = Entry{true, true, false};
  }

  // Replacing the live database or media, recording the journal, removing a kept
  // folder or an automatic backup: each relies on everything written before.
  bool relies_on_everything(const FsRecord& r) const {
    const std::string target = fs::path(r.op == FsRecordOp::kRename ? r.other : r.path).lexically_relative(data_).string();
    switch (r.op) {
      case FsRecordOp::kRename:
        return target == "quarn.sqlite" || target == "media" || target == "restore.journal";
      case FsRecordOp::kRemoveTree:
        return target.starts_with("restore-old-") || target.starts_with("restore-work-");
      case FsRecordOp::kRemove:
        return target.starts_with("backups/auto-");
      default:
        return false;
    }
  }

  void expect_all_on_disk(const std::string& when, const std::string& except) {
    for (const auto& [path, e] : entries_) {
      if (path == except || ignored(path)) continue;
      if (!e.content) findings_.push_back(path + " not flushed " + when);
      if (!e.named) findings_.push_back(path + ": its folder not flushed " + when);
    }
  }

  // The log and the thumbnail cache are nobody's to rely on.
  bool ignored(const std::string& path) const {
    const std::string rel = fs::path(path).lexically_relative(data_).string();
    return rel.starts_with("logs") || rel.starts_with("cache");
  }

  fs::path data_;
  DurabilityOptions options_;
  std::map<std::string, Entry> entries_;
  bool volume_flushed_ = false;  // what was there before the run is on the disk now
  std::vector<std::string> findings_;
};

std::vector<std::string> findings_of(const fs::path& data, const std::vector<FsRecord>& records, DurabilityOptions options) {
  DiskModel model(data, options);
  for (const FsRecord& r : records) model.apply(r);
  model.finish();
  return model.findings();
}

std::vector<FsRecord> parse_records(const std::vector<std::string>& lines) {
  static const std::map<std::string, FsRecordOp> kOps = {
      {"create", FsRecordOp::kCreate},          {"write", FsRecordOp::kWrite},
      {"flush", FsRecordOp::kFlush},            {"rename", FsRecordOp::kRename},
      {"flush-folder", FsRecordOp::kFlushFolder}, {"flush-volume", FsRecordOp::kFlushVolume},
      {"remove", FsRecordOp::kRemove},          {"remove-tree", FsRecordOp::kRemoveTree},
      {"create-folder", FsRecordOp::kCreateFolder}};
  std::vector<FsRecord> out;
  for (const std::string& line : lines) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
    parts.resize(4);
    EXPECT_TRUE(kOps.contains(parts[0])) << line;
    if (!kOps.contains(parts[0])) continue;
    out.push_back(FsRecord{kOps.at(parts[0]), parts[2], parts[3], parts[1] == "1"});
  }
  return out;
}

// The recorder and the model on plain file operations: the rule holds only where the
// file was flushed before its rename and its folder after.
TEST(DurableFilesModel, FindsAFileRenamedUnflushedOrAFolderLeftUnflushed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> run;
    bool sound;
  };
  const auto write_part = [](const fs::path& part, bool flush) {
    auto file = platform::open_file(part, platform::OpenMode::kCreateNew);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("bytes"));
    if (flush) {
      ASSERT_TRUE(file->flush());
    }
  };
  const Case cases[] = {
      {"atomic write", [](const fs::path& d) { ASSERT_TRUE(write_file_atomically(d / "f", "x")); }, true},
      {"renamed unflushed",
       [&](const fs::path& d) {
         write_part(d / "f.part", false);
         ASSERT_TRUE(platform::rename_replacing(d / "f.part", d / "f"));
         ASSERT_TRUE(platform::flush_folder(d));
       },
       false},
      {"folder never flushed",
       [&](const fs::path& d) {
         write_part(d / "f.part", true);
         ASSERT_TRUE(platform::rename_replacing(d / "f.part", d / "f"));
       },
       false},
      {"flushing copy, folder flushed",
       [](const fs::path& d) {
         ASSERT_TRUE(platform::copy_file_flushed(d / "seed", d / "copy"));
         ASSERT_TRUE(platform::flush_folder(d));
       },
       true},
      {"plain copy", [](const fs::path& d) { ASSERT_TRUE(platform::copy_file(d / "seed", d / "copy")); }, false},
      {"volume flush covers all",
       [&](const fs::path& d) {
         write_part(d / "f.part", false);
         ASSERT_TRUE(platform::flush_file_system(d));
         ASSERT_TRUE(platform::rename_replacing(d / "f.part", d / "f"));
         ASSERT_TRUE(platform::flush_file_system(d));
       },
       true},
      {"folder moved with an unflushed file",
       [&](const fs::path& d) {
         ASSERT_TRUE(platform::create_folder(d / "a"));
         write_part(d / "a" / "f", false);
         ASSERT_TRUE(platform::flush_folder(d / "a"));
         ASSERT_TRUE(platform::rename_no_replace(d / "a", d / "b"));
         ASSERT_TRUE(platform::flush_folder(d));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    testing::put_file(tmp.path() / "seed", "seed bytes");
    std::vector<FsRecord> records;
    {
      platform::FsRecorder recorder;
      c.run(tmp.path());
      records = recorder.records();
    }
    EXPECT_EQ(findings_of(tmp.path(), records, {}).empty(), c.sound) << ::testing::PrintToString(
        findings_of(tmp.path(), records, {}));
  }
}

// The recorder sees an operation's kind and its folder flag as the system met them.
TEST(DurableFilesModel, RecordsOperationsInOrderWithTheirKinds) {
  testing::TempDir tmp;
  const fs::path d = tmp.path();
  platform::FsRecorder recorder;
  ASSERT_TRUE(platform::create_folder(d / "a"));
  ASSERT_TRUE(write_file_atomically(d / "a" / "f", "x"));
  ASSERT_TRUE(platform::rename_no_replace(d / "a", d / "b"));
  ASSERT_TRUE(platform::remove_file(d / "b" / "f"));
  ASSERT_TRUE(platform::remove_empty_folder(d / "b"));
  std::vector<std::string> seen;
  for (const FsRecord& r : recorder.records())
    seen.push_back(describe_fs_record(r) + (r.folder ? " (folder)" : ""));
  const std::string a = (d / "a").string(), b = (d / "b").string();
  EXPECT_EQ(seen, (std::vector<std::string>{"create-folder " + a, "create " + a + "/f.part", "write " + a + "/f.part",
                                           "flush " + a + "/f.part", "rename " + a + "/f.part -> " + a + "/f",
                                           "flush-folder " + a, "rename " + a + " -> " + b + " (folder)",
                                           "remove " + b + "/f", "remove-tree " + b}));
}

std::chrono::system_clock::time_point durable_archive_moment() {
  using namespace std::chrono;
  return sys_days(year(2025) / March / 6) + hours(21) + minutes(30);
}

class DurableFiles : public testing::CrashFixture {
 protected:
  void SetUp() override {
    CrashFixture::SetUp();
    archive_ = archive_then_one_more(durable_archive_moment());
    ASSERT_FALSE(archive_.empty());
  }

  fs::path with_archive(const std::string& name) {
    const fs::path data = fresh_copy(name);
    const fs::path archive = data.string() + "-b.quarnbak";
    made_.push_back(archive);
    fs::copy_file(archive_, archive, fs::copy_options::overwrite_existing);
    return data;
  }

  // The work folder of an automatic backup extracted, as the start-up restore has it
  // when the placement begins, beside a live database with its log and a live media
  // folder that lacks one of the backup's photos.
  fs::path with_extracted_backup(const std::string& name) {
    const fs::path source = fresh_copy(name + "-source");
    EXPECT_EQ(testing::run_crash_runner(source, "backup-store", 0).exit_code, 0);
    const fs::path data = fresh_copy(name);
    fs::copy(source / "backups", data / "backups", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    EXPECT_TRUE(fs::exists(data / "quarn.sqlite-wal"));
    EXPECT_TRUE(fs::remove(data / "media" / "aaaaaaaa-0000-4000-8000-000000000001"));
    auto plan = verify_and_extract_backup(data, data / "backups" / "auto-test.quarnbak");
    EXPECT_TRUE(plan);
    if (plan) (void)plan->take_work_dir();
    return data;
  }

  fs::path archive_;
};

TEST_F(DurableFiles, EveryKeptFileIsFlushedBeforeItIsRenamedOrReliedOn) {
  struct Row {
    std::string scenario;
    std::function<fs::path(const std::string&)> make;
    DurabilityOptions options;
  };
  const auto plain = [&](const std::string& n) { return fresh_copy(n); };
  const auto restore = [&](const std::string& n) { return with_archive(n); };
  const DurabilityOptions swap{.extracted_unflushed = true, .logs_unflushed = true};
  std::vector<Row> rows = {
      {"backup-manual", plain, {}},
      {"backup-store", plain, {}},
      {"restore", restore, swap},
      {"restore-log", restore, swap},
      {"restore-fail-held", restore, swap},
      {"auto-backup", [&](const std::string& n) { return with_old_auto_backups(n); }, {}},
      {"startup-restore", [&](const std::string& n) { return with_extracted_backup(n); }, swap},
  };
  for (const std::string step : {"10.1", "10.2", "10.3", "10.4", "10.5", "11"})
    rows.push_back({"restore-fail-" + step, restore, swap});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    const fs::path data = row.make(row.scenario);
    const testing::RunnerOutcome run = testing::run_crash_runner(data, row.scenario, 0, true);
    ASSERT_EQ(run.exit_code, 0);
    const std::vector<FsRecord> records = parse_records(run.lines);
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(findings_of(data, records, row.options), std::vector<std::string>{});
  }
}

// The recovery at start in the states that a restore and a rollback killed at each of
// their file operations leave: each move it makes is on the disk before the journal
// is rewritten or a folder removed, and by its end.
TEST_F(DurableFiles, TheRecoveryFlushesEveryMoveItMakes) {
  for (const std::string scenario : {"restore-log", "restore-fail-10.5"}) {
    const fs::path probe = with_archive(scenario + "-probe");
    const std::size_t points = testing::run_crash_runner(probe, scenario, 0).lines.size();
    ASSERT_GT(points, 10u);
    for (std::size_t n = 1; n <= points; ++n) {
      SCOPED_TRACE(scenario + " killed at " + std::to_string(n));
      const fs::path data = with_archive(scenario + "-" + std::to_string(n));
      ASSERT_EQ(testing::run_crash_runner(data, scenario, static_cast<int>(n)).exit_code, platform::kCrashExitCode);
      const testing::RunnerOutcome run = testing::run_crash_runner(data, "recover", 0, true);
      ASSERT_EQ(run.exit_code, 0);
      EXPECT_EQ(findings_of(data, parse_records(run.lines), {}), std::vector<std::string>{});
      fs::remove_all(data);
    }
  }
}

}  // namespace
}  // namespace quarn
