#include "property.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(NormalizeNumberTextTest, SpellingsOfOneNumberMeetInOneForm) {
  struct Case {
    std::optional<std::string_view> in;
    std::string_view out;
  };
  const Case cases[] = {
      {" ٠٠١٢ ", "12"},
      {"12\\5", "12/5"},
      {"12\xEF\xBC\x8F" "5", "12/5"},  // fullwidth solidus
      {"000", "0"},
      {"A-007", "a-7"},
      {"٣٫٥٠", "3.50"},
      {"12٫5٫3", "12.5٫3"},  // only the first Arabic decimal separator
      {"1,200", "1200"},
      {"1٬200", "1200"},                  // Arabic thousands separator
      {"۰۰۷", "7"},                       // Extended Arabic-Indic digits
      {"قطعة 0012", "قطعة12"},
      {"أ/012", "ا/12"},
      {"إآ", "اا"},
      {"ـ١ـ٢ً", "12"},                    // tatweel and a mark dropped
      {"0.50", "0.50"},
      {"\xE2\x80\x8F" "12\xEF\xBB\xBF", "12"},  // format marks dropped
      {"\xC2\x85" "7\xC2\x85", "7"},     // U+0085 survives cleaning, then is trimmed
      {"\xC4\xB0" "5", "i\xCC\x87" "5"},  // full lower-casing may grow the text
      {"ة ى", "ةى"},                      // teh marbuta and alef maksura are kept
      {"", ""},
      {" \t\xC2\xA0\xE3\x80\x80", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_number_text(c.in), c.out) << (c.in ? std::string(*c.in) : "<absent>");
  }
}

TEST(MakePlotKeyTest, KeyNeedsBothNumbers) {
  const std::string key = std::string("12") + "\x1f" + "5";
  EXPECT_EQ(make_plot_key("١٢", "٠٠٥"), key);
  EXPECT_EQ(make_plot_key("12", "5"), key);
  EXPECT_EQ(make_plot_key(" 012 ", "5"), key);

  EXPECT_EQ(make_plot_key(std::nullopt, "5"), std::nullopt);
  EXPECT_EQ(make_plot_key("12", std::nullopt), std::nullopt);
  EXPECT_EQ(make_plot_key("12", ""), std::nullopt);
  EXPECT_EQ(make_plot_key(",\xE2\x80\x8B ", "5"), std::nullopt) << "a section made only of dropped characters";
  // The order matters: section first.
  EXPECT_NE(make_plot_key("5", "12"), key);
}

}  // namespace
}  // namespace quarn
