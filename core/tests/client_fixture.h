// A Backend with an unlocked session and helpers to save client requests through the
// command entry and to read back the rows they leave.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "session.h"
#include "store_test_support.h"

namespace quarn::testing {

class ClientFixture : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
  }

  // A valid open sale request; tests change the members they look at.
  static nlohmann::json request(const std::string& id, const std::string& name = "أبو علي") {
    return {{"id", id},           {"name", name},         {"phone", "07901234567"}, {"type", "sale"},
            {"propertyType", "house"}, {"period", "monthly"}, {"min", ""},            {"max", "100"},
            {"maxArea", ""},      {"criteria", nlohmann::json::object()}, {"active", true}};
  }

  // Runs the command with its payload as the bridge hands it over: parsed from text, so
  // that non-negative integers are unsigned as the payload readers expect.
  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& payload = nlohmann::json::object()) {
    return BackendFixture::call(command, nlohmann::json::parse(payload.dump()));
  }

  Result<nlohmann::json> save(const nlohmann::json& client) { return call("client_save", {{"client", client}}); }

  void save_ok(const nlohmann::json& client) {
    auto answer = save(client);
    ASSERT_TRUE(answer) << answer.error().code << " " << answer.error().message;
  }

  std::int64_t count(const std::string& sql) { return query_int(backend().conn, sql); }
  std::string text(const std::string& sql) { return query_text(backend().conn, sql); }
  void exec(const std::string& sql) {
    auto ok = backend().conn.exec(sql);
    ASSERT_TRUE(ok) << ok.error().message;
  }
};

}  // namespace quarn::testing
