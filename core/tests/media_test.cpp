/*
 * Checks how media ids turn into file paths and how stored media is removed. Each candidate id
 * goes through both check_media_id and media_file_path, which must agree, so that no path is built
 * from an id the check refuses. The removal tests start from one media file and its thumbnail
 * folder in a temporary directory and call remove_stored_media with and without injected file
 * system faults. A file that cannot be deleted goes on a pending list, and when that list cannot
 * be written either, the failure only reaches the log.
 */
#include "media.h"
#include "media_removal.h"

#include <gtest/gtest.h>

#include "logging.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "store_test_support.h"

namespace quarn {
namespace {

const std::string kId = "0f0e0d0c-0b0a-4908-8706-050403020100";

// The ids with a slash, a dot or a "g" are all 36 characters long, so it is the character test
// that refuses them. The shortened and lengthened ids hold only good characters and fail on length
// alone.
TEST(MediaId, OnlyHexDigitsAndHyphensOfTheRightLength) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {kId, true},
      {"0F0E0D0C-0B0A-4908-8706-050403020100", true},
      {std::string(36, '-'), true},  // hyphen positions are not checked
      {kId.substr(1), false},
      {kId + "0", false},
      {"0f0e0d0c-0b0a-4908-8706-0504030201/0", false},
      {"0f0e0d0c-0b0a-4908-8706-0504030201.0", false},
      {"0f0e0d0c-0b0a-4908-8706-05040302010g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = check_media_id(c.id);
    EXPECT_EQ(checked.has_value(), c.ok) << c.id;
    auto path = media_file_path("/data", c.id);
    EXPECT_EQ(path.has_value(), c.ok) << c.id;
    if (!c.ok) {
      EXPECT_EQ(path.error(), core_error(code::kValidationError, kInvalidMediaIdMessage));
    }
  }
  EXPECT_EQ(*media_file_path("/data", kId), std::filesystem::path("/data/media") / kId);
  EXPECT_EQ(thumbs_dir("/data"), std::filesystem::path("/data/cache/thumbs"));
}

class MediaRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root() / "media");
    std::filesystem::create_directories(thumbs_dir(root()) / kId);
    write(root() / "media" / kId);
    write(thumbs_dir(root()) / kId / "card.jpg");
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  static void write(const std::filesystem::path& p) {
    auto f = platform::open_file(p, platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all("x"));
  }
  std::string pending() {
    auto text = platform::read_file(root() / std::string(kPendingDeletesFileName));
    return text ? *text : "<none>";
  }
  testing::TempDir dir_;
};

TEST_F(MediaRemovalTest, RemovesTheFileAndItsThumbnails) {
  LogCapture log;
  remove_stored_media(root(), kId);
  EXPECT_FALSE(std::filesystem::exists(root() / "media" / kId));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(root()) / kId));
  EXPECT_EQ(pending(), "<none>");

  // A file that is already gone is passed over without a trace.
  remove_stored_media(root(), kId);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(pending(), "<none>");

  // A bad id touches nothing.
  write(root() / "media" / "x");
  // Joined to the media folder, this id would lead back to the existing file "x", so the file's
  // survival shows that the id was refused before a path was used.
  remove_stored_media(root(), "../media/x");
  EXPECT_TRUE(std::filesystem::exists(root() / "media" / "x"));
}

TEST_F(MediaRemovalTest, ALockedFileIsListedForTheNextStart) {
  platform::SleepRecorder sleeps;
  LogCapture log;
  {
    platform::FaultScope faults;
    faults.fail_code(platform::FsOp::kRemove, platform::win::kSharingViolation, platform::kAlways);
    remove_stored_media(root(), kId);
    // The second removal appends the same entry again: the list is not checked for duplicates.
    remove_stored_media(root(), kId);
  }
  EXPECT_TRUE(std::filesystem::exists(root() / "media" / kId));
  EXPECT_EQ(pending(), "media/" + kId + "\n" + "media/" + kId + "\n");
  EXPECT_TRUE(log.contains("file still in use, removed at the next start: ResourceBusy"));
  // The fault makes each kRemove fail, yet the folder is gone, so thumbnails are not deleted
  // through that operation.
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(root()) / kId)) << "thumbnails go all the same";
}

TEST_F(MediaRemovalTest, AListThatCannotBeWrittenIsOnlyLogged) {
  platform::SleepRecorder sleeps;
  LogCapture log;
  {
    platform::FaultScope faults;
    faults.fail_code(platform::FsOp::kRemove, platform::win::kAccessDenied, platform::kAlways);
    faults.fail_code(platform::FsOp::kOpen, platform::win::kAccessDenied, platform::kAlways);
    remove_stored_media(root(), kId);
  }
  EXPECT_TRUE(std::filesystem::exists(root() / "media" / kId));
  EXPECT_EQ(pending(), "<none>");
  EXPECT_TRUE(log.contains("could not queue a file for removal: PermissionDenied"));
}

}  // namespace
}  // namespace quarn
