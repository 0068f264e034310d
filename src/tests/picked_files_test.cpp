/*
 * Covers how a page reaches the bytes of a file the user chose without naming its full path. The
 * argument readers turn the page's JSON into a question or an error text, PickedFiles matches a
 * name, size and time to a number, and shell_platform reads a range only while the file keeps the
 * size and changed second it had when chosen. Those recorded facts tie the parts together: they
 * serve both to recognise a file and to notice that it changed.
 */
#include "picked_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder is made afresh for each test, with a subfolder "other" that allows two files of one
// name and stands in as a path that is not a regular file.
class PickedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarn-picked-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "other");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of `size` bytes (byte i is i % 251) last changed at `second` plus 0.4 s.
  std::string write(const std::string& name, std::size_t size, std::int64_t second = 1'700'000'000) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    // 251 does not divide the usual power-of-two block sizes, so bytes read from a wrong block
    // offset do not match the pattern.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i % 251));
    // The file must be closed before its time is set, because a later flush would change the time
    // again.
    out.close();
    // The 400 ms put the time inside a second, so tests notice whether the fraction is dropped as
    // expected. from_sys is needed below because the file clock may count from another epoch.
    const auto at = std::chrono::system_clock::from_time_t(second) + std::chrono::milliseconds(400);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(at));
    return path.string();
  }

  fs::path dir_;
};

TEST_F(PickedFilesTest, FindsTheOneFileThePageNamesAsChosen) {
  PickedFiles files;
  const std::string front = write("واجهة.jpg", 3000);
  const std::string kitchen = write("مطبخ.jpg", 3000);
  // The missing file is passed over without spoiling the two chosen beside it.
  files.remember({front, kitchen, (dir_ / "missing.jpg").string()});
  const std::uint64_t first = files.find("واجهة.jpg", 3000, 1'700'000'000'400.0);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(files.file(first)->path, front);

  struct Case {
    const char* label;
    const char* name;
    std::uint64_t size;
    double last_modified_ms;
    bool found;
  };
  // Times match by whole second: 1'700'000'000'999 ms falls in second 1'700'000'000, as the file
  // does, while one millisecond before that second's start falls in 1'699'999'999. NaN has no
  // second at all and must find nothing.
  const Case cases[] = {
      {"the same second, another millisecond", "واجهة.jpg", 3000, 1'700'000'000'999.0, true},
      {"the second's first millisecond", "واجهة.jpg", 3000, 1'700'000'000'000.0, true},
      {"the second before", "واجهة.jpg", 3000, 1'699'999'999'999.0, false},
      {"another size", "واجهة.jpg", 3001, 1'700'000'000'400.0, false},
      {"another name", "صالة.jpg", 3000, 1'700'000'000'400.0, false},
      {"a folder's part of the name", "other/واجهة.jpg", 3000, 1'700'000'000'400.0, false},
      {"a file that could not be read when chosen", "missing.jpg", 0, 1'700'000'000'400.0, false},
      {"no time", "واجهة.jpg", 3000, std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files.find(c.name, c.size, c.last_modified_ms) != 0, c.found) << c.label;

  // Chosen again: the same number. A file of the same name, size and time in another
  // folder cannot be told apart from it by the page: neither is found.
  files.remember({front});
  EXPECT_EQ(files.find("واجهة.jpg", 3000, 1'700'000'000'400.0), first);
  files.remember({write("other/واجهة.jpg", 3000)});
  EXPECT_EQ(files.find("واجهة.jpg", 3000, 1'700'000'000'400.0), 0u);
  // Only the name that became ambiguous is lost; other files keep being found.
  EXPECT_NE(files.find("مطبخ.jpg", 3000, 1'700'000'000'400.0), 0u);

  // Forgetting also ends the numbers already handed out, so file() gives null for one that worked
  // before.
  files.forget();
  EXPECT_EQ(files.find("مطبخ.jpg", 3000, 1'700'000'000'400.0), 0u);
  EXPECT_EQ(files.file(first), nullptr);
}

TEST_F(PickedFilesTest, KeepsTheLatestChosenFilesWithinTheBound) {
  PickedFiles files;
  const std::string path = write("a.jpg", 10);
  files.remember({path});
  std::vector<std::string> more;
  // Together with a.jpg this makes one file more than the bound. The oldest must go, and only that
  // one, as f0, the next oldest, is still found.
  for (std::size_t i = 0; i < kMostPickedFiles; ++i) more.push_back(write("f" + std::to_string(i), 1));
  files.remember(more);
  EXPECT_EQ(files.find("a.jpg", 10, 1'700'000'000'400.0), 0u);
  EXPECT_NE(files.find("f0", 1, 1'700'000'000'400.0), 0u);
}

TEST_F(PickedFilesTest, ReadsAChosenFileOnlyWhileItIsAsItWasChosen) {
  const std::string path = write("photo.jpg", 5000);
  std::string error;
  const auto chosen = shell_platform::file_facts(path, error);
  ASSERT_TRUE(chosen) << error;
  // The facts keep whole seconds, so the 0.4 s that write() adds is gone.
  EXPECT_EQ(*chosen, (shell_platform::FileFacts{5000, 1'700'000'000}));

  std::vector<std::uint8_t> bytes;
  // The range 4000 to 5000 ends exactly at the file's end and is allowed. Its first byte is 4000 %
  // 251 = 235.
  ASSERT_TRUE(shell_platform::read_unchanged_range(path, *chosen, 4000, 1000, bytes, error)) << error;
  ASSERT_EQ(bytes.size(), 1000u);
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], (4000 + i) % 251) << i;
  // 4500 + 1000 passes the end at 5000. The read fails as a whole and does not return the 500
  // bytes that exist.
  EXPECT_FALSE(shell_platform::read_unchanged_range(path, *chosen, 4500, 1000, bytes, error));
  EXPECT_NE(error.find("ends before"), std::string::npos) << error;

  // Changed in its time only, in its size, gone, or a folder: refused.
  write("photo.jpg", 5000, 1'700'000'001);
  EXPECT_FALSE(shell_platform::read_unchanged_range(path, *chosen, 0, 10, bytes, error));
  EXPECT_NE(error.find("changed"), std::string::npos) << error;
  // The default time is put back here, so the size alone differs from the chosen facts.
  write("photo.jpg", 5001);
  EXPECT_FALSE(shell_platform::read_unchanged_range(path, *chosen, 0, 10, bytes, error));
  fs::remove(path);
  EXPECT_FALSE(shell_platform::read_unchanged_range(path, *chosen, 0, 10, bytes, error));
  EXPECT_FALSE(shell_platform::file_facts(path, error));
  EXPECT_FALSE(shell_platform::file_facts((dir_ / "other").string(), error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// Both readers return a variant: the question when every field fits, or one fixed error text per
// command that does not say which field was wrong.
TEST(PickedFileArgs, ReadsWhatThePageSendsAndRefusesTheRest) {
  auto file = read_picked_file_args(json{{"name", "a.jpg"}, {"size", 5}, {"lastModified", 1700000000123}});
  ASSERT_TRUE(std::holds_alternative<PickedFileQuestion>(file));
  EXPECT_EQ(std::get<PickedFileQuestion>(file).name, "a.jpg");
  EXPECT_EQ(std::get<PickedFileQuestion>(file).size, 5u);
  EXPECT_EQ(std::get<PickedFileQuestion>(file).last_modified_ms, 1700000000123.0);
  for (const json& args : {json::object(), json{{"name", 1}, {"size", 5}, {"lastModified", 0}},
                           json{{"name", "a"}, {"size", -5}, {"lastModified", 0}},
                           json{{"name", "a"}, {"size", 5}, {"lastModified", "0"}}})
    EXPECT_EQ(std::get<std::string>(read_picked_file_args(args)), "invalid args for command quarn_picked_file")
        << args.dump();

  auto chunk =
      read_picked_chunks_args(json{{"pick", 3}, {"id", "m1"}, {"offset", 1048576}, {"length", kMostPickedChunkBytes}});
  ASSERT_TRUE(std::holds_alternative<PickedChunksQuestion>(chunk));
  const auto& question = std::get<PickedChunksQuestion>(chunk);
  EXPECT_EQ(question.pick, 3u);
  EXPECT_EQ(question.id, "m1");
  EXPECT_EQ(question.offset, 1048576u);
  EXPECT_EQ(question.length, kMostPickedChunkBytes);
  const json good{{"pick", 3}, {"id", "m1"}, {"offset", 0}, {"length", 10}};
  // Each pair replaces one field of a good request, so that field alone can cause the refusal. A
  // fraction is not rounded and a number in quotes is not converted. Lengths run from 1 to
  // kMostPickedChunkBytes, both ends included.
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
           {"pick", -1}, {"id", 5}, {"offset", 0.5}, {"offset", "0"}, {"length", 0}, {"length", kMostPickedChunkBytes + 1}}) {
    json args = good;
    args[key] = value;
    EXPECT_EQ(std::get<std::string>(read_picked_chunks_args(args)), "invalid args for command quarn_picked_chunks")
        << args.dump();
  }
  // An absent field is refused like one of the wrong type and gets no default.
  json missing = good;
  missing.erase("id");
  EXPECT_TRUE(std::holds_alternative<std::string>(read_picked_chunks_args(missing)));
}

}  // namespace
}  // namespace quarn
