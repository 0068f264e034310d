// A signed-in Backend for the upload and removal tests: uploads run through the
// command entry as the pages send them, and the files of an id can be looked at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "base64.h"
#include "media.h"
#include "platform/fs.h"
#include "store_test_support.h"

namespace quarn::testing {

// First bytes of the formats the content check knows.
inline const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12) + std::string(40, 'j');
inline const std::string kPngBytes = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16) + std::string(40, 'p');

// An ISO media file head with the given four-byte brand.
inline std::string iso_media_bytes(std::string_view brand) {
  return std::string("\x00\x00\x00\x18", 4) + "ftyp" + std::string(brand) + std::string(40, 'v');
}

class MediaFixture : public SignedInFixture {
 protected:
  using json = nlohmann::json;

  // The id of a new upload, or "" after a failed expectation.
  std::string begin(std::string_view mime, std::string_view role = "public", std::string_view name = "photo.jpg") {
    auto answer = call("media_begin", json{{"name", name}, {"mime", mime}, {"role", role}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().code + " " + answer.error().message);
    return answer ? (*answer)["id"].get<std::string>() : std::string();
  }

  Result<json> chunk(const std::string& id, std::uint64_t offset, std::string_view bytes) {
    return call("media_chunk", json{{"id", id}, {"offset", offset}, {"data", encode_base64(bytes)}});
  }

  Result<json> finish(const std::string& id) { return call("media_finish", json{{"id", id}}); }

  // begin, one chunk with all of `bytes` and finish; the finish's answer.
  Result<json> upload(std::string_view bytes, std::string_view mime, std::string_view role = "public") {
    const std::string id = begin(mime, role);
    if (!bytes.empty()) {
      auto written = chunk(id, 0, bytes);
      EXPECT_TRUE(written) << (written ? "" : written.error().code);
    }
    last_id_ = id;
    return finish(id);
  }

  std::filesystem::path staging_file(std::string_view id) const {
    return dir_ / "staging" / (std::string(id) + ".part");
  }
  std::filesystem::path stored_file(std::string_view id) const { return dir_ / "media" / std::string(id); }
  std::uint64_t staging_size(std::string_view id) const { return std::filesystem::file_size(staging_file(id)); }

  std::string row(std::string_view id, std::string_view column) {
    return query_text(backend().conn,
                      "SELECT " + std::string(column) + " FROM media WHERE id = '" + std::string(id) + "'");
  }
  std::int64_t media_rows() { return query_int(backend().conn, "SELECT COUNT(*) FROM media"); }

  std::string pending() {
    auto text = platform::read_file(dir_ / std::string(kPendingDeletesFileName));
    return text ? *text : "<none>";
  }

  std::string last_id_;
};

// The refusal's code and message, or "ok".
inline std::string refusal(const Result<nlohmann::json>& answer) {
  return answer ? std::string("ok") : answer.error().code + " " + answer.error().message;
}

}  // namespace quarn::testing
