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
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/backup_create.h"
#include "backup/restore_extract.h"
#include "backup/restore_journal.h"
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

const std::string kOldName = "restore-old-0d4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kPreRestoreName = "pre-restore-20250306-213000.quarnbak";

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

// One step of a restore laid out by hand on a data folder: how a crash between two
// of the swap's file moves leaves it.
using Step = std::function<void(const fs::path& data, const fs::path& old, const fs::path& work)>;

void write_journal(const fs::path& data, const fs::path& work, bool hold, std::optional<RestoreOutcome> settled) {
  testing::put_file(data / kRestoreJournalName,
                    serialize_restore_journal(Journal{kOldName, work.filename().string(), hold, settled}));
}

void move_if_there(const fs::path& from, const fs::path& to) {
  if (fs::exists(from)) fs::rename(from, to);
}

void return_side_files(const fs::path& data, const fs::path& old) {
  move_if_there(old / "quarn.sqlite-wal", data / "quarn.sqlite-wal");
  move_if_there(old / "quarn.sqlite-shm", data / "quarn.sqlite-shm");
}

// The swap up to its finish, step by step.
const std::vector<Step> kSwapSteps = {
    [](auto& d, auto& o, auto& w) {
      fs::create_directories(o);
      write_journal(d, w, false, std::nullopt);
    },
    [](auto& d, auto& o, auto&) { move_if_there(d / "quarn.sqlite-wal", o / "quarn.sqlite-wal"); },
    [](auto& d, auto& o, auto&) { fs::copy_file(d / "quarn.sqlite", o / "quarn.sqlite"); },
    [](auto& d, auto& o, auto&) { fs::rename(d / "media", o / "media"); },
    [](auto& d, auto&, auto& w) { fs::rename(w / "quarn.sqlite", d / "quarn.sqlite"); },
    [](auto& d, auto&, auto& w) { fs::rename(w / "media", d / "media"); },
};
const std::vector<Step> kFinishSteps = {
    [](auto& d, auto&, auto& w) { write_journal(d, w, false, RestoreOutcome::kCompleted); },
    [](auto&, auto& o, auto&) { testing::put_file(o / "restore-finished", "finished"); },
    [](auto&, auto&, auto& w) { fs::remove_all(w); },
    [](auto& d, auto&, auto&) { fs::remove(d / kRestoreJournalName); },
};
// The rollback's ending once everything is back: recorded, then the folders go.
const std::vector<Step> kRolledBackSteps = {
    [](auto& d, auto&, auto& w) { write_journal(d, w, false, RestoreOutcome::kRolledBack); },
    [](auto&, auto& o, auto&) { fs::remove_all(o); },
    [](auto&, auto&, auto& w) { fs::remove_all(w); },
    [](auto& d, auto&, auto&) { fs::remove(d / kRestoreJournalName); },
};
const Step kReturnDatabase = [](auto& d, auto& o, auto&) { fs::rename(o / "quarn.sqlite", d / "quarn.sqlite"); };
const Step kReturnSideFiles = [](auto& d, auto& o, auto&) { return_side_files(d, o); };
const Step kSetAsideRestoredMedia = [](auto& d, auto&, auto& w) { fs::rename(d / "media", w / "media-rejected"); };
const Step kReturnMedia = [](auto& d, auto& o, auto&) { fs::rename(o / "media", d / "media"); };

std::vector<Step> joined(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The roads a restore can take on disk, each given as its steps in order.
struct Road {
  std::string name;
  std::vector<Step> steps;
};

std::vector<Road> restore_roads() {
  const std::vector<Step> to_database(kSwapSteps.begin(), kSwapSteps.begin() + 5);
  const std::vector<Step> to_media(kSwapSteps.begin(), kSwapSteps.begin() + 4);
  return {
      {"good road", joined({kSwapSteps, kFinishSteps})},
      {"placing the media failed", joined({to_database, {kReturnDatabase, kReturnSideFiles, kReturnMedia},
                                           kRolledBackSteps})},
      {"the reopen failed", joined({kSwapSteps, {kReturnDatabase, kReturnSideFiles, kSetAsideRestoredMedia,
                                                 kReturnMedia},
                                    kRolledBackSteps})},
      {"placing the database failed", joined({to_media, {kReturnSideFiles, kReturnMedia}, kRolledBackSteps})},
  };
}

struct Tally {
  std::size_t points = 0;
  std::size_t lost = 0;
  std::size_t mixed = 0;
};

class CrashMatrix : public testing::CrashFixture {
 protected:
  void SetUp() override {
    CrashFixture::SetUp();
    // B: the archive of three properties and three photos, beside the data folder.
    archives_ = dir_.parent_path() / (dir_.filename().string() + "-archives");
    made_.push_back(archives_);
    fs::create_directories(archives_);
    archive_ = write_archive(archives_ / "b.quarnbak");
    // A: one more property and photo.
    const std::string id = create(sale_input("520000"));
    const std::string photo = "aaaaaaaa-0000-4000-8000-000000000004";
    insert_media(photo, "public", "attached", id);
    const std::string content(4321, 'd');
    testing::put_file(media_file(photo), content);
    ASSERT_TRUE(conn().exec("UPDATE media SET bytes = 4321 WHERE id = '" + photo + "'"));
    // The safety backup of A that a restore writes before it moves anything.
    pre_restore_ = write_archive(archives_ / kPreRestoreName);

    a_ = side_of(started_copy("a", {}));
    b_ = side_of(started_copy("b", joined({kSwapSteps, kFinishSteps})));
    ASSERT_NE(a_.dump, b_.dump);
    ASSERT_NE(a_.media, b_.media);
    ASSERT_EQ(a_.media.size(), 4u);
    ASSERT_EQ(b_.media.size(), 3u);
  }

  fs::path write_archive(const fs::path& target) {
    fs::path folder = target.parent_path() / ("tmp-" + target.filename().string());
    fs::create_directories(folder);
    auto job = take_snapshot(dir_, backup_moment(), folder, false);
    EXPECT_TRUE(job);
    auto written = write_backup_archive(std::move(*job));
    EXPECT_TRUE(written);
    fs::rename(written->path, target);
    fs::remove_all(folder);
    return target;
  }

  // A fresh copy with the first `steps` of a road applied: the archive extracted into
  // a work folder, the safety backup in "backups", then the moves.
  fs::path laid_out_copy(const std::string& name, const std::vector<Step>& steps) {
    const fs::path data = fresh_copy(name);
    if (steps.empty()) return data;
    auto plan = verify_and_extract_backup(data, archive_);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message);
    const fs::path work = *plan->take_work_dir();
    fs::copy_file(pre_restore_, data / "backups" / kPreRestoreName);
    for (const Step& step : steps) step(data, data / kOldName, work);
    return data;
  }

  fs::path started_copy(const std::string& name, const std::vector<Step>& steps) {
    const fs::path data = laid_out_copy(name, steps);
    EXPECT_EQ(run_crash_runner(data, "start", 0).exit_code, 0) << name;
    return data;
  }

  // After a start: which side is live, every archive whole, and only leftovers that a
  // later start removes. Counts a lost or mixed outcome into `tally`.
  void check_started(const fs::path& data, bool restore_under_way, Tally& tally) {
    const Side live = side_of(data);
    const bool db_a = live.dump == a_.dump, db_b = live.dump == b_.dump;
    const bool media_a = live.media == a_.media, media_b = live.media == b_.media;
    if (db_a && media_a) {
      // The data as before: nothing more to look for.
    } else if (db_b && media_b && restore_under_way) {
      EXPECT_TRUE(fs::exists(data / "backups" / kPreRestoreName));
      EXPECT_EQ(verify_archive(data / "backups" / kPreRestoreName), "");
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

  // Checks the journal's and markers' ".part" files of an uncrashed trace: each one
  // flushed before its rename, its folder flushed right after.
  static void check_flush_order(const std::vector<std::string>& trace) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const std::string& op = trace[i];
      const auto arrow = op.find(" -> ");
      if (!op.starts_with("rename ") || arrow == std::string::npos) continue;
      const fs::path from = op.substr(7, arrow - 7), to = op.substr(arrow + 4);
      const std::string name = to.filename().string();
      if (name != "restore.journal" && name != "restore-finished" && name != "restore-held") continue;
      EXPECT_TRUE(i > 0 && trace[i - 1] == "flush " + from.string()) << op;
      EXPECT_TRUE(i + 1 < trace.size() && trace[i + 1] == "flush " + to.parent_path().string()) << op;
    }
  }

  // `scenario` on a copy of `state` (laid out by `make`), once whole and then killed at
  // each of its mutating operations, each followed by a start and the checks.
  void sweep(const std::string& label, const std::string& scenario,
             const std::function<fs::path(const std::string&)>& make, bool restore_under_way, Tally& tally) {
    const fs::path whole = make(label + "-whole");
    const testing::RunnerOutcome full = run_crash_runner(whole, scenario, 0);
    ASSERT_EQ(full.exit_code, 0) << label;
    check_flush_order(full.lines);
    ASSERT_EQ(run_crash_runner(whole, "start", 0).exit_code, 0) << label;
    check_started(whole, restore_under_way, tally);
    for (std::size_t n = 1; n <= full.lines.size(); ++n) {
      SCOPED_TRACE(label + " killed at " + std::to_string(n) + ": " + full.lines[n - 1]);
      const fs::path data = make(label + "-" + std::to_string(n));
      EXPECT_EQ(run_crash_runner(data, scenario, static_cast<int>(n)).exit_code, platform::kCrashExitCode);
      EXPECT_EQ(run_crash_runner(data, "start", 0).exit_code, 0);
      check_started(data, restore_under_way, tally);
      fs::remove_all(data);
      fs::remove_all(data.string() + "-usb");
    }
    fs::remove_all(whole);
    fs::remove_all(whole.string() + "-usb");
    tally.points += full.lines.size();
  }

  fs::path archives_;
  fs::path archive_;
  fs::path pre_restore_;
  Side a_;
  Side b_;
};

TEST_F(CrashMatrix, NoKillLosesOrMixesTheData) {
  Tally backup, recovery;
  for (const std::string scenario : {"backup-manual", "backup-store"}) {
    sweep(scenario, scenario, [&](const std::string& name) { return fresh_copy(name); }, false, backup);
  }
  // Every state a restore can be cut short in, laid out, then its recovery killed.
  const std::vector<Road> roads = restore_roads();
  for (std::size_t r = 0; r < roads.size(); ++r) {
    for (std::size_t k = 0; k <= roads[r].steps.size(); ++k) {
      const std::vector<Step> steps(roads[r].steps.begin(), roads[r].steps.begin() + static_cast<std::ptrdiff_t>(k));
      SCOPED_TRACE(fmt::format("{} after {} steps", roads[r].name, k));
      sweep(fmt::format("road{}-{}", r, k), "recover",
            [&](const std::string& name) { return laid_out_copy(name, steps); }, k > 0, recovery);
    }
  }
  const std::string figure =
      fmt::format("crash matrix: {} kill points (backup {}, restore {}, rollback {}, recovery {}); lost {}, mixed {}",
                  backup.points + recovery.points, backup.points, 0, 0, recovery.points, backup.lost + recovery.lost,
                  backup.mixed + recovery.mixed);
  std::printf("%s\n", figure.c_str());
  RecordProperty("figure", figure);
  EXPECT_EQ(backup.lost + recovery.lost, 0u);
  EXPECT_EQ(backup.mixed + recovery.mixed, 0u);
}

}  // namespace
}  // namespace quarn
