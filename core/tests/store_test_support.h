// Temporary database files for the store tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "sqlite.h"
#include "temp_dir.h"

namespace quarn::testing {

// A plain connection with the store's flags and nothing else, for setting up files.
inline Connection raw_connection(const std::filesystem::path& file) {
  auto c = Connection::open(file, store_open_flags());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return std::move(*c);
}

// The first column of the first row of `sql` as an integer; -999 when there is none.
inline std::int64_t query_int(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message;
    return -999;
  }
  auto row = stmt->step();
  if (!row || !*row) return -999;
  auto v = stmt->column_int64(0);
  return v ? *v : -999;
}

inline std::string query_text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message;
    return {};
  }
  auto row = stmt->step();
  if (!row || !*row) return "<no row>";
  auto v = stmt->column_optional_text(0);
  return v ? v->value_or("<null>") : "<error>";
}

inline void exec_ok(Connection& conn, const std::string& sql) {
  auto ok = conn.exec(sql);
  ASSERT_TRUE(ok.has_value()) << sql << ": " << (ok ? "" : ok.error().message);
}

}  // namespace quarn::testing
