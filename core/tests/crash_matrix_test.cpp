// The crash matrix: every operation that changes the data folder, killed at each of
// its mutating file operations on a fresh copy of one small fixture, then a new
// start (the restore recovery, then the opening of the store). After that start the
// live data is exactly the data before (A) or, where a restore was under way, exactly
// the archive's (B): never a database of one side with the media of the other
// ("mixed"), never an incomplete side or A gone while B is not live ("lost").
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/backup_create.h"
#include "backup/restore_swap.h"
#include "crash_fixture.h"
#include "crash_runner.h"
#include "platform/platform.h"
#include "restore_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::dump_database;
using testing::media_digests;
using testing::run_crash_runner;
using testing::verify_archive;

std::chrono::system_clock::time_point backup_moment() {
  using namespace std::chrono;
  return sys_days(year(2025) / March / 6) + hours(21) + minutes(30);
}

// The data of one side: a dump of every table and each media file's digest.
struct Side {
  std::string dump;
  std::map<std::string, std::string> media;
};

Side side_of(const fs::path& data) { return {dump_database(data / "quarn.sqlite"), media_digests(data / "media")}; }

// `text` with every UUID and the copy's own folder name replaced, so that traces and
// states of two runs compare.
std::string normalized(std::string text, const fs::path& data) {
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  for (std::size_t at; (at = text.find(data.string())) != std::string::npos;) text.replace(at, data.string().size(), "D");
  return std::regex_replace(text, kUuid, "U");
}

// What the recovery can go by in a data folder: every path in it (UUIDs
// normalized) and the journal's text.
std::string state_signature(const fs::path& data) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    const std::string rel = e.path().lexically_relative(data).generic_string();
    if (!rel.starts_with("logs")) paths.insert(rel);
  }
  std::string out;
  for (const std::string& p : paths) out += p + "\n";
  out += testing::file_bytes(data / "restore.journal");
  return normalized(out, data);
}

struct Tally {
  std::size_t points = 0;
  std::size_t lost = 0;
  std::size_t mixed = 0;
  std::size_t held = 0;  // starts that found a held restore
};

class CrashMatrix : public testing::CrashFixture {
 protected:
  void SetUp() override {
    CrashFixture::SetUp();
    // B: the archive of three properties and three photos, beside the data folder.
    archive_ = archive_then_one_more(backup_moment());
    ASSERT_FALSE(archive_.empty());

    const fs::path a = copy_with_archive("a");
    ASSERT_EQ(run_crash_runner(a, "start", 0).exit_code, 0);
    a_ = side_of(a);
    const fs::path b = copy_with_archive("b");
    const testing::RunnerOutcome restored = run_crash_runner(b, "restore", 0);
    ASSERT_EQ(restored.exit_code, 0);
    for (const std::string& line : restored.lines) good_road_.push_back(normalized(line, b));
    ASSERT_EQ(run_crash_runner(b, "start", 0).exit_code, 0);
    b_ = side_of(b);
    ASSERT_NE(a_.dump, b_.dump);
    ASSERT_EQ(a_.media.size(), 4u);
    ASSERT_EQ(b_.media.size(), 3u);
  }

  // A fresh copy of the data with the archive of B at DATA + "-b.quarnbak".
  fs::path copy_with_archive(const std::string& name) {
    const fs::path data = fresh_copy(name);
    const fs::path archive = data.string() + "-b.quarnbak";
    made_.push_back(archive);
    fs::copy_file(archive_, archive, fs::copy_options::overwrite_existing);
    return data;
  }

  static void remove_copy(const fs::path& data) {
    for (const fs::path& p : {data, fs::path(data.string() + "-usb"), fs::path(data.string() + "-b.quarnbak")})
      fs::remove_all(p);
  }

  // The restore-old folder of a rollback that failed, kept for support, if any.
  static std::optional<fs::path> held_folder(const fs::path& data) {
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path().filename().string().starts_with("restore-old-") && fs::exists(e.path() / kRestoreHeldMarker))
        return e.path();
    }
    return std::nullopt;
  }

  // A held restore keeps A whole in its restore-old folder, beside the safety backup
  // of A, whatever the start made of the live names.
  void check_held(const fs::path& data, const fs::path& old, Tally& tally) {
    const Side kept{dump_database(old / "quarn.sqlite"), media_digests(old / "media")};
    if (kept.dump != a_.dump || kept.media != a_.media) {
      ++tally.lost;
      ADD_FAILURE() << "lost: the held folder does not hold A (" << kept.media.size() << " media files)";
    }
    std::size_t safety = 0;
    for (const auto& e : fs::directory_iterator(data / "backups")) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("pre-restore-") || !name.ends_with(".quarnbak")) continue;
      ++safety;
      EXPECT_EQ(verify_archive(e.path()), "") << name;
    }
    EXPECT_EQ(safety, 1u) << "a held restore without the safety backup of A";
    EXPECT_TRUE(fs::exists(data / "restore.journal"));
  }

  // After a start: which side is live, every archive whole, and only leftovers that a
  // later start removes. Counts a lost or mixed outcome into `tally`.
  void check_started(const fs::path& data, bool restore_under_way, Tally& tally) {
    if (allow_held_) {
      if (std::optional<fs::path> old = held_folder(data)) {
        ++tally.held;
        check_held(data, *old, tally);
        return;
      }
    }
    const Side live = side_of(data);
    const bool db_a = live.dump == a_.dump, db_b = live.dump == b_.dump;
    const bool media_a = live.media == a_.media, media_b = live.media == b_.media;
    if (db_a && media_a) {
      // The data as before: nothing more to look for.
    } else if (db_b && media_b && restore_under_way) {
      std::size_t safety = 0;
      for (const auto& e : fs::directory_iterator(data / "backups")) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("pre-restore-") && name.ends_with(".quarnbak")) ++safety;
      }
      EXPECT_EQ(safety, 1u) << "B is live without the safety backup of A";
    } else if ((db_a && media_b) || (db_b && media_a)) {
      ++tally.mixed;
      ADD_FAILURE() << "mixed: the database of " << (db_a ? "A" : "B") << " with the media of "
                    << (media_a ? "A" : "B");
    } else {
      ++tally.lost;
      ADD_FAILURE() << "lost: database " << (db_a ? "A" : db_b ? "B" : "neither") << ", " << live.media.size()
                    << " media files";
    }
    std::size_t parts = 0, backup_work = 0;
    for (const fs::path& folder : {data, data / "backups", fs::path(data.string() + "-usb")}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".quarnbak")) {
          EXPECT_EQ(verify_archive(e.path()), "") << name;
        }
        if (name.ends_with(".quarnbak.part")) ++parts;
        if (name.starts_with("backup-work-")) ++backup_work;
        EXPECT_FALSE(name.starts_with("restore-") || name.starts_with("restore.journal")) << name << " left";
      }
    }
    EXPECT_LE(parts, 1u);
    EXPECT_LE(backup_work, 1u);
  }

  // Each journal and marker of an uncrashed trace: its ".part" flushed right before
  // its rename, its folder flushed right after.
  static void check_flush_order(const std::vector<std::string>& trace) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const std::string& op = trace[i];
      const auto arrow = op.find(" -> ");
      if (!op.starts_with("rename ") || arrow == std::string::npos) continue;
      const fs::path from = op.substr(7, arrow - 7), to = op.substr(arrow + 4);
      const std::string name = to.filename().string();
      if (name != "restore.journal" && name != kRestoreFinishedMarker && name != kRestoreHeldMarker) continue;
      EXPECT_TRUE(i > 0 && trace[i - 1] == "flush " + from.string()) << op;
      EXPECT_TRUE(i + 1 < trace.size() && trace[i + 1] == "flush " + to.parent_path().string()) << op;
    }
  }

  // `scenario` on a fresh copy, once whole and then killed at each of its mutating
  // operations from the `first` on, each kill followed by a start and the checks. The
  // state each kill left is kept for the recovery's own sweep when it is new. Answers
  // the whole run's trace.
  std::vector<std::string> sweep(const std::string& label, const std::string& scenario,
                                 const std::function<fs::path(const std::string&)>& make, bool restore_under_way,
                                 Tally& tally, std::size_t first = 1) {
    const fs::path whole = make(label + "-whole");
    const testing::RunnerOutcome full = run_crash_runner(whole, scenario, 0);
    EXPECT_EQ(full.exit_code, 0) << label;
    check_flush_order(full.lines);
    EXPECT_EQ(run_crash_runner(whole, "start", 0).exit_code, 0) << label;
    check_started(whole, restore_under_way, tally);
    for (std::size_t n = first; n <= full.lines.size(); ++n) {
      SCOPED_TRACE(label + " killed at " + std::to_string(n) + ": " + full.lines[n - 1]);
      const fs::path data = make(label + "-" + std::to_string(n));
      EXPECT_EQ(run_crash_runner(data, scenario, static_cast<int>(n)).exit_code, platform::kCrashExitCode);
      if (keep_states_ && states_.emplace(state_signature(data), label + "-" + std::to_string(n)).second) {
        const fs::path kept = fresh_copy("state-" + std::to_string(states_.size()));
        fs::remove_all(kept);
        fs::copy(data, kept, fs::copy_options::recursive);
        kept_states_.push_back(kept);
      }
      EXPECT_EQ(run_crash_runner(data, "start", 0).exit_code, 0);
      check_started(data, restore_under_way, tally);
      remove_copy(data);
    }
    remove_copy(whole);
    tally.points += full.lines.size() + 1 - first;
    return full.lines;
  }

  fs::path archive_;
  Side a_;
  Side b_;
  std::vector<std::string> good_road_;  // the uncrashed restore's trace, normalized
  // The distinct states that killed restores and rollbacks left (signature → where).
  std::map<std::string, std::string> states_;
  std::vector<fs::path> kept_states_;
  bool keep_states_ = false;
  bool allow_held_ = false;
};

TEST_F(CrashMatrix, NoKillLosesOrMixesTheData) {
  Tally backup, restore, rollback, recovery;
  const auto plain_copy = [&](const std::string& name) { return fresh_copy(name); };
  const auto restore_copy = [&](const std::string& name) { return copy_with_archive(name); };
  // A restore that fails on purpose: its rollback's operations are those from where the
  // run leaves the good road on.
  const auto sweep_failed = [&](const std::string& scenario, Tally& tally) {
    const fs::path probe = restore_copy(scenario + "-probe");
    const testing::RunnerOutcome failed = run_crash_runner(probe, scenario, 0);
    ASSERT_EQ(failed.exit_code, 0) << scenario;
    std::size_t same = 0;
    while (same < failed.lines.size() && same < good_road_.size() &&
           normalized(failed.lines[same], probe) == good_road_[same])
      ++same;
    remove_copy(probe);
    ASSERT_LT(same, failed.lines.size()) << scenario;
    sweep(scenario, scenario, restore_copy, true, tally, same + 1);
  };
  for (const std::string scenario : {"backup-manual", "backup-store"}) sweep(scenario, scenario, plain_copy, false, backup);
  keep_states_ = true;
  sweep("restore", "restore", restore_copy, true, restore);
  // A failed swap step: the rollback's operations are those from where the run leaves
  // the good road on.
  for (const std::string step : {"10.1", "10.2", "10.3", "10.4", "10.5", "11"}) {
    const std::string scenario = "restore-fail-" + step;
    sweep_failed(scenario, rollback);
  }
  // A rollback that fails as well, killed anywhere on its road: the next start finds A
  // or B live, or A kept whole in the held folder. Held states are not swept again:
  // the recovery keeps them as they are.
  keep_states_ = false;
  allow_held_ = true;
  Tally held;
  {
    const std::string scenario = "restore-fail-held";
    sweep_failed(scenario, held);
  }
  EXPECT_GT(held.held, 0u);
  allow_held_ = false;
  // The recovery itself killed at each of its operations in each state met above,
  // then a second start.
  for (const fs::path& state : kept_states_) {
    const auto state_copy = [&](const std::string& name) {
      const fs::path data = fresh_copy(name);
      fs::remove_all(data);
      fs::copy(state, data, fs::copy_options::recursive);
      return data;
    };
    SCOPED_TRACE("state of " + state.filename().string());
    sweep(state.filename().string() + "-recovery", "recover", state_copy, true, recovery);
  }
  const std::size_t lost = backup.lost + restore.lost + rollback.lost + held.lost + recovery.lost;
  const std::size_t mixed = backup.mixed + restore.mixed + rollback.mixed + held.mixed + recovery.mixed;
  const std::string figure = fmt::format(
      "crash matrix: {} kill points (backup {}, restore {}, rollback {}, held rollback {} with {} held starts, "
      "recovery {}); lost {}, mixed {}",
      backup.points + restore.points + rollback.points + held.points + recovery.points, backup.points,
      restore.points, rollback.points, held.points, held.held, recovery.points, lost, mixed);
  std::printf("%s\n%zu distinct interrupted states\n", figure.c_str(), kept_states_.size());
  RecordProperty("figure", figure);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(mixed, 0u);
}

}  // namespace
}  // namespace quarn
