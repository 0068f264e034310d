/*
 * Sorts SQLite and file-system failures into a small set of user-facing errors, writing a log line
 * for those that get no specific early answer. Storage failures are decided by the primary result
 * code alone. File failures go through two stages: map_io_error first picks out the cases with an
 * error code or text of their own, then io_message asks file_error_message for a text by Windows
 * code and falls back to a generic one. No state is kept between calls.
 */
#include "store_errors.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "logging.h"

namespace quarn {

CoreError map_storage_error(const SqlError& e) {
  // An extended result code shares its low byte with its primary code, as SQLITE_BUSY_SNAPSHOT
  // (517) does with SQLITE_BUSY (5), so one case covers the whole family.
  switch (e.primary_code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return core_error(code::kStorageError, kStorageBusyMessage);
    case SQLITE_FULL:
      return core_error(code::kStorageError, kDiskFullMessage);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      write_log(LogLevel::kError, fmt::format("sqlite error: {}", e.message));
      return core_error(code::kStorageError, kDatabaseDamagedMessage);
    default:
      write_log(LogLevel::kError, fmt::format("sqlite error: {}", e.message));
      return core_error(code::kStorageError, kStorageFailedMessage);
  }
}

namespace {

// An absent code matches no list, so map_io_error can pass win_code unchecked and still go on to
// test the kind.
bool one_of(std::optional<std::uint32_t> code, std::initializer_list<std::uint32_t> codes) {
  if (!code) return false;
  for (auto c : codes)
    if (*code == c) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> file_error_message(std::uint32_t win_code) {
  const std::optional<std::uint32_t> code = win_code;
  if (one_of(code, {21, 55, 59, 64, 1167}))
    return "القرص أو الفلاش المختار غير متصل الآن. أعد توصيله ثم أعد المحاولة. لم يتغير شيء في بياناتك.";
  if (one_of(code, {5}))
    return "رفض Windows الوصول إلى الملف أو المجلد. أعد المحاولة بعد لحظات، أو اختر مكاناً آخر؛ قد تمنعه «الحماية من "
           "برامج الفدية» في أمان Windows.";
  if (one_of(code, {19}))
    return "القرص أو الفلاش المختار محمي ضد الكتابة. أزل الحماية أو اختر مكاناً آخر. لم يتغير شيء في بياناتك.";
  if (one_of(code, {123, 206}))
    return "رفض Windows اسم الملف أو مساره (طويل جداً أو فيه حروف غير مقبولة). اختر اسماً أقصر أو مجلداً أقرب.";
  if (one_of(code, {362, 377, 388, 389, 391, 393, 395, 398}))
    return "الملف محفوظ في OneDrive ولم يُنزَّل إلى هذا الجهاز. اتصل بالإنترنت وافتح OneDrive، أو انسخ الملف إلى مجلد "
           "آخر على الجهاز، ثم أعد المحاولة.";
  if (one_of(code, {225, 226}))
    return "منع برنامج الحماية من الفيروسات الوصول إلى هذا الملف. راجع برنامج الحماية ثم أعد المحاولة.";
  return std::nullopt;
}

namespace {

std::string_view io_message(std::optional<std::uint32_t> code) {
  // An absent code and a code without a text of its own both end at the generic message.
  if (code)
    if (auto text = file_error_message(*code)) return *text;
  return "تعذر الوصول إلى ملفات البرنامج على الجهاز.";
}

}  // namespace

CoreError map_io_error(const platform::FsError& e) {
  if (one_of(e.win_code, {39, 112}) || e.kind == platform::kind::kStorageFull)
    return core_error(code::kStorageError, kDiskFullMessage);
  if (one_of(e.win_code, {223}) || e.kind == platform::kind::kFileTooLarge)
    return core_error(code::kFileTooLarge,
                      "الملف أكبر مما يقبله القرص المختار: نظام FAT32 لا يقبل ملفاً أكبر من 4 غيغابايت. استخدم ذاكرة "
                      "USB أو قرصاً بنظام exFAT أو NTFS.");
  // The kind counts here only when there is no code, unlike in the two tests above. An error of
  // kind kNotFound with code 5 therefore goes on to the log and gets the access-denied text, not
  // FILE_MISSING.
  if (one_of(e.win_code, {2, 3, 15, 53, 67}) || (!e.win_code && e.kind == platform::kind::kNotFound))
    return core_error(code::kFileMissing, "الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.");
  const std::string os = e.win_code ? fmt::format("Some({})", *e.win_code) : std::string("None");
  // An empty kind would leave a gap in the log line, so kUncategorized takes its place.
  const std::string_view kind = e.kind.empty() ? platform::kind::kUncategorized : std::string_view(e.kind);
  write_log(LogLevel::kError, fmt::format("io error: {} (os {})", kind, os));
  return core_error(code::kStorageError, io_message(e.win_code));
}

}  // namespace quarn
