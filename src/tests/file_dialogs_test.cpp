#include "file_dialogs.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "bridge.h"
#include "logging.h"
#include "session.h"
#include "shell_test_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ShellStateTest;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(DialogFor, EachFileCommandHasItsDialog) {
  struct Case {
    std::string_view command;
    DialogKind kind;
    std::string_view title, offered, filter, extension;
  };
  const Case cases[] = {
      {"media_export", DialogKind::kSaveFile, "حفظ نسخة من الملف", "عقد.pdf", "", ""},
      {"media_export_photos", DialogKind::kChooseFolder, "اختيار مجلد لحفظ صور العقار", "", "", ""},
      {"backup_create", DialogKind::kSaveFile, "حفظ نسخة احتياطية", "quarn-backup-2025-03-07.quarnbak",
       "QUARN backup", "quarnbak"},
      {"backup_inspect", DialogKind::kOpenFile, "اختيار نسخة احتياطية للاسترجاع", "", "QUARN backup", "quarnbak"},
      {"backup_restore", DialogKind::kOpenFile, "اختيار نسخة احتياطية للاسترجاع", "", "QUARN backup", "quarnbak"},
      {"diagnostics_export", DialogKind::kSaveFile, "حفظ ملف التشخيص", "quarn-diagnostics-2025-03-07.zip", "ZIP",
       "zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto request = dialog_for(c.command, "2025-03-07", "عقد.pdf");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (DialogRequest{c.kind, std::string(c.title), std::string(c.offered), std::string(c.filter),
                                       std::string(c.extension)}));
  }
  for (std::string_view other : {"backup_list", "property_save", "Backup_create", "backup_create ", ""})
    EXPECT_FALSE(dialog_for(other, "2025-03-07")) << other;
}

TEST(StartFolder, DocumentsWhenTheyExistElseHome) {
  const fs::path root = fs::temp_directory_path() / ("quarn-start-" + std::to_string(::getpid()));
  const fs::path documents = root / "المستندات", home = root / "home", plain_file = root / "file";
  fs::create_directories(documents);
  fs::create_directories(home);
  touch(plain_file);
  struct Case {
    std::optional<std::string> documents, home;
    std::string chosen;
  };
  const Case cases[] = {
      {documents.string(), home.string(), documents.string()},
      {std::nullopt, home.string(), home.string()},
      {"", home.string(), home.string()},
      // The desktop names a folder the user removed, or a file.
      {(root / "gone").string(), home.string(), home.string()},
      {plain_file.string(), home.string(), home.string()},
      {documents.string(), std::nullopt, documents.string()},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.documents.value_or("(none)"));
    EXPECT_EQ(choose_start_folder(c.documents ? c.documents->c_str() : nullptr, c.home ? c.home->c_str() : nullptr),
              c.chosen);
  }
  fs::remove_all(root);
}

TEST(DialogPlaceToPath, PathsAddressesAndWhatIsNoLocalPlace) {
  using K = DialogAnswer::Kind;
  using P = DialogPlace::Kind;
  struct Case {
    K kind;
    std::string text;
    P place;
    std::string path;
  };
  const Case cases[] = {
      {K::kCancelled, "", P::kCancelled, ""},
      {K::kPath, "/home/office/نسخة.quarnbak", P::kPath, "/home/office/نسخة.quarnbak"},
      {K::kPath, "/home/office/\xff\xfe.zip", P::kNotLocal, ""},
      {K::kAddress, "file:///home/office/a%20b.zip", P::kPath, "/home/office/a b.zip"},
      {K::kAddress, "FILE://localhost/tmp/x.zip", P::kPath, "/tmp/x.zip"},
      {K::kAddress, "file:///tmp/%D9%86.zip", P::kPath, "/tmp/ن.zip"},
      {K::kAddress, "file:///tmp/%FF.zip", P::kNotLocal, ""},
      {K::kAddress, "file:///tmp/%00.zip", P::kNotLocal, ""},
      {K::kAddress, "file://server/share/x.zip", P::kNotLocal, ""},
      {K::kAddress, "sftp://host/x.zip", P::kNotLocal, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dialog_place_to_path(DialogAnswer{c.kind, c.text}), (DialogPlace{c.place, c.path}));
  }
}

TEST(DialogPlaceToPath, WarningForAnAddressLeavesOutItsCredentials) {
  LogCapture capture;
  auto place = dialog_place_to_path({DialogAnswer::Kind::kAddress, "smb://office:s3cret@nas.local/backups/x.zip"});
  EXPECT_EQ(place.kind, DialogPlace::Kind::kNotLocal);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].level, LogLevel::kWarn);
  EXPECT_EQ(capture.lines()[0].message,
            "the dialog answered with a place that is no local path: smb://nas.local/backups/x.zip");

  EXPECT_EQ(address_without_credentials("https://a:b@host:8/p?q=@x"), "https://host:8/p?q=@x");
  EXPECT_EQ(address_without_credentials("https://host/p@x"), "https://host/p@x");
  EXPECT_EQ(address_without_credentials("mailto:a@b"), "mailto:a@b");
}

TEST(PutPlace, ObjectsKeepTheirMembersOthersBecomeAnObject) {
  json object{{"id", "m1"}, {"path", "old"}};
  put_place(object, "/tmp/x");
  EXPECT_EQ(object, (json{{"id", "m1"}, {"path", "/tmp/x"}}));
  for (json other : {json(nullptr), json::array({1}), json(5), json("text")}) {
    put_place(other, "/tmp/x");
    EXPECT_EQ(other, (json{{"path", "/tmp/x"}}));
  }
}

class DialogStep : public ShellStateTest {
 protected:
  // Runs one call through the blocking step as the bridge does.
  Result<json> call(std::string_view command, json payload, MediaExportNamer namer = {}) {
    DialogContext context = dialogs(std::move(namer));
    return run_call_blocking(*state_, context, command, std::move(payload));
  }
  // The dialog step alone: none when the call goes on, with `payload` changed.
  std::optional<Result<json>> step(std::string_view command, json& payload) {
    DialogContext context = dialogs();
    return run_dialog_step(context, command, payload);
  }
  fs::path backups() const { return data_ / "backups"; }
};

TEST_F(DialogStep, OfferedNamesUseTheBaghdadDate) {
  // 21:30 UTC on 6 March is 00:30 on 7 March in Baghdad (tests run in Los Angeles).
  port_.cancel();
  port_.cancel();
  EXPECT_EQ(*call("backup_create", json{{"path", ""}}), json(nullptr));
  EXPECT_EQ(*call("diagnostics_export", json{{"path", ""}}), json(nullptr));
  ASSERT_EQ(port_.asked.size(), 2u);
  EXPECT_EQ(port_.asked[0].offered_name, "quarn-backup-2025-03-07.quarnbak");
  EXPECT_EQ(port_.asked[1].offered_name, "quarn-diagnostics-2025-03-07.zip");
}

TEST_F(DialogStep, CancelledDialogAnswersNullWithoutTheCore) {
  LogCapture capture;
  for (std::string_view command :
       {"media_export_photos", "backup_create", "backup_inspect", "backup_restore", "diagnostics_export"}) {
    SCOPED_TRACE(command);
    port_.cancel();
    auto answer = call(command, json{{"id", "p1"}, {"path", ""}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json(nullptr));
  }
  EXPECT_EQ(port_.asked.size(), 5u);
  // The core logs every refusal; none was asked.
  EXPECT_TRUE(capture.lines().empty());

  // Chosen, the same command reaches the core with the place.
  port_.answer_path((root_ / "elsewhere" / "x.quarnbak").string());
  auto answer = call("backup_create", json{{"path", ""}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(capture.contains("command backup_create failed: " + answer.error().code));
}

TEST_F(DialogStep, ChosenPlaceReplacesPathAndANullPayloadBecomesAnObject) {
  const std::string chosen = (root_ / "out" / "x.quarnbak").string();
  port_.answer_path(chosen);
  json payload = nullptr;
  EXPECT_FALSE(step("backup_create", payload));
  EXPECT_EQ(payload, (json{{"path", chosen}}));

  port_.answer_path(chosen);
  payload = json{{"id", "p1"}, {"path", "/somewhere/else"}};
  EXPECT_FALSE(step("media_export_photos", payload));
  EXPECT_EQ(payload, (json{{"id", "p1"}, {"path", chosen}}));

  // Other commands pass untouched, whatever their payload.
  for (json other : {json(nullptr), json::array({1, 2}), json(7), json{{"path", ""}}}) {
    json copy = other;
    EXPECT_FALSE(step("backup_list", copy));
    EXPECT_EQ(copy, other);
  }
  EXPECT_EQ(port_.asked.size(), 2u);
}

TEST_F(DialogStep, PlacesInsideTheDataFolderAreRefused) {
  // Each place, answered by the dialog of each command, and the commands that may use
  // it: only "backups" itself is open inside the data folder, to the backup commands.
  struct Case {
    fs::path place;
    std::set<std::string_view> allowed;
  };
  const std::set<std::string_view> backup_commands{"backup_create", "backup_inspect", "backup_restore"};
  const std::string_view commands[] = {"backup_create", "backup_inspect", "backup_restore", "diagnostics_export",
                                       "media_export_photos"};
  touch(data_ / "backups" / "x.quarnbak");
  touch(data_ / "backups" / "sub" / "old.quarnbak");
  touch(data_ / "quarn.sqlite");
  touch(root_ / "data-copy" / "x.quarnbak");
  fs::create_symlink(data_, root_ / "link-to-data");
  fs::create_symlink(data_ / "quarn.sqlite", data_ / "backups" / "live.quarnbak");
  const Case cases[] = {
      {data_ / "backups" / "x.quarnbak", backup_commands},
      {data_ / "backups" / "x.zip", backup_commands},
      {data_ / "backups" / "sub" / "x.quarnbak", {}},
      {data_ / "backups" / "sub" / "old.quarnbak", {}},
      {data_ / "backups" / "live.quarnbak", {}},  // a link to the live database
      {data_ / "backups", {}},
      {data_ / "x.quarnbak", {}},
      {data_ / "quarn.sqlite", {}},
      {data_ / "quarn.sqlite-wal", {}},
      {data_ / "logs" / "quarn.log", {}},
      {data_ / "media", {}},
      {data_, {}},
      {root_ / "link-to-data" / "quarn.sqlite", {}},
      {root_ / "link-to-data" / "backups" / "x.quarnbak", backup_commands},
      {data_ / "backups" / ".." / "quarn.sqlite", {}},
      {root_ / "data-copy" / "x.quarnbak", std::set<std::string_view>(std::begin(commands), std::end(commands))},
  };
  for (const Case& c : cases) {
    for (std::string_view command : commands) {
      SCOPED_TRACE(::testing::Message() << command << " " << c.place);
      port_.answer_path(c.place.string());
      json payload{{"path", ""}};
      auto outcome = step(command, payload);
      if (c.allowed.contains(command)) {
        EXPECT_FALSE(outcome);
        EXPECT_EQ(payload["path"], c.place.string());
      } else {
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(refusal_object(outcome->error()),
                  (json{{"code", "VALIDATION_ERROR"}, {"message", std::string(kNotLocalPlaceMessage)}}));
      }
    }
  }
}

// A backup the dialog picked in the backups folder reaches the core, which inspects
// and restores it.
TEST_F(DialogStep, ABackupPickedFromTheBackupsFolderInspectsAndRestores) {
  auto grant = [&] {
    SharedBackend::Guard backend = state_->backend.lock();
    unlock_session(backend->session);
    backend->session.granted_sections.insert("backup");
  };
  const fs::path archive = backups() / "picked.quarnbak";
  for (std::string_view command : {"backup_create", "backup_inspect", "backup_restore"}) {
    SCOPED_TRACE(command);
    grant();
    port_.answer_path(archive.string());
    auto answer = call(command, json{{"path", ""}});
    ASSERT_TRUE(answer) << answer.error().code << " " << answer.error().message;
    EXPECT_TRUE(answer->is_object()) << answer->dump();
  }
  EXPECT_EQ(port_.asked.size(), 3u);
}

TEST_F(DialogStep, NoLocalPlaceIsRefusedBeforeTheCore) {
  LogCapture capture;
  port_.answer_address("sftp://user:pw@host/x.zip");
  port_.answer_path("/tmp/\xc3\x28.zip");
  for (int i = 0; i < 2; ++i) {
    auto answer = call("diagnostics_export", json{{"path", ""}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(answer.error().message, kNotLocalPlaceMessage);
  }
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].message, "the dialog answered with a place that is no local path: sftp://host/x.zip");
  EXPECT_EQ(capture.lines()[1].message, "the dialog answered with a place that is no local path: /tmp/\uFFFD(.zip");
}

TEST_F(DialogStep, BackupsFolderAndTheInspectedPlaceSkipTheDialog) {
  const fs::path listed = backups() / "auto-2025-03-01.quarnbak";
  const fs::path nested = backups() / "old" / "auto.quarnbak";
  const fs::path outside = root_ / "usb" / "office.quarnbak";
  const fs::path other = root_ / "usb" / "other.quarnbak";
  touch(listed);
  touch(nested);
  touch(outside);
  touch(other);

  // A file the core listed: no dialog for either command, nothing remembered.
  for (std::string_view command : {"backup_inspect", "backup_restore"}) {
    json payload{{"path", listed.string()}};
    EXPECT_FALSE(step(command, payload));
    EXPECT_EQ(payload["path"], listed.string());
  }
  EXPECT_TRUE(port_.asked.empty());
  EXPECT_EQ(remembered_.get(), "");

  // A subfolder of the backups folder, or a missing file there, is no listed file.
  port_.cancel();
  json payload{{"path", nested.string()}};
  EXPECT_EQ(**step("backup_inspect", payload), json(nullptr));
  port_.cancel();
  payload = json{{"path", (backups() / "gone.quarnbak").string()}};
  EXPECT_EQ(**step("backup_restore", payload), json(nullptr));
  EXPECT_EQ(port_.asked.size(), 2u);

  // Inspecting a file outside: the dialog's choice is remembered, and restoring that
  // same file needs no second dialog.
  port_.answer_path(outside.string());
  payload = json{{"path", ""}};
  EXPECT_FALSE(step("backup_inspect", payload));
  EXPECT_EQ(payload["path"], outside.string());
  EXPECT_EQ(remembered_.get(), outside.string());
  payload = json{{"path", outside.string()}};
  EXPECT_FALSE(step("backup_restore", payload));
  EXPECT_EQ(port_.asked.size(), 3u);

  // The inspect rule never reads the remembered place; a cancelled inspect keeps it.
  port_.cancel();
  payload = json{{"path", outside.string()}};
  EXPECT_EQ(**step("backup_inspect", payload), json(nullptr));
  EXPECT_EQ(port_.asked.size(), 4u);
  EXPECT_EQ(remembered_.get(), outside.string());

  // Restoring a place never chosen shows the dialog; the page's place is not used.
  port_.answer_path(outside.string());
  payload = json{{"path", other.string()}};
  EXPECT_FALSE(step("backup_restore", payload));
  EXPECT_EQ(payload["path"], outside.string());
  EXPECT_EQ(port_.asked.size(), 5u);
  EXPECT_EQ(port_.asked.back().title, "اختيار نسخة احتياطية للاسترجاع");
}

TEST_F(DialogStep, MediaExportAsksOnlyForAMediaThatCanBeExported) {
  auto namer = [](Backend&, std::string_view id) -> std::optional<std::string> {
    if (id == "m1") return std::string("صورة الواجهة.jpg");
    return std::nullopt;
  };
  // Unknown media: no dialog, an empty place, the core's own refusal.
  auto answer = call("media_export", json{{"id", "nope"}, {"path", "/etc/passwd"}}, namer);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(port_.asked.empty());
  json payload{{"id", 5}, {"path", "/etc/passwd"}};
  DialogContext context = dialogs(namer);
  EXPECT_FALSE(run_dialog_step(context, "media_export", payload));
  EXPECT_EQ(payload, (json{{"id", 5}, {"path", ""}}));

  port_.cancel();
  EXPECT_EQ(*call("media_export", json{{"id", "m1"}, {"path", ""}}, namer), json(nullptr));
  ASSERT_EQ(port_.asked.size(), 1u);
  EXPECT_EQ(port_.asked[0], (DialogRequest{DialogKind::kSaveFile, "حفظ نسخة من الملف", "صورة الواجهة.jpg", {}, {}}));
}

}  // namespace
}  // namespace quarn
