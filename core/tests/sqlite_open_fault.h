// Test seam for SQLite's own file opens, which never pass through the platform layer:
// while an instance lives, opening one database file fails with SQLITE_CANTOPEN after
// a chosen number of opens of it went through, as a file another program has locked
// would. Connections opened before it keep working. One instance at a time.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace quarn::testing {

class SqliteOpenFault {
 public:
  // The opens of the main database file `path` after the first `skip` fail, `count`
  // of them.
  SqliteOpenFault(const std::filesystem::path& path, int skip, int count = 1) {
    original_ = sqlite3_vfs_find(nullptr);
    state() = State{original_, std::filesystem::absolute(path).lexically_normal().string(), skip, count};
    sqlite3_vfs& vfs = shim();
    vfs = *original_;
    vfs.zName = "quarn-open-fault";
    vfs.pNext = nullptr;
    vfs.xOpen = &open_file;
    sqlite3_vfs_register(&vfs, 1);
  }
  ~SqliteOpenFault() {
    sqlite3_vfs_unregister(&shim());
    sqlite3_vfs_register(original_, 1);
    state().skip = 0;
    state().count = 0;
  }
  SqliteOpenFault(const SqliteOpenFault&) = delete;
  SqliteOpenFault& operator=(const SqliteOpenFault&) = delete;

  // How many opens of the file failed so far.
  int failed() const { return state().failed; }

 private:
  struct State {
    sqlite3_vfs* real = nullptr;
    std::string path;
    int skip = 0;
    int count = 0;
    int failed = 0;
  };
  // Lives for the whole process: connections opened through it keep using it.
  static sqlite3_vfs& shim() {
    static sqlite3_vfs vfs{};
    return vfs;
  }
  static State& state() {
    static State s;
    return s;
  }
  static int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    State& s = state();
    sqlite3_vfs* real = s.real;
    if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 &&
        std::filesystem::path(name).lexically_normal().string() == s.path) {
      if (s.skip > 0) {
        --s.skip;
      } else if (s.count > 0) {
        --s.count;
        ++s.failed;
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
      }
    }
    return real->xOpen(real, name, file, flags, out_flags);
  }

  sqlite3_vfs* original_ = nullptr;
};

}  // namespace quarn::testing
