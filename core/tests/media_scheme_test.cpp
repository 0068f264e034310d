// The media addresses behind images and videos: the resolver's access rules and the
// answers of the scheme (paths, thumbnails, ranges, cache headers, refusals).
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixture.h"
#include "media_resolve.h"
#include "media_scheme.h"
#include "property_fixture.h"

namespace quarn {
namespace {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The ids must stay lower case: the resolver test turns this one into upper case and expects that
// form to find no file.
const std::string kPhotoId = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kPngId = "bbbbbbbb-0000-4000-8000-00000000000b";
const std::string kDocId = "cccccccc-0000-4000-8000-00000000000c";
const std::string kVideoId = "dddddddd-0000-4000-8000-00000000000d";
const std::string kSmall = "eeeeeeee-0000-4000-8000-00000000000e";
// Stored as a staged document by the resolver test only. The tests of the scheme ask for it
// without storing it, so there it stands for an id that has no row.
const std::string kStagedDoc = "ffffffff-0000-4000-8000-00000000000f";
const std::string kBig = "aaaaaaaa-1111-4000-8000-00000000000a";
const std::string kEmpty = "aaaaaaaa-2222-4000-8000-00000000000a";
const std::string kOdd = "aaaaaaaa-3333-4000-8000-00000000000a";

// 31536000 seconds are 365 days, and "immutable" tells the client not to ask again in that time.
// This holds only while the bytes behind a public address stay the same, and documents are
// expected to answer "no-store" instead.
constexpr std::string_view kPublicCache = "private, max-age=31536000, immutable";

// The four headers every served answer starts with.
Headers served_headers(std::string_view type, std::string_view cache) {
  // The order counts as well as the content: Headers is a vector, and the tests compare it whole
  // with ==.
  return {{"content-type", std::string(type)},
          {"accept-ranges", "bytes"},
          {"cache-control", std::string(cache)},
          {"x-content-type-options", "nosniff"}};
}

// The same headers followed by "content-range".
Headers with_range(Headers headers, std::string range) {
  // Works on a copy, so one header list such as `mp4` can serve several rows of a table. The range
  // has to come last to match the answer's order.
  headers.emplace_back("content-range", std::move(range));
  return headers;
}

// `size` bytes that differ from one offset to the next.
std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term breaks the 256-byte cycle that i * 7 alone would have: offset 0 holds 0,
  // while offset 256 holds (1792 + 1) & 0xFF = 1. A slice cut at the wrong place therefore does
  // not pass for the right one just because it is a multiple of 256 away.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Requests go through serve() and the shared backend, while the resolver and list tests call their
// functions on backend() directly. Both see the same session, so a test sets the lock and the
// grants there before it asks.
class MediaScheme : public testing::PropertyFixture {
 protected:
  // Two properties are needed so that a grant for one can be tried on a document attached to the
  // other.
  void SetUp() override {
    PropertyFixture::SetUp();
    property_ = create(sale_input());
    other_property_ = create(sale_input("300000"));
  }

  // Without further arguments this is a plain request for the whole file on the scheme channel.
  // Only the tests of the video channel pass the fourth argument.
  MediaAnswer serve(std::string path, std::optional<std::string> query = std::nullopt,
                    std::optional<std::string> range = std::nullopt, MediaChannel channel = MediaChannel::kScheme) {
    return serve_media_request(*shared_, MediaRequest{std::move(path), std::move(query), std::move(range)}, channel);
  }

  // The answer's body, read from its open file when it streams one.
  static std::string body_of(MediaAnswer& answer) {
    // An answer carries its bytes either in `body` or as a window of an open file, given by
    // file_offset and file_length. Callers compare the result without knowing which it was.
    if (!answer.file) return answer.body;
    std::string bytes(answer.file_length, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      // One read may return fewer bytes than asked for, so the loop goes on from `done`. An error
      // or a read of zero bytes ends it.
      auto n = answer.file->read_at(answer.file_offset + done, bytes.data() + done, bytes.size() - done);
      if (!n || *n == 0) break;
      done += *n;
    }
    // Cuts off the zero bytes that were never filled, so a short read shows up as a wrong size in
    // the test.
    bytes.resize(done);
    return bytes;
  }

  std::string property_;
  std::string other_property_;
};

// Each row sets the lock and the grants, resolves one id and folds the outcome into one string, so
// refusals and successes share one expected column.
TEST_F(MediaScheme, TheResolverAppliesTheAccessRules) {
  put(kPhotoId, "public", "staged", "image/jpeg", "photo");
  put(kVideoId, "public", "attached", "video/mp4", "video", property_);
  put(kStagedDoc, "document", "staged", "image/jpeg", "deed");
  put(kDocId, "document", "attached", "image/jpeg", "deed", property_);
  std::string upper = kPhotoId;
  // The cast is needed because std::toupper is undefined for negative values, which a plain char
  // may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A grant is the text "owner:" followed by the property's id, so it opens the documents of that
  // property alone.
  const std::string own_grant = "owner:" + property_;
  const std::string other_grant = "owner:" + other_property_;

  struct Case {
    std::string name;
    bool locked;
    std::set<std::string, std::less<>> grants;
    std::string id;
    std::string expected;  // "public job", "private", or the refusal's code and message
  };
  // The lock is tested before the id: an unknown id and a stored photo get the same SESSION_LOCKED
  // answer, which does not tell whether a file exists. A staged document belongs to no property
  // yet, so even both grants leave it refused, with another message than an attached document that
  // lacks its grant.
  const std::vector<Case> cases = {
      {"locked, unknown id", true, {}, "nope", "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب."},
      {"locked, stored photo", true, {}, kPhotoId, "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب."},
      {"staged public photo", false, {}, kPhotoId, "public job"},
      {"public video", false, {}, kVideoId, "public job"},
      {"upper-case id", false, {}, upper, "FILE_MISSING الملف غير موجود."},
      {"unknown id", false, {}, "x/../../quarn.sqlite", "FILE_MISSING الملف غير موجود."},
      {"staged document, grants held", false, {own_grant, other_grant}, kStagedDoc,
       "FORBIDDEN أكّد الدخول لعرض المستندات."},
      {"attached document, no grant", false, {}, kDocId, "FORBIDDEN أدخل رمز المكتب لفتح هذا القسم."},
      {"attached document, another property's grant", false, {other_grant}, kDocId,
       "FORBIDDEN أدخل رمز المكتب لفتح هذا القسم."},
      {"attached document, its own grant", false, {own_grant}, kDocId, "private"},
  };
  for (const Case& c : cases) {
    if (c.locked) {
      lock_session(session());
    } else {
      unlock_session(session());
    }
    // Set after locking or unlocking, so the row starts with exactly its own grants whatever those
    // calls do to the session.
    session().granted_sections = c.grants;
    auto resolved = resolve_media_file(backend(), c.id);
    std::string got;
    if (!resolved) {
      got = resolved.error().code + " " + resolved.error().message;
    } else {
      got = resolved->is_public ? "public" : "private";
      // Public files, the video included, come with a thumbnail job. A private document has none,
      // which is why a size in the query has no effect on it.
      if (resolved->thumbnail_job) got += " job";
      EXPECT_EQ(resolved->path, media_file(c.id)) << c.name;
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(session().granted_sections, c.grants) << c.name << ": a grant is only looked up";
  }

  // Repeated here so that the checks below do not depend on how the last row of the table left the
  // session.
  unlock_session(session());
  auto photo = resolve_media_file(backend(), kPhotoId);
  ASSERT_TRUE(photo);
  ASSERT_TRUE(photo->thumbnail_job);
  EXPECT_EQ(photo->mime, "image/jpeg");
  EXPECT_EQ(photo->thumbnail_job->id, kPhotoId);
  // For this id the value is "0123456789abcdefaaaaaaaa". With 24 characters it cannot be a real
  // SHA-256 of the bytes "photo", so the job must carry the recorded value instead of hashing the
  // file.
  EXPECT_EQ(photo->thumbnail_job->sha256, "0123456789abcdef" + kPhotoId.substr(0, 8));
  EXPECT_EQ(photo->thumbnail_job->source, media_file(kPhotoId));
  EXPECT_EQ(photo->thumbnail_job->thumbnail_root, thumbs_dir(dir_));
}

TEST_F(MediaScheme, ThePropertyMediaListFollowsPositionAndRole) {
  // The position 2 photo is stored before the position 1 photo, so a list in order of insertion
  // would fail.
  put(kPngId, "public", "attached", "image/png", "b", property_, 2);
  put(kPhotoId, "public", "attached", "image/jpeg", "a", property_, 1);
  put(kSmall, "public", "staged", "image/jpeg", "s");
  // Position 0 would put the document first in the public list if the role were not filtered. The
  // staged photo above has no property and must not be listed either.
  put(kDocId, "document", "attached", "image/jpeg", "d", property_, 0);
  // Only the file goes, its row stays: the photo must still be listed, marked "missing".
  std::filesystem::remove(media_file(kPngId));

  auto photos = list_property_media(backend(), property_, "public");
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 2u);
  EXPECT_EQ((*photos)[0].id, kPhotoId);
  EXPECT_EQ((*photos)[0].availability, "ready");
  EXPECT_EQ((*photos)[1].id, kPngId);
  EXPECT_EQ((*photos)[1].availability, "missing");
  auto documents = list_property_media(backend(), property_, "document");
  ASSERT_TRUE(documents);
  ASSERT_EQ(documents->size(), 1u);
  EXPECT_EQ((*documents)[0].id, kDocId);
}

TEST_F(MediaScheme, AnswersFollowPathSizeAndRange) {
  const std::string jpeg = testing::jpeg_file(testing::photo(1200, 800, 3));
  const std::string png = testing::png_file(Image(testing::photo(900, 600, 3)));
  const std::string thousand = numbered_bytes(1000);
  const std::string three_hundred = numbered_bytes(300);
  // 20 MiB, well above the 8'388'608 bytes at which the scheme channel caps a ranged answer.
  const std::string big = numbered_bytes(20'971'520);
  put(kPhotoId, "public", "attached", "image/jpeg", jpeg, property_);
  put(kPngId, "public", "attached", "image/png", png, property_);
  put(kDocId, "document", "attached", "image/jpeg", jpeg, property_);
  put(kVideoId, "public", "attached", "video/mp4", thousand, property_);
  put(kSmall, "public", "attached", "video/webm", three_hundred, property_);
  put(kBig, "public", "attached", "video/mp4", big, property_);
  put(kEmpty, "public", "attached", "video/ogg", "", property_);
  put(kOdd, "public", "attached", "image/tiff", thousand, property_);
  // Without this grant the document row of the table would answer 403 instead of 200.
  session().granted_sections.insert("owner:" + property_);

  // The thumbnails' bytes are not known beforehand, so they are fetched once here and serve as the
  // expected bodies in the table.
  MediaAnswer preview = serve("/media/" + kPhotoId, "size=preview");
  const std::string preview_bytes = body_of(preview);
  MediaAnswer card = serve("/media/" + kPhotoId, "size=card");
  const std::string card_bytes = body_of(card);
  ASSERT_TRUE(card_bytes.starts_with("\xFF\xD8\xFF"));
  // The two checks give the table its force: if card, preview and original were equal, the rows
  // about sizes would pass whichever one was served.
  ASSERT_NE(card_bytes, jpeg);
  ASSERT_NE(card_bytes, preview_bytes);

  const Headers jpeg_public = served_headers("image/jpeg", kPublicCache);
  struct Case {
    std::string name;
    std::string path;
    // The key and the value must match exactly. "SIZE=card" and "size=thumb" name no thumbnail,
    // and the original is served with status 200 instead of an error.
    std::optional<std::string> query;
    // Ends past the file are cut to it: 990-5000 on 1000 bytes gives 990-999. A suffix counts from
    // the end, so -500 gives 500-999, but 0-299 on a file of 300 bytes. An unreadable start counts
    // as 0 and an unreadable end as open: "abc-5" gives 0-5, and the list "0-99,200-299" gives the
    // whole file.
    std::optional<std::string> range;
    // 206 goes with a range that was applied and 200 with a whole file, which includes a header
    // not in the "bytes=" form and any range on an empty file. A range that selects nothing, such
    // as 100-99 or 1000- on 1000 bytes, gets 404.
    int status;
    // Empty for refusals, which must carry no headers at all. A stored type the scheme does not
    // list, here image/tiff, is sent as application/octet-stream.
    Headers headers;
    std::string body;
  };
  // The id is everything after "/media/", so a trailing slash becomes part of it and finds
  // nothing, and "/media/" alone asks for an empty id.
  const std::vector<Case> cases = {
      {"public JPEG, whole", "/media/" + kPhotoId, std::nullopt, std::nullopt, 200, jpeg_public, jpeg},
      {"card", "/media/" + kPhotoId, "size=card", std::nullopt, 200, jpeg_public, card_bytes},
      {"unknown size", "/media/" + kPhotoId, "size=thumb", std::nullopt, 200, jpeg_public, jpeg},
      {"upper-case key", "/media/" + kPhotoId, "SIZE=card", std::nullopt, 200, jpeg_public, jpeg},
      {"the first size decides", "/media/" + kPhotoId, "x=1&size=preview&size=card", std::nullopt, 200, jpeg_public,
       preview_bytes},
      {"a PNG's card is a JPEG", "/media/" + kPngId, "size=card", std::nullopt, 200, jpeg_public,
       "<checked below>"},
      {"a PNG whole", "/media/" + kPngId, std::nullopt, std::nullopt, 200, served_headers("image/png", kPublicCache),
       png},
      {"a document ignores the size", "/media/" + kDocId, "size=card", std::nullopt, 200,
       served_headers("image/jpeg", "no-store"), jpeg},
      {"a type off the list", "/media/" + kOdd, std::nullopt, std::nullopt, 200,
       served_headers("application/octet-stream", kPublicCache), thousand},
      {"bytes=0- is capped", "/media/" + kBig, std::nullopt, "bytes=0-", 206,
       with_range(served_headers("video/mp4", kPublicCache), "bytes 0-8388607/20971520"), big.substr(0, 8'388'608)},
      {"bytes=100-199", "/media/" + kVideoId, std::nullopt, "bytes=100-199", 206,
       with_range(served_headers("video/mp4", kPublicCache), "bytes 100-199/1000"), thousand.substr(100, 100)},
      {"an end past the file", "/media/" + kVideoId, std::nullopt, "bytes=990-5000", 206,
       with_range(served_headers("video/mp4", kPublicCache), "bytes 990-999/1000"), thousand.substr(990)},
      {"bytes=-500", "/media/" + kVideoId, std::nullopt, "bytes=-500", 206,
       with_range(served_headers("video/mp4", kPublicCache), "bytes 500-999/1000"), thousand.substr(500)},
      {"bytes=-500 on 300 bytes", "/media/" + kSmall, std::nullopt, "bytes=-500", 206,
       with_range(served_headers("video/webm", kPublicCache), "bytes 0-299/300"), three_hundred},
      {"bytes=-0 is the last byte", "/media/" + kVideoId, std::nullopt, "bytes=-0", 206,
       with_range(served_headers("video/mp4", kPublicCache), "bytes 999-999/1000"), thousand.substr(999)},
      {"a list of ranges reads from 0", "/media/" + kSmall, std::nullopt, "bytes=0-99,200-299", 206,
       with_range(served_headers("video/webm", kPublicCache), "bytes 0-299/300"), three_hundred},
      {"bytes=abc-5", "/media/" + kSmall, std::nullopt, "bytes=abc-5", 206,
       with_range(served_headers("video/webm", kPublicCache), "bytes 0-5/300"), three_hundred.substr(0, 6)},
      {"bytes=100-99", "/media/" + kVideoId, std::nullopt, "bytes=100-99", 404, {}, ""},
      {"bytes=5000-", "/media/" + kVideoId, std::nullopt, "bytes=5000-", 404, {}, ""},
      {"bytes=1000- starts at the end", "/media/" + kVideoId, std::nullopt, "bytes=1000-", 404, {}, ""},
      {"items=0-5 is no range", "/media/" + kSmall, std::nullopt, "items=0-5", 200,
       served_headers("video/webm", kPublicCache), three_hundred},
      {"a blank before the =", "/media/" + kSmall, std::nullopt, "bytes =0-5", 200,
       served_headers("video/webm", kPublicCache), three_hundred},
      {"a ranged empty file", "/media/" + kEmpty, std::nullopt, "bytes=0-", 200,
       served_headers("video/ogg", kPublicCache), ""},
      {"an empty file", "/media/" + kEmpty, std::nullopt, std::nullopt, 200,
       served_headers("video/ogg", kPublicCache), ""},
      {"unknown id", "/media/" + kStagedDoc, std::nullopt, std::nullopt, 404, {}, ""},
      {"a further slash stays in the id", "/media/" + kPhotoId + "/", std::nullopt, std::nullopt, 404, {}, ""},
      {"/media/ alone", "/media/", std::nullopt, std::nullopt, 404, {}, ""},
      {"outside /media/", "/other/" + kPhotoId, std::nullopt, std::nullopt, 404, {}, ""},
      {"empty path", "", std::nullopt, std::nullopt, 404, {}, ""},
  };
  for (const Case& c : cases) {
    MediaAnswer answer = serve(c.path, c.query, c.range);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.headers, c.headers) << c.name;
    const std::string body = body_of(answer);
    // No bytes were fetched beforehand for the PNG's card, so it is only checked to start like a
    // JPEG and to differ from the stored PNG.
    if (c.body == "<checked below>") {
      EXPECT_TRUE(body.starts_with("\xFF\xD8\xFF")) << c.name;
      EXPECT_NE(body, png) << c.name;
    } else {
      EXPECT_EQ(body.size(), c.body.size()) << c.name;
      // Compared as a bool, because EXPECT_EQ would print both bodies on failure, up to 8 MiB
      // each. The size check before it gives the useful hint.
      EXPECT_TRUE(body == c.body) << c.name;
    }
  }

  // The same document without the owner grant, and every id once locked.
  session().granted_sections.clear();
  EXPECT_EQ(serve("/media/" + kDocId).status, 403);
  lock_session(session());
  // Once locked, a photo, a video and ids without a row all answer alike. "nope" is wrapped in
  // std::string because the braced list needs one element type.
  for (const std::string& id : {kPhotoId, kVideoId, kStagedDoc, std::string("nope")}) {
    MediaAnswer answer = serve("/media/" + id, "size=card", "bytes=0-");
    EXPECT_EQ(answer.status, 403) << id;
    EXPECT_TRUE(answer.headers.empty()) << id;
    EXPECT_TRUE(body_of(answer).empty()) << id;
  }
}

TEST_F(MediaScheme, AnAnswerWithoutARangeCarriesTheWholeFile) {
  // 12 MiB lies above the 8 MiB cap on ranged answers. A status of 200 promises the complete file,
  // so the cap must not apply when no range was asked for.
  const std::string photo = numbered_bytes(12 * 1024 * 1024);
  put(kPhotoId, "public", "attached", "image/jpeg", photo, property_);
  MediaAnswer answer = serve("/media/" + kPhotoId);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.file_offset, 0u);
  EXPECT_EQ(answer.file_length, photo.size());
  const std::string body = body_of(answer);
  EXPECT_EQ(body.size(), photo.size());
  EXPECT_TRUE(body == photo);
}

// The same requests as on the scheme channel, with two differences: an open range runs to the end
// of the file, and ids whose type is not on the video list answer 404 although their files exist.
TEST_F(MediaScheme, TheVideoChannelStreamsWholeRangesOfTheFourVideoTypesOnly) {
  const std::string big = numbered_bytes(20'971'520);
  const std::string thousand = numbered_bytes(1000);
  // Its type starts with "video/" but is off the list, so it shows that the whole type decides and
  // not only its first half.
  const std::string kMatroska = "aaaaaaaa-4444-4000-8000-00000000000a";
  put(kBig, "public", "attached", "video/mp4", big, property_);
  put(kVideoId, "public", "attached", "video/quicktime", thousand, property_);
  put(kEmpty, "public", "attached", "video/ogg", "", property_);
  put(kPhotoId, "public", "attached", "image/jpeg", testing::jpeg_file(testing::photo(640, 480, 3)), property_);
  put(kMatroska, "public", "attached", "video/x-matroska", thousand, property_);
  const Headers mp4 = served_headers("video/mp4", kPublicCache);
  const Headers quicktime = served_headers("video/quicktime", kPublicCache);

  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> query;
    std::optional<std::string> range;
    int status;
    Headers headers;
    // Where the stream must start in the stored file. For "bytes=-10" on 1000 bytes that is 990.
    std::uint64_t offset;
    std::string body;
  };
  // "bytes=9000000-" starts beyond 8'388'608 and still gets all of the remaining 11'971'520 bytes.
  // A size in the query is ignored for a video, and a photo stays refused even when its card is
  // asked for.
  const std::vector<Case> cases = {
      {"bytes=0- is not capped", kBig, std::nullopt, "bytes=0-", 206, with_range(mp4, "bytes 0-20971519/20971520"), 0,
       big},
      {"a seek past the cap", kBig, std::nullopt, "bytes=9000000-", 206,
       with_range(mp4, "bytes 9000000-20971519/20971520"), 9'000'000, big.substr(9'000'000)},
      {"bytes=100-199", kVideoId, std::nullopt, "bytes=100-199", 206, with_range(quicktime, "bytes 100-199/1000"), 100,
       thousand.substr(100, 100)},
      {"bytes=-10", kVideoId, std::nullopt, "bytes=-10", 206, with_range(quicktime, "bytes 990-999/1000"), 990,
       thousand.substr(990)},
      {"no range", kVideoId, std::nullopt, std::nullopt, 200, quicktime, 0, thousand},
      {"a size is no thumbnail", kVideoId, "size=card", std::nullopt, 200, quicktime, 0, thousand},
      {"bytes=100-99", kVideoId, std::nullopt, "bytes=100-99", 404, {}, 0, ""},
      {"bytes=1000-", kVideoId, std::nullopt, "bytes=1000-", 404, {}, 0, ""},
      {"a ranged empty file", kEmpty, std::nullopt, "bytes=0-", 200, served_headers("video/ogg", kPublicCache), 0, ""},
      {"a photo", kPhotoId, std::nullopt, std::nullopt, 404, {}, 0, ""},
      {"a photo's card", kPhotoId, "size=card", std::nullopt, 404, {}, 0, ""},
      {"a video type off the list", kMatroska, std::nullopt, "bytes=0-", 404, {}, 0, ""},
      {"unknown id", kStagedDoc, std::nullopt, std::nullopt, 404, {}, 0, ""},
  };
  for (const Case& c : cases) {
    MediaAnswer answer = serve("/media/" + c.id, c.query, c.range, MediaChannel::kVideo);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.headers, c.headers) << c.name;
    // The offset means something only when the answer streams a file, so the 0 in the other rows
    // is not tested.
    if (answer.file) {
      EXPECT_EQ(answer.file_offset, c.offset) << c.name;
    }
    const std::string body = body_of(answer);
    EXPECT_EQ(body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(body == c.body) << c.name;
  }
  // The video answers stream from the open file: nothing of it is held in memory.
  EXPECT_TRUE(serve("/media/" + kBig, std::nullopt, "bytes=0-", MediaChannel::kVideo).body.empty());

  lock_session(session());
  MediaAnswer locked = serve("/media/" + kBig, std::nullopt, "bytes=0-", MediaChannel::kVideo);
  EXPECT_EQ(locked.status, 403);
  EXPECT_TRUE(locked.headers.empty());
  // A refusal must not hold the video open either.
  EXPECT_FALSE(locked.file);
}

TEST_F(MediaScheme, AFileGoneAfterItsRowAnswers404) {
  put(kVideoId, "public", "attached", "video/mp4", "abc", property_);
  // The row stays behind, so the lookup succeeds and the failure comes only when the file itself
  // is needed.
  std::filesystem::remove(media_file(kVideoId));
  // The first value is empty and stands for a request without a range. Both kinds must fail alike,
  // with no headers left over from the answer being built.
  for (const std::optional<std::string>& range : {std::optional<std::string>(), std::optional<std::string>("bytes=0-")}) {
    MediaAnswer answer = serve("/media/" + kVideoId, std::nullopt, range);
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.headers.empty());
  }
}

TEST_F(MediaScheme, PathsOutsideTheMediaFolderNeverWaitForTheBackend) {
  // The test holds the Backend lock; a request that took it would not come back.
  std::future<std::vector<int>> statuses;
  {
    // `statuses` is declared outside this block on purpose. If the ASSERT below fails, the lock is
    // released first, and only then does the future's destructor wait for its thread. The other
    // way round, a blocked request would hang the test for good.
    SharedBackend::Guard held = shared_->lock();
    // std::launch::async forces a thread of its own. A deferred task would not run during
    // wait_for, and the check for `ready` would fail.
    statuses = std::async(std::launch::async, [this] {
      std::vector<int> got;
      // "/media" lacks the closing slash and "/mediax/" only begins alike, so both lie outside the
      // folder even with a stored-looking id behind them.
      for (const char* path : {"/media", "/", "", "/mediax/" "aaaaaaaa-0000-4000-8000-00000000000a"}) {
        got.push_back(serve(path).status);
      }
      return got;
    });
    ASSERT_EQ(statuses.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  EXPECT_EQ(statuses.get(), (std::vector<int>{404, 404, 404, 404}));
}

TEST(MediaRangeHeader, ReadsOnlyTheBytesForm) {
  struct Case {
    std::optional<std::string> value;
    // Empty means the suffix form: "bytes=-9" leaves the start empty and puts the 9 into `end`,
    // which is then a length and not an offset. An unreadable start is 0 instead, so the two cases
    // stay apart.
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    // Tells a header in the bytes form from none. "bytes=" gives the same start and end as a
    // missing header but counts as asked.
    bool asked;
  };
  // 18446744073709551615 is the largest 64-bit value and is kept, while one more overflows and
  // reads as 0. A leading plus is accepted. Without a dash the number is not used, so "bytes=7"
  // starts at 0. A tab merely spoils the start, but the control byte \x01 makes the whole header
  // count as not asked.
  const std::vector<Case> cases = {
      {std::nullopt, 0, std::nullopt, false},
      {"bytes", 0, std::nullopt, false},
      {"Bytes=0-5", 0, std::nullopt, false},
      {"bytes=\x01-5", 0, std::nullopt, false},
      {"bytes=", 0, std::nullopt, true},
      {"bytes=7", 0, std::nullopt, true},
      {"bytes=7-", 7, std::nullopt, true},
      {"bytes=+7-+9", 7, 9, true},
      {"bytes=-9", std::nullopt, 9, true},
      {"bytes=-", std::nullopt, std::nullopt, true},
      {"bytes=18446744073709551615-", UINT64_MAX, std::nullopt, true},
      {"bytes=18446744073709551616-3", 0, 3, true},
      {"bytes=1-x", 1, std::nullopt, true},
      {"bytes=1-2-3", 1, std::nullopt, true},
      {"bytes=\t1-2", 0, 2, true},
  };
  for (const Case& c : cases) {
    const RangeAsk ask = parse_range_header(c.value);
    const std::string name = c.value.value_or("<none>");
    EXPECT_EQ(ask.start, c.start) << name;
    EXPECT_EQ(ask.end, c.end) << name;
    EXPECT_EQ(ask.asked, c.asked) << name;
  }
}

TEST(MediaThumbnailQuery, TheFirstSizePartDecides) {
  struct Case {
    std::optional<std::string> query;
    // Empty means that no thumbnail was asked for.
    std::optional<ThumbnailKind> kind;
  };
  // The first part whose key is exactly "size" ends the search even if its value is unknown, so
  // "size=big&size=card" gives none. Nothing is percent-decoded: "%63ard" is not read as "card".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"size=card", ThumbnailKind::kCard},
      {"size=preview", ThumbnailKind::kPreview},
      {"a=b&size=card", ThumbnailKind::kCard},
      {"size=big&size=card", std::nullopt},
      {"x=1&size=preview&size=card", ThumbnailKind::kPreview},
      {"SIZE=card", std::nullopt},
      {"size=%63ard", std::nullopt},
      {"sizes=card", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requested_thumbnail_kind(c.query), c.kind) << c.query.value_or("<none>");
  }
}

}  // namespace
}  // namespace quarn
