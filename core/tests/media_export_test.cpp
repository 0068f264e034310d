// The names copies of stored media are offered and saved under.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_export.h"

namespace quarn {
namespace {

TEST(MediaExportName, NamesAreSafeAsFileNames) {
  const std::string long_stem(125, 'a');
  const std::string long_extension = "." + std::string(24, 'e');
  struct Case {
    std::string name;
    std::string expected;
  };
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
  for (int i = 0; i < 116; ++i) expected += "ص";
  EXPECT_EQ(safe_export_file_name(arabic + ".jpg"), expected + ".jpg");
}

TEST(MediaExportName, OnlyListedPhotoTypesHaveAnExtension) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/png", "png"},   {"image/gif", "gif"},
      {"image/bmp", "bmp"},  {"image/webp", "webp"}, {"image/heic", "heic"}, {"image/avif", "avif"},
      {"image/tiff", std::nullopt}, {"IMAGE/JPEG", std::nullopt}, {"video/mp4", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [mime, extension] : cases) EXPECT_EQ(export_extension(mime), extension) << mime;
}

}  // namespace
}  // namespace quarn
