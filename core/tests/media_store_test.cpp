// The media store's layout and its table of accepted types.
#include <gtest/gtest.h>

#include "logging.h"
#include "media.h"
#include "media_store.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

// The lookup is an exact string match. "Image/jpeg" differs by one capital and "image/jpeg;
// charset=x" by a parameter, so both give nullopt, just like the unlisted "image/jpg" and the
// empty text.
TEST(MediaStore, KindsComeOnlyFromExactTypes) {
  struct Case {
    std::string_view mime;
    std::optional<MediaKind> kind;
  } cases[] = {
      {"image/jpeg", MediaKind::kImage},   {"image/png", MediaKind::kImage},   {"image/webp", MediaKind::kImage},
      {"image/gif", MediaKind::kImage},    {"image/avif", MediaKind::kImage},  {"image/bmp", MediaKind::kImage},
      {"video/mp4", MediaKind::kVideo},    {"video/webm", MediaKind::kVideo},  {"video/ogg", MediaKind::kVideo},
      {"video/quicktime", MediaKind::kVideo},
      {"Image/jpeg", std::nullopt},        {"image/jpeg; charset=x", std::nullopt},
      {"image/jpg", std::nullopt},         {"image/svg+xml", std::nullopt},
      {"application/pdf", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(media_kind_for_mime(c.mime), c.kind) << c.mime;
  EXPECT_EQ(kAcceptedMediaTypes.front().mime, "image/jpeg");
  EXPECT_EQ(kAcceptedMediaTypes[5].mime, "image/bmp") << "the six image rows come first";
}

TEST(MediaStore, TextsOfStatusesAndRoles) {
  EXPECT_EQ(media_status_text(MediaStatus::kStaging), "staging");
  EXPECT_EQ(media_status_text(MediaStatus::kStaged), "staged");
  EXPECT_EQ(media_status_text(MediaStatus::kAttached), "attached");
  // Parsing is case-sensitive for statuses and roles alike, so a capital first letter gives
  // nullopt instead of a near match.
  EXPECT_EQ(parse_media_status("staged"), MediaStatus::kStaged);
  EXPECT_EQ(parse_media_status("Staged"), std::nullopt);
  EXPECT_EQ(parse_media_role("document"), MediaRole::kDocument);
  EXPECT_EQ(parse_media_role("Public"), std::nullopt);
  EXPECT_EQ(media_kind_text(MediaKind::kVideo), "video");
}

TEST(MediaStore, StagingPathsAreBuiltOnlyFromValidIds) {
  const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  EXPECT_EQ(*staging_file_path("/data", id), std::filesystem::path("/data/staging") / (id + ".part"));
  // The last two ids are near misses. Adding "/" makes 37 characters, while dropping the first
  // character and adding "." keeps the length at 36, so only the character check can refuse that
  // one.
  for (const std::string& bad : {std::string("../../../../../../../../etc/passwd"), id + "/", id.substr(1) + "."}) {
    EXPECT_EQ(staging_file_path("/data", bad).error(), core_error(code::kValidationError, kInvalidMediaIdMessage))
        << bad;
  }
}

TEST(MediaStore, EnsuringTheFoldersStopsAtTheFirstFailure) {
  testing::TempDir dir;
  const std::filesystem::path root = dir.path() / "new" / "data";
  // Neither "new" nor "data" exists yet, so the call has to create the missing parents as well. It
  // answers the root it was given.
  EXPECT_EQ(ensure_media_folders(root).value(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root / "media"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "staging"));
  EXPECT_EQ(ensure_media_folders(root).value(), root) << "existing folders are fine";

  const std::filesystem::path other = dir.path() / "other";
  LogCapture log;
  platform::FaultScope faults;
  // With the first creation failing, an attempt count of 1 proves the early stop; carrying on to
  // the other folder would raise it. The root must not be left behind either.
  faults.fail_code(platform::FsOp::kCreateFolder, platform::win::kDiskFull);
  EXPECT_EQ(ensure_media_folders(other).error().code, code::kStorageError);
  EXPECT_EQ(faults.attempts(platform::FsOp::kCreateFolder), 1) << "the second folder is not tried";
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace quarn
