// The list texts written straight from the records against the answer trees they stand
// for: media items whose texts go in as they are and ones that need escapes.
#include "list_answer_text.h"

#include <gtest/gtest.h>

#include "json.h"

namespace quarn {
namespace {

TEST(ListAnswerText, MediaItemsAreTheTreeFormsWhateverTheirTexts) {
  StoredProperty p;
  p.id = "p1";
  p.specifications.district = "زيونة";
  p.specifications.area_sqm = "120";
  p.offer.asking_price = "1.000";
  p.created_at = "2024-05-01T10:00:00+03:00";
  p.updated_at = p.created_at;
  const std::vector<MediaItem> items = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "صورة.jpg", "image", "image/jpeg", 123456, "ready"},
      {"m2", "", "", "", -1, "missing"},
      {"m3", "say \"hi\"\\.jpg", "image", "image/jpeg", 0, "ready"},
      {"m4", "tab\there\x01", "vid\neo", "video/mp4", 9007199254740993, "missing"},
  };
  const std::map<std::string, std::vector<MediaItem>> media = {{"p1", items}};

  nlohmann::json full_media = nlohmann::json::object();
  nlohmann::json compact_media = nlohmann::json::object();
  for (const MediaItem& item : items) {
    full_media["p1"].push_back(media_item_to_value(item));
    compact_media["p1"].push_back(compact_media_item_to_value(item));
  }
  const std::string full_text = full_list_text({p}, media);
  EXPECT_NE(full_text.find("\"media\":" + value_to_text(full_media) + ","), std::string::npos) << full_text;

  const std::string compact_text = compact_list_text({p}, media);
  const nlohmann::json from_rows = compact_property_list_to_value({p}, media, {});
  EXPECT_EQ(compact_text, value_to_text(from_rows));
}

}  // namespace
}  // namespace quarn
