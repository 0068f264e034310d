/*
 * Checks that a backup manifest is written as exact JSON text, that this text decodes to the same
 * value, and that reading it out of an archive sorts failures correctly. Tests on plain values
 * come first; the later ones put a manifest into an archive in a temporary folder, through the
 * normal writer or built by hand with altered headers, and pass the path to read_backup_manifest.
 * What they look at is either the decoded Manifest or the error's `damaged` flag. That flag is
 * true when the contents are at fault and false when the file could not be opened or read, so both
 * outcomes are tested apart.
 */
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backup/manifest.h"
#include "backup/manifest_reader.h"
#include "json.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveContent;
using testing::ZipBuilder;

// Sample hashes copied through as text. Reading a manifest does not compare them with the files
// they stand beside.
const std::string kShaDb = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kShaA = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
const std::string kShaB = "fd61a03af4f77d870fc21e05e7e80678095c92d808cfb3b5c279ee04c74aca13";
const std::string kIdA = "0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41";
const std::string kIdB = "7c1d9e40-2b8a-4f63-8d15-a9e3b0c6f2d8";
const std::string kIdC = "c3a1f0de-5b7e-4a2d-9c86-1e0f4b3d2a97";

// The counts and the time are fixed so the expected texts can be literal. A test varies the file
// list, the missing media or single fields afterwards.
Manifest base_manifest(std::vector<ManifestFile> files, std::vector<std::string> missing = {}) {
  Manifest m;
  m.format = "quarn-backup";
  // Worked out from `files` and therefore before the list is moved into the manifest below; the
  // other way round it would see an emptied list and give 1.
  m.version = backup_manifest_version(files);
  // Gives 5: the manifest numbers schemas differently from the database, as the mapping test
  // shows.
  m.schema_version = manifest_schema_version(4);
  m.created_at = "2025-03-06T21:30:00.000Z";
  m.properties = 12;
  m.deals = 3;
  m.clients = 7;
  m.files = std::move(files);
  m.missing_media = std::move(missing);
  return m;
}

// The layout is fixed to the byte: two blanks of indent, this key order, and no line break at the
// end. "missingMedia" is left out when empty, and "external" appears just where it is true.
// Missing ids keep the order they were given in, here kIdC before kIdA, and are not sorted.
TEST(BackupManifestText, IsWrittenInThePrettyLayoutByteForByte) {
  // The third case uses 18446744073709551615, the largest unsigned 64-bit number, which would come
  // out changed if sizes passed through a signed or floating-point type.
  struct Case {
    std::string what;
    Manifest manifest;
    std::string text;
  } cases[] = {
      {"self-contained with media and missing media",
       base_manifest({{"quarn.sqlite", kShaDb, 98304}, {"media/" + kIdA, kShaA, 2048}, {"media/" + kIdB, kShaB, 0}},
                     {kIdC, kIdA}),
       R"({
  "format": "quarn-backup",
  "version": 1,
  "schemaVersion": 5,
  "createdAt": "2025-03-06T21:30:00.000Z",
  "properties": 12,
  "deals": 3,
  "clients": 7,
  "files": [
    {
      "path": "quarn.sqlite",
      "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "bytes": 98304
    },
    {
      "path": "media/0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41",
      "sha256": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752",
      "bytes": 2048
    },
    {
      "path": "media/7c1d9e40-2b8a-4f63-8d15-a9e3b0c6f2d8",
      "sha256": "fd61a03af4f77d870fc21e05e7e80678095c92d808cfb3b5c279ee04c74aca13",
      "bytes": 0
    }
  ],
  "missingMedia": [
    "c3a1f0de-5b7e-4a2d-9c86-1e0f4b3d2a97",
    "0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41"
  ]
})"},
      {"media store: external files and version 2",
       base_manifest({{"quarn.sqlite", kShaDb, 98304}, {"media/" + kIdA, kShaA, 2048, true}}),
       R"({
  "format": "quarn-backup",
  "version": 2,
  "schemaVersion": 5,
  "createdAt": "2025-03-06T21:30:00.000Z",
  "properties": 12,
  "deals": 3,
  "clients": 7,
  "files": [
    {
      "path": "quarn.sqlite",
      "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "bytes": 98304
    },
    {
      "path": "media/0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41",
      "sha256": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752",
      "bytes": 2048,
      "external": true
    }
  ]
})"},
      {"no media: only the database, no missing media, version 1",
       base_manifest({{"quarn.sqlite", kShaDb, 18446744073709551615ULL}}),
       R"({
  "format": "quarn-backup",
  "version": 1,
  "schemaVersion": 5,
  "createdAt": "2025-03-06T21:30:00.000Z",
  "properties": 12,
  "deals": 3,
  "clients": 7,
  "files": [
    {
      "path": "quarn.sqlite",
      "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "bytes": 18446744073709551615
    }
  ]
})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write_backup_manifest(c.manifest), c.text);
    // Decodes the literal text and not the writer's output, so the reader is tested by itself and
    // a mistake shared by both sides cannot cancel out.
    auto back = decode_backup_manifest(c.text);
    ASSERT_TRUE(back) << back.error().message;
    // Compares the whole value, which also shows that an absent "missingMedia" reads as an empty
    // list and an absent "external" as false.
    EXPECT_EQ(*back, c.manifest);
  }
}

TEST(BackupManifestText, NeverWritesTrustedAtAndWritesAnEmptyFileListAsBrackets) {
  Manifest m = base_manifest({});
  // The reader accepts this member but the writer drops it, so a value read from one manifest is
  // not carried into a new one.
  m.trusted_at = "2025-01-01T00:00:00.000Z";
  // Written as it stands. Neither the writer nor the reader checks whether a schema version makes
  // sense.
  m.schema_version = -1;
  // The smallest signed 64-bit number. Its digits without the sign do not fit the type, so it has
  // to be written as a subtraction.
  m.properties = -9223372036854775807LL - 1;
  EXPECT_EQ(write_backup_manifest(m), R"({
  "format": "quarn-backup",
  "version": 1,
  "schemaVersion": -1,
  "createdAt": "2025-03-06T21:30:00.000Z",
  "properties": -9223372036854775808,
  "deals": 3,
  "clients": 7,
  "files": []
})");
}

TEST(BackupManifestVersions, FollowTheSchemaVersionAndTheExternalFiles) {
  // Pairs of database version and manifest number: 1 stays 1, then 2, 3 and 4 become 3, 4 and 5,
  // so the manifest skips 2. Values outside 1 to 4, such as 0, 5 and -1, give 5.
  const std::pair<std::int64_t, std::int64_t> schema[] = {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {0, 5}, {5, 5}, {-1, 5}};
  for (auto [user_version, written] : schema) EXPECT_EQ(manifest_schema_version(user_version), written) << user_version;

  const ManifestFile db{"quarn.sqlite", kShaDb, 1};
  const ManifestFile embedded{"media/" + kIdA, kShaA, 2};
  const ManifestFile external{"media/" + kIdB, kShaB, 3, true};
  EXPECT_EQ(backup_manifest_version({}), 1u);
  EXPECT_EQ(backup_manifest_version({db, embedded}), 1u);
  // A single external file is enough for 2. It stands last here, so a check of the first media
  // file alone would answer wrongly.
  EXPECT_EQ(backup_manifest_version({db, embedded, external}), 2u);
}

TEST(BackupResultValue, AnswersItsMembersInByteOrderWithMissingMediaAlways) {
  BackupResult r;
  r.file_name = "quarn-backup-20250307-003000.quarnbak";
  r.path = "/home/office/quarn-backup-20250307-003000.quarnbak";
  r.created_at = "2025-03-06T21:30:00.000Z";
  r.properties = 12;
  r.deals = 3;
  r.clients = 7;
  r.media_files = 2;
  r.bytes = 18446744073709551615ULL;
  // Compact text with the keys in byte order, unlike the manifest's own order. "missingMedia" is
  // there even when empty, where the manifest leaves it out, so whoever reads the answer can rely
  // on finding an array.
  EXPECT_EQ(value_to_text(backup_result_to_value(r)),
            R"({"bytes":18446744073709551615,"clients":7,"createdAt":"2025-03-06T21:30:00.000Z","deals":3,)"
            R"("fileName":"quarn-backup-20250307-003000.quarnbak","mediaFiles":2,"missingMedia":[],)"
            R"("path":"/home/office/quarn-backup-20250307-003000.quarnbak","properties":12})");
  r.missing_media = {kIdB, kIdA};
  // Ids are passed on in the order given. The braces make an array here because their elements are
  // plain texts and not key-value pairs.
  EXPECT_EQ(backup_result_to_value(r)["missingMedia"], nlohmann::json({kIdB, kIdA}));
}

// ---- reading manifests out of archives ------------------------------------------------

class BackupManifestRead : public ::testing::Test {
 protected:
  // An archive with a database entry and `manifest` as "manifest.json", as the writer makes it.
  fs::path archive_with(const std::string& manifest, const std::string& name = "m.quarnbak") {
    // Archives are told apart by name, so a test that keeps several must pass different ones. The
    // default serves a test with a single archive.
    fs::path path = tmp_.file(name);
    testing::write_archive_file(path, {{"quarn.sqlite", ArchiveMethod::kDeflate, "SQLite format 3"},
                                       {"manifest.json", ArchiveMethod::kDeflate, manifest}});
    return path;
  }

  testing::TempDir tmp_;
};

// A compact manifest with `files` inside its file list and `rest` after it.
std::string doc(const std::string& files, const std::string& rest = "") {
  // `rest` has to bring its own leading comma, as it follows the closing bracket directly. An
  // empty `files` gives "files":[], which some cases then replace or cut out.
  return R"({"format":"quarn-backup","version":1,"schemaVersion":5,"createdAt":"2025-03-06T21:30:00.000Z",)"
         R"("properties":1,"deals":2,"clients":3,"files":[)" +
         files + "]" + rest + "}";
}
const std::string kDbFile = R"({"path":"quarn.sqlite","sha256":"ab","bytes":5})";

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  // A pattern that no longer matches doc() stops the test. Otherwise the case would quietly run on
  // an unchanged, valid manifest and test nothing.
  if (at == std::string::npos) throw std::logic_error("nothing to replace");
  return text.replace(at, from.size(), to);
}

// Unknown keys are skipped at both levels and members may come in another order, but a known key
// given twice is damage. Numbers must be written as integers within the field's range: 2.0 and 5e0
// are refused although their values are whole. The meaning of format, version and schemaVersion is
// not judged here, so callers have to do that.
TEST_F(BackupManifestRead, DecodesByTheManifestRules) {
  using Check = std::function<void(const Manifest&)>;
  // Accepts whatever was decoded, for cases where success is all that counts. It is not the same
  // as std::nullopt in the table, which expects the read to fail.
  const Check none = [](const Manifest&) {};
  struct Case {
    std::string what;
    std::string text;
    std::optional<Check> decoded;  // none: damaged
  } cases[] = {
      {"the plain manifest", doc(kDbFile),
       [](const Manifest& m) {
         EXPECT_EQ(m.format, "quarn-backup");
         EXPECT_EQ(m.version, 1u);
         EXPECT_EQ(m.schema_version, 5);
         EXPECT_EQ(m.created_at, "2025-03-06T21:30:00.000Z");
         EXPECT_EQ((std::vector<std::int64_t>{m.properties, m.deals, m.clients}), (std::vector<std::int64_t>{1, 2, 3}));
         // "ab" is no complete SHA-256 and still passes, so whoever uses the hash cannot take its
         // length or form as checked.
         EXPECT_EQ(m.files, (std::vector<ManifestFile>{{"quarn.sqlite", "ab", 5, false}}));
         EXPECT_TRUE(m.missing_media.empty());
         // Absent and null both read as no value for trustedAt. That leniency is its own: null for
         // "external" or "missingMedia" is damage.
         EXPECT_FALSE(m.trusted_at);
       }},
      {"an unknown key at the top", doc(kDbFile, R"(,"comment":{"nested":[1,{"x":null}]})"),
       [](const Manifest& m) { EXPECT_EQ(m.files.size(), 1u); }},
      {"an unknown key in a file", doc(R"({"path":"quarn.sqlite","mode":"0644","sha256":"ab","bytes":5})"),
       [](const Manifest& m) { EXPECT_EQ(m.files[0].bytes, 5u); }},
      {"members in another order",
       R"({"files":[{"bytes":5,"sha256":"ab","path":"quarn.sqlite"}],"clients":3,"deals":2,"properties":1,)"
       R"("createdAt":"c","schemaVersion":5,"version":1,"format":"f"})",
       [](const Manifest& m) { EXPECT_EQ(m.format, "f"); }},
      {"white space around the object", " \t\r\n" + doc(kDbFile) + "\n\n ", none},
      {"schemaVersion -1 (the callers judge it)", replaced(doc(kDbFile), "\"schemaVersion\":5", "\"schemaVersion\":-1"),
       [](const Manifest& m) { EXPECT_EQ(m.schema_version, -1); }},
      {"trustedAt null", doc(kDbFile, R"(,"trustedAt":null)"), [](const Manifest& m) { EXPECT_FALSE(m.trusted_at); }},
      {"trustedAt given", doc(kDbFile, R"(,"trustedAt":"2025-01-02T03:04:05.006Z")"),
       [](const Manifest& m) { EXPECT_EQ(m.trusted_at, "2025-01-02T03:04:05.006Z"); }},
      {"missing media given", doc(kDbFile, R"(,"missingMedia":["a","b"])"),
       [](const Manifest& m) { EXPECT_EQ(m.missing_media, (std::vector<std::string>{"a", "b"})); }},
      {"external true and false",
       doc(kDbFile + R"(,{"path":"media/a","sha256":"s","bytes":0,"external":true},)"
                     R"({"path":"media/b","sha256":"s","bytes":1,"external":false})"),
       [](const Manifest& m) {
         // Files keep their order in the list; index 0 is the database that doc() was given first.
         EXPECT_TRUE(m.files[1].external);
         EXPECT_FALSE(m.files[2].external);
       }},
      {"another format and version 9, unjudged",
       R"({"format":"zip","version":9,"schemaVersion":99,"createdAt":"","properties":-1,"deals":0,"clients":0,"files":[]})",
       [](const Manifest& m) {
         EXPECT_EQ(m.format, "zip");
         EXPECT_EQ(m.version, 9u);
         EXPECT_TRUE(m.files.empty());
       }},
      {"the largest version and size",
       R"({"format":"f","version":4294967295,"schemaVersion":5,"createdAt":"c","properties":1,"deals":2,"clients":3,)"
       R"("files":[{"path":"p","sha256":"s","bytes":18446744073709551615}]})",
       [](const Manifest& m) {
         // 4294967295 is the largest unsigned 32-bit number, and one more is among the damaged
         // cases. The size field goes up to 64 bits in the same way.
         EXPECT_EQ(m.version, 4294967295u);
         EXPECT_EQ(m.files[0].bytes, 18446744073709551615ULL);
       }},

      {"version repeated", doc(kDbFile, R"(,"version":1)"), std::nullopt},
      {"files repeated", doc(kDbFile, R"(,"files":[])"), std::nullopt},
      {"a file's path repeated", doc(R"({"path":"quarn.sqlite","sha256":"ab","bytes":5,"path":"x"})"), std::nullopt},
      {"version -1", replaced(doc(kDbFile), "\"version\":1", "\"version\":-1"), std::nullopt},
      {"version past 32 bits", replaced(doc(kDbFile), "\"version\":1", "\"version\":4294967296"),
       std::nullopt},
      {"version as text", replaced(doc(kDbFile), "\"version\":1", "\"version\":\"1\""),
       std::nullopt},
      {"a count with a fraction", replaced(doc(kDbFile), "\"deals\":2", "\"deals\":2.0"),
       std::nullopt},
      {"a count past 64 bits",
       replaced(doc(kDbFile), "\"deals\":2", "\"deals\":9223372036854775808"), std::nullopt},
      {"a file without sha256", doc(R"({"path":"quarn.sqlite","bytes":5})"), std::nullopt},
      {"a file without path", doc(R"({"sha256":"ab","bytes":5})"), std::nullopt},
      {"a file without bytes", doc(R"({"path":"quarn.sqlite","sha256":"ab"})"), std::nullopt},
      {"bytes -1", doc(R"({"path":"quarn.sqlite","sha256":"ab","bytes":-1})"), std::nullopt},
      {"bytes as a float", doc(R"({"path":"quarn.sqlite","sha256":"ab","bytes":5e0})"), std::nullopt},
      {"bytes past 64 bits", doc(R"({"path":"quarn.sqlite","sha256":"ab","bytes":18446744073709551616})"),
       std::nullopt},
      {"external as text", doc(R"({"path":"p","sha256":"ab","bytes":5,"external":"true"})"), std::nullopt},
      {"external null", doc(R"({"path":"p","sha256":"ab","bytes":5,"external":null})"), std::nullopt},
      {"a file as an array", doc(R"(["quarn.sqlite","ab",5])"), std::nullopt},
      {"files as an object", replaced(doc(""), "[]", "{}"), std::nullopt},
      {"no files", replaced(doc(""), ",\"files\":[]", ""), std::nullopt},
      {"no format", replaced(doc(kDbFile), "\"format\":\"quarn-backup\",", ""), std::nullopt},
      {"missing media null", doc(kDbFile, R"(,"missingMedia":null)"), std::nullopt},
      {"missing media with a number", doc(kDbFile, R"(,"missingMedia":["a",1])"), std::nullopt},
      {"trustedAt a number", doc(kDbFile, R"(,"trustedAt":5)"), std::nullopt},
      {"text after the object", doc(kDbFile) + " x", std::nullopt},
      {"a second object", doc(kDbFile) + doc(kDbFile), std::nullopt},
      {"a byte-order mark first", "\xEF\xBB\xBF" + doc(kDbFile), std::nullopt},
      {"a broken UTF-8 text", doc(kDbFile, ",\"note\":\"\xC3\"") , std::nullopt},
      {"the manifest as an array", "[" + doc(kDbFile) + "]", std::nullopt},
      {"an empty entry", "", std::nullopt},
      {"white space only", " \n", std::nullopt},
      {"cut short", doc(kDbFile).substr(0, 40), std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.text);
    // A new archive for each case, so a leftover from an earlier one cannot be read by mistake.
    auto read = read_backup_manifest(archive_with(c.text, fmt::format("{}.quarnbak", n++)));
    // Asks whether a check is present. The check then runs on a value that was certainly decoded,
    // as the ASSERT before it ends the test otherwise.
    if (c.decoded) {
      ASSERT_TRUE(read) << "damaged " << read.error().damaged;
      (*c.decoded)(*read);
    } else {
      ASSERT_FALSE(read);
      // The archive itself is sound in these cases, so a refused text has to be reported as damage
      // and not as a file that could not be read.
      EXPECT_TRUE(read.error().damaged);
    }
  }
}

// The limit is 16 × 1,048,576 = 16,777,216 bytes and is itself still allowed. It has to hold for
// the size the directory gives and again for the bytes that really come out, as the two may
// disagree.
TEST_F(BackupManifestRead, SixteenMebibytesAreTheLimitByTheDirectoryAndByTheData) {
  // A valid manifest padded with trailing blanks to exactly `size` bytes.
  auto padded = [](std::size_t size) {
    std::string text = doc(kDbFile);
    // Blanks after the object are valid JSON white space, so the padded text stays a correct
    // manifest and a refusal can come from its size alone.
    text.resize(size, ' ');
    return text;
  };
  const std::string at_limit = padded(16'777'216);
  const std::string past_limit = padded(16'777'217);
  // A manifest entry holding `content` whose directory record gives `directory_size`.
  auto crafted = [&](const std::string& content, std::uint64_t directory_size, const std::string& name) {
    ZipBuilder b;
    b.add("quarn.sqlite", "SQLite format 3", kZipMethodDeflate);
    // Changes the size in the directory record and leaves the content as it is. With 100 in the
    // directory and 16,777,217 bytes behind it, a reader that trusted the directory would let the
    // entry through.
    b.add("manifest.json", content, kZipMethodDeflate).central.size = directory_size;
    return tmp_.put(name, b.build());
  };
  struct Case {
    std::string what;
    fs::path archive;
    bool decoded;
  } cases[] = {
      {"16,777,216 bytes", archive_with(at_limit, "at.quarnbak"), true},
      {"16,777,217 bytes", archive_with(past_limit, "past.quarnbak"), false},
      {"16,777,217 bytes under a directory that says 100", crafted(past_limit, 100, "less.zip"), false},
      {"16,777,217 bytes under a directory that says 16,777,216", crafted(past_limit, 16'777'216, "limit.zip"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_backup_manifest(c.archive);
    // Just one case decodes. The other three exceed the limit by a single byte of data, two of
    // them behind a directory size that is within it.
    EXPECT_EQ(read.has_value(), c.decoded);
    if (!read) {
      EXPECT_TRUE(read.error().damaged);
    }
  }

  // A directory that says 16,777,217 bytes is refused before the entry is read: any
  // read would fail here and answer "not damaged".
  auto archive = testing::open_archive_file(crafted(doc(kDbFile), 16'777'217, "says-more.zip"));
  ASSERT_TRUE(archive);
  platform::FaultScope faults;
  faults.fail_code(platform::FsOp::kRead, platform::win::kAccessDenied, platform::kAlways);
  // Takes the open archive, whereas read_backup_manifest starts from a path; that is what lets the
  // test put the fault between opening and parsing.
  auto read = parse_manifest_json(*archive);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().damaged);
  // The refusal must come from the directory record alone, without a single read attempt.
  EXPECT_EQ(faults.attempts(platform::FsOp::kRead), 0);
}

TEST_F(BackupManifestRead, TellsADamagedFileFromOneThatCouldNotBeRead) {
  const std::string good = doc(kDbFile);
  // Builds an archive by hand so that names, methods, flags and checksums can be set to what the
  // normal writer would not produce.
  auto built = [&](const std::function<void(ZipBuilder&)>& make, const std::string& name) {
    ZipBuilder b;
    make(b);
    return tmp_.put(name, b.build());
  };
  fs::create_directories(tmp_.file("folder.quarnbak"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. If the
  // reader did not refuse it, this test would hang instead of fail.
  ASSERT_EQ(::mkfifo(tmp_.file("fifo.quarnbak").c_str(), 0600), 0);
  struct Case {
    std::string what;
    fs::path path;
    std::optional<platform::FsOp> fault;
    // Three outcomes in one field: no value for a manifest that decodes, true for damaged
    // contents, false for a file that could not be read.
    std::optional<bool> damaged;  // none: decoded
  } cases[] = {
      {"a path that names nothing", tmp_.file("nothing.quarnbak"), {}, false},
      {"a folder", tmp_.file("folder.quarnbak"), {}, false},
      {"a FIFO, refused without blocking", tmp_.file("fifo.quarnbak"), {}, false},
      {"an open the system refuses", archive_with(good, "open.quarnbak"), platform::FsOp::kOpen, false},
      {"a read the system refuses", archive_with(good, "read.quarnbak"), platform::FsOp::kRead, false},
      {"an empty file", tmp_.put("empty.quarnbak", ""), {}, true},
      {"a text file", tmp_.put("text.quarnbak", "hello\n"), {}, true},
      {"an archive without manifest.json",
       built([](ZipBuilder& b) { b.add("quarn.sqlite", "SQLite format 3", kZipMethodDeflate); }, "none.zip"), {}, true},
      {"only another spelling of the name",
       built([&](ZipBuilder& b) { b.add("Manifest.json", good, kZipMethodDeflate); }, "case.zip"), {}, true},
      {"a flipped CRC",
       built([&](ZipBuilder& b) { b.add("manifest.json", good, kZipMethodDeflate).both([](auto& f) { f.crc ^= 1; }); },
             "crc.zip"),
       {}, true},
      {"compressed data that does not decompress",
       built([&](ZipBuilder& b) { b.add("manifest.json", good, kZipMethodDeflate).data.assign(40, '\xff'); },
             "data.zip"),
       {}, true},
      {"another method",
       built([&](ZipBuilder& b) { b.add("manifest.json", good).both([](auto& f) { f.method = 12; }); }, "bzip2.zip"),
       {}, true},
      {"the encryption flag",
       built([&](ZipBuilder& b) { b.add("manifest.json", good).both([](auto& f) { f.flags = kZipFlagEncrypted; }); },
             "encrypted.zip"),
       {}, true},
      {"a stored manifest", built([&](ZipBuilder& b) { b.add("manifest.json", good); }, "stored.zip"), {}, std::nullopt},
      {"two manifests, the first sound",
       built([&](ZipBuilder& b) { b.add("manifest.json", good); b.add("manifest.json", "garbage"); }, "two-good.zip"),
       {}, std::nullopt},
      {"two manifests, the first garbage",
       built([&](ZipBuilder& b) { b.add("manifest.json", "garbage"); b.add("manifest.json", good); }, "two-bad.zip"),
       {}, true},
  };
  // With two entries of the same name the first one counts, whether it is sound or garbage. A
  // stored manifest is as good as a deflated one, but a name in another case is not found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<platform::FaultScope> faults;
    // The archives were written while the table was built, so the fault meets just the read under
    // test. A sharing violation means another program holds the file, which says nothing about its
    // contents and must not be called damage.
    if (c.fault) faults.emplace().fail_code(*c.fault, platform::win::kSharingViolation, platform::kAlways);
    auto read = read_backup_manifest(c.path);
    // Asks whether the field is empty, not whether it is false. A case with `false` still expects
    // an error and goes to the other branch.
    if (!c.damaged) {
      ASSERT_TRUE(read) << "damaged " << read.error().damaged;
      EXPECT_EQ(read->files.size(), 1u);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().damaged, *c.damaged);
    }
  }
}

// Every cut and every flipped byte of a small written archive: a Manifest or a
// ManifestReadError, never a crash (this runs under the sanitizers too). A cut is
// always damaged; a flip either still reads the same manifest or is damaged.
TEST_F(BackupManifestRead, EveryTruncationAndByteFlipIsContained) {
  // Has both a media file and a missing id, so the later comparison would notice a flip that
  // changed either list.
  const Manifest manifest = base_manifest({{"quarn.sqlite", kShaDb, 15}, {"media/" + kIdA, kShaA, 9}}, {kIdB});
  const fs::path source = tmp_.file("small.quarnbak");
  testing::write_archive_file(source, {{"quarn.sqlite", ArchiveMethod::kDeflate, "SQLite format 3"},
                                       {"media/" + kIdA, ArchiveMethod::kStored, "\xFF\xD8\xFF jpeg"},
                                       {"manifest.json", ArchiveMethod::kDeflate, write_backup_manifest(manifest)}});
  const std::string bytes = *platform::read_file(source);
  // The untouched archive has to read correctly first, or the sweeps would prove nothing. A failed
  // read turns into an empty Manifest here and compares unequal.
  ASSERT_EQ(read_backup_manifest(source).value_or(Manifest{}), manifest);
  // Each probe is a new file: rewriting one name in place makes some file systems
  // flush it at every close, which would make the sweep crawl.
  int probes = 0;
  auto read_probe = [&](const std::string& content) {
    // The name is new for each probe and the file is removed straight after the read, so the
    // folder does not fill up with one copy per byte.
    fs::path probe = tmp_.put(fmt::format("probe-{}", probes++), content);
    auto read = read_backup_manifest(probe);
    fs::remove(probe);
    return read;
  };
  // Starts at 0, the empty file, and stops one byte short of the whole. A ZIP ends with its
  // directory, so even the last cut takes something the reader needs.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto read = read_probe(bytes.substr(0, n));
    ASSERT_FALSE(read) << "cut at " << n;
    EXPECT_TRUE(read.error().damaged) << "cut at " << n;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    // Inverts all eight bits, so the byte is certain to differ from before, whatever it was.
    changed[i] = static_cast<char>(changed[i] ^ 0xFF);
    auto read = read_probe(changed);
    // A flip may go unnoticed where the manifest does not depend on the byte, for example inside
    // the photo's data. What may not happen is a successful read that gives another manifest.
    if (read) {
      EXPECT_EQ(*read, manifest) << "flip at " << i;
    } else {
      // The probe can be opened and read like any file, so a failure here must be blamed on the
      // contents.
      EXPECT_TRUE(read.error().damaged) << "flip at " << i;
    }
  }
}

}  // namespace
}  // namespace quarn
