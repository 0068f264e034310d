// The read-only backup commands through the command entry: the backups folder list,
// the backup status with its stored-state readers, and the inspection of one file.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "backup/backup_commands.h"
#include "backup/backup_listing.h"
#include "dates.h"
#include "logging.h"
#include "meta.h"
#include "platform/platform.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 2025-03-06T21:30:00Z plus `minutes`.
fs::file_time_type at_minute(int n) {
  using namespace std::chrono;
  // The sum is made in system time and then converted, because file times run on their own clock.
  // Minute 1 becomes 21:31:00 UTC on 6 March 2025, the text the "modified" checks expect.
  const sys_time<seconds> moment = sys_days(year(2025) / March / 6) + hours(21) + minutes(30 + n);
  return file_clock::from_sys(moment);
}

// The backups folder does not exist when a test starts. It appears only once a test calls put or
// creates it, which lets the missing-folder case run without any clean-up.
class BackupCommands : public testing::SignedInFixture {
 protected:
  fs::path backups() const { return dir_ / "backups"; }

  // A file in the backups folder with `content`, last written at minute `minute`.
  fs::path put(const std::string& name, const std::string& content, int minute) {
    fs::create_directories(backups());
    fs::path path = backups() / name;
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the time is set below. A write after that would replace the chosen time.
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, at_minute(minute));
    return path;
  }

  // Writes the grant straight into the session state, so a test picks the exact moment from which
  // inspection is allowed. Without it the command answers FORBIDDEN.
  void grant_backup() { backend().session.granted_sections.insert("backup"); }
};

TEST_F(BackupCommands, ListShowsOnlyArchivesNewestFirst) {
  put("a.quarnbak", "aaaa", 1);
  put("old.quarnbak", "x", 0);
  // In turn: wrong letter case, nothing before the dot, a longer suffix, another extension, no dot
  // at all. Minute 5 is newer than every real archive, so one accepted by mistake would head the
  // list.
  for (const char* name : {"b.QUARNBAK", ".quarnbak", "c.quarnbak.part", "d.zip", "quarnbak"}) put(name, "z", 5);
  // Named like archives but no regular files: a folder, a FIFO and a link are not listed.
  fs::create_directories(backups() / "e.quarnbak");
  fs::last_write_time(backups() / "e.quarnbak", at_minute(2));
  ASSERT_EQ(::mkfifo((backups() / "f.quarnbak").c_str(), 0600), 0);
  // The link's target is a regular file, so a listing that followed links would show it. The
  // entry's own type has to decide.
  fs::create_symlink(backups() / "a.quarnbak", backups() / "g.quarnbak");
  // Two of one time keep the listing's (name) order.
  put("same1.quarnbak", "", 3);
  put("same2.quarnbak", "", 3);

  auto answer = call("backup_list");
  ASSERT_TRUE(answer) << answer.error().code;
  std::vector<std::string> names;
  for (const json& e : *answer) names.push_back(e["fileName"]);
  // The minutes are 3, 3, 1 and 0: newest first, while the tie keeps ascending names instead of
  // being reversed with the times.
  EXPECT_EQ(names, (std::vector<std::string>{"same1.quarnbak", "same2.quarnbak", "a.quarnbak", "old.quarnbak"}));
  EXPECT_EQ((*answer)[2], (json{{"bytes", 4},
                                {"fileName", "a.quarnbak"},
                                {"modified", "2025-03-06T21:31:00.000Z"},
                                {"path", (backups() / "a.quarnbak").string()}}));
  // Position 0 holds the opening brace, so 1 means "bytes" is the first member. The object
  // comparison above ignores member order, hence the look at the text.
  EXPECT_EQ((*answer)[2].dump().find("\"bytes\""), 1u) << "members in byte order";
}

// A missing folder is a normal state before the first backup: the answer is an empty array, not an
// error, nothing is logged, and a reading command leaves no folder behind.
TEST_F(BackupCommands, ListOfAMissingFolderIsEmptyAndCreatesNothing) {
  LogCapture log;
  auto answer = call("backup_list");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json::array());
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BackupCommands, ListFailuresAreLoggedByKind) {
  put("a.quarnbak", "a", 1);
  put("b.quarnbak", "b", 2);
  {
    // The fault lives only as long as this block, so the second block starts with a working
    // listing. Here the whole command fails: the caller gets the general storage code, and the
    // kind of failure goes to the log.
    platform::FaultScope faults;
    faults.fail_code(platform::FsOp::kList, platform::win::kAccessDenied);
    LogCapture log;
    auto answer = call("backup_list");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
    EXPECT_TRUE(log.contains("backups folder could not be read: PermissionDenied"));
  }
  {
    // One entry that cannot be looked at is counted and skipped; the rest is answered.
    platform::FaultScope faults;
    // Given without a repeat count, the fault hits a single look. That is the one at a.quarnbak,
    // so b.quarnbak is still read and listed.
    faults.fail_code(platform::FsOp::kInfo, platform::win::kAccessDenied);
    LogCapture log;
    // Called directly because the command answers only an array of entries, which has no place for
    // the count of unreadable ones.
    auto list = list_backup_files(backups());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->unreadable_entries, 1u);
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries[0].file_name, "b.quarnbak");
    EXPECT_TRUE(log.contains("backups folder: an entry could not be read: PermissionDenied"));
  }
}

TEST_F(BackupCommands, ListAndStatusNeedAnUnlockedSession) {
  ASSERT_TRUE(call("session_lock"));
  EXPECT_EQ(code_of("backup_list"), "SESSION_LOCKED");
  EXPECT_EQ(code_of("backup_status"), "SESSION_LOCKED");
  // No backup grant is held here, yet the answer is not FORBIDDEN: the lock is checked before the
  // grant and before the path is looked at.
  EXPECT_EQ(code_of("backup_inspect", {{"path", "/x"}}), "SESSION_LOCKED");
  // The session is still locked, so this also fixes the order of the two checks: a broken store is
  // reported ahead of the lock.
  backend().store_broken = true;
  EXPECT_EQ(code_of("backup_list"), "STORAGE_ERROR");
}

TEST_F(BackupCommands, StatusOfAFreshInstallation) {
  auto answer = call("backup_status");
  ASSERT_TRUE(answer);
  // Comparing the whole text fixes the member names, their order and the empty values: a count
  // never stored reads as 0, while absent times and errors read as null.
  EXPECT_EQ(answer->dump(), R"({"autoError":null,"autoMissingMedia":0,"lastAutoOk":null,"lastManualOk":null})");
}

TEST_F(BackupCommands, StatusReadsTheStoredCount) {
  // An optional plus sign followed by digits is a count; anything else reads as 0 without failing
  // the command. Spaces are not trimmed, and the last case is 2^64, one more than 64 unsigned bits
  // hold, which must give 0 and not wrap around.
  const std::pair<const char*, int> cases[] = {{"+3", 3}, {"3", 3}, {"-1", 0}, {"3 ", 0}, {"", 0}, {"abc", 0},
                                               {"+", 0},  {"18446744073709551616", 0}};
  for (const auto& [stored, expected] : cases) {
    ASSERT_TRUE(meta_set(backend().conn, "backup.auto_missing", stored));
    auto answer = call("backup_status");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["autoMissingMedia"], expected) << stored;
  }
}

TEST_F(BackupCommands, StatusAnswersAStoredFailureObjectOrTheFallback) {
  ASSERT_TRUE(meta_set(backend().conn, "backup.auto_ok", "2025-03-05T00:00:00.000Z"));
  // The member "extra" shows that a stored object is passed on whole, not reduced to the known
  // members.
  ASSERT_TRUE(meta_set(backend().conn, "backup.auto_error", R"({"code":"DISK_SPACE_LOW","extra":[1]})"));
  auto answer = call("backup_status");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["lastAutoOk"], "2025-03-05T00:00:00.000Z");
  EXPECT_EQ((*answer)["autoError"], json::parse(R"({"code":"DISK_SPACE_LOW","extra":[1]})"));

  const json fallback = {{"at", "2025-03-01T09:00:00.000Z"},
                         {"code", "UNREADABLE"},
                         {"message", std::string(kAutoResultUnreadableMessage)}};
  // The first three are valid JSON but no objects, the last two do not parse; all are treated
  // alike. A stored "null" is therefore not the same as no stored value, which answers null.
  for (const char* stored : {"[1]", "null", "3", "{\"code\":", ""}) {
    ASSERT_TRUE(meta_set(backend().conn, "backup.auto_error", stored));
    // A new capture for each value, so the count below covers one status call: exactly one log
    // line for each unreadable read.
    LogCapture log;
    answer = call("backup_status");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["autoError"], fallback) << stored;
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("a stored failure could not be read; shown as unreadable"));
  }
}

TEST_F(BackupCommands, LastManualBackupIsTheLatestCompleteOne) {
  const Clock& clock = *backend().clock;
  // Moves the test clock first, since the audit row takes its time from the clock. The lambda
  // returns nothing because ASSERT_TRUE needs a void function to return from.
  auto record = [&](const char* at, const json& detail) {
    clock_->set(std::chrono::sys_time<std::chrono::milliseconds>(*parse_rfc3339(at)));
    ASSERT_TRUE(audit_insert(backend().conn, clock, "backup.create", "backup", "x.quarnbak", detail));
  };
  record("2025-03-02T10:00:00.000Z", {{"missingMedia", 0}, {"properties", 1}});
  record("2025-03-03T10:00:00.000Z", {{"properties", 1}});
  // The newest backup row, but with 2 missing media it is not complete. The 3 March row lacks the
  // member and counts as complete, so it wins over both this one and 2 March. The restore row
  // below has another action and is passed over.
  record("2025-03-04T10:00:00.000Z", {{"missingMedia", 2}, {"properties", 1}});
  ASSERT_TRUE(audit_insert(backend().conn, clock, "backup.restore", "backup", "x", json::object()));
  auto answer = call("backup_status");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["lastManualOk"], "2025-03-03T10:00:00.000Z");
}

TEST_F(BackupCommands, StatusFailsOnTheFirstFailedRead) {
  // The other stored values can still be read, but the status gives no partial answer: one failed
  // read fails the command.
  ASSERT_TRUE(backend().conn.exec("DROP TABLE audit"));
  auto answer = call("backup_status");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
}

TEST_F(BackupCommands, InspectNeedsTheGrantAndAPath) {
  // The grant is checked before the file is looked at, so the caller does not learn whether the
  // path exists.
  EXPECT_EQ(code_of("backup_inspect", {{"path", "/x"}}), "FORBIDDEN");
  grant_backup();
  auto answer = call("backup_inspect", json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "بيانات الطلب غير صالحة: المسار");
  EXPECT_EQ(code_of("backup_inspect", {{"path", 3}}), "VALIDATION_ERROR");
  // The grant is held, not used up.
  EXPECT_EQ(code_of("backup_inspect", {{"path", (dir_ / "quarn.sqlite").string()}}), "ok");
}

TEST_F(BackupCommands, InspectDescribesAnArchiveAndAnswersNullContentsForOtherFiles) {
  grant_backup();
  // Two of the three files are marked external, which gives externalMedia 2; an entry without the
  // mark is not counted. The sizes and digests do not match the archive's real content, so the
  // test also shows that inspection reports the manifest without verifying the files.
  const std::string manifest =
      R"({"format":"quarn-backup","version":2,"schemaVersion":5,"createdAt":"2025-03-06T21:30:00.000Z",)"
      R"("properties":4,"deals":2,"clients":7,"files":[{"path":"quarn.sqlite","sha256":"ab","bytes":5},)"
      R"({"path":"media/1","sha256":"cd","bytes":1,"external":true},)"
      R"({"path":"media/2","sha256":"ef","bytes":1,"external":true}]})";
  fs::create_directories(backups());
  const fs::path archive = backups() / "m.quarnbak";
  testing::write_archive_file(archive, {{"quarn.sqlite", ArchiveMethod::kDeflate, "SQLite format 3"},
                                        {"manifest.json", ArchiveMethod::kDeflate, manifest}});
  // Set after the archive is written, because writing would move the time on.
  fs::last_write_time(archive, at_minute(0));
  LogCapture log;
  auto answer = call("backup_inspect", {{"path", archive.string()}});
  ASSERT_TRUE(answer) << answer.error().code;
  EXPECT_EQ((*answer)["fileName"], "m.quarnbak");
  EXPECT_EQ((*answer)["path"], archive.string());
  EXPECT_EQ((*answer)["bytes"], fs::file_size(archive));
  EXPECT_EQ((*answer)["modified"], "2025-03-06T21:30:00.000Z");
  EXPECT_EQ((*answer)["contents"], (json{{"clients", 7},
                                         {"createdAt", "2025-03-06T21:30:00.000Z"},
                                         {"deals", 2},
                                         {"externalMedia", 2},
                                         {"properties", 4}}));
  EXPECT_TRUE(log.lines().empty());

  // The name ends like an archive but the content is 14 bytes of text. That is answered with null
  // contents and the file's own figures, not with an error.
  const fs::path text = put("notes.quarnbak", "just some text", 1);
  answer = call("backup_inspect", {{"path", text.string()}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["bytes"], 14);
  EXPECT_EQ((*answer)["modified"], "2025-03-06T21:31:00.000Z");
  EXPECT_TRUE((*answer)["contents"].is_null());

  // A path without a last component is a folder here, and no folder is a backup.
  answer = call("backup_inspect", {{"path", "/"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "BACKUP_CORRUPT");
}

TEST_F(BackupCommands, InspectOfAMissingPathIsUnreadable) {
  grant_backup();
  LogCapture log;
  auto answer = call("backup_inspect", {{"path", (dir_ / "gone.quarnbak").string()}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "BACKUP_UNREADABLE");
  EXPECT_EQ(answer.error().message, kBackupUnreadableMessage);
  // A dangling link has no metadata to follow either.
  fs::create_directories(backups());
  // The link itself exists, but its target does not. Inspection follows the link, so this counts
  // as a missing file.
  fs::create_symlink(dir_ / "nowhere", backups() / "link.quarnbak");
  EXPECT_EQ(code_of("backup_inspect", {{"path", (backups() / "link.quarnbak").string()}}), "BACKUP_UNREADABLE");
}

TEST(BackupArchiveNames, TakeExactlyTheQuarnbakExtension) {
  // The extension is compared with its case and needs a name before it. In "..quarnbak" the first
  // dot is that name, while ".quarnbak" is all name and has no extension.
  const std::pair<const char*, bool> cases[] = {
      {"a.quarnbak", true},  {"x.y.quarnbak", true}, {".quarnbak", false},      {"b.QUARNBAK", false},
      {"c.quarnbak.part", false}, {"quarnbak", false},  {"a.quarnbak ", false}, {"..quarnbak", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(has_archive_extension(name), expected) << name;
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are
  // split because "b" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(path_text(fs::path("a\xff" "b")), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace quarn
