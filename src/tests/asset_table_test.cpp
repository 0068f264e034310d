/*
 * Checks the page files built into the program against the fixture folder, and the way page
 * addresses are answered from them. The first tests go from a key through find_asset to
 * decompress_asset and compare the bytes with read_fixture; later ones run the same table through
 * serve_page and build_app_config. Small tables made by hand, with damaged or missing entries,
 * bring out the failing answers.
 */
#include "asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app_config.h"
#include "page_server.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_fixture(const fs::path& rel) {
  std::ifstream in(fs::path(QUARN_FIXTURE_DIST) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, HoldsEveryFixtureFileUnderItsPathAndGivesBackItsBytes) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(QUARN_FIXTURE_DIST))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), QUARN_FIXTURE_DIST).generic_string());

  std::set<std::string> keys;
  for (const AssetEntry& e : embedded_assets()) keys.insert(e.key);
  // Comparing whole sets finds a file left out of the table as well as a key with no file behind
  // it.
  EXPECT_EQ(keys, on_disk);

  for (const std::string& key : on_disk) {
    const AssetEntry* entry = find_asset(embedded_assets(), key);
    ASSERT_NE(entry, nullptr) << key;
    auto bytes = decompress_asset(*entry);
    ASSERT_TRUE(bytes) << key;
    // The leading slash is cut off because joining a path with an absolute one would drop the
    // fixture folder.
    EXPECT_EQ(*bytes, read_fixture(key.substr(1))) << key;
  }
}

// A key is matched as it stands: no case folding, no default page for "/", no mending of slashes
// and no resolving of "..".
TEST(AssetTable, LookupIsByExactKey) {
  struct Case {
    const char* key;
    bool found;
  };
  const Case cases[] = {
      {"/index.html", true},
      {"/favicon.svg", true},
      {"/assets/index-fx000001.js", true},
      {"/INDEX.HTML", false},
      {"/Index.html", false},
      {"index.html", false},
      {"/index.html/", false},
      {"//index.html", false},
      {"/index.htm", false},
      {"/", false},
      {"", false},
      {"/assets/", false},
      {"/assets/index-fx000002.js", false},
      {"/assets/../index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(find_asset(embedded_assets(), c.key) != nullptr, c.found) << c.key;
}

TEST(AssetTable, FontIsStoredCompressedAndComesBackAsWoff2) {
  const AssetEntry* font = find_asset(embedded_assets(), "/assets/cairo-arabic-wght-normal-fx000001.woff2");
  ASSERT_NE(font, nullptr);
  auto bytes = decompress_asset(*font);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 4), "wOF2");
  // The stored stream differs from the file, so the font was not simply embedded as it is.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(font->stream), font->size), *bytes);
}

// A stream must end exactly where its entry ends: half of it, one extra zero byte, bytes that are
// no stream and zero length are refused.
TEST(AssetTable, DamagedStreamsAreRefused) {
  const AssetEntry* index = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  std::vector<unsigned char> truncated(index->stream, index->stream + index->size / 2);
  std::vector<unsigned char> trailing(index->stream, index->stream + index->size);
  trailing.push_back(0);
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // These entries point into the vectors, so the push_back, which may move the bytes, has to come
  // before data() is taken.
  const AssetEntry cases[] = {
      {"/index.html", truncated.data(), truncated.size()},
      {"/index.html", trailing.data(), trailing.size()},
      {"/index.html", garbage, sizeof garbage},
      {"/index.html", garbage, 0},
  };
  for (const AssetEntry& e : cases) EXPECT_FALSE(decompress_asset(e)) << e.size;
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  // The last extension decides: map.js.map is not a script, and .woff is not taken for .woff2. An
  // unknown or absent extension gives the general binary type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2B_c-d.js", "text/javascript"},
      {"/assets/index-1a2B_c-d.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/cairo-latin-wght-normal-1a2b3c4d.woff2", "font/woff2"},
      {"/assets/map.js.map", "application/octet-stream"},
      {"/assets/font.woff", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(PageServer, DocumentsCarryThePolicyAndMissingPathsAreNotFound) {
  PageResponse doc = serve_page(embedded_assets(), "/index.html");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.content_type, "text/html");
  EXPECT_TRUE(doc.with_policy);
  EXPECT_EQ(doc.body, read_fixture("index.html"));

  PageResponse script = serve_page(embedded_assets(), "/assets/index-fx000001.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_FALSE(script.with_policy);

  for (const char* path : {"/INDEX.HTML", "/assets/missing-fx000001.js", "/", ""}) {
    PageResponse none = serve_page(embedded_assets(), path);
    EXPECT_EQ(none.status, 404) << path;
    EXPECT_TRUE(none.body.empty()) << path;
    EXPECT_FALSE(none.with_policy) << path;
  }
}

// The entry is found but does not decompress, which must answer 500 and not the 404 of an unknown
// path.
TEST(PageServer, DamagedEntryAnswersServerError) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff};
  const AssetEntry table[] = {{"/index.html", garbage, sizeof garbage}};
  PageResponse r = serve_page(table, "/index.html");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.empty());
}

// The slash after the host is part of the match. Without it, localhost.example.com and
// localhost:8080 would pass as longer forms of the allowed origin.
TEST(PageServer, OnlyThePagesOriginIsANavigationTarget) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"quarn-app://localhost/index.html", true},
      {"quarn-app://localhost/probe.html#x", true},
      {"quarn-app://localhost/", true},
      {"quarn-app://localhost", false},
      {"quarn-app://localhost.example.com/index.html", false},
      {"quarn-app://localhost:8080/index.html", false},
      {"quarn-app://other/index.html", false},
      {"quarn://localhost/media/x", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_pages_address(c.uri), c.allowed) << c.uri;
}

TEST(AppConfig, NeedsAStartPageThatDecompresses) {
  AppConfig config;
  std::string error;
  ASSERT_TRUE(build_app_config(embedded_assets(), config, error)) << error;
  EXPECT_EQ(config.start_uri, "quarn-app://localhost/index.html");
  EXPECT_EQ(config.assets.size(), embedded_assets().size());

  const unsigned char garbage[] = {0xff, 0xff, 0xff};
  const AssetEntry damaged[] = {{"/index.html", garbage, sizeof garbage}};
  const AssetEntry* script = find_asset(embedded_assets(), "/assets/index-fx000001.js");
  ASSERT_NE(script, nullptr);
  const AssetEntry no_index[] = {*script};
  // A damaged start page, a table without one and an empty table must each fail with an error that
  // names the page.
  for (std::span<const AssetEntry> table :
       {std::span<const AssetEntry>(damaged), std::span<const AssetEntry>(no_index), std::span<const AssetEntry>()}) {
    AppConfig bad;
    // Cleared for each table, or a message left from the round before could satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(build_app_config(table, bad, error));
    EXPECT_NE(error.find("/index.html"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quarn
