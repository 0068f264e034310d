// The upload commands as the pages send them: begin, base64 chunks, finish, cancel.
#include <gtest/gtest.h>

#include "logging.h"
#include "media_fixture.h"
#include "media_upload.h"
#include "platform/platform.h"
#include "session.h"
#include "sha256.h"

namespace quarn {
namespace {

using json = nlohmann::json;
using testing::iso_media_bytes;
using testing::kJpegBytes;
using testing::kPngBytes;
using testing::refusal;

// Refusals are compared as one string: the error code, a space, then the message shown to the
// user.
const std::string kBadOffset = "VALIDATION_ERROR بيانات الطلب غير صالحة: موضع الجزء";
const std::string kUploadOffset = "UPLOAD_OFFSET انقطع نقل الملف. أعد إضافة الملف.";
const std::string kBadData = "VALIDATION_ERROR بيانات الملف غير صالحة.";
// This text and the next share one code and differ in wording. This one refuses the declared type
// at the beginning of an upload, the next refuses the content once the bytes are there.
const std::string kTypeRefused = "FILE_UNSUPPORTED صيغة الملف غير مدعومة. استخدم صورة أو فيديو بصيغة شائعة.";
const std::string kContentRefused = "FILE_UNSUPPORTED صيغة الملف غير مدعومة. اختر صورة أو فيديو بصيغة شائعة.";
// The SHA-256 of zero bytes, which an empty upload has to be stored with.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class MediaUpload : public testing::MediaFixture {};

// Follows one upload through its states. Beginning it creates a row in "staging" and an empty
// staging file; finishing it moves the bytes to the stored file, fills in size and hash, and sets
// the row to "staged". The stored file must not exist before the finish.
TEST_F(MediaUpload, FinishAnswersTheMediaItemAndStagesTheRow) {
  const std::string id = begin("image/jpeg", "public", "بيت.jpg");
  ASSERT_EQ(id.size(), 36u);
  // Index 14 is the first character of the third group (8 digits, a hyphen, 4 digits, a hyphen),
  // where a UUID keeps its version.
  EXPECT_EQ(id[14], '4') << "a version 4 id";
  EXPECT_EQ(row(id, "status"), "staging");
  EXPECT_EQ(row(id, "created_at"), "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(staging_size(id), 0u);
  EXPECT_FALSE(std::filesystem::exists(stored_file(id)));

  ASSERT_EQ(chunk(id, 0, kJpegBytes).value(), json({{"written", static_cast<std::uint64_t>(kJpegBytes.size())}}));
  auto answer = finish(id);
  ASSERT_TRUE(answer) << refusal(answer);
  // The whole text can be compared because nlohmann::json keeps object keys sorted, so the order
  // does not depend on how the answer was built.
  EXPECT_EQ(answer->dump(), R"({"availability":"ready","bytes":52,"id":")" + id +
                                R"(","kind":"image","mime":"image/jpeg","name":"بيت.jpg"})");
  EXPECT_EQ(row(id, "status"), "staged");
  EXPECT_EQ(testing::query_int(backend().conn, "SELECT bytes FROM media WHERE id = '" + id + "'"), 52);
  EXPECT_EQ(row(id, "sha256"), hex_sha256(kJpegBytes));
  EXPECT_FALSE(std::filesystem::exists(staging_file(id)));
  EXPECT_EQ(*platform::read_file(stored_file(id)), kJpegBytes);
}

// With no bytes there is no signature to look at, so the declared type stands. The file is still
// stored, with length 0.
TEST_F(MediaUpload, AnEmptyUploadKeepsItsDeclaredType) {
  auto answer = upload("", "video/webm");
  ASSERT_TRUE(answer) << refusal(answer);
  EXPECT_EQ((*answer)["bytes"], 0);
  EXPECT_EQ((*answer)["mime"], "video/webm");
  EXPECT_EQ((*answer)["kind"], "video");
  EXPECT_EQ(row(last_id_, "sha256"), kEmptySha);
  EXPECT_EQ(std::filesystem::file_size(stored_file(last_id_)), 0u);
}

TEST_F(MediaUpload, ChunksGoOnlyAtTheEndOrRepeatTheLastOne) {
  const std::string id = begin("video/mp4");
  const std::string mib(1048576, 'x');
  struct Step {
    std::uint64_t offset;
    std::string_view bytes;
    std::string expected;  // the written size, or the refusal
  } steps[] = {
      {0, mib, "1048576"},
      {1048576, mib, "2097152"},
      {2097152, mib, "3145728"},
      {2097152, mib, "3145728"},  // the last chunk again, after a lost answer
      {1048576, mib, kUploadOffset},  // an overlap that does not end at the end
      {3145728, "", "3145728"},       // nothing at the end
      {3145729, "a", kUploadOffset},  // a gap
      {0, "", kUploadOffset},
      {UINT64_MAX, "ab", kUploadOffset},  // past 64 bits
  };
  // A chunk is taken when its offset equals the current size, or when its end does, which makes it
  // a repeat. At size 3145728, offset 2097152 plus 1048576 ends exactly there and passes, while
  // 1048576 plus 1048576 ends at 2097152 and is refused. UINT64_MAX plus 2 would wrap round to 1,
  // so the sum must not be trusted to stay in range.
  for (const Step& step : steps) {
    auto answer = chunk(id, step.offset, step.bytes);
    EXPECT_EQ(answer ? std::to_string((*answer)["written"].get<std::uint64_t>()) : refusal(answer), step.expected)
        << "offset " << step.offset;
  }
  EXPECT_EQ(staging_size(id), 3145728u);
}

TEST_F(MediaUpload, OffsetsMustBeNonNegativeIntegers) {
  const std::string id = begin("image/png");
  // The offsets are spliced in as raw JSON because their spelling matters: "0.0" and "1e3" are
  // whole numbers in value but parse as floating point, and 18446744073709551616 is 2^64, one more
  // than 64 unsigned bits hold.
  for (const std::string offset : {"0.0", "\"0\"", "-1", "null", "18446744073709551616", "1e3", "true"}) {
    json payload = json::parse(R"({"id":")" + id + R"(","data":"QQ==","offset":)" + offset + "}");
    EXPECT_EQ(refusal(call("media_chunk", payload)), kBadOffset) << offset;
  }
  EXPECT_EQ(refusal(call("media_chunk", json{{"id", id}, {"data", "QQ=="}})), kBadOffset);
  EXPECT_EQ(staging_size(id), 0u);
  // One less than the refused 2^64 is a valid integer. It gets past the payload check and is
  // turned down by the comparison with the file size, hence the other error code.
  auto largest = call("media_chunk", json::parse(R"({"id":")" + id + R"(","data":"","offset":18446744073709551615})"));
  EXPECT_EQ(refusal(largest), kUploadOffset) << "the largest offset reads, and is no end of this file";
}

TEST_F(MediaUpload, OnlyStrictBase64IsAccepted) {
  const std::string id = begin("image/png");
  // Each text breaks one strict rule, such as missing padding, blanks, the URL-safe alphabet or
  // padding in the middle. "QR==" is subtler: "R" leaves non-zero bits after the single decoded
  // byte, so it is not the canonical spelling, which is "QQ==".
  for (const std::string data : {"QQ", "QR==", "QQ=A", "QUJD\nREVG", "QUJD REVG", "QUJD-_==", "Q===", "====", "QUJ=RA=="}) {
    EXPECT_EQ(refusal(call("media_chunk", json{{"id", id}, {"offset", 0}, {"data", data}})), kBadData) << data;
  }
  EXPECT_EQ(staging_size(id), 0u);
  // "QUI=" decodes to the two bytes "AB". It is accepted at offset 0 because none of the refused
  // chunks wrote anything.
  EXPECT_EQ(call("media_chunk", json{{"id", id}, {"offset", 0}, {"data", "QUI="}}).value(), json({{"written", 2}}));
}

TEST_F(MediaUpload, BeginChecksTheRoleFirstAndThenTheType) {
  struct Case {
    std::string role, mime, expected;
  } cases[] = {
      {"Public", "image/jpeg", "VALIDATION_ERROR نوع المرفق غير معروف."},
      {"", "no/type", "VALIDATION_ERROR نوع المرفق غير معروف."},
      {"document", "video/mp4", kTypeRefused},
      {"public", "image/jpg", kTypeRefused},
      {"document", "image/jpg", kTypeRefused},
      {"public", "IMAGE/JPEG", kTypeRefused},
      {"public", "image/jpeg; q=1", kTypeRefused},
      {"public", "video/quicktime", "ok"},
      {"document", "image/bmp", "ok"},
  };
  // When role and type are both wrong, as with an empty role and "no/type", the role's message
  // wins. A document may only be an image, so video/mp4 is refused there although it is an
  // accepted type.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(call("media_begin", json{{"name", "x"}, {"mime", c.mime}, {"role", c.role}})), c.expected)
        << c.role << " " << c.mime;
  }
  // Only the two accepted cases may leave something behind: two rows and two staging files. A
  // refused begin creates neither.
  EXPECT_EQ(media_rows(), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "staging"), std::filesystem::directory_iterator()), 2);
}

TEST_F(MediaUpload, NamesLoseControlCharactersAndStopAt200) {
  std::string long_name;
  // This letter takes two bytes in UTF-8, so the 200 characters that are kept make 400 bytes. A
  // limit counted in bytes would keep only half of them.
  for (int i = 0; i < 300; ++i) long_name += "ب";
  struct Case {
    std::string name, stored;
  } cases[] = {
      {long_name, long_name.substr(0, 400)},
      {"a\nb\tc\x7f" "d\xc2\x85" "e\xc2\xa0", "abcde\xc2\xa0"},
      {"\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string id = begin("image/png", "public", c.name);
    EXPECT_EQ(row(id, "name"), c.stored);
  }
  // Control characters go before the length is measured: once the newline is dropped, "b" is
  // character 200 and stays, and "c" is cut.
  EXPECT_EQ(clean_media_name(std::string(199, 'a') + "\n" + "bc"), std::string(199, 'a') + "b");
}

TEST_F(MediaUpload, TheContentDecidesTheStoredType) {
  // The length 16 is given because the literal holds zero bytes; without it the string would end
  // at the first of them.
  const std::string riff_wave = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(30, 'w');
  // The detected type replaces the declared one only when the two differ in kind. A JPEG declared
  // as video/mp4 becomes image/jpeg, but declared as image/png it stays image/png. Unrecognised
  // content keeps the declared type. A document whose content is detected as video is refused
  // instead of being retyped.
  struct Case {
    std::string label, bytes, declared, role, expected;  // "mime kind", or the refusal
  } cases[] = {
      {"jpeg as mp4", kJpegBytes, "video/mp4", "public", "image/jpeg image"},
      {"jpeg as png", kJpegBytes, "image/png", "public", "image/png image"},
      {"14-byte BM as mp4", "BM" + std::string(12, 'b'), "video/mp4", "public", "video/mp4 video"},
      {"15-byte BM as mp4", "BM" + std::string(13, 'b'), "video/mp4", "public", "image/bmp image"},
      {"14-byte BM as bmp", "BM" + std::string(12, 'b'), "image/bmp", "public", "image/bmp image"},
      {"14-byte BM as png", "BM" + std::string(12, 'b'), "image/png", "public", "image/png image"},
      {"RIFF WAVE as mp4", riff_wave, "video/mp4", "public", "video/mp4 video"},
      {"qt as jpeg", iso_media_bytes("qt  "), "image/jpeg", "public", "video/quicktime video"},
      {"qt as mp4", iso_media_bytes("qt  "), "video/mp4", "public", "video/mp4 video"},
      {"avif as mp4", iso_media_bytes("avif"), "video/mp4", "public", "image/avif image"},
      {"isom as png", iso_media_bytes("isom"), "image/png", "public", "video/mp4 video"},
      {"unknown as avif", "plain text, no signature", "image/avif", "public", "image/avif image"},
      {"png document as jpeg", kPngBytes, "image/jpeg", "document", "image/jpeg image"},
      {"mp4 document as jpeg", iso_media_bytes("isom"), "image/jpeg", "document", kContentRefused},
      {"webm document as png", "\x1A\x45\xDF\xA3" + std::string(20, 'w'), "image/png", "document", kContentRefused},
  };
  // The "BM" cases pin a boundary: 14 bytes are too few to count as a bitmap, so the declared
  // video/mp4 stands, while 15 bytes are enough to change it to image/bmp.
  for (const Case& c : cases) {
    auto answer = upload(c.bytes, c.declared, c.role);
    const std::string got =
        answer ? (*answer)["mime"].get<std::string>() + " " + (*answer)["kind"].get<std::string>() : refusal(answer);
    EXPECT_EQ(got, c.expected) << c.label;
    if (answer) {
      EXPECT_EQ(row(last_id_, "mime") + " " + row(last_id_, "kind"), c.expected) << c.label;
    } else {
      // A refused finish ends the upload for good: the row, the staging file and the stored file
      // must all be absent.
      EXPECT_EQ(row(last_id_, "status"), "<no row>") << c.label;
      EXPECT_FALSE(std::filesystem::exists(staging_file(last_id_))) << c.label;
      EXPECT_FALSE(std::filesystem::exists(stored_file(last_id_))) << c.label;
    }
  }
}

TEST_F(MediaUpload, OnlyAnOpenUploadTakesChunksAndAFinish) {
  ASSERT_TRUE(upload(kPngBytes, "image/png"));
  const std::string id = last_id_;
  // Once staged, an upload takes no second finish and no more bytes, and the attempts must leave
  // both its row and its stored file as they were.
  EXPECT_EQ(refusal(finish(id)), kUploadOffset);
  EXPECT_EQ(refusal(chunk(id, 56, "x")), kUploadOffset);
  EXPECT_EQ(row(id, "status"), "staged");
  EXPECT_EQ(*platform::read_file(stored_file(id)), kPngBytes);

  // A well-formed but unknown id, a path and an empty id all get the same answer as a closed
  // upload. A malformed id has no validation message of its own here.
  for (const std::string unknown : {"0f0e0d0c-0b0a-4908-8706-050403020100", "../../quarn.sqlite", ""}) {
    EXPECT_EQ(refusal(finish(unknown)), kUploadOffset) << unknown;
    EXPECT_EQ(refusal(chunk(unknown, 0, "x")), kUploadOffset) << unknown;
  }
}

TEST_F(MediaUpload, CancelDropsOnlyUploadsNoPropertyTook) {
  const std::string open = begin("image/png");
  ASSERT_TRUE(chunk(open, 0, kPngBytes));
  ASSERT_TRUE(upload(kPngBytes, "image/png"));
  const std::string staged = last_id_;
  ASSERT_TRUE(upload(kPngBytes, "image/png"));
  const std::string attached = last_id_;
  std::filesystem::create_directories(thumbs_dir(dir_) / staged);
  // The status is set directly in SQL, so the test needs no property to attach the file to.
  ASSERT_TRUE(backend().conn.exec("UPDATE media SET status = 'attached' WHERE id = '" + attached + "'"));

  for (const std::string& id : {open, staged, attached, std::string("0f0e0d0c-0b0a-4908-8706-050403020100"),
                                std::string("../x")}) {
    // The answer is an empty object whether something was dropped, kept or never existed, so only
    // the rows and files checked below tell the cases apart.
    EXPECT_EQ(call("media_cancel", json{{"id", id}}).value(), json::object()) << id;
  }
  EXPECT_EQ(row(open, "status"), "<no row>");
  EXPECT_FALSE(std::filesystem::exists(staging_file(open)));
  EXPECT_EQ(row(staged, "status"), "<no row>");
  EXPECT_FALSE(std::filesystem::exists(stored_file(staged)));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / staged));
  EXPECT_EQ(row(attached, "status"), "attached");
  EXPECT_TRUE(std::filesystem::exists(stored_file(attached)));
  EXPECT_EQ(call("media_cancel", json{{"id", staged}}).value(), json::object()) << "a second cancel finds nothing";
}

TEST_F(MediaUpload, PayloadKeysAreReadBeforeTheSessionIsAsked) {
  // The upload has to begin before the session is locked, as media_begin is itself refused
  // afterwards.
  const std::string id = begin("image/png");
  lock_session(backend().session);
  const std::string locked = "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب.";
  struct Case {
    std::string command;
    json payload;
    std::string expected;
  } cases[] = {
      {"media_begin", {{"name", "a"}, {"mime", "image/png"}}, "VALIDATION_ERROR بيانات الطلب غير صالحة: نوع الاستخدام"},
      {"media_begin", {{"name", 5}, {"mime", "image/png"}, {"role", "public"}},
       "VALIDATION_ERROR بيانات الطلب غير صالحة: الاسم"},
      {"media_begin", {{"name", "a"}, {"mime", "image/png"}, {"role", "public"}}, locked},
      {"media_chunk", {{"id", id}, {"offset", 0}}, "VALIDATION_ERROR بيانات الطلب غير صالحة: المحتوى"},
      {"media_chunk", {{"offset", 0}, {"data", ""}}, "VALIDATION_ERROR بيانات الطلب غير صالحة: المعرّف"},
      {"media_chunk", {{"id", id}, {"offset", 0}, {"data", "!"}}, locked},
      {"media_finish", {{"id", nullptr}}, "VALIDATION_ERROR بيانات الطلب غير صالحة: المعرّف"},
      {"media_finish", {{"id", id}}, locked},
      {"media_cancel", json::array(), "VALIDATION_ERROR بيانات الطلب غير صالحة: المعرّف"},
      {"media_cancel", {{"id", id}}, locked},
  };
  // A missing or mistyped key is reported even though the session is locked; a payload with
  // readable keys gets the lock message. The data "!" is not valid base64 but still answers with
  // the lock, so decoding comes after the session check. An array in place of an object counts as
  // a missing id.
  for (const Case& c : cases) EXPECT_EQ(refusal(call(c.command, c.payload)), c.expected) << c.command << c.payload;
  EXPECT_EQ(row(id, "status"), "staging");
  EXPECT_EQ(media_rows(), 1);
}

TEST_F(MediaUpload, AFullDiskLeavesTheFileAtTheChunksOffset) {
  const std::string id = begin("video/mp4");
  ASSERT_TRUE(chunk(id, 0, "0123456789"));
  const FsError full = platform::error_from_win_code(platform::win::kDiskFull, "injected: disk full");
  {
    platform::FaultScope faults;
    // The fault lets 100 bytes of the chunk through before the disk is full, so the file briefly
    // holds 110 bytes. It must be cut back to 10, or the page's retry at offset 10 would no longer
    // be at the end.
    faults.fail_write_after(100, full);
    EXPECT_EQ(refusal(chunk(id, 10, std::string(1000, 'z'))),
              "STORAGE_ERROR لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.");
  }
  EXPECT_EQ(staging_size(id), 10u) << "the half-written chunk was cut away";
  EXPECT_EQ(chunk(id, 10, "ab").value(), json({{"written", 12}})) << "the page can send it again";

  LogCapture log;
  {
    platform::FaultScope faults;
    faults.fail_write_after(100, full);
    // Now cutting back fails as well, and the file keeps 12 + 100 = 112 bytes. Offset 12 is no
    // longer the end, so the page is told to add the file again instead of to retry.
    faults.fail_code(platform::FsOp::kSetLength, platform::win::kAccessDenied);
    EXPECT_EQ(refusal(chunk(id, 12, std::string(1000, 'z'))), kUploadOffset);
  }
  EXPECT_TRUE(log.contains("upload chunk failed (StorageFull) and could not be cut back (PermissionDenied)"));
  EXPECT_EQ(staging_size(id), 112u);
}

TEST_F(MediaUpload, AStagingFileThatIsGoneIsMissing) {
  const std::string id = begin("image/png");
  std::filesystem::remove(staging_file(id));
  EXPECT_EQ(refusal(chunk(id, 0, "x")), "FILE_MISSING الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.");
  // A failed chunk leaves the row open, in contrast to the failed finish below.
  EXPECT_EQ(row(id, "status"), "staging");
  EXPECT_EQ(refusal(finish(id)), "FILE_MISSING الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.");
  EXPECT_EQ(row(id, "status"), "<no row>") << "a failed finish takes the row with it";
}

TEST_F(MediaUpload, AFileErrorDuringTheFinishRemovesRowAndFiles) {
  struct Case {
    platform::FsOp op;
    std::string expected;
  } cases[] = {
      {platform::FsOp::kRead, "STORAGE_ERROR تعذر الوصول إلى ملفات البرنامج على الجهاز."},
      {platform::FsOp::kFlush, "STORAGE_ERROR تعذر الوصول إلى ملفات البرنامج على الجهاز."},
      {platform::FsOp::kRename, "STORAGE_ERROR تعذر الوصول إلى ملفات البرنامج على الجهاز."},
  };
  LogCapture log;
  for (const Case& c : cases) {
    const std::string id = begin("image/png");
    ASSERT_TRUE(chunk(id, 0, kPngBytes));
    {
      platform::FaultScope faults;
      // The fault is armed only after the chunk is written, so it can hit nothing but the finish.
      // Reading, flushing and renaming each fail once in turn, and all three must clean up in the
      // same way.
      faults.fail_code(c.op, platform::win::kIoDevice);
      EXPECT_EQ(refusal(finish(id)), c.expected) << static_cast<int>(c.op);
    }
    EXPECT_EQ(row(id, "status"), "<no row>");
    EXPECT_FALSE(std::filesystem::exists(staging_file(id)));
    EXPECT_FALSE(std::filesystem::exists(stored_file(id)));
  }
  // The files could be deleted at once, so nothing was put on the list for the next start.
  EXPECT_EQ(pending(), "<none>");
}

TEST_F(MediaUpload, SeveralUploadsInterleave) {
  const std::string a = begin("image/png");
  const std::string b = begin("image/jpeg");
  // Each id has its own file and its own end: "a" continues at 10 and "b" at 20, and finishing "b"
  // first does not disturb "a".
  ASSERT_TRUE(chunk(a, 0, kPngBytes.substr(0, 10)));
  ASSERT_TRUE(chunk(b, 0, kJpegBytes.substr(0, 20)));
  ASSERT_TRUE(chunk(a, 10, kPngBytes.substr(10)));
  ASSERT_TRUE(chunk(b, 20, kJpegBytes.substr(20)));
  ASSERT_EQ((*finish(b))["mime"], "image/jpeg");
  ASSERT_EQ((*finish(a))["mime"], "image/png");
  EXPECT_EQ(*platform::read_file(stored_file(a)), kPngBytes);
  EXPECT_EQ(*platform::read_file(stored_file(b)), kJpegBytes);
}

}  // namespace
}  // namespace quarn
