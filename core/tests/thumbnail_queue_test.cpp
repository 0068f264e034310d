// A finished public photo is handed to the thumbnail worker without waiting for it;
// documents and videos are never handed over.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "image_fixture.h"
#include "media_fixture.h"
#include "thumbnail_worker.h"

namespace quarn {
namespace {

class ThumbnailQueue : public testing::MediaFixture {
 protected:
  ThumbnailJob job_of(const std::string& id) {
    return ThumbnailJob{thumbs_dir(dir_), id, row(id, "sha256"), row(id, "mime"), stored_file(id)};
  }
  bool folder_has_files(const std::string& id) {
    const auto folder = thumbs_dir(dir_) / id;
    return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder);
  }
};

TEST_F(ThumbnailQueue, APublicPhotoGetsItsCardAfterTheFinishAnswers) {
  const std::string jpeg = testing::jpeg_file(testing::photo(1200, 800, 3));
  ASSERT_TRUE(upload(jpeg, "image/jpeg", "document"));
  const std::string document = last_id_;
  ASSERT_TRUE(upload(testing::iso_media_bytes("isom"), "video/mp4"));
  const std::string video = last_id_;
  auto finished = upload(jpeg, "image/jpeg");
  ASSERT_TRUE(finished) << testing::refusal(finished);
  const std::string photo = last_id_;

  // The worker takes jobs in order, so once the photo's card is there, the jobs
  // before it would have left files too.
  const std::filesystem::path card = thumbnail_path(job_of(photo), ThumbnailKind::kCard);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(card) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(card));
  EXPECT_FALSE(folder_has_files(document));
  EXPECT_FALSE(folder_has_files(video));
}

}  // namespace
}  // namespace quarn
