#include "scripted_dialogs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScriptedDialogPort, AnswersInOrderAndRecordsEachDialog) {
  TempDir dir;
  const fs::path answers = dir.path() / "answers", record = dir.path() / "record";
  std::ofstream(answers) << "/tmp/a b.quarnbak\ncancel\r\n/tmp/photos";
  ScriptedDialogPort port(answers.string(), record.string());

  const DialogRequest save{DialogKind::kSaveFile, "حفظ نسخة احتياطية", "quarn-backup-2025-03-07.quarnbak", "", ""};
  const DialogRequest folder{DialogKind::kChooseFolder, "اختيار مجلد لحفظ صور العقار", "", "", ""};
  const DialogRequest open{DialogKind::kOpenFile, "اختيار نسخة احتياطية للاسترجاع", "", "", ""};
  struct Case {
    const DialogRequest& request;
    DialogAnswer::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {save, DialogAnswer::Kind::kPath, "/tmp/a b.quarnbak"},
      {open, DialogAnswer::Kind::kCancelled, ""},  // "cancel" with a carriage return
      {folder, DialogAnswer::Kind::kPath, "/tmp/photos"},
      {save, DialogAnswer::Kind::kCancelled, ""},  // past the last answer
  };
  for (const Case& c : cases) {
    DialogAnswer answer = port.ask(c.request);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.text, c.text);
  }
  // An answer added later is taken by the next dialog.
  std::ofstream(answers, std::ios::app) << "\n/tmp/late";
  EXPECT_EQ(port.ask(save).text, "/tmp/late");

  std::istringstream lines(read_text(record));
  std::vector<nlohmann::json> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].dump(),
            R"({"kind":"save","offeredName":"quarn-backup-2025-03-07.quarnbak","title":"حفظ نسخة احتياطية"})");
  EXPECT_EQ(shown[1]["kind"], "open");
  EXPECT_EQ(shown[2]["kind"], "folder");
}

TEST(ScriptedDialogPort, AMissingAnswersFileCancels) {
  TempDir dir;
  ScriptedDialogPort port((dir.path() / "none").string(), "");
  EXPECT_EQ(port.ask(DialogRequest{}).kind, DialogAnswer::Kind::kCancelled);
}

TEST(ScriptedStartupUi, AnswersTheBoxesInOrderAndRecordsThemWithoutTheCode) {
  TempDir dir;
  const fs::path answers = dir.path() / "answers", record = dir.path() / "record";
  std::ofstream(answers) << "استعادة آخر نسخة احتياطية تلقائية\n١٢٣٤\ncancel\nCancel\n";
  ScriptedStartupUi ui(answers.string(), record.string());
  const SecretBoxTexts texts{"أدخل رمز المكتب للاستعادة.", "استعادة النسخة", "تراجع"};

  EXPECT_EQ(ui.show_box(MessageLevel::kError, "تعذر فتح بيانات QUARN.", {"استعادة آخر نسخة احتياطية تلقائية", "إغلاق"}),
            "استعادة آخر نسخة احتياطية تلقائية");
  const SecretAnswer typed = ui.ask_secret(texts);
  EXPECT_EQ(typed.kind, SecretAnswer::Kind::kTyped);
  EXPECT_EQ(typed.text, "١٢٣٤");
  EXPECT_EQ(ui.ask_secret(texts).kind, SecretAnswer::Kind::kCancelled);
  EXPECT_EQ(ui.show_box(MessageLevel::kInfo, "تمت", {"متابعة"}), "Cancel");
  // Past the last line: closed, and a secret box cancelled.
  EXPECT_EQ(ui.show_box(MessageLevel::kError, "x", {"رجوع"}), "");
  EXPECT_EQ(ui.ask_secret(texts).kind, SecretAnswer::Kind::kCancelled);

  const std::string text = read_text(record);
  EXPECT_EQ(text.find("١٢٣٤"), std::string::npos);
  std::istringstream lines(text);
  std::vector<nlohmann::json> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"buttons", {"استعادة آخر نسخة احتياطية تلقائية", "إغلاق"}},
                                     {"kind", "box"},
                                     {"level", "error"},
                                     {"text", "تعذر فتح بيانات QUARN."}}));
  EXPECT_EQ(seen[1], (nlohmann::json{{"cancel", "تراجع"}, {"kind", "secret"}, {"ok", "استعادة النسخة"},
                                     {"prompt", "أدخل رمز المكتب للاستعادة."}}));
  EXPECT_EQ(seen[3]["level"], "info");
}

}  // namespace
}  // namespace quarn
