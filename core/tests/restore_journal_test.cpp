/*
 * Pins the restore journal's text form, its reading rules, the check on folder names and the way
 * the file is replaced on disk. The first three tests run case tables over plain strings. The last
 * two write into a temporary folder under a FaultScope, which either records the file operations
 * or makes one of them fail. Journals are compared as whole values, so a field lost in writing or
 * reading shows up.
 */
#include "backup/restore_journal.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;

using testing::slurp;

// Both names pass is_restore_folder_name with their own prefix, so journals built from them stay
// valid for the name check as well as for the text tests.
const std::string kOld = "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kWork = "restore-work-6fa459ea-ee8a-4ca4-894e-db77e160355e";

TEST(RestoreJournal, EachWrittenFormReadsBackAsWritten) {
  struct Case {
    Journal journal;
    std::string text;
  };
  // Texts are compared byte for byte: the keys come as old, work, hold, settled with no white
  // space. "hold" is written even when false, while "settled" is left out when the journal has no
  // outcome.
  const Case cases[] = {
      {{kOld, kWork, false, std::nullopt}, R"({"old":")" + kOld + R"(","work":")" + kWork + R"(","hold":false})"},
      {{kOld, kWork, false, RestoreOutcome::kRolledBack},
       R"({"old":")" + kOld + R"(","work":")" + kWork + R"(","hold":false,"settled":"rolledBack"})"},
      {{kOld, kWork, true, std::nullopt}, R"({"old":")" + kOld + R"(","work":")" + kWork + R"(","hold":true})"},
      {{kOld, kWork, false, RestoreOutcome::kCompleted},
       R"({"old":")" + kOld + R"(","work":")" + kWork + R"(","hold":false,"settled":"completed"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_restore_journal(c.journal), c.text);
    auto back = parse_restore_journal(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.journal) << c.text;
  }
}

TEST(RestoreJournal, ReaderAcceptsAndRefusesByTheReadingRules) {
  struct Case {
    std::string text;
    std::optional<Journal> expected;  // none: unreadable
  };
  // A missing "hold" reads as false and a missing or null "settled" as no outcome, but "old" and
  // "work" must both be present as strings. Types are not converted: "hold":"true" makes the whole
  // journal unreadable, as do a repeated "old", an outcome in another letter case and text after
  // the closing brace.
  const Case cases[] = {
      // Any key order, unknown keys skipped, white space around and inside.
      {R"( {"settled":"held","x":[1,{"y":2}],"work":"w","old":"o","hold":true} )" "\n",
       Journal{"o", "w", true, RestoreOutcome::kHeld}},
      {R"({"old":"o","work":"w"})", Journal{"o", "w", false, std::nullopt}},
      {R"({"old":"o","work":"w","settled":null})", Journal{"o", "w", false, std::nullopt}},
      // The names are only texts here; their shape is checked by the recovery.
      {R"({"old":"../x","work":""})", Journal{"../x", "", false, std::nullopt}},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {R"({"work":"w"})", std::nullopt},
      {R"({"old":"o"})", std::nullopt},
      {R"({"old":1,"work":"w"})", std::nullopt},
      {R"({"old":"o","work":null})", std::nullopt},
      {R"({"old":"o","old":"o","work":"w"})", std::nullopt},
      {R"({"old":"o","work":"w","hold":"true"})", std::nullopt},
      {R"({"old":"o","work":"w","hold":null})", std::nullopt},
      {R"({"old":"o","work":"w","settled":1})", std::nullopt},
      {R"({"old":"o","work":"w","settled":true})", std::nullopt},
      {R"({"old":"o","work":"w","settled":["completed"]})", std::nullopt},
      {R"({"old":"o","work":"w","settled":{"completed":null}})", std::nullopt},
      {R"({"old":"o","work":"w","settled":"Completed"})", std::nullopt},
      {R"({"old":"o","work":"w","settled":"done"})", std::nullopt},
      {R"({"old":"o","work":"w"} x)", std::nullopt},
      {R"({"old":"o","work":"w"}{})", std::nullopt},
      {R"({"old":"o","work":"w")", std::nullopt},
      {R"(["o","w",false])", std::nullopt},
      {R"("o")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = parse_restore_journal(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

TEST(RestoreJournal, FolderNamesCannotLeadOutOfTheDataFolder) {
  struct Case {
    std::string_view name;
    bool accepted;
  };
  // After the prefix at least one hex digit or dash must follow. "restore-old--" passes on its
  // single extra dash, "restore-old-" has nothing left and "restore-old-g1" fails on the g. Dots
  // and slashes are refused, which keeps ".." out of a name that is later joined to the data
  // folder.
  const Case cases[] = {
      {kOld, true},
      {"restore-old-a", true},
      {"restore-old-ABCDEF-0", true},
      {"restore-old--", true},
      {"restore-old-", false},
      {"restore-old", false},
      {"", false},
      {"../restore-old-1", false},
      {"restore-old-1/..", false},
      {"restore-old-1/../x", false},
      {"restore-old-1.", false},
      {"restore-old-g1", false},
      {"restore-old-1 ", false},
      {"Restore-old-1", false},
      {"x-restore-old-1", false},
      {"restore-work-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_restore_folder_name(c.name, kRestoreOldPrefix), c.accepted) << c.name;
  }
  // The prefix is part of the rule, so an old folder's name is not taken where a work folder's is
  // expected.
  EXPECT_TRUE(is_restore_folder_name(kWork, "restore-work-"));
  EXPECT_FALSE(is_restore_folder_name(kOld, "restore-work-"));
}

TEST(RestoreJournal, WriterFlushesThePartBeforeItsRenameAndTheFolderAfter) {
  quarn::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  tmp.put("restore.journal.part", "stale bytes of an earlier attempt");
  const Journal journal{kOld, kWork, false, std::nullopt};
  std::vector<platform::FsTraceEntry> trace;
  {
    // No fault is set, so this scope just records the operations; the trace is copied out before
    // the scope ends.
    FaultScope faults;
    ASSERT_TRUE(write_restore_journal(dir, journal));
    trace = faults.trace();
  }
  EXPECT_EQ(slurp(dir / "restore.journal"), serialize_restore_journal(journal));
  EXPECT_FALSE(fs::exists(dir / "restore.journal.part"));

  const std::string part = (dir / "restore.journal.part").string();
  // The order carries the guarantee: the bytes are flushed before the rename, or a power cut could
  // leave the final name on unwritten data, and the folder is flushed afterwards so that the
  // rename itself lasts.
  const std::vector<platform::FsTraceEntry> expected = {
      {FsOp::kRemove, part, ""},
      {FsOp::kWrite, part, ""},
      {FsOp::kFlush, part, ""},
      {FsOp::kRename, part, (dir / "restore.journal").string()},
      {FsOp::kFlush, dir.string(), ""},
  };
  EXPECT_EQ(trace, expected);

  // A second writing replaces the first whole.
  const Journal settled{kOld, kWork, false, RestoreOutcome::kCompleted};
  ASSERT_TRUE(write_restore_journal(dir, settled));
  EXPECT_EQ(parse_restore_journal(slurp(dir / "restore.journal")), settled);
}

TEST(RestoreJournal, AFailedWriteLeavesTheJournalAsItWas) {
  quarn::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  const Journal first{kOld, kWork, false, std::nullopt};
  ASSERT_TRUE(write_restore_journal(dir, first));
  // A fresh scope per turn makes one kind of operation fail at a time. The new journal differs
  // from the first in "hold", so a replacement that slipped through would be seen.
  for (FsOp op : {FsOp::kWrite, FsOp::kFlush, FsOp::kRename}) {
    FaultScope faults;
    faults.fail_code(op, platform::win::kDiskFull);
    auto written = write_restore_journal(dir, Journal{kOld, kWork, true, std::nullopt});
    ASSERT_FALSE(written) << fs_op_name(op);
    EXPECT_EQ(written.error().code, "STORAGE_ERROR") << fs_op_name(op);
    EXPECT_EQ(parse_restore_journal(slurp(dir / "restore.journal")), first) << fs_op_name(op);
  }
}

}  // namespace
}  // namespace quarn
