/*
 * Feeds SQLite and file-system failures to map_storage_error and map_io_error and checks both
 * results of a call: the returned CoreError and what reaches the log. Two tests build the error
 * values by hand in tables, while one damages a real database file so that SQLite itself reports
 * the corruption. A LogCapture is created just before the mapping call, so the counted lines
 * belong to that call alone. Conditions such as a busy database or a full disk stay out of the
 * log; damage and unexplained failures write one error line.
 */
#include "store_errors.h"

#include <cstdio>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "logging.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using testing::exec_ok;

// SQLite keeps the primary code in the low byte of an extended code, and the mapping goes by that
// byte. SQLITE_BUSY_SNAPSHOT is 517, or 5 + 2 * 256, so it must get the same text as SQLITE_BUSY,
// which is 5.
TEST(MapStorageErrorTest, PrimaryCodeDecidesTextAndLogLine) {
  struct Case {
    int code;
    std::string_view message;
    bool logged;
  };
  const Case cases[] = {
      {SQLITE_BUSY, kStorageBusyMessage, false},
      {SQLITE_BUSY_SNAPSHOT, kStorageBusyMessage, false},
      {SQLITE_LOCKED, kStorageBusyMessage, false},
      {SQLITE_LOCKED_SHAREDCACHE, kStorageBusyMessage, false},
      {SQLITE_FULL, kDiskFullMessage, false},
      {SQLITE_CORRUPT, kDatabaseDamagedMessage, true},
      {SQLITE_CORRUPT_INDEX, kDatabaseDamagedMessage, true},
      {SQLITE_NOTADB, kDatabaseDamagedMessage, true},
      {SQLITE_CONSTRAINT_UNIQUE, kStorageFailedMessage, true},
      {SQLITE_IOERR_FSYNC, kStorageFailedMessage, true},
      {SQLITE_ERROR, kStorageFailedMessage, true},
      {0, kStorageFailedMessage, true},  // an error of the layer itself
  };
  for (const auto& c : cases) {
    LogCapture log;
    const CoreError e = map_storage_error(SqlError{c.code, "the text"});
    EXPECT_EQ(e, core_error(code::kStorageError, c.message)) << c.code;
    if (c.logged) {
      ASSERT_EQ(log.lines().size(), 1u) << c.code;
      EXPECT_EQ(log.lines()[0].level, LogLevel::kError);
      EXPECT_EQ(log.lines()[0].message, "sqlite error: the text");
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.code;
    }
  }
}

TEST(MapStorageErrorTest, DamagedPageGivesTheDamagedText) {
  testing::TempDir dir;
  const auto file = dir.file("q.sqlite");
  {
    Connection c = testing::raw_connection(file);
    // The page size has to be set before the first table is created. With 4096-byte pages, page 2
    // starts at byte 4096, the offset used for the damage below.
    exec_ok(c, "PRAGMA page_size = 4096; CREATE TABLE t (x TEXT);");
    // 2000 rows of 100 characters need far more than one page. The inner scope then closes the
    // connection, so the damage is read from the file and not hidden by this connection's page
    // cache.
    exec_ok(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO t SELECT printf('%0100d', i) FROM n");
  }
  {
    // Scribble over the table's first page (page 2).
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 4096, SEEK_SET);
    // The junk covers the page's b-tree header, and 0x7f is not a valid page type, so SQLite
    // detects the damage as soon as it loads the page.
    const std::string junk(512, '\x7f');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  Connection c = testing::raw_connection(file);
  // x has no index, so MAX(x) has to walk the table itself and cannot avoid the damaged page.
  auto r = c.exec("SELECT COUNT(*), MAX(x) FROM t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().primary_code(), SQLITE_CORRUPT);
  LogCapture log;
  EXPECT_EQ(map_storage_error(r.error()).message, kDatabaseDamagedMessage);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message.rfind("sqlite error: ", 0), 0u);
}

// Either half of an FsError can decide. Code 39 gives the disk-full text although its kind is
// Uncategorized, and StorageFull gives it with no code. PermissionDenied gets its own text only
// together with code 5; without a code it falls back to kGeneric.
TEST(MapIoErrorTest, CodesAndKindsDecide) {
  using platform::FsError;
  constexpr std::string_view kDrive =
      "القرص أو الفلاش المختار غير متصل الآن. أعد توصيله ثم أعد المحاولة. لم يتغير شيء في بياناتك.";
  constexpr std::string_view kGeneric = "تعذر الوصول إلى ملفات البرنامج على الجهاز.";
  constexpr std::string_view kMissing = "الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.";
  struct Case {
    FsError error;
    std::string_view code;
    std::string_view message_start;  // the message begins with this
    // nullopt means that nothing may be logged; otherwise the single line must match exactly.
    std::optional<std::string_view> log;
  };
  const Case cases[] = {
      {{112, "StorageFull", ""}, code::kStorageError, kDiskFullMessage, std::nullopt},
      {{39, "Uncategorized", ""}, code::kStorageError, kDiskFullMessage, std::nullopt},
      {{std::nullopt, "StorageFull", ""}, code::kStorageError, kDiskFullMessage, std::nullopt},
      {{223, "FileTooLarge", ""}, code::kFileTooLarge, "الملف أكبر مما يقبله القرص المختار", std::nullopt},
      {{std::nullopt, "FileTooLarge", ""}, code::kFileTooLarge, "الملف أكبر", std::nullopt},
      {{2, "NotFound", ""}, code::kFileMissing, kMissing, std::nullopt},
      {{53, "Uncategorized", ""}, code::kFileMissing, kMissing, std::nullopt},
      {{67, "Uncategorized", ""}, code::kFileMissing, kMissing, std::nullopt},
      {{15, "Uncategorized", ""}, code::kFileMissing, kMissing, std::nullopt},
      {{std::nullopt, "NotFound", ""}, code::kFileMissing, kMissing, std::nullopt},
      {{21, "Uncategorized", ""}, code::kStorageError, kDrive, "io error: Uncategorized (os Some(21))"},
      {{1167, "Uncategorized", ""}, code::kStorageError, kDrive, "io error: Uncategorized (os Some(1167))"},
      {{5, "PermissionDenied", ""}, code::kStorageError, "رفض Windows الوصول", "io error: PermissionDenied (os Some(5))"},
      {{19, "ReadOnlyFilesystem", ""}, code::kStorageError, "القرص أو الفلاش المختار محمي ضد الكتابة",
       "io error: ReadOnlyFilesystem (os Some(19))"},
      {{206, "InvalidFilename", ""}, code::kStorageError, "رفض Windows اسم الملف", "io error: InvalidFilename (os Some(206))"},
      {{389, "Uncategorized", ""}, code::kStorageError, "الملف محفوظ في OneDrive", "io error: Uncategorized (os Some(389))"},
      {{226, "Uncategorized", ""}, code::kStorageError, "منع برنامج الحماية", "io error: Uncategorized (os Some(226))"},
      {{32, "ResourceBusy", ""}, code::kStorageError, kGeneric, "io error: ResourceBusy (os Some(32))"},
      {{std::nullopt, "Uncategorized", ""}, code::kStorageError, kGeneric, "io error: Uncategorized (os None)"},
      {{std::nullopt, "PermissionDenied", ""}, code::kStorageError, kGeneric, "io error: PermissionDenied (os None)"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const CoreError e = map_io_error(c.error);
    // A missing code shows as 0 in the label, so "0/NotFound" is the case decided by kind alone.
    const std::string label = fmt::format("{}/{}", c.error.win_code.value_or(0), c.error.kind);
    EXPECT_EQ(e.code, c.code) << label;
    EXPECT_EQ(e.message.rfind(c.message_start, 0), 0u) << label << ": " << e.message;
    EXPECT_TRUE(e.field_errors.empty());
    if (c.log) {
      ASSERT_EQ(log.lines().size(), 1u) << label;
      EXPECT_EQ(log.lines()[0].level, LogLevel::kError);
      EXPECT_EQ(log.lines()[0].message, *c.log);
    } else {
      EXPECT_TRUE(log.lines().empty()) << label;
    }
  }
}

}  // namespace
}  // namespace quarn
