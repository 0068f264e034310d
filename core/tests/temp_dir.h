// A fresh temporary folder for one test, removed when the test ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace quarn::testing {

class TempDir {
 public:
  // In the system's temporary folder, or in `root`.
  explicit TempDir(const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
    static std::atomic<int> counter{0};
    path_ = root / fmt::format("quarn-test-{}-{}", static_cast<long>(::getpid()), counter++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  // Writes `content` to the file `name` inside the folder and answers its path.
  std::filesystem::path put(const std::string& name, const std::string& content) const {
    std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A folder on another volume than the temporary folder (the memory file system of
// /dev/shm), for copies between volumes; none where the system has no such folder.
inline std::optional<std::filesystem::path> other_volume_root() {
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) return std::nullopt;
  if (::stat(std::filesystem::temp_directory_path().c_str(), &tmp) != 0 || tmp.st_dev == shm.st_dev)
    return std::nullopt;
  return std::filesystem::path("/dev/shm");
}

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quarn::testing
