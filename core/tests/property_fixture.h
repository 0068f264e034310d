// A Backend with an unlocked session for the property command tests: commands run
// through the command entry, as the pages call them, and media rows can be laid out
// with their stored files.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "media.h"
#include "platform/fs.h"
#include "property_save.h"
#include "session.h"
#include "sqlite.h"
#include "store_test_support.h"

namespace quarn::testing {

class PropertyFixture : public BackendFixture {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(session());
  }

  Connection& conn() { return backend().conn; }
  Session& session() { return backend().session; }
  PropertyCommandContext ctx() { return PropertyCommandContext{conn(), *clock_, session()}; }

  Result<json> save(const json& payload) { return call("property_save", payload); }

  // A new property from `input`; its id, or "" after a failed expectation.
  std::string create(const json& input) {
    auto answer = save(json{{"input", input}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().code + " " + answer.error().message);
    return answer ? (*answer)["id"].get<std::string>() : std::string();
  }

  // The smallest input that saves: a house for sale.
  static json sale_input(std::string_view asking = "250000") {
    return json{{"specifications", {{"propertyType", "house"}, {"district", "الكرادة"}, {"areaSqm", "200"}}},
                {"offer", {{"transactionType", "sale"}, {"askingPrice", asking}}}};
  }

  // A media row and, for a finished upload, its stored file and a thumbnail folder.
  void insert_media(std::string_view id, std::string_view role, std::string_view status,
                    std::string_view property_id = {}) {
    auto stmt = conn().prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, ?2, ?3, 'image', 'photo.jpg', 'image/jpeg', 3, '', 0, ?4, '2026-01-01T00:00:00.000Z')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    if (property_id.empty()) {
      ASSERT_TRUE(stmt->bind_null(2));
    } else {
      ASSERT_TRUE(stmt->bind_text(2, property_id));
    }
    ASSERT_TRUE(stmt->bind_text(3, role));
    ASSERT_TRUE(stmt->bind_text(4, status));
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error().message;
    if (status == "staging") return;
    std::filesystem::create_directories(dir_ / "media");
    std::filesystem::create_directories(thumbs_dir(dir_) / std::string(id));
    auto file = platform::open_file(media_file(id), platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("abc"));
  }
  // A media row named `name` with its stored file holding `content`.
  void put(const std::string& id, std::string_view role, std::string_view status, std::string_view mime,
           const std::string& content, std::string_view property_id = {}, int position = 0,
           std::string_view name = "f") {
    auto stmt = conn().prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?10, ?5, ?6, ?7, ?8, ?9, '2026-01-01T00:00:00.000Z')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    ASSERT_TRUE(property_id.empty() ? stmt->bind_null(2) : stmt->bind_text(2, property_id));
    ASSERT_TRUE(stmt->bind_text(3, role));
    ASSERT_TRUE(stmt->bind_text(4, mime.starts_with("video/") ? "video" : "image"));
    ASSERT_TRUE(stmt->bind_text(5, mime));
    ASSERT_TRUE(stmt->bind_int64(6, static_cast<std::int64_t>(content.size())));
    ASSERT_TRUE(stmt->bind_text(7, "0123456789abcdef" + id.substr(0, 8)));
    ASSERT_TRUE(stmt->bind_int64(8, position));
    ASSERT_TRUE(stmt->bind_text(9, status));
    ASSERT_TRUE(stmt->bind_text(10, name));
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error().message;
    std::filesystem::create_directories(dir_ / "media");
    auto file = platform::open_file(media_file(id), platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(content));
  }
  std::filesystem::path media_file(std::string_view id) const { return dir_ / "media" / std::string(id); }
  bool stored_file_exists(std::string_view id) const { return std::filesystem::exists(media_file(id)); }

  std::string column(std::string_view table, std::string_view col, std::string_view id) {
    return query_text(conn(), std::string("SELECT ").append(col).append(" FROM ").append(table).append(" WHERE id = '")
                                  .append(id).append("'"));
  }
  std::int64_t count(const std::string& sql) { return query_int(conn(), sql); }

  // Runs `work` in BEGIN IMMEDIATE, committing its success and rolling back its refusal.
  template <class Work>
  Status in_transaction(Work work) {
    auto tx = Transaction::begin(conn(), "BEGIN IMMEDIATE");
    EXPECT_TRUE(tx) << (tx ? "" : tx.error().message);
    Status done = work();
    if (done) {
      EXPECT_TRUE(tx->commit());
    }
    return done;
  }
};

}  // namespace quarn::testing
