/*
 * Covers dialogs that are answered from a text file, one line for each dialog, and that write what
 * they would have shown to a record file, one JSON object to a line. ScriptedDialogPort takes the
 * commands' file dialogs and the page's chooser from one shared sequence, and ScriptedStartupUi
 * does the same for message boxes and secret boxes. A test writes the answers first, asks in the
 * order of the lines, and then parses the record. Once the lines run out, a dialog counts as
 * cancelled or closed.
 */
#include "scripted_dialogs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file that cannot be opened reads as empty text, so a missing record shows up as a wrong number
// of lines.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScriptedDialogPort, AnswersInOrderAndRecordsEachDialog) {
  TempDir dir;
  const fs::path answers = dir.path() / "answers", record = dir.path() / "record";
  // The three lines differ on purpose: a path with a space, a Windows line ending, and a last line
  // with no newline, which must still count as an answer.
  std::ofstream(answers) << "/tmp/a b.quarnbak\ncancel\r\n/tmp/photos";
  ScriptedDialogPort port(answers.string(), record.string());

  const DialogRequest save{DialogKind::kSaveFile, "حفظ نسخة احتياطية", "quarn-backup-2025-03-07.quarnbak", "", ""};
  const DialogRequest folder{DialogKind::kChooseFolder, "اختيار مجلد لحفظ صور العقار", "", "", ""};
  const DialogRequest open{DialogKind::kOpenFile, "اختيار نسخة احتياطية للاسترجاع", "", "", ""};
  // The request is held by reference, so the requests above must outlive the table.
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
  // The added newline ends the third line and makes this the fourth. The dialog asked past the end
  // used up no line, or this answer would be skipped; the file is also read again after the port
  // was made.
  EXPECT_EQ(port.ask(save).text, "/tmp/late");

  std::istringstream lines(read_text(record));
  std::vector<nlohmann::json> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(nlohmann::json::parse(line));
  // The record has five lines for four answers, because the dialog that found no answer is
  // recorded too.
  ASSERT_EQ(shown.size(), 5u);
  // The library's plain json type sorts its keys, which is why this text can be compared exactly.
  EXPECT_EQ(shown[0].dump(),
            R"({"kind":"save","offeredName":"quarn-backup-2025-03-07.quarnbak","title":"حفظ نسخة احتياطية"})");
  EXPECT_EQ(shown[1]["kind"], "open");
  EXPECT_EQ(shown[2]["kind"], "folder");
}

// Only a line that starts with "[" is read as a list; other text is one path, spaces included. A
// list is taken whole or not at all, so a single bad entry gives no files.
TEST(ScriptedDialogPort, ReadsTheFilesOfOneAnswerLine) {
  struct Case {
    std::string_view line;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"cancel", {}},
      {"", {}},
      {"/tmp/one photo.jpg", {"/tmp/one photo.jpg"}},
      {R"(["/tmp/a.jpg", "/tmp/ب ج.png", "/tmp/c.webp"])", {"/tmp/a.jpg", "/tmp/ب ج.png", "/tmp/c.webp"}},
      {"[]", {}},
      {R"(["/tmp/a.jpg", 7])", {}},     // not all texts: nothing, rather than part
      {R"(["/tmp/a.jpg", ""])", {}},    // an empty path
      {R"(["/tmp/a.jpg")", {}},         // not JSON
      {R"({"files": ["/a"]})", {"{\"files\": [\"/a\"]}"}},  // no "[": one path, as a save dialog reads it
  };
  for (const Case& c : cases) EXPECT_EQ(chosen_files(c.line), c.files) << c.line;
}

TEST(ScriptedDialogPort, AnswersThePageChooserAndRecordsWhetherItTakesSeveral) {
  TempDir dir;
  const fs::path answers = dir.path() / "answers", record = dir.path() / "record";
  std::ofstream(answers) << R"(["/tmp/1.jpg","/tmp/2.jpg","/tmp/3.jpg"])" << "\n"
                         << R"(["/tmp/4.jpg","/tmp/5.jpg"])" << "\ncancel\n/tmp/saved.zip\n";
  ScriptedDialogPort port(answers.string(), record.string());
  EXPECT_EQ(port.choose_files(true), (std::vector<std::string>{"/tmp/1.jpg", "/tmp/2.jpg", "/tmp/3.jpg"}));
  // A chooser of one file takes the first, as its dialog would let no more be chosen.
  EXPECT_EQ(port.choose_files(false), std::vector<std::string>{"/tmp/4.jpg"});
  // The line is "cancel". The unused /tmp/5.jpg was dropped with its line and is not kept for this
  // chooser.
  EXPECT_TRUE(port.choose_files(true).empty());
  // The file dialogs of the commands share the same answers, in order.
  EXPECT_EQ(port.ask(DialogRequest{}).text, "/tmp/saved.zip");
  EXPECT_TRUE(port.choose_files(true).empty());  // past the last answer

  std::istringstream lines(read_text(record));
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0], R"({"kind":"files","multiple":true})");
  EXPECT_EQ(shown[1], R"({"kind":"files","multiple":false})");
  // The fourth line comes from ask() with a default request, whose kind is recorded as a save
  // dialog.
  EXPECT_EQ(nlohmann::json::parse(shown[3])["kind"], "save");
}

// A missing answers file acts like one whose lines have run out: the dialog is cancelled, and
// nothing is thrown.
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

  // The answer is the text of the button and not its position, so the line must hold the label as
  // it is shown.
  EXPECT_EQ(ui.show_box(MessageLevel::kError, "تعذر فتح بيانات QUARN.", {"استعادة آخر نسخة احتياطية تلقائية", "إغلاق"}),
            "استعادة آخر نسخة احتياطية تلقائية");
  const SecretAnswer typed = ui.ask_secret(texts);
  EXPECT_EQ(typed.kind, SecretAnswer::Kind::kTyped);
  EXPECT_EQ(typed.text, "١٢٣٤");
  EXPECT_EQ(ui.ask_secret(texts).kind, SecretAnswer::Kind::kCancelled);
  // A message box returns its line unchanged, even though "Cancel" is not among its buttons. The
  // lower-case "cancel" before it was taken by the secret box as its cancel word.
  EXPECT_EQ(ui.show_box(MessageLevel::kInfo, "تمت", {"متابعة"}), "Cancel");
  // Past the last line: closed, and a secret box cancelled.
  EXPECT_EQ(ui.show_box(MessageLevel::kError, "x", {"رجوع"}), "");
  EXPECT_EQ(ui.ask_secret(texts).kind, SecretAnswer::Kind::kCancelled);

  const std::string text = read_text(record);
  // The whole record is searched for the typed code, so it may not appear under any key.
  EXPECT_EQ(text.find("١٢٣٤"), std::string::npos);
  std::istringstream lines(text);
  std::vector<nlohmann::json> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(nlohmann::json::parse(line));
  // Four answered boxes and the two past the last line are all recorded.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"buttons", {"استعادة آخر نسخة احتياطية تلقائية", "إغلاق"}},
                                     {"kind", "box"},
                                     {"level", "error"},
                                     {"text", "تعذر فتح بيانات QUARN."}}));
  // Whole objects are compared, so an added key, such as one for the answer, would fail here.
  EXPECT_EQ(seen[1], (nlohmann::json{{"cancel", "تراجع"}, {"kind", "secret"}, {"ok", "استعادة النسخة"},
                                     {"prompt", "أدخل رمز المكتب للاستعادة."}}));
  EXPECT_EQ(seen[3]["level"], "info");
}

}  // namespace
}  // namespace quarn
