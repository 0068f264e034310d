// The one listing of the media folder that the property lists decide availability by:
// which entries count as stored files, and the lookup over them.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media.h"
#include "media_resolve.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Puts n into the first eight and the last twelve hex digits, so each n used here gives its own
// 36-character id: id_of(1) is "00000001-0000-4000-8000-000000000001".
std::string id_of(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n); }

TEST(MediaListing, KeepsFilesAndLinksToFilesNamedAsIds) {
  quarn::testing::TempDir tmp;
  const fs::path media = tmp.path() / kMediaFolderName;
  fs::create_directory(media);
  const std::string plain = id_of(1), linked = id_of(2), folder = id_of(3), dangling = id_of(4), to_folder = id_of(5);
  // Two ids that share their first eight bytes and two that share all but them.
  const std::string same_lead = "00000001-ffff-4000-8000-000000000001";
  const std::string same_tail = "10000001-0000-4000-8000-000000000001";
  // Only the first three names have the length of an id; the others have 35, 37 and 1 characters
  // and must be passed over although they are ordinary files.
  for (const std::string& name : {plain, same_lead, same_tail, plain.substr(1), plain + "0", std::string("x")})
    std::ofstream(media / name) << "x";
  fs::create_symlink(media / plain, media / linked);
  fs::create_directory(media / folder);
  // "nowhere" is never created, so this link has no target; the next link has one, but it is a
  // folder.
  fs::create_symlink(media / "nowhere", media / dangling);
  fs::create_symlink(media / folder, media / to_folder);

  auto listing = list_stored_media_files(tmp.path(), 0);
  ASSERT_TRUE(listing);
  // plain, linked, same_lead and same_tail. A link counts by what it leads to, not by being a
  // link.
  EXPECT_EQ(listing->ids.size(), 4u);
  struct Case {
    std::string name;
    bool stored;
  } cases[] = {
      {plain, true},
      {linked, true},
      {same_lead, true},
      {same_tail, true},
      {folder, false},
      {dangling, false},
      {to_folder, false},
      {plain.substr(1), false},  // stored, but no id is that long
      {plain + "0", false},
      {"x", false},
      {"", false},
      {id_of(6), false},
      {"00000001-0000-4000-8000-00000000000A", false},  // bytes compared as they are
  };
  for (const Case& c : cases) EXPECT_EQ(listing->contains(c.name), c.stored) << c.name;
}

// Many ids, so that lookups run through filled stretches of the table and past its end.
TEST(MediaListing, FindsEveryStoredIdAmongMany) {
  quarn::testing::TempDir tmp;
  const fs::path media = tmp.path() / kMediaFolderName;
  fs::create_directory(media);
  constexpr int kStored = 3000;
  // Even numbers only, 0 to 5998, so each odd id up to 5999 is absent; the files are empty and
  // still count as stored.
  for (int n = 0; n < kStored; ++n) std::ofstream(media / id_of(n * 2));
  // The second argument must not change the answer, whether it is zero, exactly the 3000 files or
  // ten times as many.
  for (std::size_t expected : {std::size_t{0}, std::size_t{kStored}, std::size_t{10 * kStored}}) {
    auto listing = list_stored_media_files(tmp.path(), expected);
    ASSERT_TRUE(listing);
    int found = 0, wrong = 0;
    for (int n = 0; n < 2 * kStored; ++n) {
      const bool stored = listing->contains(id_of(n));
      found += stored;
      // Counts misses and false hits alike; `found` alone would still come to 3000 if one made up
      // for the other.
      wrong += stored != (n % 2 == 0);
    }
    EXPECT_EQ(found, kStored) << expected;
    EXPECT_EQ(wrong, 0) << expected;
  }
}

TEST(MediaListing, AFolderThatCannotBeListedGivesNone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> make;
    bool fault = false;
  } cases[] = {
      {"empty folder is a listing", [](const fs::path& root) { fs::create_directory(root / kMediaFolderName); }},
      {"missing folder", [](const fs::path&) {}},
      {"a file in its place", [](const fs::path& root) { std::ofstream(root / kMediaFolderName) << "x"; }},
      {"a listing that fails",
       [](const fs::path& root) {
         fs::create_directory(root / kMediaFolderName);
         std::ofstream(root / kMediaFolderName / id_of(1));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::testing::TempDir tmp;
    c.make(tmp.path());
    // Filled only after `make` has laid out the folder, so the fault hits the listing and not the
    // set-up. Declared after `tmp`, it also ends before the temporary folder is destroyed.
    std::optional<platform::FaultScope> faults;
    if (c.fault) {
      faults.emplace();
      faults->fail_code(platform::FsOp::kList, platform::win::kAccessDenied);
    }
    auto listing = list_stored_media_files(tmp.path(), 8);
    // The label selects the expectation, so rewording it in the table means rewording it here.
    if (c.name == "empty folder is a listing") {
      ASSERT_TRUE(listing);
      EXPECT_FALSE(listing->contains(id_of(1)));
    } else {
      EXPECT_FALSE(listing);
    }
  }
}

}  // namespace
}  // namespace quarn
