// What a crash sweep compares before and after a killed run: every row of a
// database as text, and the digest of every file of a media folder.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "sha256.h"

namespace quarn::testing {

// Every row of every table, in a stable order, as text: equal dumps are equal data
// whatever the pages or the write-ahead log look like.
inline std::string dump_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY type, name", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    out.append(name).append(": ").append(sql ? sql : "").append("\n");
    if (sql && std::string_view(sql).starts_with("CREATE TABLE") && !std::string_view(name).starts_with("sqlite_"))
      tables.emplace_back(name);
  }
  sqlite3_finalize(stmt);
  for (const std::string& table : tables) {
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.append(table).append(":");
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        out.append(" ").append(std::to_string(sqlite3_column_type(stmt, c))).append("=");
        if (bytes) out.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
      out.append("\n");
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

inline std::map<std::string, std::string> media_digests(const std::filesystem::path& folder) {
  std::map<std::string, std::string> digests;
  if (!std::filesystem::exists(folder)) return digests;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) digests[e.path().filename().string()] = hex_sha256(*platform::read_file(e.path()));
  return digests;
}

}  // namespace quarn::testing
