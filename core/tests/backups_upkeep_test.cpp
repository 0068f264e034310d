// The backups folder's upkeep: the two newest safety backups kept, and the media
// store cleaned of files that no readable backup references, never on a partial view.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backups_upkeep.h"
#include "logging.h"
#include "platform/platform.h"
#include "restore_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::archive_bytes;
using testing::manifest_of;
using testing::put_file;
using testing::record_of;

// Vector equality depends on order, so the expected store lists below name these ids in ascending
// order.
const std::string kOne = "11111111-1111-4111-8111-111111111111";
const std::string kTwo = "22222222-2222-4222-8222-222222222222";
const std::string kThree = "33333333-3333-4333-8333-333333333333";

// Each test works in its own temporary folder. A file in the store has its id as both name and
// content, and the manifests built here describe it with the same bytes, so records and files
// agree.
class BackupsUpkeep : public ::testing::Test {
 protected:
  // A file of the backups folder written at minute `minute` of one day.
  fs::path put(const std::string& name, const std::string& bytes, int minute = 0) {
    const fs::path path = backups_ / name;
    put_file(path, bytes);
    // The times are set by hand because files written one after another would otherwise differ by
    // almost nothing. With `minute` 3 the file dates from 57 minutes ago, and any value below 60
    // keeps it in the past.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::minutes(minute));
    return path;
  }
  // An archive whose manifest names `external` in the store and `embedded` inside it.
  std::string archive(const std::vector<std::string>& external, const std::vector<std::string>& embedded = {}) {
    const std::string db = "db";
    std::vector<ManifestFile> files = {record_of("quarn.sqlite", db)};
    std::vector<std::pair<std::string, std::string>> entries = {{"quarn.sqlite", db}};
    // An external id gets a manifest record but no zip entry, so its bytes exist only in the
    // store. An embedded id gets both, which makes the archive independent of the store.
    for (const std::string& id : external) files.push_back(record_of("media/" + id, id, true));
    for (const std::string& id : embedded) {
      files.push_back(record_of("media/" + id, id));
      entries.emplace_back("media/" + id, id);
    }
    return archive_bytes(entries, manifest_of(files));
  }
  void store(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) put_file(backups_ / "media" / id, id);
  }

  testing::TempDir tmp_;
  // Initialised from `tmp_`, so it must stay declared after it: members are initialised in
  // declaration order.
  const fs::path backups_ = tmp_.path() / "backups";
};

TEST_F(BackupsUpkeep, PruningKeepsTheTwoNewestSafetyBackups) {
  put("pre-restore-20250101-000000.quarnbak", "a", 3);
  put("pre-restore-20250102-000000.quarnbak", "b", 1);  // the oldest by its time, not its name
  put("pre-restore-20250103-000000.quarnbak", "c", 2);
  put("pre-restore-20250104-000000.quarnbak.part", "unfinished", 0);
  put("auto-20250101.quarnbak", "d", 0);
  // Minutes 3 and 2 are the newest, so the files named 0101 and 0103 stay and 0102 goes. The
  // `.part` file and the `auto-` file are older than all three and still stay, so they are neither
  // counted among the two nor removed.
  prune_pre_restore_backups(backups_);
  EXPECT_EQ(testing::names_in(backups_), (std::vector<std::string>{"auto-20250101.quarnbak", "pre-restore-20250101-000000.quarnbak",
                                                       "pre-restore-20250103-000000.quarnbak",
                                                       "pre-restore-20250104-000000.quarnbak.part"}));
  prune_pre_restore_backups(backups_);
  EXPECT_EQ(testing::names_in(backups_).size(), 4u) << "two or fewer: nothing happens";
  // A missing folder has to be tolerated: an exception from this call would fail the test.
  prune_pre_restore_backups(tmp_.path() / "missing");
}

TEST_F(BackupsUpkeep, CleaningRemovesWhatNoReadableBackupReferences) {
  // An empty `info` means that the cleaning may log nothing beyond the lines in `warns`.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> archives;  // file name, bytes
    std::vector<std::string> left;                              // store files after the cleaning
    std::vector<std::string> warns;
    std::string info;
  };
  // Each case starts with all three ids in the store, so the number in `info` is three minus the
  // size of `left`. In the second case the archive needs only the first id from the store, and the
  // two it carries inside are removed there. In the third the junk file costs a warning but does
  // not stop the cleaning.
  const std::vector<Case> cases = {
      {"referenced external files stay", {{"a.quarnbak", archive({kOne})}, {"b.quarnbak", archive({kTwo})}},
       {kOne, kTwo}, {}, "media store: 1 unused files removed"},
      {"an embedded entry protects nothing", {{"a.quarnbak", archive({kOne}, {kTwo, kThree})}}, {kOne}, {},
       "media store: 2 unused files removed"},
      {"a damaged archive is passed over",
       {{"a.quarnbak", archive({kOne})}, {"junk.quarnbak", "not a zip file"}},
       {kOne},
       {"media store: backup junk.quarnbak is not a readable backup"},
       "media store: 2 unused files removed"},
      {"nothing to remove logs nothing", {{"a.quarnbak", archive({kOne, kTwo, kThree})}}, {kOne, kTwo, kThree}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so archives left from the previous case would go on protecting
    // their files.
    fs::remove_all(backups_);
    store({kOne, kTwo, kThree});
    for (const auto& [name, bytes] : c.archives) put(name, bytes);
    LogCapture log;
    clean_media_store(backups_);
    EXPECT_EQ(testing::names_in(backups_ / "media"), c.left);
    EXPECT_EQ(testing::warn_lines(log), c.warns);
    if (c.info.empty()) {
      EXPECT_TRUE(log.lines().size() == c.warns.size());
    } else {
      EXPECT_TRUE(log.contains(c.info));
    }
  }
}

TEST_F(BackupsUpkeep, CleaningStopsWhenAnyArchiveCannotBeRead) {
  store({kOne, kTwo});
  put("a.quarnbak", archive({kOne}));
  // This archive references no media, and the second id is referenced by neither archive. If the
  // held file were merely skipped, that id would be deleted, so its survival shows that the whole
  // cleaning stopped.
  const fs::path held = put("held.quarnbak", archive({}));
  {
    LogCapture log;
    platform::FaultScope faults;
    faults.fail_path(platform::FsOp::kOpen, held, platform::win::kSharingViolation);
    clean_media_store(backups_);
    // A file that cannot be opened might reference anything, unlike one that was read and found
    // not to be a backup, so nothing may be deleted.
    EXPECT_EQ(testing::warn_lines(log),
              std::vector<std::string>{"media store not cleaned: backup held.quarnbak could not be read"});
  }
  EXPECT_EQ(testing::names_in(backups_ / "media"), (std::vector<std::string>{kOne, kTwo}));

  {
    LogCapture log;
    platform::FaultScope faults;
    // With a failed listing there may be archives that were never seen, so the references gathered
    // are incomplete and the store must stay as it is.
    faults.fail_code(platform::FsOp::kList, platform::win::kAccessDenied, 1, 1);
    clean_media_store(backups_);
    EXPECT_EQ(testing::warn_lines(log).back(),
              "media store not cleaned: the backups folder could not be listed in full");
  }
  EXPECT_EQ(testing::names_in(backups_ / "media"), (std::vector<std::string>{kOne, kTwo}));

  // No store folder: nothing happens and nothing is said.
  fs::remove_all(backups_ / "media");
  LogCapture log;
  clean_media_store(backups_);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace quarn
