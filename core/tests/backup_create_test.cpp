// Backup creation: the backup_create command in the self-contained layout, the
// media-store layout the automatic backups use, the space and FAT checks, failures
// that must leave nothing behind, and the durability order of the final steps.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "backup/backup_commands.h"
#include "backup/backup_create.h"
#include "backup/backup_space.h"
#include "backup/manifest_reader.h"
#include "logging.h"
#include "meta.h"
#include "platform/platform.h"
#include "sha256.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FsOp;

constexpr std::uint64_t kMiB = 1'048'576;
// Media ids double as file names: the same text is the row's id, the file under the data folder's
// "media", and the tail of the archive entry "media/<id>".
const std::string kId1 = "11111111-1111-4111-8111-111111111111";
const std::string kId2 = "22222222-2222-4222-8222-222222222222";

// 2025-03-06T21:30:00Z, 00:30 of the 7th in Baghdad.
std::chrono::system_clock::time_point backup_moment() {
  using namespace std::chrono;
  return sys_days(year(2025) / March / 6) + hours(21) + minutes(30);
}

// Gives a test a signed-in backend with a fixed clock and a target folder outside the data folder,
// so refusals of places inside the data folder can be told from ordinary saves.
class BackupCreate : public testing::SignedInFixture {
 protected:
  void SetUp() override {
    SignedInFixture::SetUp();
    // Both the default file name and createdAt come from this clock, so it has to be set before a
    // backup is made for the exact texts below to match.
    clock_->set(backup_moment());
    fs::create_directories(target_);
    // Puts automatic-backup state into the live database. Without these rows the check that the
    // archived copy lacks them would pass even if nothing removed them.
    for (const char* key : {"backup.auto_ok", "backup.auto_error", "backup.auto_missing"})
      ASSERT_TRUE(meta_set(backend().conn, key, "1"));
  }
  void TearDown() override {
    SignedInFixture::TearDown();
    fs::remove_all(target_);
  }

  // An attached media row of `content`, its file stored unless `on_disk` is false.
  void add_media(const std::string& id, const std::string& content, bool on_disk = true,
                 std::string sha = "") {
    // An empty hash means "the true one". A test passes another hash to get a row whose file no
    // longer matches what was recorded at import.
    if (sha.empty()) sha = hex_sha256(content);
    // The row records the size of `content` even when no file is written, so a missing photo looks
    // like an attached one until the backup goes to copy it. No property is linked, which is why
    // the audit details in these tests say "properties":0.
    auto stmt = backend().conn.prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, NULL, 'public', 'image', 'p.jpg', 'image/jpeg', ?2, ?3, 0, 'attached', "
        "'2025-03-01T00:00:00.000Z')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id) && stmt->bind_int64(2, static_cast<std::int64_t>(content.size())) &&
                stmt->bind_text(3, sha));
    ASSERT_TRUE(stmt->run());
    if (on_disk) std::ofstream(dir_ / "media" / id, std::ios::binary) << content;
  }

  Result<json> create(const json& payload) {
    // A backup request uses up the grant, even a refused one, so it is put back before each call.
    // Tests that want to see the grant gone use call() or code_of() directly.
    backend().session.granted_sections.insert("backup");
    return call("backup_create", payload);
  }

  // The automatic-backup way: a media-store backup into the backups folder.
  Result<BackupResult> store_backup(const std::string& name) {
    // The last argument picks the media-store layout. This goes round the command, so no session
    // grant is needed, and the caller names the archive. The snapshot is taken first and then
    // handed over by move, as the writer consumes the job.
    auto job = take_snapshot(dir_, backup_moment(), dir_ / "backups" / name, true);
    if (!job) return fail(job.error());
    return write_backup_archive(std::move(*job));
  }

  // Looks for unfinished archives and work folders directly inside `folder`, without descending. A
  // folder that does not exist counts as having none. Partial copies inside a media store do not
  // match these patterns, so a test of the store has to look for them itself.
  std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with(".quarnbak.part") || n.starts_with("backup-work-")) names.push_back(n);
    }
    return names;
  }

  // The process id keeps test programs running at the same moment out of each other's target
  // folder.
  const fs::path target_ = fs::temp_directory_path() / ("quarn-target-" + std::to_string(::getpid()));
  // The name carries local time while createdAt carries UTC: 21:30 on the 6th plus three hours is
  // 00:30 on the 7th, hence 20250307-003000.
  const std::string kFileName = "quarn-backup-20250307-003000.quarnbak";
};

TEST_F(BackupCreate, WritesASelfContainedArchiveIntoAFolder) {
  add_media(kId1, "photo one");
  // 3000 equal bytes would shrink greatly under deflate, so finding this entry stored shows that
  // media are left uncompressed by rule and not because compression gained nothing.
  add_media(kId2, std::string(3000, 'v'));
  // The path is a folder, so the command has to add the default file name itself. Other tests pass
  // a full file path.
  auto answer = create({{"path", target_.string()}});
  ASSERT_TRUE(answer) << answer.error().code << " " << answer.error().message;
  const fs::path archive = target_ / kFileName;
  EXPECT_EQ((*answer)["fileName"], kFileName);
  EXPECT_EQ((*answer)["path"], archive.string());
  EXPECT_EQ((*answer)["createdAt"], "2025-03-06T21:30:00.000Z");
  EXPECT_EQ((*answer)["mediaFiles"], 2);
  EXPECT_EQ((*answer)["bytes"], fs::file_size(archive));
  EXPECT_EQ((*answer)["missingMedia"], json::array());

  auto reader = testing::open_archive_file(archive);
  ASSERT_TRUE(reader);
  // Name and ZIP method of each entry in directory order, where 8 is deflate and 0 is stored.
  std::vector<std::pair<std::string, std::uint16_t>> entries;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto e = reader->entry(i);
    entries.emplace_back(e->name, e->method);
  }
  std::vector<std::pair<std::string, std::uint16_t>> expected = {
      {"quarn.sqlite", 8}, {"media/" + kId1, 0}, {"media/" + kId2, 0}, {"manifest.json", 8}};
  // The database must come first and the manifest last, but the order of the two photos between
  // them is not promised. Swapping the expected pair accepts either order and still fixes
  // everything else.
  if (entries[1].first != expected[1].first) std::swap(expected[1], expected[2]);  // the query's order
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(*testing::read_named_entry(*reader, "media/" + kId1), "photo one");

  auto manifest = read_backup_manifest(archive);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, 1u);
  EXPECT_EQ(manifest->schema_version, 5);
  EXPECT_TRUE(manifest->missing_media.empty());

  // The archived database: journal mode DELETE, no automatic-backup state.
  const fs::path copy = target_ / "copy.sqlite";
  // SQLite opens a path, so the entry is written out as a file first. It is then opened read-only,
  // so that looking at the copy cannot change its journal mode.
  std::ofstream(copy, std::ios::binary) << *testing::read_named_entry(*reader, "quarn.sqlite");
  auto conn = Connection::open(copy, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  auto mode = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  // In DELETE mode the database is complete in one file. In WAL mode it would go with side files,
  // which the archive does not have.
  EXPECT_EQ(*mode->column_text(0), "delete");
  for (const char* key : {"backup.auto_ok", "backup.auto_error", "backup.auto_missing"})
    EXPECT_FALSE(*meta_get(*conn, key)) << key;
  EXPECT_TRUE(meta("backup.auto_ok")) << "the live database keeps its state";

  // The audit row holds two counts and no path or file name. The whole list is compared, so a
  // second row for the same backup would fail here too.
  EXPECT_EQ(audit_details("backup.create"), (std::vector<std::string>{R"({"missingMedia":0,"properties":0})"}));
  EXPECT_TRUE(leftovers(target_).empty());
  EXPECT_TRUE(leftovers(dir_).empty());
  // A complete backup moves lastManualOk to the time of the fixed clock. An incomplete one leaves
  // it null, as the missing-photo test shows.
  auto status = call("backup_status");
  EXPECT_EQ((*status)["lastManualOk"], "2025-03-06T21:30:00.000Z");
}

TEST_F(BackupCreate, OneGrantServesOneBackupAndBadTargetsAreRefused) {
  // Granted by hand, once, because create() would renew it and hide that the first backup spent
  // it. The second request names an equally good path, so the refusal can come from the grant
  // alone.
  backend().session.granted_sections.insert("backup");
  ASSERT_TRUE(call("backup_create", {{"path", (target_ / "a.quarnbak").string()}}));
  auto second = call("backup_create", {{"path", (target_ / "b.quarnbak").string()}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "FORBIDDEN");
  EXPECT_EQ(second.error().message, "أدخل رمز المكتب لفتح هذا القسم.");

  auto no_path = create(json::object());
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error().message, "بيانات الطلب غير صالحة: المسار");
  // The request without a path made no backup but still cost the grant, so the same session cannot
  // go on with a corrected path until the code is entered again.
  EXPECT_EQ(code_of("backup_create", {{"path", target_.string()}}), "FORBIDDEN") << "the grant was used";

  // One of the refused paths is the live database itself. Its bytes are kept to show that the
  // refusal comes before anything is written there.
  const std::string live = *platform::read_file(dir_ / "quarn.sqlite");
  // Three ways into the data folder: onto the database, into the media folder, and the data folder
  // itself as the target folder. Each refusal spends the grant as well, which the last check in
  // the loop confirms.
  for (const fs::path& inside : {dir_ / "quarn.sqlite", dir_ / "media" / "x.quarnbak", dir_}) {
    auto refused = create({{"path", inside.string()}});
    ASSERT_FALSE(refused) << inside;
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(refused.error().message, kPlaceRefusedMessage);
    EXPECT_EQ(code_of("backup_create", {{"path", inside.string()}}), "FORBIDDEN");
  }
  EXPECT_EQ(*platform::read_file(dir_ / "quarn.sqlite"), live);
  // The backups folder of the data folder is a fine place.
  fs::create_directories(dir_ / "backups");
  // This path is a subfolder of the refused data folder, so the place check has to make an
  // exception for it and cannot simply compare path prefixes.
  EXPECT_TRUE(create({{"path", (dir_ / "backups").string()}}));
}

TEST_F(BackupCreate, AMissingPhotoKeepsTheArchiveAndAnswersIncomplete) {
  add_media(kId1, "here");
  // A row without a file: the database says the photo is attached, but there is nothing on disk to
  // copy.
  add_media(kId2, "gone", false);
  auto answer = create({{"path", target_.string()}});
  // An error answer does not mean here that no archive exists. The file is kept and readable, its
  // manifest lists the lost id, and the audit row is written with missingMedia 1; only
  // lastManualOk is withheld, so the backup does not count as a good one.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "BACKUP_INCOMPLETE");
  EXPECT_EQ(answer.error().message,
            "حُفظت النسخة الاحتياطية «quarn-backup-20250307-003000.quarnbak» لكنها ناقصة: 1 من الصور أو المستندات "
            "المرفقة غير موجودة على الجهاز فلم تُنسخ. باقي البيانات محفوظة فيها.");
  auto manifest = read_backup_manifest(target_ / kFileName);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->missing_media, std::vector<std::string>{kId2});
  EXPECT_EQ(audit_details("backup.create"), (std::vector<std::string>{R"({"missingMedia":1,"properties":0})"}));
  EXPECT_TRUE((*call("backup_status"))["lastManualOk"].is_null());
}

TEST_F(BackupCreate, AMediaStoreBackupWithoutPhotosMakesNoStore) {
  auto result = store_backup("auto-1.quarnbak");
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(result->media_files, 0u);
  EXPECT_TRUE(read_backup_manifest(dir_ / "backups" / "auto-1.quarnbak"));
  // The store folder is made when there is a photo to put in it, not in advance.
  EXPECT_FALSE(fs::exists(dir_ / "backups" / "media"));
}

TEST_F(BackupCreate, TheMediaStoreReusesFilesOfTheRecordedSize) {
  const std::string third = "33333333-3333-4333-8333-333333333333";
  add_media(kId1, "same size");
  add_media(kId2, "copied again");
  // The row claims the hash of other bytes than the file holds, as if the photo had changed after
  // import.
  add_media(third, "changed on disk", true, hex_sha256("what was imported"));
  const fs::path store = dir_ / "backups" / "media";
  fs::create_directories(store);
  // Reuse goes by size alone: "SAME SIZE" has the 9 bytes the row records for "same size", so it
  // stays. "short" has 5 bytes where 12 are recorded, so that file is copied again.
  std::ofstream(store / kId1) << "SAME SIZE";  // recorded size, other bytes: never read
  std::ofstream(store / kId2) << "short";
  LogCapture log;
  auto result = store_backup("auto-1.quarnbak");
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(result->media_files, 3u);
  auto manifest = read_backup_manifest(dir_ / "backups" / "auto-1.quarnbak");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, 2u);
  // The database is the one file inside the archive. The photos are marked external because they
  // lie in the shared store next to it.
  for (const ManifestFile& f : manifest->files) EXPECT_EQ(f.external, f.path != "quarn.sqlite") << f.path;
  auto reader = testing::open_archive_file(dir_ / "backups" / "auto-1.quarnbak");
  EXPECT_EQ(reader->entry_count(), 2u) << "no media entries";
  auto file_of = [&](const std::string& id) {
    for (const ManifestFile& f : manifest->files)
      if (f.path == "media/" + id) return f;
    return ManifestFile{};
  };
  // For a reused file the manifest gives the hash of the photo as recorded, not of the bytes lying
  // in the store, which were not read.
  EXPECT_EQ(file_of(kId1).sha256, hex_sha256("same size"));
  EXPECT_EQ(*platform::read_file(store / kId1), "SAME SIZE");
  EXPECT_EQ(*platform::read_file(store / kId2), "copied again");
  // For a copied file the manifest gives the hash of the bytes really copied, so a later check
  // against the store agrees. The difference from the import hash is logged and does not stop the
  // backup.
  EXPECT_EQ(file_of(third).sha256, hex_sha256("changed on disk"));
  EXPECT_TRUE(log.contains("media " + third + " on disk does not match its import hash"));
  // leftovers() matches ".quarnbak.part" and would miss a partial photo, so it is checked by name.
  EXPECT_FALSE(fs::exists(store / (kId2 + ".part")));
}

TEST_F(BackupCreate, SpaceIsCheckedOnBothVolumes) {
  add_media(kId1, std::string(1000, 'm'));
  // D as the backup sees it: the database with its log (which grows as audit rows come).
  auto db_size = [&] {
    return fs::file_size(dir_ / "quarn.sqlite") +
           (fs::exists(dir_ / "quarn.sqlite-wal") ? fs::file_size(dir_ / "quarn.sqlite-wal") : 0);
  };
  struct Case {
    const char* what;
    bool other_volume;
    std::uint64_t target_free;
    std::uint64_t data_free;
    bool passes;
  };
  const Case cases[] = {
      {"same volume, enough", false, 256 * kMiB, 256 * kMiB, true},
      {"same volume, a byte short", false, 256 * kMiB - 1, 256 * kMiB, false},
      {"other volume, enough", true, kMiB, 256 * kMiB, true},
      {"other volume, a byte short", true, kMiB - 1, 256 * kMiB, false},
      {"data folder a byte short", true, 1ull << 40, 256 * kMiB - 1, false},
  };
  for (Case c : cases) {
    const std::uint64_t d = db_size();
    // Y, the estimated archive size, is the database with its log plus the 1000 bytes of media.
    const std::uint64_t y = d + 1000;
    // The margins above, on top of what this backup needs.
    if (c.target_free < (1ull << 40)) c.target_free += c.other_volume ? y + y / 50 : y;
    // The data folder's volume has its own need of D plus 256 MiB, whatever the target has free.
    c.data_free += d;
    platform::FaultScope faults;
    // Two volumes without an id count as the same one; an id on one side makes them different. No
    // file system name is given, so the FAT limit stays out of these cases.
    faults.answer_volume(target_, {.id = c.other_volume ? std::optional<std::string>("stick") : std::nullopt,
                                   .file_system = std::nullopt,
                                   .free_bytes = c.target_free});
    faults.answer_volume(dir_, {.id = std::nullopt, .file_system = std::nullopt, .free_bytes = c.data_free});
    LogCapture log;
    auto answer = create({{"path", (target_ / "s.quarnbak").string()}});
    EXPECT_EQ(answer.has_value(), c.passes) << c.what;
    if (!c.passes) {
      EXPECT_EQ(answer.error().code, "DISK_SPACE_LOW") << c.what;
      EXPECT_EQ(answer.error().message, kDiskSpaceLowMessage);
      // The log line gives Y without the margins, so the number there is smaller than the free
      // space really asked for.
      EXPECT_TRUE(log.contains(fmt::format("backup skipped: not enough free space (needs about {} bytes)", y)));
      EXPECT_TRUE(leftovers(dir_).empty());
    }
  }
  // Free space that cannot be read passes.
  platform::FaultScope faults;
  faults.fail_code(FsOp::kVolume, platform::win::kNotReady, platform::kAlways);
  EXPECT_TRUE(create({{"path", (target_ / "u.quarnbak").string()}}));
}

TEST(BackupFatLimit, RefusesFromTheLimitOnFatOnly) {
  testing::TempDir tmp;
  struct Case {
    const char* fs;
    std::uint64_t y;
    bool refused;
  };
  // The limit itself is already refused and one byte less passes. Names match without regard to
  // case, and "exFAT" must not be caught by the "FAT" inside it.
  const Case cases[] = {{"FAT32", kFatLimit - 1, false}, {"FAT32", kFatLimit, true}, {"fat16", kFatLimit, true},
                        {"msdos", kFatLimit, true},      {"exFAT", 1ull << 40, false}, {"NTFS", 1ull << 40, false}};
  for (const Case& c : cases) {
    platform::FaultScope faults;
    faults.answer_volume(tmp.path(), {.id = std::nullopt, .file_system = c.fs, .free_bytes = std::nullopt});
    // The folder does not exist yet, but the answer set for its parent has to apply, since a
    // target may be checked before it is created.
    auto st = check_fat32_limit(tmp.path() / "not-yet", c.y);
    EXPECT_EQ(!st, c.refused) << c.fs << " " << c.y;
    if (!st) {
      EXPECT_EQ(st.error().code, "BACKUP_FAT32_LIMIT");
      EXPECT_NE(st.error().message.find("نحو 3.9 غيغابايت"), std::string::npos);
    }
  }
  // An unknown file system counts as not FAT, so a volume that cannot be queried does not block
  // the backup.
  EXPECT_FALSE(is_fat_file_system(std::nullopt));
  platform::FaultScope faults;
  faults.fail_code(FsOp::kVolume, platform::win::kNotReady, platform::kAlways);
  EXPECT_TRUE(check_fat32_limit(tmp.path(), kFatLimit));
  EXPECT_FALSE(volume_root_of(tmp.path()));
}

// The same check on a real FAT volume, where the machine lets the test make and
// mount one (a loop mount needs the rights and the kernel's vfat); skipped elsewhere.
TEST(BackupFatLimit, ARealVfatMountIsTold) {
  testing::TempDir tmp;
  const fs::path image = tmp.path() / "usb.img", mount = tmp.path() / "usb";
  fs::create_directories(mount);
  // 40 MB are enough because the size to check is passed as a number; no file near the limit is
  // ever written.
  const std::string make = fmt::format("truncate -s 40M '{}' && mkfs.vfat '{}' >/dev/null 2>&1", image.string(),
                                       image.string());
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.vfat is not available";
  if (std::system(fmt::format("mount -o loop '{}' '{}' 2>/dev/null", image.string(), mount.string()).c_str()) != 0)
    GTEST_SKIP() << "this machine does not allow a vfat loop mount";
  const auto name = volume_file_system_name(mount / "not-yet");
  EXPECT_TRUE(is_fat_file_system(name)) << name.value_or("unknown");
  EXPECT_TRUE(check_fat32_limit(mount, kFatLimit - 1));
  auto refused = check_fat32_limit(mount, kFatLimit);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(volume_root_of(mount) != volume_root_of(tmp.path()));
  // Unmounting has to come before the temporary folder goes away, as a mounted folder cannot be
  // removed. The checks above are EXPECT, so a failed one still reaches this line.
  std::system(fmt::format("umount '{}'", mount.string()).c_str());
}

TEST_F(BackupCreate, FailedArchiveWritesLeaveNothingBehind) {
  add_media(kId1, "photo");
  struct Case {
    const char* what;
    FsOp op;
    std::uint32_t code;
  };
  // One fault for each late step: writing the data, flushing it, and giving it the final name. The
  // rename case matters most, as the partial file is complete by then and still has to go.
  const Case cases[] = {{"disk full", FsOp::kWrite, platform::win::kDiskFull},
                        {"flush", FsOp::kFlush, platform::win::kIoDevice},
                        {"rename", FsOp::kRename, platform::win::kInvalidName}};
  for (const Case& c : cases) {
    platform::FaultScope faults;
    faults.fail_code(c.op, c.code, platform::kAlways);
    LogCapture log;
    auto answer = create({{"path", (target_ / "f.quarnbak").string()}});
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().code, "STORAGE_ERROR") << c.what;
    EXPECT_TRUE(log.contains("backup failed: STORAGE_ERROR")) << c.what;
    EXPECT_TRUE(leftovers(target_).empty()) << c.what;
    EXPECT_TRUE(leftovers(dir_).empty()) << c.what;
    EXPECT_FALSE(fs::exists(target_ / "f.quarnbak")) << c.what;
  }
  // Unlike an incomplete backup, a failed one leaves no audit row, not even after three tries.
  EXPECT_TRUE(audit_details("backup.create").empty());
}

TEST_F(BackupCreate, TheArchiveIsFlushedBeforeItsRenameAndItsFolderAfter) {
  platform::FaultScope faults;
  ASSERT_TRUE(create({{"path", (target_ / "t.quarnbak").string()}}));
  std::vector<std::string> tail;
  for (const auto& e : faults.trace()) {
    // Keeps the two kinds of operation whose order matters. The comparison covers the whole
    // backup, so one more flush or rename anywhere in it changes this list.
    if (e.op == FsOp::kFlush || e.op == FsOp::kRename) tail.push_back(platform::describe_trace_entry(e));
  }
  const std::string part = (target_ / "t.quarnbak.part").string();
  // Flushing the data first keeps a power cut from leaving the final name on half-written
  // contents. Flushing the folder last makes the rename itself durable, so the answer is not given
  // for a file that could vanish.
  EXPECT_EQ(tail, (std::vector<std::string>{"flush " + part,
                                            "rename " + part + " -> " + (target_ / "t.quarnbak").string(),
                                            "flush " + target_.string()}));
}

TEST(BackupPartials, OnlyFilesAnHourOldAreCleared) {
  testing::TempDir tmp;
  using namespace std::chrono;
  // The cleanup runs a little later than this moment. A minute on either side of the hour leaves
  // room for that, so 59 stays young and 61 is old.
  const auto now = file_clock::now();
  auto put = [&](const std::string& name, file_clock::duration age) {
    fs::path p = tmp.put(name, "x");
    fs::last_write_time(p, now - age);
  };
  put("old.quarnbak.part", minutes(61));
  put("young.quarnbak.part", minutes(59));
  // A negative age, as after the clock was set back. The time lies in the future, so the file is
  // kept, as a backup still being written might be.
  put("future.quarnbak.part", -minutes(30));
  put("old.quarnbak", minutes(61));
  // A folder whose name and age both fit stays, because just plain files are cleared. The finished
  // "old.quarnbak" stays too, as age alone is no reason to delete.
  fs::create_directories(tmp.path() / "dir.quarnbak.part");
  fs::last_write_time(tmp.path() / "dir.quarnbak.part", now - minutes(61));
  clean_partial_backups(tmp.path());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir.quarnbak.part", "future.quarnbak.part", "old.quarnbak",
                                             "young.quarnbak.part"}));
  clean_partial_backups(tmp.path() / "missing");  // never fails
}

}  // namespace
}  // namespace quarn
