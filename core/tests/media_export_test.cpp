// Copies of stored media taken out of the program: the names they are offered and
// saved under, and the two export commands as the pages call them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "media_export.h"
#include "media_fixture.h"
#include "platform/platform.h"
#include "property_fixture.h"
#include "search.h"
#include "session.h"
#include "store_errors.h"
#include "temp_dir.h"

namespace quarn {
namespace {

TEST(MediaExportName, NamesAreSafeAsFileNames) {
  // With 125 letters the stem alone is over the limit of 120 characters, so the rows that use it
  // show what is cut first.
  const std::string long_stem(125, 'a');
  const std::string long_extension = "." + std::string(24, 'e');
  struct Case {
    std::string name;
    std::string expected;
  };
  // Separators and control characters become "_", direction marks vanish, and dots and spaces are
  // trimmed at both ends; an empty rest becomes "file". Windows device names get a leading "_",
  // with or without an extension, but COM10 is not one of them. A short extension survives the
  // cut: 115 letters and ".jpeg" make 120. The extension of 25 characters does not, and the whole
  // name is cut at 120.
  const std::vector<Case> cases = {
      {"صورة.jpg", "صورة.jpg"},
      {"a/b:c?.jpg", "a_b_c_.jpg"},
      {"back\\slash*\"<>|.png", "back_slash_____.png"},
      {"tab\there\x7F", "tab_here_"},
      {"\u202Bصك\u202C.pdf\u2066", "صك.pdf"},
      {" . . ", "file"},
      {"", "file"},
      {"..hidden. ", "hidden"},
      {"con.txt", "_con.txt"},
      {"COM1", "_COM1"},
      {"lpt\u00B2.doc", "_lpt\u00B2.doc"},
      {"Conout$.log", "_Conout$.log"},
      {"COM10", "COM10"},
      {"clock$", "clock$"},
      {"console.txt", "console.txt"},
      {long_stem + ".jpeg", std::string(115, 'a') + ".jpeg"},
      {long_stem + long_extension, (long_stem + long_extension).substr(0, 120)},
      {std::string(120, 'x'), std::string(120, 'x')},
      {std::string(130, 'x'), std::string(120, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_export_file_name(c.name), c.expected) << c.name;
  }
  // Characters, not bytes, are counted.
  std::string arabic;
  for (int i = 0; i < 130; ++i) arabic += "ص";
  std::string expected;
  // 116 letters and the four characters of ".jpg" make 120. In UTF-8 that is 236 bytes, so a limit
  // counted in bytes would cut far earlier.
  for (int i = 0; i < 116; ++i) expected += "ص";
  EXPECT_EQ(safe_export_file_name(arabic + ".jpg"), expected + ".jpg");
}

TEST(MediaExportName, OnlyListedPhotoTypesHaveAnExtension) {
  // The type is compared exactly, so capitals find nothing. TIFF has no extension although it is
  // an image, which is what makes the photo export refuse it.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/png", "png"},   {"image/gif", "gif"},
      {"image/bmp", "bmp"},  {"image/webp", "webp"}, {"image/heic", "heic"}, {"image/avif", "avif"},
      {"image/tiff", std::nullopt}, {"IMAGE/JPEG", std::nullopt}, {"video/mp4", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [mime, extension] : cases) EXPECT_EQ(export_extension(mime), extension) << mime;
}

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::refusal;

// A stored file lies in the media folder under its bare id, without an extension. The name and
// type of an exported copy therefore have to come from the media row.
const std::string kPhoto = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kPng = "bbbbbbbb-0000-4000-8000-00000000000b";
const std::string kVideo = "cccccccc-0000-4000-8000-00000000000c";
const std::string kGone = "dddddddd-0000-4000-8000-00000000000d";
const std::string kDoc = "eeeeeeee-0000-4000-8000-00000000000e";
const std::string kTiff = "ffffffff-0000-4000-8000-00000000000f";

// Refusals are compared as the error code, a space and the message; a success reads as "ok".
const std::string kChoosePlace = "VALIDATION_ERROR اختر مكان الحفظ من نافذة الحفظ.";
const std::string kSaveFailed = "VALIDATION_ERROR تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.";
const std::string kChooseFolder = "VALIDATION_ERROR اختر المجلد الذي تُحفظ فيه الصور.";

// A file that cannot be read gives its error kind in angle brackets, so a comparison fails with a
// readable reason instead of ending the test.
std::string text_or_kind(const fs::path& path) {
  auto text = platform::read_file(path);
  return text ? *text : "<" + text.error().kind + ">";
}

// Replaces earlier content, and the file is closed when the statement ends, so it can be read or
// copied right away.
void write(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  // Links are listed under their own names, whether or not their targets exist.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A property with media rows and an export folder beside the data folder.
class MediaExportCommands : public testing::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    // Beside the data folder and not inside it, since the commands refuse to save anywhere within
    // the data folder.
    out_ = dir_.string() + "-out";
    // Clears what an interrupted earlier run may have left; a folder that does not exist is no
    // error.
    fs::remove_all(out_);
    fs::create_directories(out_);
    property_ = create(sale_input());
  }
  void TearDown() override {
    // Some tests leave links to the data folder in here. remove_all deletes such a link itself and
    // does not follow it.
    fs::remove_all(out_);
    PropertyFixture::TearDown();
  }

  // The path is JSON and not a string, so that a test can send a number or a list as a page might.
  Result<json> export_one(std::string_view id, const json& path) {
    return call("media_export", json{{"id", id}, {"path", path}});
  }
  // An empty id stands for the fixture's property, so that id cannot be sent to the command
  // through this helper.
  Result<json> export_photos(const json& path, std::string_view id = {}) {
    return call("media_export_photos", json{{"id", id.empty() ? property_ : std::string(id)}, {"path", path}});
  }
  // The expected name of the k-th photo. The suffix goes before the extension, as in
  // "QUARN-3FA2C1-01 (2).jpg".
  std::string photo_name(int k, std::string_view extension, std::string_view suffix = {}) const {
    return fmt::format("QUARN-{}-{:02}{}.{}", property_display_number(property_), k, suffix, extension);
  }

  fs::path out_;
  std::string property_;
};

TEST_F(MediaExportCommands, OneFileIsCopiedToTheChosenPlaceOrRefused) {
  // The stored name contains a colon, so the answer and the audit row must show the cleaned form.
  // The content is nine bytes long.
  put(kPhoto, "public", "attached", "image/jpeg", "new photo", property_, 0, "واجهة: أمام.jpg");
  fs::create_directories(out_ / "folder");
  write(out_ / "elsewhere.jpg", "kept");
  write(out_ / "a-file", "x");
  // These links test that the target is judged as what it is: saving through one would change a
  // file elsewhere, create one, or reach the data folder by a path that looks harmless.
  fs::create_symlink(out_ / "elsewhere.jpg", out_ / "link.jpg");
  fs::create_symlink(out_ / "nowhere.jpg", out_ / "dangling.jpg");
  fs::create_symlink(dir_, out_ / "data-link");

  struct Case {
    // `before` prepares the folder for this case alone and may be empty.
    std::string name;
    std::function<void()> before;
    json path;
    std::string expected;  // "ok" or the refusal
  };
  const auto old_file = [&] { write(out_ / "old.jpg", "old content"); };
  const auto stale_part = [&] { write(out_ / "stale.jpg.quarn-part", "left by a killed copy"); };
  // The order follows the checks: first the form of the path, then the folder, then what already
  // stands at the target, and last whether the place belongs to the data folder. Those last cases
  // share one refusal, however the path gets there, by link or by "..".
  const std::vector<Case> cases = {
      {"a new file", {}, (out_ / "new.jpg").string(), "ok"},
      {"an existing file is replaced", old_file, (out_ / "old.jpg").string(), "ok"},
      {"a stale temporary file is cleared first", stale_part, (out_ / "stale.jpg").string(), "ok"},
      {"an empty path", {}, "", kChoosePlace},
      {"not a text", {}, 7, kChoosePlace},
      {"a relative path", {}, "out/new.jpg", kChoosePlace},
      {"a missing folder", {}, (out_ / "missing" / "x.jpg").string(), "VALIDATION_ERROR المجلد المختار غير موجود."},
      {"a file as the folder", {}, (out_ / "a-file" / "x.jpg").string(), "VALIDATION_ERROR المجلد المختار غير موجود."},
      {"a folder", {}, (out_ / "folder").string(), "VALIDATION_ERROR المكان المختار مجلد؛ اختر اسماً للملف."},
      {"a link to a file", {}, (out_ / "link.jpg").string(), "VALIDATION_ERROR لا يمكن الحفظ فوق اختصار؛ اختر اسماً آخر."},
      {"a dangling link", {}, (out_ / "dangling.jpg").string(),
       "VALIDATION_ERROR لا يمكن الحفظ فوق اختصار؛ اختر اسماً آخر."},
      {"the open database", {}, (dir_ / "quarn.sqlite").string(), kSaveFailed},
      {"a stored media file", {}, (dir_ / "media" / kPhoto).string(), kSaveFailed},
      {"the database through a linked folder", {}, (out_ / "data-link" / "quarn.sqlite").string(), kSaveFailed},
      {"a dotted way into the data folder", {}, (out_ / ".." / dir_.filename() / "x.jpg").string(), kSaveFailed},
  };
  // Later just the size is compared, since the calls themselves add audit rows to the database and
  // its bytes may change.
  const std::string database = text_or_kind(dir_ / "quarn.sqlite");
  std::size_t audited = 0;
  for (const Case& c : cases) {
    if (c.before) c.before();
    auto answer = export_one(kPhoto, c.path);
    EXPECT_EQ(refusal(answer), c.expected) << c.name;
    // Every call that resolved its media left its row first, copied or not.
    EXPECT_EQ(audit_details("media.export").size(), ++audited) << c.name;
    // What follows applies to copies that were made; a refused call has no answer to look at.
    if (!answer) continue;
    // The name in the answer is the cleaned name of the stored media, not the one chosen for the
    // copy, which is "new.jpg" in the first case.
    EXPECT_EQ(*answer, (json{{"bytes", 9}, {"name", "واجهة_ أمام.jpg"}, {"saved", true}})) << c.name;
    EXPECT_EQ(text_or_kind(c.path.get<std::string>()), "new photo") << c.name;
  }
  // The audit row names the media and leaves out where the copy went.
  EXPECT_EQ(audit_details("media.export").front(), R"({"name":"واجهة_ أمام.jpg"})");
  EXPECT_EQ(text_or_kind(out_ / "elsewhere.jpg"), "kept");
  // is_symlink does not follow the link, so this holds for a dangling one too. It was neither
  // replaced nor removed.
  EXPECT_TRUE(fs::is_symlink(out_ / "dangling.jpg"));
  EXPECT_EQ(text_or_kind(dir_ / "media" / kPhoto), "new photo");
  EXPECT_EQ(text_or_kind(dir_ / "quarn.sqlite").size(), database.size());
  for (const std::string& name : names_in(out_)) EXPECT_FALSE(name.ends_with(".quarn-part")) << name;

  // A missing "path" key is an empty one.
  EXPECT_EQ(refusal(call("media_export", json{{"id", kPhoto}})), kChoosePlace);
}

TEST_F(MediaExportCommands, TheCopyGoesThroughATemporaryFileAndTheFolderIsFlushed) {
  // Large enough that the content is not a matter of a few bytes; the size is checked at the end.
  put(kPhoto, "public", "attached", "image/jpeg", std::string(200'000, 'p'), property_, 0, "p.jpg");
  const fs::path target = out_ / "p.jpg";
  const std::string part = target.string() + ".quarn-part";
  platform::FaultScope faults;
  ASSERT_EQ(refusal(export_one(kPhoto, target.string())), "ok");
  std::vector<std::string> tail;
  for (const auto& e : faults.trace()) {
    // Reads and writes are left out, since their number depends on the size of the copy buffer.
    // The flushes and the rename are what must come in a fixed order.
    if (e.op == platform::FsOp::kFlush || e.op == platform::FsOp::kRename) tail.push_back(platform::describe_trace_entry(e));
  }
  // The content is flushed before the rename, so that the final name cannot stand for a
  // half-written file after a power loss. The flush of the folder then makes the rename itself
  // last.
  EXPECT_EQ(tail, (std::vector<std::string>{"flush " + part, "rename " + part + " -> " + target.string(),
                                            "flush " + out_.string()}));
  EXPECT_EQ(fs::file_size(target), 200'000u);
}

TEST_F(MediaExportCommands, AFailedCopyKeepsTheOldFileAndLeavesNoTemporaryFile) {
  put(kPhoto, "public", "attached", "image/jpeg", std::string(200'000, 'n'), property_, 0, "p.jpg");
  const fs::path target = out_ / "p.jpg";
  // Shared by the case that fails while writing and the one that fails while flushing, so the
  // refusal does not depend on the step.
  const FsError full = platform::error_from_win_code(platform::win::kDiskFull, "injected: disk full");
  struct Case {
    std::string name;
    std::function<void(platform::FaultScope&)> plan;
    std::string expected;
  };
  // One fault for each step of the copy. Trouble on the target's side gives the refusal to choose
  // another place. A stored file that cannot be read is a storage error, as another place would
  // not help.
  const std::vector<Case> cases = {
      {"the disk fills up part-way", [&](auto& f) { f.fail_write_after(1000, full, 1, 1); }, kSaveFailed},
      {"the flush fails", [&](auto& f) { f.fail(platform::FsOp::kFlush, full); }, kSaveFailed},
      {"the rename fails", [&](auto& f) { f.fail_code(platform::FsOp::kRename, 19, platform::kAlways); }, kSaveFailed},
      {"the temporary file cannot be made", [&](auto& f) { f.fail_code(platform::FsOp::kOpen, 5, 1, 1); }, kSaveFailed},
      {"the stored file cannot be read", [&](auto& f) { f.fail_code(platform::FsOp::kRead, 1117); },
       "STORAGE_ERROR " + map_io_error(platform::error_from_win_code(1117, "")).message},
  };
  for (const Case& c : cases) {
    // Written anew for each case and outside the fault scope, so the injected errors cannot hit
    // the preparation.
    write(target, "old content");
    {
      platform::FaultScope faults;
      c.plan(faults);
      EXPECT_EQ(refusal(export_one(kPhoto, target.string())), c.expected) << c.name;
    }
    EXPECT_EQ(text_or_kind(target), "old content") << c.name;
    // The sole name left is the old file, so the temporary one was cleared away after each kind of
    // failure.
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"p.jpg"}) << c.name;
  }
  // The audit row is written before the copy starts, so failed copies are counted as well.
  EXPECT_EQ(audit_details("media.export").size(), cases.size());

  // A stored file gone from the disk: the audit row stays, the target is untouched.
  fs::remove(media_file(kPhoto));
  // A missing stored file has an error code of its own, apart from the storage error for one that
  // exists but cannot be read.
  EXPECT_EQ(refusal(export_one(kPhoto, target.string())),
            "FILE_MISSING الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.");
  EXPECT_EQ(text_or_kind(target), "old content");
  EXPECT_EQ(audit_details("media.export").size(), cases.size() + 1);
}

TEST_F(MediaExportCommands, TheResolverDecidesBeforeAnythingIsWritten) {
  put(kPhoto, "public", "attached", "image/jpeg", "photo", property_);
  // A document is opened under a grant for its property's owner section, while a public photo
  // needs none.
  put(kDoc, "document", "attached", "image/jpeg", "deed", property_, 0, "سند.jpg");
  struct Case {
    std::string name;
    bool locked;
    std::string grant;
    std::string id;
    std::string expected;
  };
  // The order matters: a grant given in one case stays in the session, so the case with the grant
  // has to come after the one without it.
  const std::vector<Case> cases = {
      {"locked", true, "", kPhoto, "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب."},
      {"unknown id", false, "", "nope", "FILE_MISSING الملف غير موجود."},
      {"a document without its grant", false, "", kDoc, "FORBIDDEN أدخل رمز المكتب لفتح هذا القسم."},
      {"a document with its grant", false, "owner:" + property_, kDoc, "ok"},
  };
  for (const Case& c : cases) {
    if (c.locked) lock_session(session());
    else unlock_session(session());
    if (!c.grant.empty()) session().granted_sections.insert(c.grant);
    const auto before = audit_details("media.export").size();
    // Each case has a target of its own, so a file found there can only come from this call.
    const fs::path target = out_ / (c.name + ".jpg");
    EXPECT_EQ(refusal(export_one(c.id, target.string())), c.expected) << c.name;
    // A call refused by the resolver leaves no audit row. That differs from a bad path, which is
    // found after the row is written.
    EXPECT_EQ(audit_details("media.export").size(), before + (c.expected == "ok" ? 1 : 0)) << c.name;
    EXPECT_EQ(fs::exists(target), c.expected == "ok") << c.name;
  }
  // The shell names its save dialog through the same resolution.
  auto source = resolve_media_export(backend(), kDoc);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->file_name, "سند.jpg");
  // The path leads to the stored file itself, while file_name is what is offered to the user.
  EXPECT_EQ(source->path, media_file(kDoc));
}

TEST_F(MediaExportCommands, ReadyPhotosAreSavedUnderNumberedNamesThatNeverReplace) {
  // The document at position 0, the video at 2 and the lost file at 3 are skipped, and they leave
  // no gap in the numbers: the PNG at position 4 becomes photo 02.
  put(kPhoto, "public", "attached", "image/jpeg", "jpeg bytes", property_, 1);
  put(kVideo, "public", "attached", "video/mp4", "video", property_, 2);
  put(kGone, "public", "attached", "image/jpeg", "gone", property_, 3);
  put(kPng, "public", "attached", "image/png", "png bytes", property_, 4);
  put(kDoc, "document", "attached", "image/jpeg", "deed", property_, 0);
  // The row stays attached; just the file is gone. The export passes over it instead of failing as
  // the single export does.
  fs::remove(media_file(kGone));

  auto first = export_photos(out_.string());
  ASSERT_EQ(refusal(first), "ok");
  EXPECT_EQ(*first, (json{{"names", json::array({photo_name(1, "jpg"), photo_name(2, "png")})}, {"saved", 2}}));
  // One row for the whole call, with the number of files, not one for each photo.
  EXPECT_EQ(audit_details("media.export_photos"), std::vector<std::string>{R"({"files":2})"});
  EXPECT_EQ(text_or_kind(out_ / photo_name(1, "jpg")), "jpeg bytes");
  EXPECT_EQ(text_or_kind(out_ / photo_name(2, "png")), "png bytes");

  // Again into the same folder, through a link to it: the first copies stay.
  fs::create_directory_symlink(out_, dir_.string() + "-out-link");
  auto second = export_photos(dir_.string() + "-out-link");
  // Removed before the first assertion that could end the test, because it lies outside both
  // folders and would be left behind. This deletes the link, not the folder.
  fs::remove(dir_.string() + "-out-link");
  ASSERT_EQ(refusal(second), "ok");
  EXPECT_EQ(*second, (json{{"names", json::array({photo_name(1, "jpg", " (2)"), photo_name(2, "png", " (2)")})}, {"saved", 2}}));
  // A space sorts before a full stop, so "01 (2).jpg" stands ahead of "01.jpg".
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{photo_name(1, "jpg", " (2)"), photo_name(1, "jpg"),
                                                      photo_name(2, "png", " (2)"), photo_name(2, "png")}));
  EXPECT_EQ(text_or_kind(out_ / photo_name(2, "png", " (2)")), "png bytes");
  EXPECT_EQ(audit_details("media.export_photos").size(), 2u);
}

TEST_F(MediaExportCommands, PhotoExportRefusesInItsOrder) {
  // Three properties, so that each refusal has a cause of its own: one with a good photo, one with
  // nothing but a video, one with a TIFF beside a PNG.
  const std::string videos_only = create(sale_input("1"));
  const std::string with_tiff = create(sale_input("2"));
  put(kPhoto, "public", "attached", "image/jpeg", "jpeg", property_, 1);
  put(kVideo, "public", "attached", "video/mp4", "video", videos_only, 1);
  put(kPng, "public", "attached", "image/png", "png", with_tiff, 1);
  put(kTiff, "public", "attached", "image/tiff", "tiff", with_tiff, 2);
  write(out_ / "a-file", "x");
  fs::create_directory_symlink(dir_, out_ / "data-link");
  const std::string good = out_.string();
  const std::string missing_property = "99999999-0000-4000-8000-000000000009";
  const std::string locked = "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب.";

  struct Case {
    std::string name;
    bool lock;
    std::string property;
    json folder;
    std::string expected;
  };
  // Several rows are wrong in two ways at once, and the message shows which check comes first: the
  // session, then the property, then the types of its photos, then the folder. One TIFF refuses
  // the whole export, although the PNG beside it could be saved.
  const std::vector<Case> cases = {
      {"locked, before the folder check", true, property_, "", locked},
      {"locked, before the property check", true, missing_property, good, locked},
      {"a missing property", false, missing_property, "", "NOT_FOUND لم يعد العقار موجوداً. حدّث القائمة."},
      {"a TIFF photo, before the folder check", false, with_tiff, "", "VALIDATION_ERROR نوع إحدى الصور غير مدعوم للحفظ."},
      {"a TIFF photo", false, with_tiff, good, "VALIDATION_ERROR نوع إحدى الصور غير مدعوم للحفظ."},
      {"only videos", false, videos_only, good, "VALIDATION_ERROR لا توجد صور محفوظة لهذا العقار."},
      {"an empty folder path", false, property_, "", kChooseFolder},
      {"not a text", false, property_, json::array(), kChooseFolder},
      {"a relative folder", false, property_, "out", kChooseFolder},
      {"a missing folder", false, property_, (out_ / "missing").string(), kChooseFolder},
      {"a file", false, property_, (out_ / "a-file").string(), kChooseFolder},
      {"the data folder", false, property_, dir_.string(), kChooseFolder},
      {"the data folder with a trailing separator", false, property_, dir_.string() + "/", kChooseFolder},
      {"the media folder", false, property_, (dir_ / "media").string(), kChooseFolder},
      {"a link to the data folder", false, property_, (out_ / "data-link").string(), kChooseFolder},
  };
  for (const Case& c : cases) {
    if (c.lock) lock_session(session());
    else unlock_session(session());
    EXPECT_EQ(refusal(export_photos(c.folder, c.property)), c.expected) << c.name;
  }
  unlock_session(session());
  // A missing "path" key is refused like an empty one.
  EXPECT_EQ(refusal(call("media_export_photos", json{{"id", property_}})), kChooseFolder);
  // Unlike the single export, a refused photo export leaves no audit row, even when the folder is
  // the cause.
  EXPECT_TRUE(audit_details("media.export_photos").empty());
  // Just what the test put there itself, so not even the good PNG of the refused property was
  // saved.
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"a-file", "data-link"}));
  // The four media files stored above, with nothing added by the attempts to export into this
  // folder.
  EXPECT_EQ(names_in(dir_ / "media").size(), 4u);
}

TEST_F(MediaExportCommands, AFolderWithEveryNumberTakenIsRefused) {
  put(kPhoto, "public", "attached", "image/jpeg", "jpeg", property_, 1);
  const std::string plain = photo_name(1, "jpg");
  write(out_ / plain, "first");
  // The plain name counts as number 1, so the numbered ones begin at 2 and the folder ends up with
  // exactly kExportNumberMax files.
  for (int i = 2; i <= kExportNumberMax; ++i) write(out_ / photo_name(1, "jpg", fmt::format(" ({})", i)), "");
  EXPECT_EQ(refusal(export_photos(out_.string())),
            "VALIDATION_ERROR لا يوجد اسم متاح في المجلد المختار؛ اختر مجلداً آخر.");
  EXPECT_EQ(text_or_kind(out_ / plain), "first");
  // No further file appeared and none was replaced, so the count is unchanged.
  EXPECT_EQ(names_in(out_).size(), static_cast<std::size_t>(kExportNumberMax));
}

TEST_F(MediaExportCommands, ANameTakenMeanwhileMovesOnToTheNextNumber) {
  put(kPhoto, "public", "attached", "image/jpeg", "jpeg", property_, 1);
  // The name was free when it was chosen; another program took it before the move.
  write(out_ / "a.jpg", "theirs");
  write(out_ / "a (2).jpg", "theirs too");
  // Called directly with a name that is already taken, which the command itself would have
  // avoided. With kKeep a taken target is not an error: "a.jpg" and "a (2).jpg" are both passed
  // over and the copy lands at "a (3).jpg".
  auto saved = save_copy_to(media_file(kPhoto), out_ / "a.jpg", dir_, ExistingTarget::kKeep);
  ASSERT_TRUE(saved) << saved.error().message;
  // The answer carries the path really used, so the caller can report the right name.
  EXPECT_EQ(saved->path, out_ / "a (3).jpg");
  EXPECT_EQ(saved->bytes, 4u);
  EXPECT_EQ(text_or_kind(out_ / "a.jpg"), "theirs");
  EXPECT_EQ(text_or_kind(out_ / "a (2).jpg"), "theirs too");
  EXPECT_EQ(text_or_kind(out_ / "a (3).jpg"), "jpeg");
  // Two foreign files and the copy: no temporary file remains from the tries that found a name
  // taken.
  EXPECT_EQ(names_in(out_).size(), 3u);
}

TEST(MediaExportPath, FreeNamesSplitAtTheLastFullStop) {
  testing::TempDir tmp;
  const fs::path d = tmp.path();
  // A free name is given back unchanged; numbering begins with (2) once it is taken.
  EXPECT_EQ(free_export_path(d, "QUARN-3FA2C1-01.jpg"), d / "QUARN-3FA2C1-01.jpg");
  write(d / "QUARN-3FA2C1-01.jpg", "");
  EXPECT_EQ(free_export_path(d, "QUARN-3FA2C1-01.jpg"), d / "QUARN-3FA2C1-01 (2).jpg");
  // A folder takes up a name just as a file does. Without a full stop the number goes at the very
  // end.
  fs::create_directory(d / "noext");
  EXPECT_EQ(free_export_path(d, "noext"), d / "noext (2)");
  write(d / "a.b.c", "");
  // This link leads nowhere, so a test that followed it would call the name free. It counts as
  // taken, and since "a.b.c" splits into "a.b" and ".c", the next free name is "a.b (3).c".
  fs::create_symlink(d / "nowhere", d / "a.b (2).c");
  EXPECT_EQ(free_export_path(d, "a.b.c"), d / "a.b (3).c");
}

}  // namespace
}  // namespace quarn
