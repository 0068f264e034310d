// The login marker in a shared folder named by PROGRAMDATA.
#include "login_marker.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "logging.h"
#include "platform/platform.h"
#include "restore_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Each test gets its own shared folder: tmp_ is built before SetUp points PROGRAMDATA at it, and
// TearDown unsets the variable so that the path does not reach later tests.
class LoginMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("PROGRAMDATA", tmp_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("PROGRAMDATA"); }
  fs::path profiles() const { return tmp_.path() / "QUARN" / "profiles"; }
  bool warned(const std::string& line) const { return log_.contains(line); }

  testing::TempDir tmp_;
  LogCapture log_;
};

// The mask keeps the permission, sticky, setuid and setgid bits and drops the file type. A failed
// stat is reported without stopping the test and gives 0 from the zeroed struct.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(LoginMarkerTest, LoginsCountEachOther) {
  const fs::path first = "/home/amal/.local/share/com.quarn.realestate";
  const fs::path second = "/home/omar/.local/share/com.quarn.realestate";
  EXPECT_EQ(note_windows_login(first), 0u);
  EXPECT_TRUE(log_.lines().empty());
  // 01777 lets every login add its marker, while the sticky bit keeps one login from removing
  // another's. A usual umask of 022 left in effect would give 01755 and fail here.
  EXPECT_EQ(mode_of(tmp_.path() / "QUARN"), 01777u);
  EXPECT_EQ(mode_of(profiles()), 01777u);
  const fs::path marker = profiles() / login_marker_name(first);
  EXPECT_EQ(testing::file_bytes(marker), "quarn\n");

  EXPECT_EQ(note_windows_login(second), 1u);
  EXPECT_TRUE(warned("1 other Windows login(s) opened QUARN here"));
  EXPECT_EQ(note_windows_login(first), 1u);
  // The same login in other letters is the same marker.
  EXPECT_EQ(note_windows_login("/HOME/Amal/.local/share/COM.QUARN.REALESTATE"), 1u);
  // Four calls by two logins leave two entries, so a repeated login adds no second marker and no
  // other file.
  EXPECT_EQ(std::distance(fs::directory_iterator(profiles()), fs::directory_iterator()), 2);
}

// The length is 16 digits plus the 8 characters of ".profile". Lower-casing reaches beyond ASCII,
// as Ä and ä give one name, but ä is not reduced to a.
TEST_F(LoginMarkerTest, NamesAreSixteenHexDigitsOfTheLowerCasedPath) {
  const std::string name = login_marker_name("/Home/ÄMAL");
  EXPECT_EQ(name, login_marker_name("/home/ämal"));
  EXPECT_EQ(name.size(), 16u + 8u);
  EXPECT_TRUE(name.ends_with(".profile"));
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_NE(name, login_marker_name("/home/amal"));
}

// The folder y.profile counts because only the name is looked at; "profile" lacks the dot and does
// not. The caller's own marker is left out of the 1.
TEST_F(LoginMarkerTest, OnlyEntriesEndingInProfileCount) {
  fs::create_directories(profiles() / "y.profile");
  testing::put_file(profiles() / "x.txt", "x");
  testing::put_file(profiles() / "profile", "x");
  EXPECT_EQ(note_windows_login("/home/amal"), 1u);
}

// Writing through the link would overwrite a file outside the folder. The link itself must give
// way to a regular marker, which is the caller's own and so counts as 0.
TEST_F(LoginMarkerTest, ALinkAtTheMarkersNameIsNotFollowed) {
  const fs::path outside = tmp_.path() / "outside.txt";
  testing::put_file(outside, "keep me");
  fs::create_directories(profiles());
  const fs::path marker = profiles() / login_marker_name("/home/amal");
  fs::create_symlink(outside, marker);
  EXPECT_EQ(note_windows_login("/home/amal"), 0u);
  EXPECT_EQ(testing::file_bytes(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(marker));
  EXPECT_EQ(testing::file_bytes(marker), "quarn\n");
}

TEST_F(LoginMarkerTest, FailuresAreOneLineAndZero) {
  // A folder that cannot be made is the normal user's lot, not a fault: INFO.
  struct Case {
    platform::FsOp op;
    LogLevel level;
  };
  for (const Case& c : {Case{platform::FsOp::kCreateFolder, LogLevel::kInfo}, Case{platform::FsOp::kOpen, LogLevel::kWarn},
                        Case{platform::FsOp::kRename, LogLevel::kWarn}, Case{platform::FsOp::kList, LogLevel::kWarn}}) {
    const platform::FsOp op = c.op;
    // Removing the folder makes each case start from its creation, so one case's marker cannot
    // change the next. Clearing the log lets the count below be exactly one line.
    fs::remove_all(tmp_.path() / "QUARN");
    log_.clear();
    platform::FaultScope faults;
    faults.fail_code(op, platform::win::kAccessDenied, platform::kAlways);
    EXPECT_EQ(note_windows_login("/home/amal"), 0u) << platform::fs_op_name(op);
    ASSERT_EQ(log_.lines().size(), 1u) << platform::fs_op_name(op);
    EXPECT_EQ(log_.lines()[0].message, "windows login check skipped: PermissionDenied") << platform::fs_op_name(op);
    EXPECT_EQ(log_.lines()[0].level, c.level) << platform::fs_op_name(op);
    // No temporary file is left behind.
    if (fs::exists(profiles())) {
      for (const auto& e : fs::directory_iterator(profiles())) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
      }
    }
  }
}

// An empty variable is treated like an unset one; otherwise the folder would become a path
// relative to the working directory.
TEST(LoginMarkerFolder, ProgramDataOrVarLib) {
  ::unsetenv("PROGRAMDATA");
  EXPECT_EQ(login_profiles_folder(), fs::path("/var/lib/QUARN/profiles"));
  ::setenv("PROGRAMDATA", "", 1);
  EXPECT_EQ(login_profiles_folder(), fs::path("/var/lib/QUARN/profiles"));
  ::setenv("PROGRAMDATA", "/srv/shared", 1);
  EXPECT_EQ(login_profiles_folder(), fs::path("/srv/shared/QUARN/profiles"));
  ::unsetenv("PROGRAMDATA");
}

}  // namespace
}  // namespace quarn
