// The diagnostics summary and archive through the command entry: every key with its
// substitutes, the archive's entries and their order, the temporary-file rule and
// its failures, and that nothing of the office's own data reaches the support file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "backup/archive_writer.h"
#include "diagnostics/diagnostics_archive.h"
#include "data_place.h"
#include "diagnostics/diagnostics_summary.h"
#include "logging.h"
#include "meta.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "office_code.h"
#include "store_errors.h"
#include "store_test_support.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::query_text;

// Runs `command` and answers its standard output and exit status.
std::pair<std::string, int> run_command(const std::string& command) {
  // Only standard output is collected. A command that cannot be started, or that a signal ends,
  // gives -1, which no normal exit status equals.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char buffer[4096];
  // Appends by length and not as a C string, so zero bytes in the output do not cut it short.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose waits for the command to finish; its result is a wait status, from which the exit code
  // must be taken with the macros below.
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One entry as Python's zipfile reads it: its name, date and decompressed bytes.
struct ReadEntry {
  std::string name;
  // Year, month, day, hour, minute and second, in that order.
  std::vector<int> date_time;
  std::string bytes;
};

// Opens the archive with Python's zipfile (which checks every CRC) and answers its
// entries in order; fails the test when Python cannot read it.
std::vector<ReadEntry> read_with_python(const fs::path& archive) {
  // The script is passed to the shell between single quotes, so it must not contain one itself.
  // testzip() answers None only if every entry's CRC is right, and the contents travel as hex
  // because JSON cannot hold arbitrary bytes.
  const std::string script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps([[i.filename,list(i.date_time),i.compress_type,z.read(i).hex()] for i in z.infolist()]))\n";
  auto [out, status] = run_command("python3 -c '" + script + "' '" + archive.string() + "'");
  EXPECT_EQ(status, 0) << out;
  std::vector<ReadEntry> entries;
  // Without a clean exit the output is not the expected JSON, so it is not parsed; the caller gets
  // an empty list and its own checks fail.
  if (status != 0) return entries;
  for (const json& e : json::parse(out)) {
    // Method 8 is deflate in the ZIP format.
    EXPECT_EQ(e[2], 8) << "deflate";
    std::string hex = e[3], bytes;
    // Two hex digits make one byte: "7b" becomes 0x7B, an opening brace.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    entries.push_back({e[0], e[1].get<std::vector<int>>(), bytes});
  }
  return entries;
}

// Keeps the order of the archive, so comparing the result checks the order of the entries together
// with their names.
std::vector<std::string> names_of(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> names;
  for (const ReadEntry& e : entries) names.push_back(e.name);
  return names;
}

// Sets TZ for the test's span and restores the previous value.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // hold once setenv has run.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
  }
  // A variable that was not set is removed again and not set to "", since an empty TZ means UTC
  // and not the computer's own zone. tzset then makes the C library read the restored value.
  ~ZoneScope() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from being set to an empty text.
  std::optional<std::string> previous_;
};

// Works on a signed-in backend. Exports go to a sibling of the data folder, which this class must
// therefore remove itself, and the log writer is installed only by the tests that call
// install_logs().
class Diagnostics : public testing::SignedInFixture {
 protected:
  // The log writer is dropped first, so that none is left for the next test;
  // WithoutALogWriterOnlyTheSummary depends on that. The output folder goes before the base
  // tear-down because its path is derived from dir_. The error_code form of remove_all does not
  // throw.
  void TearDown() override {
    lock_log().state().reset();
    std::error_code ec;
    fs::remove_all(out_dir(), ec);
    SignedInFixture::TearDown();
  }

  // The part after << is evaluated only when the check fails, so error() is not touched on
  // success. A refusal yields a null value.
  json summary() {
    auto answer = call("diagnostics_summary");
    EXPECT_TRUE(answer) << answer.error().code;
    return answer ? *answer : json();
  }

  // Writes directly to the meta table, so a test can plant texts that no backup run would have to
  // produce.
  void set_meta(std::string_view key, std::string_view value) { ASSERT_TRUE(meta_set(backend().conn, key, value)); }

  fs::path logs() const { return dir_ / "logs"; }
  // Beside the data folder: a place inside it is refused.
  fs::path out_dir() const { return dir_.parent_path() / (dir_.filename().string() + "-out"); }

  // A log folder with the writer installed over it and extra files by number.
  void install_logs(const std::vector<std::uint64_t>& extra) {
    // The writer's own file is number 0, quarn.log; the extra numbers become quarn.log.1 and so
    // on, each with one line that names its number.
    ASSERT_TRUE(install_log_file(logs()));
    for (std::uint64_t n : extra) std::ofstream(log_file_path(logs(), n)) << "line of file " << n << "\n";
  }

  Result<json> export_to(const fs::path& destination) {
    return call("diagnostics_export", json{{"path", destination.string()}});
  }

  // The folder is made first because the export does not create it: a missing parent folder is
  // refused with FILE_MISSING.
  std::vector<ReadEntry> export_and_read(const std::string& name = "d.zip") {
    fs::create_directories(out_dir());
    auto answer = export_to(out_dir() / name);
    EXPECT_TRUE(answer) << answer.error().code << " " << answer.error().message;
    return read_with_python(out_dir() / name);
  }
};

// ---- summary -------------------------------------------------------------------

TEST_F(Diagnostics, FreshSummaryHasEveryKeyWithItsSubstitutes) {
  const json s = summary();
  // auditRows is copied from the answer into the expected value, so the comparison fixes the set
  // of keys without fixing how many audit rows the set-up wrote. The check below then rules out
  // -1, the mark of a failed count.
  EXPECT_EQ(s["counts"], (json{{"auditRows", s["counts"]["auditRows"]},
                               {"clients", 0},
                               {"deals", 0},
                               {"mediaAttached", 0},
                               {"mediaBytes", 0},
                               {"properties", 0}}));
  EXPECT_GE(s["counts"]["auditRows"].get<std::int64_t>(), 0);
  // What has not happened yet is null, while the list of backup files is an empty array.
  EXPECT_EQ(s["backup"], (json{{"autoError", nullptr}, {"autoMissingMedia", nullptr}, {"files", json::array()},
                               {"lastAutoOk", nullptr}}));
  // Version, system and processor are literals, so the test has to follow a change of version and
  // expects to run on 64-bit x86 Linux.
  EXPECT_EQ(s["appVersion"], "1.0.20");
  EXPECT_EQ(s["os"], "linux");
  EXPECT_EQ(s["arch"], "x86_64");
  // The fixture's fixed moment and not the computer's clock, which is also why two summaries in
  // one test can be equal.
  EXPECT_EQ(s["generatedAt"], "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(s["restoreRecovery"], nullptr);
  EXPECT_GT(s["schemaVersion"].get<std::int64_t>(), 0);
  EXPECT_TRUE(s["disk"]["databaseBytes"].is_number_unsigned());
  EXPECT_TRUE(s["disk"]["freeBytes"].is_number_unsigned());
  EXPECT_TRUE(s["disk"]["fileSystem"].is_string());
  EXPECT_EQ(s["machineId"], backend().installation_id.substr(0, 12));
}

// Looks at the position of each key in the written text, since comparing parsed objects would say
// nothing about order.
TEST_F(Diagnostics, TopLevelKeysAreWrittenInByteOrder) {
  const std::string text = summary().dump();
  std::vector<std::size_t> at;
  for (const char* key : {"appVersion", "arch", "backup", "counts", "disk", "generatedAt", "machine", "machineId",
                          "os", "restoreRecovery", "schemaVersion"}) {
    // The closing quote and colon belong to the search: without them "machine" would also be found
    // at the start of "machineId".
    at.push_back(text.find(std::string("\"") + key + "\":"));
    ASSERT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  // Position 1 is directly after the brace, so no other key comes before appVersion.
  EXPECT_EQ(text.find("\"appVersion\""), 1u);
}

// Each count is taken on its own: one that fails is reported as -1 and leaves the others intact.
TEST_F(Diagnostics, CountsStandAloneWhenATableIsMissing) {
  ASSERT_TRUE(backend().conn.prepare("DROP TABLE audit")->run());
  // One attached and one staging file: only the first counts, so the sum is 700 and not 750.
  ASSERT_TRUE(backend().conn.prepare("INSERT INTO media (id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
                           "VALUES ('m1', 'public', 'image', 'a.jpg', 'image/jpeg', 700, '', 0, 'attached', 'x'), "
                           "('m2', 'public', 'image', 'b.jpg', 'image/jpeg', 50, '', 1, 'staging', 'x')")->run());
  const json counts = summary()["counts"];
  EXPECT_EQ(counts["auditRows"], -1);
  EXPECT_EQ(counts["mediaAttached"], 1);
  EXPECT_EQ(counts["mediaBytes"], 700);
  EXPECT_EQ(counts["properties"], 0);
}

// The message of a stored backup error can hold a person's name, so only the code and the time may
// pass into the summary.
TEST_F(Diagnostics, AutoErrorKeepsOnlyCodeAndAt) {
  struct Case {
    const char* stored;
    json expected;
  };
  // Text that is not JSON makes the entry null as a whole. Valid JSON without the two keys, even
  // an array or a number, gives an object with both of them null.
  const Case cases[] = {
      {R"({"code":"DISK_SPACE_LOW","message":"رسالة فيها أبو علي","at":"2025-03-01T08:00:00Z","x":1})",
       json{{"at", "2025-03-01T08:00:00Z"}, {"code", "DISK_SPACE_LOW"}}},
      {R"({"message":"only"})", json{{"at", nullptr}, {"code", nullptr}}},
      {"not json {", nullptr},
      {"[1,2]", json{{"at", nullptr}, {"code", nullptr}}},
      {"42", json{{"at", nullptr}, {"code", nullptr}}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same key, so nothing has to be cleared in between.
    set_meta("backup.auto_error", c.stored);
    EXPECT_EQ(summary()["backup"]["autoError"], c.expected) << c.stored;
  }
}

// No conversion takes place: the number of missing media stays the text "3".
TEST_F(Diagnostics, StoredBackupTextsAreCopiedAsStored) {
  set_meta("backup.auto_ok", "2025-02-28T23:00:00Z");
  set_meta("backup.auto_missing", "3");
  const json backup = summary()["backup"];
  EXPECT_EQ(backup["lastAutoOk"], "2025-02-28T23:00:00Z");
  EXPECT_EQ(backup["autoMissingMedia"], "3");
}

// File i holds i bytes and is dated 100 - i hours back, so b24 is the newest. Twenty of the 25 are
// listed, b24 down to b5.
TEST_F(Diagnostics, FilesAreTheTwentyNewestArchives) {
  fs::create_directories(dir_ / "backups");
  for (int i = 0; i < 25; ++i) {
    const fs::path file = dir_ / "backups" / ("b" + std::to_string(i) + ".quarnbak");
    std::ofstream(file) << std::string(static_cast<std::size_t>(i), 'x');
    // The dates are set explicitly because files written in quick succession may get equal times,
    // which would leave their order open.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  // The newest file of all, yet absent from the list because it lacks the backup extension.
  std::ofstream(dir_ / "backups" / "other.zip") << "z";
  const json files = summary()["backup"]["files"];
  ASSERT_EQ(files.size(), 20u);
  EXPECT_EQ(files[0]["file"], "b24.quarnbak");
  EXPECT_EQ(files[0]["bytes"], 24);
  EXPECT_EQ(files[19]["file"], "b5.quarnbak");
  EXPECT_TRUE(files[0]["modified"].is_string());
  // Exactly the name, size and date, so a further field such as a full path would fail here.
  EXPECT_EQ(files[0].size(), 3u);
}

// An id shorter than twelve bytes gives an empty text, not a shorter one. The cut is counted in
// bytes: in the fifth case eleven letters are followed by a two-byte character, so byte twelve
// would be half of it, and the result is empty.
TEST(DiagnosticsMachineId, FirstTwelveBytesOrNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefgh", ""},
      {"abcdefghijkl", "abcdefghijkl"},
      {"0123456789ab-cdef-0123-4567-89abcdef0123", "0123456789ab"},
      {"abcdefghijkl\xD9\x85", "abcdefghijkl"},        // the cut falls before a character
      {"abcdefghijk\xD9\x85z", ""},                    // the cut would split one
      {"", ""},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(short_machine_id(id), expected) << id;
}

// The id is read from the backend at each call, so changing the field is enough for the next
// summary to follow.
TEST_F(Diagnostics, MachineIdOfTheBackend) {
  backend().installation_id = "abcdefgh";
  EXPECT_EQ(summary()["machineId"], "");
  backend().installation_id = std::string(36, 'q');
  EXPECT_EQ(summary()["machineId"], std::string(12, 'q'));
}

TEST_F(Diagnostics, OffsetFollowsTheComputersZone) {
  // POSIX zone texts count hours west of Greenwich as positive, so "<-0330>3:30" lies 3 hours 30
  // minutes behind UTC: -(3 * 60 + 30) = -210. Baghdad is 3 hours ahead, hence 180.
  const std::pair<const char*, int> cases[] = {{"Asia/Baghdad", 180}, {"<-0330>3:30", -210}, {"UTC", 0}};
  for (const auto& [zone, minutes] : cases) {
    // TZ belongs to the whole process, so each turn of the loop restores it before the next zone
    // is set.
    ZoneScope scope(zone);
    EXPECT_EQ(summary()["machine"]["utcOffsetMinutes"], minutes) << zone;
  }
}

TEST_F(Diagnostics, RestoreRecoveryIsNamed) {
  // Set directly on the backend, so no real restore has to be interrupted. Without an outcome the
  // summary holds null.
  backend().restore_recovery = RestoreOutcome::kRolledBack;
  EXPECT_EQ(summary()["restoreRecovery"], "rolledBack");
}

// Both commands must answer with the session locked, and asking for a summary must not write to
// the meta table.
TEST_F(Diagnostics, WorksLockedAndChangesNothing) {
  ASSERT_TRUE(call("session_lock"));
  set_meta("backup.auto_ok", "2025-02-28T23:00:00Z");
  // The whole table joined into one text, so an added, removed or altered entry would show in the
  // comparison.
  const std::string before = query_text(backend().conn, "SELECT group_concat(key || '=' || value) FROM meta");
  json first = summary();
  json second = summary();
  // Free space belongs to the whole machine, which other programs write to meanwhile.
  first["disk"].erase("freeBytes");
  second["disk"].erase("freeBytes");
  EXPECT_EQ(first, second);
  EXPECT_EQ(query_text(backend().conn, "SELECT group_concat(key || '=' || value) FROM meta"), before);
  fs::create_directories(out_dir());
  EXPECT_EQ(code_of("diagnostics_export", json{{"path", (out_dir() / "locked.zip").string()}}), "ok");
}

// ---- archive ---------------------------------------------------------------------

TEST(DiagnosticsPartPath, ExtensionReplacedByZipPart) {
  // Only the last extension is replaced, and a leading dot does not begin one. Dots in folder
  // names do not count. "report" and "report.zip" therefore share one temporary name.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/report.zip", "/a/report.zip.part"}, {"/a/report", "/a/report.zip.part"},
      {"/a/notes.txt", "/a/notes.zip.part"},   {"/a/.hidden", "/a/.hidden.zip.part"},
      {"/a/x.tar.gz", "/a/x.tar.zip.part"},    {"/a.b/report", "/a.b/report.zip.part"},
  };
  for (const auto& [destination, part] : cases) EXPECT_EQ(diagnostics_part_path(destination), fs::path(part));
}

// The summary comes first, then the logs from the highest number down to the live file.
TEST_F(Diagnostics, LogsOldestFirstAfterTheSummary) {
  struct Case {
    std::vector<std::uint64_t> extra;
    std::vector<std::string> entries;
  };
  // A gap in the numbers does not end the search: 3 is found without 1 and 2. The last case marks
  // the upper end, as 31 is taken and 32 is not.
  const Case cases[] = {
      {{1, 2}, {"diagnostics.json", "logs/quarn.log.2", "logs/quarn.log.1", "logs/quarn.log"}},
      {{3}, {"diagnostics.json", "logs/quarn.log.3", "logs/quarn.log"}},
      {{31, 32}, {"diagnostics.json", "logs/quarn.log.31", "logs/quarn.log"}},
  };
  for (const Case& c : cases) {
    // Clears the numbered files of the case before, which would otherwise turn up in this archive
    // too.
    fs::remove_all(logs());
    install_logs(c.extra);
    EXPECT_EQ(names_of(export_and_read()), c.entries);
  }
}

TEST_F(Diagnostics, AFolderNamedLikeALogIsSkipped) {
  install_logs({});
  // A folder in the place of quarn.log.1 cannot be copied as a file; it is left out and the export
  // still succeeds.
  fs::create_directories(log_file_path(logs(), 1));
  EXPECT_EQ(names_of(export_and_read()), (std::vector<std::string>{"diagnostics.json", "logs/quarn.log"}));
}

TEST_F(Diagnostics, WithoutALogWriterOnlyTheSummary) {
  // install_logs() is not called, so there is no log folder to collect from and the archive holds
  // the summary alone.
  EXPECT_EQ(names_of(export_and_read()), std::vector<std::string>{"diagnostics.json"});
}

TEST_F(Diagnostics, EntriesAreDatedAtTheEarliestMomentAndHoldTheFiles) {
  install_logs({1});
  write_log(LogLevel::kInfo, "a line for the archive");
  const auto entries = export_and_read();
  ASSERT_EQ(entries.size(), 3u);
  // 1 January 1980 is the earliest date a ZIP entry can hold. The fixed date means that entries do
  // not show when their files were written.
  for (const ReadEntry& e : entries) EXPECT_EQ(e.date_time, (std::vector<int>{1980, 1, 1, 0, 0, 0})) << e.name;
  EXPECT_EQ(entries[1].bytes, "line of file 1\n");
  // The log as it stood when the copy reached its end (the export's own line comes later).
  EXPECT_EQ(platform::read_file(log_file_path(logs(), 0))->rfind(entries[2].bytes, 0), 0u);
  EXPECT_NE(entries[2].bytes.find("a line for the archive"), std::string::npos);
  // The summary as written: a brace alone, then members two blanks in.
  const std::string& text = entries[0].bytes;
  // The 19 characters are the brace, the line break, two blanks, the twelve of "appVersion" with
  // its quotes, the colon, a blank and the opening quote of the value.
  EXPECT_EQ(text.substr(0, 19), "{\n  \"appVersion\": \"");
  // Four blanks show a member of a nested object, and an empty list stays on one line.
  EXPECT_NE(text.find("\n    \"files\": [],\n"), std::string::npos) << text;
  // The text ends with the brace itself; no line break follows it.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(json::parse(text)["os"], "linux");
}

TEST_F(Diagnostics, ArchiveHasNoZip64FieldsAndUnzipAcceptsIt) {
  install_logs({2});
  fs::create_directories(out_dir());
  ASSERT_TRUE(export_to(out_dir() / "d.zip"));
  // A second reader besides Python: unzip tests every entry and exits with 0 only if it finds no
  // error.
  EXPECT_EQ(run_command("unzip -tqq '" + (out_dir() / "d.zip").string() + "'").second, 0);
  const std::string bytes = *platform::read_file(out_dir() / "d.zip");
  EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "no ZIP64 end record";
  // Without an archive comment the end record is exactly 22 bytes, so its signature must stand 22
  // bytes before the end of the file.
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
}

TEST_F(Diagnostics, DestinationReplacedAndItsSizeAnswered) {
  fs::create_directories(out_dir());
  const fs::path destination = out_dir() / "support.zip";
  // Far larger than the new archive, so if the old file were only written over from its start, its
  // tail would remain and the size would give it away.
  std::ofstream(destination) << std::string(100000, 'o');
  auto answer = export_to(destination);
  ASSERT_TRUE(answer) << answer.error().code;
  const auto size = fs::file_size(destination);
  EXPECT_LT(size, 100000u);
  // The size answered must be that of the finished file on disk, and the path is the one that was
  // asked for.
  EXPECT_EQ(*answer, (json{{"bytes", size}, {"path", destination.string()}, {"saved", true}}));
  EXPECT_EQ(answer->dump().find("\"bytes\""), 1u);
  EXPECT_FALSE(fs::exists(out_dir() / "support.zip.part"));
}

// The destination has no extension: the temporary file is support.zip.part, but the archive ends
// up under the exact name asked for, "support". A leftover from an interrupted export is no
// obstacle.
TEST_F(Diagnostics, LeftoverPartFileIsReplaced) {
  fs::create_directories(out_dir());
  std::ofstream(out_dir() / "support.zip.part") << "half an archive";
  ASSERT_TRUE(export_to(out_dir() / "support"));
  EXPECT_FALSE(fs::exists(out_dir() / "support.zip.part"));
  EXPECT_EQ(names_of(read_with_python(out_dir() / "support")), std::vector<std::string>{"diagnostics.json"});
}

TEST_F(Diagnostics, RefusalsLeaveNoTemporaryFile) {
  // Installed before the calls, so the check below covers all of them: the success line must not
  // be logged for a refused export.
  LogCapture log;
  struct Case {
    json payload;
    std::string code;
  };
  const Case cases[] = {
      {json::object(), "VALIDATION_ERROR"},
      {json{{"path", 7}}, "VALIDATION_ERROR"},
      {json{{"path", (out_dir() / "missing" / "d.zip").string()}}, "FILE_MISSING"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of("diagnostics_export", c.payload), c.code) << c.payload.dump();
  // The missing folder was not created on the way to the refusal.
  EXPECT_FALSE(fs::exists(out_dir() / "missing"));
  EXPECT_FALSE(log.contains("diagnostics file exported"));
}

// A place in the data folder is refused before anything is written there: the final
// rename would replace a live file that the program goes on writing into.
TEST_F(Diagnostics, APlaceInTheDataFolderIsRefusedAndChangesNothing) {
  LogCapture log;
  // Gives the cases real files to aim at, so that any damage shows in the tree comparison.
  testing::put_file(logs() / "quarn.log", "the log so far\n");
  testing::put_file(dir_ / "media" / "11111111-1111-4111-8111-111111111111", "a photo");
  fs::create_directories(out_dir());
  // Two links that lie outside the data folder but lead into it: a judgement by the written path
  // alone would let both through.
  fs::create_directory_symlink(dir_ / "media", out_dir() / "into-media");
  fs::create_symlink(dir_ / "quarn.sqlite", out_dir() / "db-link.zip");
  // Covers files that exist, names that need not exist yet, the folder itself, and detours by link
  // or through "..". The place counts and not whether a file would be replaced.
  const std::pair<const char*, fs::path> cases[] = {
      {"the database", dir_ / "quarn.sqlite"},
      {"a photo", dir_ / "media" / "11111111-1111-4111-8111-111111111111"},
      {"the log", logs() / "quarn.log"},
      {"the restore journal's name", dir_ / "restore.journal"},
      {"the lock file", dir_ / "quarn.lock"},
      {"the data folder itself", dir_},
      {"a new name in the backups folder", dir_ / "backups" / "d.zip"},
      {"a folder link from outside into it", out_dir() / "into-media" / "d.zip"},
      {"a file link from outside onto the database", out_dir() / "db-link.zip"},
      {"a way round through its parent", out_dir() / ".." / dir_.filename() / "quarn.sqlite"},
  };
  // The tree is recorded once and compared after every case, so a change is reported with the case
  // that made it.
  const auto data_before = testing::tree_of(dir_);
  for (const auto& [what, place] : cases) {
    auto answer = export_to(place);
    ASSERT_FALSE(answer) << what;
    EXPECT_EQ(answer.error().code, "VALIDATION_ERROR") << what;
    EXPECT_EQ(answer.error().message, kPlaceRefusedMessage) << what;
    EXPECT_EQ(testing::tree_of(dir_), data_before) << what;
  }
  EXPECT_FALSE(log.contains("diagnostics file exported"));
  // The link is still a link, so the refused export did not replace it with an archive.
  EXPECT_TRUE(fs::is_symlink(out_dir() / "db-link.zip"));
  // The same folder accepts an ordinary name, so the refusals came from the places and not from
  // the set-up. It stands after the log check because a success writes the line that must be
  // absent there.
  EXPECT_TRUE(export_to(out_dir() / "d.zip"));
}

TEST_F(Diagnostics, FailedWriteKeepsTheEarlierArchive) {
  install_logs({});
  fs::create_directories(out_dir());
  const fs::path destination = out_dir() / "d.zip";
  std::ofstream(destination) << "earlier";
  {
    // The fault lasts for this block only, so the reads after it see the real files.
    platform::FaultScope fault;
    fault.fail_code(platform::FsOp::kWrite, 112, platform::kAlways);
    auto answer = export_to(destination);
    ASSERT_FALSE(answer);
    // The refusal must be the one that the store's own mapping gives for the injected error, not a
    // general one.
    EXPECT_EQ(answer.error(), map_io_error(platform::error_from_win_code(112, "injected fault")));
  }
  // The bytes go to the .part file and replace the destination only at the end, so a failed write
  // leaves the earlier archive whole and the temporary file is removed.
  EXPECT_EQ(*platform::read_file(destination), "earlier");
  EXPECT_FALSE(fs::exists(out_dir() / "d.zip.part"));
}

// The counterpart of the tests that expect this line to be absent: it shows that they search for
// the wording that is really logged.
TEST_F(Diagnostics, SuccessIsLogged) {
  LogCapture log;
  fs::create_directories(out_dir());
  ASSERT_TRUE(export_to(out_dir() / "d.zip"));
  EXPECT_TRUE(log.contains("diagnostics file exported"));
}

// ---- privacy ----------------------------------------------------------------------

TEST_F(Diagnostics, NoOfficeDataReachesTheArchive) {
  // The log writer is installed before any data is entered, so whatever the following commands log
  // ends up in the archive that is searched.
  install_logs({});
  const json client = {{"id", "c-priv"},  {"name", "زبون تجريبي"}, {"phone", "07701234567"}, {"type", "sale"},
                       {"propertyType", "house"}, {"period", "monthly"}, {"min", ""}, {"max", "100"},
                       {"maxArea", ""}, {"criteria", json::object()}, {"active", true}};
  auto saved = call("client_save", json::parse(json{{"client", client}}.dump()));
  ASSERT_TRUE(saved) << saved.error().code << " " << saved.error().message;
  // An asking price with nine different digits, so a match in the archive could hardly be chance.
  json property = {{"specifications", {{"propertyType", "house"}, {"district", "الكرادة"}, {"areaSqm", "200"}}},
                   {"offer", {{"transactionType", "sale"}, {"askingPrice", "987654321"}}},
                   {"ownerName", "مالك تجريبي"},
                   {"ownerPhone", "07701234567"}};
  auto created = call("property_save", json{{"input", property}});
  ASSERT_TRUE(created) << created.error().code << " " << created.error().message;
  // A refused save puts its input through the same pipeline and logs.
  property["ownerPhone"] = "0770";
  // The refusal itself is the point: error paths tend to log their input, so one is taken on
  // purpose.
  EXPECT_FALSE(call("property_save", json{{"input", property}}));
  auto changed = call("password_change", json{{"current", std::string(initial_office_code())}, {"next", "Zq#7Wk!p"}});
  ASSERT_TRUE(changed) << changed.error().code;
  // A failed login with an attempt close to the real password; both texts are searched for below.
  EXPECT_FALSE(call("session_login", json{{"password", "Zq#7Wk!x"}}));
  ASSERT_TRUE(call("session_login", json{{"password", "Zq#7Wk!p"}}));

  const auto entries = export_and_read();
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"diagnostics.json", "logs/quarn.log"}));
  // The same values in the forms a program might turn them into: the phone without its leading
  // zero, with the country code or in groups, and the price with separators or as thousandths.
  const char* secrets[] = {"زبون تجريبي", "مالك تجريبي", "07701234567", "7701234567", "9647701234567",
                           "0770 123 4567", "770 123 4567", "987654321", "987,654,321", "987654321000",
                           "Zq#7Wk!p", "Zq#7Wk!x"};
  // Each form is searched for in both entries, so the summary is held to the same rule as the log.
  for (const ReadEntry& e : entries) {
    for (const char* secret : secrets) EXPECT_EQ(e.bytes.find(secret), std::string::npos) << e.name << ": " << secret;
  }
  // Shows that the client really was stored; otherwise the search above could pass simply because
  // there was nothing to find.
  EXPECT_EQ(json::parse(entries[0].bytes)["counts"]["clients"], 1);
}

}  // namespace
}  // namespace quarn
