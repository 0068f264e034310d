/*
 * Follows a chosen image from its path to the small JPEG answered for it. PickedFiles remembers
 * the path and hands out a number, a request carries that number after kPickedPrefix,
 * picked_card_file resolves it, and picked_card_answer turns the result into a status, headers and
 * body. A file must be chosen before it is asked for; changing or removing it between the two
 * steps is how the stale cases are made. The registry and the folder are shared by the helpers
 * within one test.
 */
#include "picked_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image_decode.h"
#include "image_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The process id in the folder's name keeps test processes running side by side apart. SetUp still
// clears the folder first, since an ended run with the same id may have left files there.
class PickedCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarn-picked-card-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writing to a name again replaces its content. The unnamed stream closes at the end of its
  // statement, so the full size is on disk when choose() reads it.
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // The number of `path` chosen now.
  std::uint64_t choose(const std::string& path) {
    // The path must name an existing regular file, as its size and facts are read here. The lookup
    // uses what a page would know: the bare name, the size and the time in milliseconds, here the
    // changed second times 1000. A result of 0 means not found.
    files_.remember({path});
    return files_.find(fs::path(path).filename().string(), fs::file_size(path),
                       static_cast<double>(shell_platform::file_facts(path, error_)->changed_second) * 1000);
  }

  MediaAnswer ask(const std::string& path, std::optional<std::string> query = "size=card") {
    return picked_card_answer(picked_card_file(files_, MediaRequest{path, std::move(query), std::nullopt}));
  }

  // The first header of that exact name wins, and a missing one reads as an empty string.
  static std::string header(const MediaAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers)
      if (key == name) return value;
    return "";
  }

  fs::path dir_;
  PickedFiles files_;
  std::string error_;
};

TEST_F(PickedCardTest, AnswersTheCardOfAChosenPhotoAndNothingElse) {
  const std::string wide = testing::jpeg_file(testing::photo(1200, 800, 3, 1));
  const std::string tall = testing::jpeg_file(testing::photo(900, 1500, 3, 2), 90, testing::exif_orientation_block(6));
  const std::string small = testing::jpeg_file(testing::photo(300, 200, 3, 3));
  const std::uint64_t wide_pick = choose(write("واجهة.jpg", wide));
  const std::uint64_t png_pick = choose(write("مخطط.png", testing::png_file(testing::photo(1000, 1000, 3, 4))));
  // EXIF 6: the card is turned upright, as the stored photo's is.
  const std::uint64_t tall_pick = choose(write("درج.jpg", tall));
  const std::uint64_t small_pick = choose(write("صغيرة.jpg", small));
  const std::uint64_t text_pick = choose(write("ليست-صورة.jpg", std::string(4000, 'x')));
  // Choosing looks at the file and not at its image data, so this third of a JPEG gets a number
  // like the others and is refused only when its card is asked for.
  const std::string cut_path = write("مقطوعة.jpg", wide.substr(0, wide.size() / 3));
  const std::uint64_t cut_pick = choose(cut_path);
  const std::string changed_path = write("تغيرت.jpg", wide);
  const std::uint64_t changed_pick = choose(changed_path);
  // The four extra bytes change the size, so the file counts as changed even when both writes fall
  // within the same second.
  write("تغيرت.jpg", wide + "more");
  const std::string gone_path = write("حذفت.jpg", wide);
  const std::uint64_t gone_pick = choose(gone_path);
  fs::remove(gone_path);
  // Without this check a 404 below could come from a failed choice and not from the reason its
  // label gives.
  for (std::uint64_t pick : {wide_pick, png_pick, tall_pick, small_pick, text_pick, cut_pick, changed_pick, gone_pick})
    ASSERT_NE(pick, 0u);
  const auto at = [](std::uint64_t pick) { return std::string(kPickedPrefix) + std::to_string(pick); };

  struct Case {
    const char* label;
    std::string path;
    std::optional<std::string> query;
    int status;
    std::uint32_t width = 0, height = 0;  // of the answered JPEG
  };
  // Cards come out 480 wide with their shape kept: 1200x800 gives 800 * 480 / 1200 = 320. The tall
  // photo is stored as 900x1500, stands as 1500x900 once turned, and so gives 900 * 480 / 1500 =
  // 288.
  const Case cases[] = {
      {"a wide photo", at(wide_pick), "size=card", 200, 480, 320},
      {"a PNG", at(png_pick), "size=card", 200, 480, 480},
      {"turned by its EXIF", at(tall_pick), "size=card", 200, 480, 288},
      {"the size among other parts", at(wide_pick), "v=2&size=card", 200, 480, 320},
      {"an unknown number", at(wide_pick + 100), "size=card", 404},
      {"the preview size", at(wide_pick), "size=preview", 404},
      {"no size", at(wide_pick), std::nullopt, 404},
      {"no number", std::string(kPickedPrefix), "size=card", 404},
      {"a number with more after it", at(wide_pick) + "/x", "size=card", 404},
      {"a signed number", std::string(kPickedPrefix) + "+" + std::to_string(wide_pick), "size=card", 404},
      {"a path, not a number", std::string(kPickedPrefix) + cut_path, "size=card", 404},
      {"not an image", at(text_pick), "size=card", 404},
      {"a photo cut short", at(cut_pick), "size=card", 404},
      {"changed since it was chosen", at(changed_pick), "size=card", 404},
      {"gone since it was chosen", at(gone_pick), "size=card", 404},
  };
  for (const Case& c : cases) {
    const MediaAnswer answer = ask(c.path, c.query);
    ASSERT_EQ(answer.status, c.status) << c.label;
    if (c.status != 200) {
      EXPECT_TRUE(answer.body.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(header(answer, "content-type"), "image/jpeg") << c.label;
    EXPECT_EQ(header(answer, "cache-control"), "no-store") << c.label;
    auto decoded = decode_image_bytes(ImageFormat::kJpeg, answer.body);
    ASSERT_TRUE(decoded) << c.label;
    // Orientation 1 means that the pixels themselves were turned. A tag left at 6 would make a
    // viewer turn the card a second time.
    EXPECT_EQ(decoded->orientation, 1) << c.label;
    EXPECT_EQ(image_width(decoded->image), c.width) << c.label;
    EXPECT_EQ(image_height(decoded->image), c.height) << c.label;
  }

  // A photo no larger than the card is answered as it is.
  const MediaAnswer own = ask(at(small_pick));
  ASSERT_EQ(own.status, 200);
  EXPECT_EQ(header(own, "content-type"), "image/jpeg");
  // Equal bytes show that the 300x200 photo was passed on without being encoded again.
  EXPECT_EQ(own.body, small);
}

// The bare prefix belongs to this road even though it holds no number; asking for it is answered
// 404 in the table above. Without its last slash it does not belong.
TEST(PickedCardPath, TellsThisRoadsAddressesFromTheStoredMedia) {
  EXPECT_TRUE(is_picked_path("/picked/7"));
  EXPECT_TRUE(is_picked_path("/picked/"));
  EXPECT_FALSE(is_picked_path("/media/7"));
  EXPECT_FALSE(is_picked_path("/picked"));
  EXPECT_FALSE(is_picked_path(""));
}

}  // namespace
}  // namespace quarn
