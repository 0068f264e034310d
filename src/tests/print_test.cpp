#include "print.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using nlohmann::json;

std::string fault_of(const json& args) {
  auto read = read_print_args(args);
  auto* fault = std::get_if<std::string>(&read);
  return fault ? *fault : std::string();
}

TEST(PrintArgs, ReadsThePaperAndTheRollLength) {
  auto a5 = std::get<PrintRequest>(read_print_args(json{{"paper", "a5"}}));
  EXPECT_EQ(a5.paper, Paper::kA5);
  auto a4 = std::get<PrintRequest>(read_print_args(json{{"paper", "a4"}, {"lengthMm", 12}}));
  EXPECT_EQ(a4.paper, Paper::kA4);
  EXPECT_EQ(a4.length_mm, 0);  // the sheets keep their own length
  auto roll = std::get<PrintRequest>(read_print_args(json{{"paper", "80mm"}, {"lengthMm", 117}}));
  EXPECT_EQ(roll.paper, Paper::kRoll80);
  EXPECT_EQ(roll.length_mm, 117);
}

TEST(PrintArgs, RefusesOtherPapersAndLengths) {
  for (const json& args : {json::object(), json{{"paper", "A4"}}, json{{"paper", "letter"}}, json{{"paper", 4}},
                           json{{"paper", "80mm"}}, json{{"paper", "80mm"}, {"lengthMm", "117"}},
                           json{{"paper", "80mm"}, {"lengthMm", 0}}, json{{"paper", "80mm"}, {"lengthMm", -5}},
                           json{{"paper", "80mm"}, {"lengthMm", kMaxRollLengthMm + 1}}}) {
    EXPECT_NE(fault_of(args), "") << args.dump();
  }
  EXPECT_EQ(fault_of(json{{"paper", "80mm"}, {"lengthMm", kMaxRollLengthMm}}), "");
}

TEST(PrintPageSetup, GivesEachPaperItsSizeAndMargins) {
  struct Case {
    PrintRequest request;
    double width, height, top, side, bottom;
  };
  for (const Case& c : {Case{{Paper::kA5, 0}, 148, 210, 10, 10, 10}, Case{{Paper::kA4, 0}, 210, 297, 14, 14, 14},
                        Case{{Paper::kRoll80, 117}, 80, 117, 4, 4, 8}}) {
    GtkPageSetup* setup = make_page_setup(c.request);
    EXPECT_EQ(gtk_page_setup_get_orientation(setup), GTK_PAGE_ORIENTATION_PORTRAIT);
    EXPECT_NEAR(gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM), c.width, 0.01);
    EXPECT_NEAR(gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM), c.height, 0.01);
    EXPECT_NEAR(gtk_page_setup_get_top_margin(setup, GTK_UNIT_MM), c.top, 0.01);
    EXPECT_NEAR(gtk_page_setup_get_left_margin(setup, GTK_UNIT_MM), c.side, 0.01);
    EXPECT_NEAR(gtk_page_setup_get_right_margin(setup, GTK_UNIT_MM), c.side, 0.01);
    EXPECT_NEAR(gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_MM), c.bottom, 0.01);
    g_object_unref(setup);
  }
}

#ifdef QUARN_AUTOMATION
TEST(PrintTestSetting, TakesAFolderOrCancelButNotBoth) {
  EXPECT_EQ(set_test_print(json{{"folder", "/tmp/x"}}), std::nullopt);
  EXPECT_EQ(set_test_print(json{{"cancel", true}}), std::nullopt);
  EXPECT_EQ(set_test_print(json::object()), std::nullopt);
  EXPECT_NE(set_test_print(json{{"folder", "/tmp/x"}, {"cancel", true}}), std::nullopt);
  EXPECT_NE(set_test_print(json{{"folder", 3}}), std::nullopt);
  EXPECT_NE(set_test_print(json("x")), std::nullopt);
}
#endif

}  // namespace
}  // namespace quarn
