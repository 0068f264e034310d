/*
 * Covers the way from a page's print arguments to the GTK objects that carry them. read_print_args
 * gives either a PrintRequest or a fault text; make_page_setup turns the request into paper and
 * margins, and make_print_settings takes the request, that setup and a start folder to offer a
 * file. The setup therefore has to exist before the settings. The tests own the objects both
 * functions return and release them.
 */
#include "print.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using nlohmann::json;

// An empty result means the arguments were accepted. The variant is kept in a local because get_if
// returns a pointer into it, which must stay valid until the text is copied out.
std::string fault_of(const json& args) {
  auto read = read_print_args(args);
  auto* fault = std::get_if<std::string>(&read);
  return fault ? *fault : std::string();
}

// std::get throws when the variant holds a fault, so a refused request fails the test at once.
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

// Paper names match in exact case, so "A4" is refused. The roll needs a length because it has no
// height of its own: missing, quoted, zero and negative ones are refused, and kMaxRollLengthMm is
// the last one allowed.
TEST(PrintArgs, RefusesOtherPapersAndLengths) {
  for (const json& args : {json::object(), json{{"paper", "A4"}}, json{{"paper", "letter"}}, json{{"paper", 4}},
                           json{{"paper", "80mm"}}, json{{"paper", "80mm"}, {"lengthMm", "117"}},
                           json{{"paper", "80mm"}, {"lengthMm", 0}}, json{{"paper", "80mm"}, {"lengthMm", -5}},
                           json{{"paper", "80mm"}, {"lengthMm", kMaxRollLengthMm + 1}}}) {
    EXPECT_NE(fault_of(args), "") << args.dump();
  }
  EXPECT_EQ(fault_of(json{{"paper", "80mm"}, {"lengthMm", kMaxRollLengthMm}}), "");
}

TEST(PrintArgs, TakesAPlainFileNameForThePrintToFile) {
  struct Case {
    json name;
    std::string file;  // empty: refused
  };
  // The ending is added unless the name already ends in .pdf in either case, and the limit counts
  // it: kMaxPrintFileNameBytes - 4 letters plus ".pdf" just fit, while one letter more is one byte
  // too long. Separators, control characters, a leading dot and a trailing dot or space are
  // refused, not repaired. The NUL case gives its length of 5, as the string would otherwise end
  // at the NUL.
  const Case cases[] = {
      {"quarn-receipt-1A2B3C-2", "quarn-receipt-1A2B3C-2.pdf"},
      {"quarn-property-1A2B3C.pdf", "quarn-property-1A2B3C.pdf"},
      {"وصل 1A2B3C.PDF", "وصل 1A2B3C.PDF"},
      {"a.pdf.txt", "a.pdf.txt.pdf"},
      {std::string(kMaxPrintFileNameBytes - 4, 'x'), std::string(kMaxPrintFileNameBytes - 4, 'x') + ".pdf"},
      {std::string(kMaxPrintFileNameBytes, 'x') + ".pdf", ""},
      {std::string(kMaxPrintFileNameBytes - 3, 'x'), ""},  // no room left for ".pdf"
      {"", ""},
      {".", ""},
      {"..", ""},
      {".hidden", ""},
      {"name.", ""},
      {"name ", ""},
      {"../../etc/cron.d/x", ""},
      {"folder/x", ""},
      {"folder\\x", ""},
      {"a:b", ""},
      {"a*b", ""},
      {"a?b", ""},
      {"a\"b", ""},
      {"a<b>", ""},
      {"a|b", ""},
      {"line\nbreak", ""},
      {"tab\tx", ""},
      {std::string("nul\0x", 5), ""},
      {"\xff\xfe", ""},
      {7, ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    // The replace handler is needed for the name that is not valid UTF-8: a strict dump would
    // throw before the case is tried.
    SCOPED_TRACE(c.name.dump(-1, ' ', false, json::error_handler_t::replace));
    auto read = read_print_args(json{{"paper", "a4"}, {"fileName", c.name}});
    if (c.file.empty()) {
      EXPECT_EQ(fault_of(json{{"paper", "a4"}, {"fileName", c.name}}), "invalid args `fileName` for command `quarn_print`");
    } else {
      ASSERT_TRUE(std::holds_alternative<PrintRequest>(read));
      EXPECT_EQ(std::get<PrintRequest>(read).file_name, c.file);
    }
  }
  // Without a name the print-to-file still offers one of its own.
  EXPECT_EQ(std::get<PrintRequest>(read_print_args(json{{"paper", "a5"}})).file_name, kDefaultPrintFileName);
}

// The output is a file URI, so the folder's Arabic letters appear as their percent-encoded UTF-8
// bytes: the first, ا, becomes %D8%A7. The strings read from the settings belong to them and must
// be compared before the unref.
TEST(PrintSettings, OfferTheNamedPdfInTheStartFolder) {
  PrintRequest request{Paper::kA4, 0, "quarn-receipt-1A2B3C-2.pdf"};
  GtkPageSetup* setup = make_page_setup(request);
  GtkPrintSettings* settings = make_print_settings(request, setup, "/home/office/المستندات");
  EXPECT_STREQ(gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI),
               "file:///home/office/%D8%A7%D9%84%D9%85%D8%B3%D8%AA%D9%86%D8%AF%D8%A7%D8%AA/quarn-receipt-1A2B3C-2.pdf");
  EXPECT_STREQ(gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT), "pdf");
  EXPECT_EQ(gtk_print_settings_get_orientation(settings), GTK_PAGE_ORIENTATION_PORTRAIT);
  GtkPaperSize* paper = gtk_print_settings_get_paper_size(settings);
  ASSERT_NE(paper, nullptr);
  EXPECT_NEAR(gtk_paper_size_get_width(paper, GTK_UNIT_MM), 210, 0.01);
  // The getter hands out a paper size of the caller's own, so it is freed apart from the settings.
  gtk_paper_size_free(paper);
  g_object_unref(settings);

  // With no folder to offer the toolkit keeps its own choice.
  settings = make_print_settings(request, setup, "");
  EXPECT_EQ(gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI), nullptr);
  g_object_unref(settings);
  g_object_unref(setup);
}

// The sheets have the same margin on all sides. The roll takes its height from the request and has
// a deeper bottom margin: 80x117 mm less 4 on each side, 4 above and 8 below leaves 72x105 mm. The
// tolerance allows for rounding in unit conversion.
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
// The result is empty when the setting is accepted and holds a value when it is refused. An object
// with neither key is accepted; both keys together, a folder that is not text, or something other
// than an object are refused.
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
