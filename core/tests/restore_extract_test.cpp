// Verifying and extracting a backup archive: the refusals of bad, hostile and
// oversized archives (each leaving the live data as it was and no work folder), the
// size, ratio and free-space edges, external media, the I/O error texts, the plan of
// a sound archive, and a truncation and byte-flip sweep.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/backup_create.h"
#include "backup/backup_space.h"
#include "backup/manifest_reader.h"
#include "backup/restore_db_check.h"
#include "backup/restore_extract.h"
#include "media.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "sha256.h"
#include "store.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;
using testing::archive_bytes;
using testing::database_bytes;
using testing::kMediaA;
using testing::kMediaB;
using testing::manifest_of;
using testing::record_of;
using testing::warn_lines;

// The closing line of a refusal with this code. Where a more exact line is logged as well, such as
// the schema counts, that line comes before it.
const std::string kRefusedCorrupt = "restore refused: BACKUP_CORRUPT";

// The database with a statement run on it.
std::string database_with(std::int64_t version, const std::string& sql) {
  // The ASSERT returns from the lambda only. If the statement fails, the test is marked failed but
  // the bytes of the database are still returned.
  return database_bytes(version, [&](Connection& c) { ASSERT_TRUE(c.exec(sql)) << sql; });
}

// The database of version 4 with properties_sort pointing at the empty tree of
// deals_sort: the integrity check then reports the property's row missing from it.
std::string database_with_a_broken_index() {
  return database_bytes(4, [](Connection& c) {
    // The property goes in first, while properties_sort still has its own tree. Its index entry is
    // therefore written there and is out of reach once the root page is changed.
    ASSERT_TRUE(c.exec("INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, "
                       "sort_key) VALUES ('p', 1, '{}', '{}', '{}', 'a', 'a', 1)"));
    // SQLite refuses an UPDATE of sqlite_master unless writable_schema is on. The SQL texts stay
    // the same, so the schema comparison alone would not notice the change.
    ASSERT_TRUE(c.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM "
                       "sqlite_master WHERE name = 'deals_sort') WHERE name = 'properties_sort'"));
  });
}

// Raw Deflate data of `content` exactly `size` bytes long: the stream is led by as
// many empty stored blocks (5 bytes each) as needed, and its length tuned by how
// much of `content` is random. `content` is 1 MiB; its first bytes are replaced.
std::string deflate_to_exactly(std::string& content, std::size_t size) {
  // A fixed starting value makes the random bytes the same on every run, so the sizes found below
  // are repeatable.
  std::uint64_t state = 88172645463325252ull;
  auto with_random = [&](std::size_t n) {
    // What lies behind the first n bytes stays zero and deflates to almost nothing, so n decides
    // the deflated size.
    std::string c(content.size(), '\0');
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      c[i] = static_cast<char>(state);
    }
    // Putting the state back makes every call start the same sequence: the bytes for n are the
    // first n of those for n + 1. Without this the deflated size would not grow steadily with n
    // and the search would have nothing to rely on.
    state = 88172645463325252ull;
    return c;
  };
  // `size` is a sufficient upper bound, since random bytes do not shrink under Deflate. It must
  // not exceed the length of `content`, or with_random would write past its string.
  std::size_t lo = 0, hi = size;
  while (lo < hi) {  // the largest random prefix whose deflated size still fits
    // Rounded up so that the search ends. With lo = 4 and hi = 5, rounding down would give 4 and
    // set lo to 4 again for ever; rounding up tries 5.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (testing::raw_deflate(with_random(mid)).size() <= size) lo = mid; else hi = mid - 1;
  }
  // Steps down one random byte at a time until the gap to `size` is a multiple of 5. For a size of
  // 5,216, a stream of 5,209 bytes leaves 7 and is passed over, while one of 5,206 leaves 10 and
  // is led by two empty blocks.
  for (std::size_t n = lo;; --n) {
    const std::string c = with_random(n);
    const std::string d = testing::raw_deflate(c);
    if (d.size() <= size && (size - d.size()) % 5 == 0) {
      // The caller's content is replaced together with the stream that is returned, so the two
      // match. Size, CRC-32 and digest must be taken from it after this call.
      content = c;
      std::string out;
      // The length is given explicitly because the block begins with zero bytes, at which a plain
      // C string would end. The blocks add no output and are not marked final, so the reader goes
      // on into the real stream.
      for (std::size_t i = 0; i < (size - d.size()) / 5; ++i) out += std::string("\x00\x00\x00\xff\xff", 5);
      return out + d;
    }
  }
}

class RestoreExtract : public testing::RestoreFixture {
 protected:
  // The archive of the database and one media entry of `photo`, its deflated data
  // made exactly `compressed` bytes long.
  std::string archive_with_compressed_photo(std::size_t compressed) {
    // 1 MiB, the size at which the ratio rule starts to matter. 201 times 5,216 is 1,048,416,
    // which fits in 1,048,576, so that size gives a ratio of 201 and is refused. 201 times 5,217
    // is 1,048,617, which does not fit, so the ratio is 200 and passes.
    std::string photo(1'048'576, '\0');
    // Has to come before the manifest is written, because it changes `photo` and the manifest
    // records the photo's digest.
    const std::string data = deflate_to_exactly(photo, compressed);
    testing::ZipBuilder b = testing::archive_builder(
        {{"quarn.sqlite", db_}},
        write_backup_manifest(manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)})));
    // The manifest is the builder's last entry. It is taken off and put back after the photo, so
    // it stays last in the archive.
    testing::ZipBuilderEntry e = b.entries.back();
    b.entries.pop_back();
    // add() deflates the photo in its own way. The compressed size in both headers and the data
    // are then exchanged for the tuned stream, while size and CRC-32 stay right because the
    // content is the same.
    b.add("media/" + kMediaA, photo, kZipMethodDeflate).both([&](auto& f) { f.compressed_size = data.size(); });
    b.entries.back().data = data;
    b.entries.push_back(e);
    return b.build();
  }
};

// One row of the refusal table. The loop writes the archive, sets the faults, runs the restore,
// and compares code, message and the full list of warnings in order.
struct BadArchive {
  std::string what;
  std::function<std::string()> bytes;  // none: no archive file at all
  std::string code;
  std::string message;
  std::vector<std::string> warns;
  // Empty by default, so that rows without a fault can leave it out; the loop tests it before
  // calling.
  std::function<void(FaultScope&)> faults = {};
};

TEST_F(RestoreExtract, BadArchivesAreRefusedAndChangeNothing) {
  const std::string photo = "photo A's bytes";
  const std::string sound = sound_archive();
  // What the two files take once extracted. The free-space row sets the disk just below this sum
  // plus the margin, and expects the sum in the log line.
  const std::uint64_t sum = db_.size() + photo.size();
  // As long as a media id, with letters in both cases and hyphens. The rows built on it can then
  // be wrong in one respect, such as the folder's spelling or a length of 35 or 37.
  const std::string id36 = "0123456789abcdef0123456789ABCDEF-a-b";
  ASSERT_EQ(id36.size(), 36u);
  // An archive holding the database and an entry of `path`, which the manifest lists.
  auto with_record = [&](const std::string& path, bool external = false, std::uint32_t version = 0) {
    // Captures by copy because the closure runs later, in the loop, when the parameters of
    // with_record are gone.
    return [=, this] {
      Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of(path, photo, external)});
      // 0 stands for keeping the version manifest_of chose, so the row for a manifest of version 0
      // has to use with_manifest instead.
      if (version) m.version = version;
      return archive_bytes({{"quarn.sqlite", db_}, {path, photo}}, m);
    };
  };
  auto with_manifest = [&](std::function<void(Manifest&)> change) {
    return [=, this] {
      Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)});
      // Only the manifest is changed; the archive keeps the same two entries, so the two disagree
      // exactly where `change` made them.
      change(m);
      return archive_bytes({{"quarn.sqlite", db_}, {"media/" + kMediaA, photo}}, m);
    };
  };
  auto with_db = [&](std::function<std::string()> db) {
    return [=] {
      const std::string bytes = db();
      // The record is made from the altered database itself. Its size and digest are therefore
      // right, the archive passes every earlier test, and the refusal must come from the check of
      // the extracted database.
      return archive_bytes({{"quarn.sqlite", bytes}}, manifest_of({record_of("quarn.sqlite", bytes)}));
    };
  };
  // The database and photo A stored, its records changed by `change` (which may also
  // change the manifest and add entries), then `patch` run on the built bytes.
  auto with_stored_photo = [&](std::function<void(testing::ZipBuilder&, Manifest&)> change,
                               std::function<void(std::string&)> patch = {}) {
    return [=, this] {
      Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)});
      testing::ZipBuilder b;
      // The order gives the positions other helpers count on: the database is entry 0, the photo
      // entry 1, an entry added by `change` follows, and the manifest is last.
      b.add("quarn.sqlite", db_, kZipMethodDeflate);
      b.add("media/" + kMediaA, photo);
      change(b, m);
      // Written after `change` has run, so that changes to the manifest get into the archive.
      b.add("manifest.json", write_backup_manifest(m), kZipMethodDeflate);
      std::string bytes = b.build();
      // Offsets are known only once the archive is built, so edits that need them work on the
      // finished bytes.
      if (patch) patch(bytes);
      return bytes;
    };
  };
  auto photo_record = [](testing::ZipBuilder& b) -> testing::ZipBuilderEntry& { return b.entries[1]; };
  // Rewrites the ZIP64 header offset of central record `record` to `offset(layout)`.
  auto header_offset = [](std::size_t record, std::function<std::uint64_t(const testing::ZipRawLayout&)> offset) {
    return [=](std::string& bytes) {
      const testing::ZipRawLayout layout = testing::walk_zip(bytes);
      // at() throws if the archive has no such record, so a wrong position in a row shows up at
      // once and does not write elsewhere.
      const testing::ZipRawRecord& r = layout.central.at(record);
      std::uint64_t v = offset(layout);
      // Steps over the record's fixed part and its name, then 4 bytes of the extra field's id and
      // length, then 16 bytes for the two ZIP64 sizes. The header offset is the third 8-byte
      // value.
      const std::size_t at = r.offset + kZipCentralRecordFixed + r.name.size() + 4 + 16;
      // ZIP stores numbers with the low byte first, so each step writes the lowest byte and shifts
      // the next one down.
      for (int i = 0; i < 8; ++i, v >>= 8) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    };
  };
  std::string traversal = "media/../../../../x";
  // Filled up from 19 to 42 characters, the length of "media/" and a 36-character id. A test of
  // the length alone would let it through; the dots and slashes must be what refuses it.
  traversal.resize(42, 'x');
  const std::string corrupt(kBackupCorruptMessage);
  const std::string schema(kBackupSchemaMessage);
  const std::string newer(kBackupNewerMessage);
  const std::vector<std::string> refused = {kRefusedCorrupt};
  auto schema_line = [](int extra, int missing) {
    return fmt::format("restore refused: schema differs from version 4 ({} extra, {} missing objects)", extra, missing);
  };

  const std::vector<BadArchive> cases = {
      // Files that are no sound archive.
      {"not a ZIP", [] { return std::string("a text file, not an archive\n"); }, "BACKUP_CORRUPT", corrupt, refused},
      {"an empty file", [] { return std::string(); }, "BACKUP_CORRUPT", corrupt, refused},
      {"cut in the middle of the database entry", [&] { return sound.substr(0, 300); }, "BACKUP_CORRUPT", corrupt,
       refused},
      {"cut inside the central directory", [&] { return sound.substr(0, sound.find("PK\x01\x02") + 20); },
       "BACKUP_CORRUPT", corrupt, refused},
      {"a flipped byte in the database entry",
       [&] {
         // One bit changes and the length does not, so the archive still reads as a ZIP and the
         // fault lies in the entry's data.
         std::string b = sound;
         b[200] = static_cast<char>(b[200] ^ 0x01);
         return b;
       },
       "BACKUP_CORRUPT", corrupt, refused},
      {"no manifest entry", [&] { return testing::ZipBuilder().build(); }, "BACKUP_CORRUPT", corrupt, refused},
      {"a manifest that is no JSON",
       [&] { return testing::archive_builder({{"quarn.sqlite", db_}}, "{not json").build(); }, "BACKUP_CORRUPT",
       corrupt, refused},
      {"no archive file at all", nullptr, "FILE_MISSING", "الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.",
       {"restore refused: FILE_MISSING"}},
      // Hostile or wrong names in the manifest.
      {"../quarn.sqlite", with_record("../quarn.sqlite"), "BACKUP_CORRUPT", corrupt, refused},
      {"a climbing media path of 42 characters", with_record(traversal), "BACKUP_CORRUPT", corrupt, refused},
      {"/etc/passwd", with_record("/etc/passwd"), "BACKUP_CORRUPT", corrupt, refused},
      {"a backslash after media", with_record("media\\" + id36), "BACKUP_CORRUPT", corrupt, refused},
      {"Media/ in other letter case", with_record("Media/" + id36), "BACKUP_CORRUPT", corrupt, refused},
      {"an id of 35 characters", with_record("media/" + id36.substr(1)), "BACKUP_CORRUPT", corrupt, refused},
      {"an id of 37 characters", with_record("media/" + id36 + "a"), "BACKUP_CORRUPT", corrupt, refused},
      {"quarn.sqlite twice", with_record("quarn.sqlite"), "BACKUP_CORRUPT", corrupt, refused},
      {"the same media path twice",
       with_manifest([&](Manifest& m) { m.files.push_back(m.files.back()); }), "BACKUP_CORRUPT", corrupt, refused},
      {"quarn.sqlite marked external",
       with_manifest([](Manifest& m) {
         // Version 2 allows external files, so the record is refused for being the database. In
         // version 1 the flag alone would be enough, as the next row shows.
         m.files[0].external = true;
         m.version = 2;
       }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"an external file in a version 1 manifest", with_record("media/" + kMediaB, true, 1), "BACKUP_CORRUPT",
       corrupt, refused},
      {"version 0", with_manifest([](Manifest& m) { m.version = 0; }), "BACKUP_CORRUPT", corrupt, refused},
      {"version 3", with_manifest([](Manifest& m) { m.version = 3; }), "BACKUP_CORRUPT", corrupt, refused},
      {"another format tag", with_manifest([](Manifest& m) { m.format = "quarn-backup2"; }), "BACKUP_CORRUPT",
       corrupt, refused},
      {"no quarn.sqlite record", with_manifest([](Manifest& m) { m.files.erase(m.files.begin()); }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"schemaVersion 6 with a bad file list",
       with_manifest([](Manifest& m) {
         // The file list is emptied too, which alone would be answered as corrupt. The expected
         // answer shows that a newer schema version is judged before the list, so the user is told
         // about the version.
         m.schema_version = 6;
         m.files.clear();
       }),
       "VERSION_UNSUPPORTED", newer, {"restore refused: VERSION_UNSUPPORTED"}},
      // Sizes, digests and entries.
      {"a sum one byte over 2^40",
       with_manifest([](Manifest& m) {
         // Together (2^40 - 10) + 11 = 2^40 + 1, one byte over the limit. A later row uses 10 in
         // place of 11 and gets past this test.
         m.files[0].bytes = kRestoreMaxBytes - 10;
         m.files[1].bytes = 11;
       }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a sum past 64 bits",
       with_manifest([](Manifest& m) {
         // Two records of 2^63 add up to 2^64, which wraps to 0 in 64 bits. A plain sum would then
         // show the database's size alone and pass the limit, so the overflow itself has to be
         // caught.
         m.files[1].bytes = std::uint64_t{1} << 63;
         m.files.push_back(record_of("media/" + kMediaB, ""));
         m.files.back().bytes = std::uint64_t{1} << 63;
       }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a directory size unlike bytes", with_manifest([](Manifest& m) { m.files[1].bytes += 1; }), "BACKUP_CORRUPT",
       corrupt, refused},
      {"an upper-case digest", with_manifest([](Manifest& m) {
         // The digest keeps its value as a number and changes only in its letters' case. Records
         // must carry it in lower case.
         for (char& c : m.files[1].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a digest of other bytes", with_manifest([](Manifest& m) { m.files[1].sha256 = hex_sha256("other"); }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a listed entry the archive lacks",
       with_manifest([](Manifest& m) { m.files.push_back(record_of("media/" + kMediaB, "x")); }), "BACKUP_CORRUPT",
       corrupt, refused},
      {"1 MiB deflated into 5,216 bytes (ratio 201)", [this] { return archive_with_compressed_photo(5216); },
       "BACKUP_CORRUPT", corrupt, refused},
      {"1 MiB with a compressed size of 0",
       [this] {
         std::string photo(1'048'576, '\0');
         Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)});
         testing::ZipBuilder b;
         b.add("quarn.sqlite", db_, kZipMethodDeflate);
         // Only the directory is changed; the local header keeps the true compressed size. A 0
         // here cannot serve as the divisor of a ratio, so the case needs an answer of its own.
         b.add("media/" + kMediaA, photo, kZipMethodDeflate).central.compressed_size = 0;
         b.add("manifest.json", write_backup_manifest(m), kZipMethodDeflate);
         return b.build();
       },
       "BACKUP_CORRUPT", corrupt, refused},
      {"entry data running past its directory size",
       [&] {
         Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)});
         // The manifest and the directory both say one byte less than the data gives. They agree
         // with each other, so the surplus appears only when the entry is inflated.
         m.files[1].bytes -= 1;
         testing::ZipBuilder b = testing::archive_builder({{"quarn.sqlite", db_}}, write_backup_manifest(m));
         testing::ZipBuilderEntry manifest_entry = b.entries.back();
         b.entries.pop_back();
         b.add("media/" + kMediaA, photo, kZipMethodDeflate).central.size -= 1;
         b.entries.push_back(manifest_entry);
         return b.build();
       },
       "BACKUP_CORRUPT", corrupt, refused},
      // Stored entries whose records disagree or whose bytes reach where they must not.
      {"a local header naming another file",
       with_stored_photo([&](auto& b, Manifest&) { photo_record(b).local.name = "media/" + kMediaB; }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a local header whose ZIP64 sizes disagree with the directory",
       with_stored_photo([&](auto& b, Manifest&) { photo_record(b).local.size = photo_record(b).local.compressed_size = 3; }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a local header alone marked encrypted",
       with_stored_photo([&](auto& b, Manifest&) { photo_record(b).local.flags |= kZipFlagEncrypted; }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a stored photo whose compressed size differs from its size",
       with_stored_photo([&](auto& b, Manifest&) {
         // A stored entry is not compressed, so its two sizes must be equal. Both headers get the
         // same wrong value, which leaves this inequality as the fault.
         photo_record(b).both([](auto& f) { f.compressed_size += 1; });
       }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"photo data reaching into the manifest's entry",
       with_stored_photo([&](auto& b, Manifest& m) {
         // Both sizes in both headers grow by 40, and the manifest's record with them, so all the
         // numbers agree. What is wrong is that the photo's data would now take in the first 40
         // bytes of the entry behind it.
         photo_record(b).both([](auto& f) { f.size = f.compressed_size += 40; });
         m.files[1].bytes += 40;
       }),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a header offset past the end of the archive",
       with_stored_photo([](auto&, Manifest&) {}, header_offset(1, [](const auto&) { return std::uint64_t{1} << 40; })),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a header offset of all ones",
       with_stored_photo([](auto&, Manifest&) {}, header_offset(1, [](const auto&) { return ~std::uint64_t{0}; })),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a header offset inside the database's data",
       with_stored_photo([](auto&, Manifest&) {}, header_offset(1, [](const auto&) { return std::uint64_t{100}; })),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a header offset at the central directory",
       with_stored_photo([](auto&, Manifest&) {},
                         header_offset(1, [](const auto& l) { return l.central.front().offset; })),
       "BACKUP_CORRUPT", corrupt, refused},
      {"two directory records of one local header",
       with_stored_photo(
           [&](auto& b, Manifest& m) {
             // Photo B becomes entry 2, and its directory record is then pointed at the local
             // header of entry 1. Both photos hold the same bytes, so size and digest would match
             // and cannot be what gives the refusal.
             b.add("media/" + kMediaB, photo);
             m.files.push_back(record_of("media/" + kMediaB, photo));
           },
           header_offset(2, [](const auto& l) { return l.local.at(1).offset; })),
       "BACKUP_CORRUPT", corrupt, refused},
      {"a photo's central record without its ZIP64 field",
       with_stored_photo([](auto&, Manifest&) {},
                         [](std::string& bytes) {
                           const testing::ZipRawRecord r = testing::walk_zip(bytes).central.at(1);
                           // Overwrites the low byte of the extra field's id, which is 1 for
                           // ZIP64, with 9. The field keeps its length and the record still
                           // parses, but the ZIP64 values are no longer found.
                           bytes[r.offset + kZipCentralRecordFixed + r.name.size()] = 0x09;
                         }),
       "BACKUP_CORRUPT", corrupt, refused},
      // Room on the disk.
      {"free space one byte below the sum plus 256 MiB", [&] { return sound; }, "DISK_SPACE_LOW",
       std::string(kDiskSpaceLowMessage),
       {fmt::format("restore refused: not enough free space for {} bytes", sum), "restore refused: DISK_SPACE_LOW"},
       [&](FaultScope& f) { f.answer_free_space(sum + kRestoreSpaceMargin - 1); }},
      {"a sum of exactly 2^40 passes the size test and meets the space test",
       with_manifest([](Manifest& m) {
         // The sum is exactly the limit, so the size test passes. Free space is set to the same
         // number, which lacks the margin, and the refusal comes from the space test before any
         // entry's true size matters.
         m.files[0].bytes = kRestoreMaxBytes - 10;
         m.files[1].bytes = 10;
       }),
       "DISK_SPACE_LOW", std::string(kDiskSpaceLowMessage),
       {"restore refused: not enough free space for 1099511627776 bytes", "restore refused: DISK_SPACE_LOW"},
       [](FaultScope& f) { f.answer_free_space(kRestoreMaxBytes); }},
      // The extracted database.
      {"a database that is not SQLite", with_db([] { return std::string(4096, 'q'); }), "BACKUP_CORRUPT", corrupt,
       refused},
      {"a database with an integrity problem", with_db(database_with_a_broken_index), "BACKUP_CORRUPT", corrupt,
       refused},
      {"a database of user version 5", with_db([] { return database_with(4, "PRAGMA user_version = 5"); }),
       "VERSION_UNSUPPORTED", newer, {"restore refused: VERSION_UNSUPPORTED"}},
      {"a database of user version 0", with_db([] { return database_with(4, "PRAGMA user_version = 0"); }),
       "BACKUP_CORRUPT", schema, refused},
      {"one index more", with_db([] { return database_with(4, "CREATE INDEX extra ON clients(sort_key)"); }),
       "BACKUP_CORRUPT", schema, {schema_line(1, 0), kRefusedCorrupt}},
      {"a table's SQL with other spacing",
       with_db([] {
         // The changed text counts as one object extra and one missing, and the line with those
         // counts is expected ahead of the general refusal line.
         return database_with(4, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
                                 "'data TEXT NOT NULL', 'data  TEXT NOT NULL') WHERE name = 'clients'");
       }),
       "BACKUP_CORRUPT", schema, {schema_line(1, 1), kRefusedCorrupt}},
      {"a trigger added",
       with_db([] {
         return database_with(4, "CREATE TRIGGER t AFTER INSERT ON meta BEGIN DELETE FROM audit; END");
       }),
       "BACKUP_CORRUPT", schema, {schema_line(1, 0), kRefusedCorrupt}},
      {"a view added", with_db([] { return database_with(4, "CREATE VIEW v AS SELECT key FROM meta"); }),
       "BACKUP_CORRUPT", schema, {schema_line(1, 0), kRefusedCorrupt}},
  };

  // Taken once for the whole table. No row may change the live data, so a change made by an
  // earlier row would also show in all later ones.
  const auto live = live_state();
  for (const BadArchive& c : cases) {
    SCOPED_TRACE(c.what);
    // A row without `bytes` names a path at which nothing was written, which gives the answer for
    // an absent file.
    const fs::path archive = c.bytes ? put_archive(c.bytes()) : in_ / "absent.quarnbak";
    // Set up after the archive is written, so that the faults meet the restore and not the test's
    // own preparation.
    FaultScope faults;
    if (c.faults) c.faults(faults);
    LogCapture log;
    auto plan = verify_and_extract_backup(data_, archive);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().code, c.code);
    EXPECT_EQ(plan.error().message, c.message);
    EXPECT_EQ(warn_lines(log), c.warns);
    // A refusal must also take away the folder it had begun to fill, however far the extraction
    // got.
    EXPECT_TRUE(work_folders().empty());
    EXPECT_TRUE(live_state() == live);
  }
}

TEST_F(RestoreExtract, ASoundArchiveGivesAPlanHoldingExactlyItsFiles) {
  const std::string photo = "photo A's bytes";
  Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)});
  // A photo that was already missing when the backup was made. It is passed on in the plan without
  // a warning, since the restore itself did not fail to find it.
  m.missing_media = {kMediaB};
  const fs::path archive = put_archive(archive_bytes({{"quarn.sqlite", db_}, {"media/" + kMediaA, photo}}, m));
  const auto live = live_state();
  LogCapture log;
  auto plan = verify_and_extract_backup(data_, archive);
  ASSERT_TRUE(plan) << plan.error().code;
  EXPECT_TRUE(warn_lines(log).empty());
  EXPECT_EQ(plan->manifest, m);
  EXPECT_EQ(plan->backup_path, archive);
  ASSERT_TRUE(plan->work_dir);
  const fs::path work = *plan->work_dir;
  // The work folder lies directly in the data folder, beside the live files.
  EXPECT_EQ(work.parent_path(), data_);
  const std::string name = work.filename().string();
  ASSERT_TRUE(name.starts_with("restore-work-"));
  // "restore-work-" has 13 characters, so what follows is the id that keeps work folders apart.
  EXPECT_TRUE(is_media_id(name.substr(13)));
  const std::map<std::string, std::string> expected = {
      {"quarn.sqlite", db_}, {"media", "<folder>"}, {"media/" + kMediaA, photo}};
  // The whole tree is compared, so a leftover temporary file or an unlisted entry would fail as
  // surely as an absent one.
  EXPECT_TRUE(testing::tree_of(work) == expected);
  EXPECT_TRUE(live_state() == live);

  // Taken, the folder stays; dropped while held, it goes.
  RestorePlan moved = std::move(*plan);
  // A moved-from std::optional normally still holds a value. The move therefore has to empty the
  // source explicitly, or two plans would both remove the same folder.
  EXPECT_FALSE(plan->work_dir);
  auto taken = moved.take_work_dir();
  ASSERT_TRUE(taken);
  { RestorePlan gone = std::move(moved); }
  // The plan was destroyed after its folder had been taken from it, so the folder is now the
  // taker's to remove.
  EXPECT_TRUE(fs::exists(work));
  auto second = verify_and_extract_backup(data_, archive);
  ASSERT_TRUE(second);
  const fs::path second_work = *second->work_dir;
  // The first work folder is still there, and a second restore must get one of its own and not
  // reuse it.
  EXPECT_NE(second_work, work);
  // Assigning an error destroys the plan held in the result, and with it the folder. Other tests
  // drop their plans in the same way.
  second = fail(code::kInternal, "dropped");
  EXPECT_FALSE(fs::exists(second_work));
}

TEST_F(RestoreExtract, ArchivesThisSystemWritesRestoreInBothLayouts) {
  // Media rows in the live database, files in the live media folder.
  {
    // The inner block closes this connection before the snapshot is taken.
    auto conn = Connection::open(data_ / "quarn.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    for (const std::string& id : {kMediaA, kMediaB}) {
      const std::string bytes = "stored " + id;
      testing::put_file(data_ / "media" / id, bytes);
      // Size and digest are computed from the very bytes put in the media folder, so each row
      // describes its file correctly.
      ASSERT_TRUE(conn->exec(fmt::format(
          "INSERT INTO media (id, role, kind, name, mime, bytes, sha256, status, created_at) VALUES ('{}', 'public', "
          "'image', 'p.jpg', 'image/jpeg', {}, '{}', 'attached', '2025-03-01T00:00:00.000Z')",
          id, bytes.size(), hex_sha256(bytes))));
    }
  }
  // The self-contained layout runs first, because the second round deletes a live photo that its
  // snapshot would need.
  for (bool media_store : {false, true}) {
    SCOPED_TRACE(media_store ? "media store" : "self-contained");
    const fs::path target = media_store ? data_ / "backups" / "auto.quarnbak" : in_ / "manual.quarnbak";
    auto job = take_snapshot(data_, std::chrono::system_clock::now(), target, media_store);
    ASSERT_TRUE(job);
    auto written = write_backup_archive(std::move(*job));
    ASSERT_TRUE(written) << written.error().code;
    // Deleted after the archive is written and before the live state is noted. Photo A must then
    // come from the store, while photo B is still present in both places.
    if (media_store) fs::remove(data_ / "media" / kMediaA);  // only the store has it now
    const auto live = live_state();
    auto plan = verify_and_extract_backup(data_, target);
    ASSERT_TRUE(plan) << plan.error().code;
    // The version tells the layouts apart: external files need version 2, and an archive holding
    // all its media stays at version 1.
    EXPECT_EQ(plan->manifest.version, media_store ? 2u : 1u);
    EXPECT_TRUE(plan->manifest.missing_media.empty());
    for (const std::string& id : {kMediaA, kMediaB})
      EXPECT_EQ(testing::file_bytes(*plan->work_dir / "media" / id), "stored " + id);
    EXPECT_TRUE(live_state() == live);
  }
}

// A stored photo of several pieces: copied inside the system from an archive on the
// data folder's volume, read and written from one on another volume. The plan is the
// same either way, and a changed byte is refused either way, by its CRC-32 or, where
// the records were made to match it, by its digest.
TEST_F(RestoreExtract, StoredPhotosRestoreTheSameFromEitherVolume) {
  // Three full pieces and a short one of 11 bytes, so that both the repeated step and the shorter
  // end are covered.
  std::string photo(3 * Sha256Pipeline::kPieceBytes + 11, '\0');
  // The pattern repeats every 251 bytes. That is a prime, so the repeats do not line up with
  // blocks of a power-of-two length, where shifted data could look right.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 131 % 251);
  const testing::ZipBuilder sound = testing::archive_builder(
      {{"quarn.sqlite", db_}, {"media/" + kMediaA, photo}},
      write_backup_manifest(manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)})));
  testing::ZipBuilder flipped = sound;
  // The changed byte lies in the third piece, after two sound ones. The entry's CRC-32 is left as
  // it was and no longer fits.
  flipped.entries[1].data[2 * Sha256Pipeline::kPieceBytes + 5] ^= 0x01;
  testing::ZipBuilder matched = flipped;
  // The CRC-32 is computed again from the changed bytes and set in both headers, so the manifest's
  // digest is the one thing left that can tell.
  matched.entries[1].both([&](auto& f) { f.crc = testing::crc_of(matched.entries[1].data); });
  const std::vector<std::pair<std::string, const testing::ZipBuilder*>> archives = {
      {"sound", &sound}, {"a changed byte", &flipped}, {"a changed byte with its CRC-32", &matched}};

  std::vector<fs::path> folders = {in_};
  std::optional<testing::TempDir> other;
  // Without a second volume the loop runs on the first folder alone. `other` is declared outside
  // the if, so the temporary folder lives until the test ends.
  if (auto root = testing::other_volume_root()) folders.push_back(other.emplace(*root).path());
  const auto live = live_state();
  for (const fs::path& folder : folders) {
    for (const auto& [what, builder] : archives) {
      SCOPED_TRACE(fmt::format("{} in {}", what, folder.string()));
      const fs::path archive = folder / "x.quarnbak";
      testing::put_file(archive, builder->build());
      LogCapture log;
      auto plan = verify_and_extract_backup(data_, archive);
      // Compared by address, so the archive that must succeed is the one `sound` object and not
      // one with an equal name.
      if (builder == &sound) {
        ASSERT_TRUE(plan) << plan.error().code;
        const std::map<std::string, std::string> expected = {
            {"quarn.sqlite", db_}, {"media", "<folder>"}, {"media/" + kMediaA, photo}};
        EXPECT_TRUE(testing::tree_of(*plan->work_dir) == expected);
        EXPECT_TRUE(warn_lines(log).empty());
        // Drops the plan here so that the check for leftover work folders below holds for accepted
        // and refused archives alike.
        plan = fail(code::kInternal, "dropped");
      } else {
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().code, "BACKUP_CORRUPT");
        EXPECT_EQ(warn_lines(log), std::vector<std::string>{kRefusedCorrupt});
      }
      EXPECT_TRUE(work_folders().empty());
      EXPECT_TRUE(live_state() == live);
    }
  }
}

TEST_F(RestoreExtract, EntriesTheManifestDoesNotListAreNeverRead) {
  testing::ZipBuilder b = testing::archive_builder(
      {{"quarn.sqlite", db_}, {"../../evil", "evil bytes"}, {"/tmp/evil", "evil bytes"}},
      write_backup_manifest(manifest_of({record_of("quarn.sqlite", db_)})));
  const fs::path archive = put_archive(b.build());
  // No fault is set: the scope is used for its trace of the file operations made during the
  // restore.
  FaultScope faults;
  auto plan = verify_and_extract_backup(data_, archive);
  ASSERT_TRUE(plan) << plan.error().code;
  const fs::path work = *plan->work_dir;
  for (const auto& entry : faults.trace()) {
    const fs::path p(entry.path);
    // Traced paths have to lie directly in the work folder or in its media folder. A stray path
    // would show here even if the file had been removed again afterwards.
    EXPECT_TRUE(p == work / "media" || p.parent_path() == work || p.parent_path() == work / "media")
        << platform::describe_trace_entry(entry);
  }
  // From the work folder, "../../evil" climbs past the data folder to its parent, so that is where
  // the file would have landed.
  EXPECT_FALSE(fs::exists(data_.parent_path() / "evil"));
  EXPECT_FALSE(fs::exists(work.parent_path().parent_path() / "evil"));
  const std::map<std::string, std::string> expected = {{"quarn.sqlite", db_}, {"media", "<folder>"}};
  EXPECT_TRUE(testing::tree_of(work) == expected);
}

TEST_F(RestoreExtract, SizeRatioAndSpaceEdgesThatPass) {
  const std::string photo = "photo A's bytes";
  // Added up here as in the refusal test. There one byte less than the sum plus the margin is
  // refused; here exactly that much is enough.
  const std::uint64_t sum = db_.size() + photo.size();
  struct Case {
    std::string what;
    std::function<std::string()> bytes;
    std::function<void(FaultScope&)> faults;
  } cases[] = {
      {"free space exactly the sum plus 256 MiB", [this] { return sound_archive(); },
       [&](FaultScope& f) { f.answer_free_space(sum + kRestoreSpaceMargin); }},
      {"free space that cannot be learned", [this] { return sound_archive(); },
       [](FaultScope& f) { f.fail_code(FsOp::kVolume, platform::win::kNotReady, platform::kAlways); }},
      {"1 MiB deflated into 5,217 bytes (ratio 200)", [this] { return archive_with_compressed_photo(5217); }, {}},
      {"1,048,575 bytes whatever their compressed size",
       [this] {
         // One byte below 1 MiB. Zeros deflate to far more than 200 to 1, so the row passes
         // because the ratio is not applied to entries this small.
         const std::string zeros(1'048'575, '\0');
         testing::ZipBuilder b;
         b.add("quarn.sqlite", db_, kZipMethodDeflate);
         b.add("media/" + kMediaA, zeros, kZipMethodDeflate);
         b.add("manifest.json",
               write_backup_manifest(manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, zeros)})),
               kZipMethodDeflate);
         return b.build();
       },
       {}},
      {"media paths that differ only in letter case",
       [this] {
         // The two paths are different entries to the manifest's test for duplicates, which
         // compares letter case. The row asks for a plan and does not look at the extracted
         // contents.
         const std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
         return archive_bytes({{"quarn.sqlite", db_}, {"media/" + kMediaA, "a"}, {"media/" + upper, "A"}},
                              manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, "a"),
                                           record_of("media/" + upper, "A")}));
       },
       {}},
      {"a database of schema version 3", [this] {
         const std::string v3 = database_bytes(3);
         Manifest m = manifest_of({record_of("quarn.sqlite", v3)});
         // The manifest says 4 while the database says 3. The schema must be compared with the one
         // for the database's own user version, or this row would fail.
         m.schema_version = 4;
         return archive_bytes({{"quarn.sqlite", v3}}, m);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = put_archive(c.bytes());
    FaultScope faults;
    if (c.faults) c.faults(faults);
    auto plan = verify_and_extract_backup(data_, archive);
    // The streamed text is evaluated only if the expectation fails, so error() is not asked of a
    // successful plan. The plan goes at the end of the round and takes its folder along.
    EXPECT_TRUE(plan) << plan.error().code;
  }
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(RestoreExtract, ADirectorySizeUnlikeTheManifestIsRefusedBeforeTheEntryIsRead) {
  const std::string photo(300'000, 'p');
  Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)});
  // The record is one byte larger than the directory's size, which can be seen without reading the
  // photo's data.
  m.files[1].bytes += 1;
  const fs::path archive = put_archive(archive_bytes({{"quarn.sqlite", db_}, {"media/" + kMediaA, photo}}, m));
  FaultScope faults;
  auto plan = verify_and_extract_backup(data_, archive);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code, "BACKUP_CORRUPT");
  // The code is the same whether the photo is refused early or late, so the trace has to show the
  // difference: no write to a path ending in the photo's id.
  for (const auto& entry : faults.trace()) {
    EXPECT_FALSE(entry.op == FsOp::kWrite && entry.path.ends_with(kMediaA)) << platform::describe_trace_entry(entry);
  }
}

TEST_F(RestoreExtract, AnEntryRunningPastItsSizeWritesAtMostOneByteMore) {
  // The entry reader never hands out more than the directory says: the extra byte
  // is refused as damaged data, not written.
  const std::string photo(3 * 1'048'576 + 17, 'p');
  testing::ZipBuilder b;
  // The directory says one byte less than the data inflates to, while the data itself is sound.
  b.add("media/" + kMediaA, photo, kZipMethodDeflate).central.size = photo.size() - 1;
  const fs::path archive = put_archive(b.build());
  auto reader = testing::open_archive_file(archive);
  ASSERT_TRUE(reader);
  auto entry = reader->find("media/" + kMediaA);
  ASSERT_TRUE(entry);
  auto entry_reader = reader->open_entry(*entry);
  ASSERT_TRUE(entry_reader);
  // Size and digest are those of the shortened photo, so the record agrees with the directory and
  // the surplus byte is the only fault.
  ManifestFile record = record_of("media/" + kMediaA, std::string_view(photo).substr(0, photo.size() - 1));
  const fs::path target = tmp_.file("target");
  auto verified = extract_entry_verified(*entry_reader, target, record);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().code, "BACKUP_CORRUPT");
  // The refused file is still on the disk at this point: this function leaves it there, and the
  // restore removes it together with the work folder.
  EXPECT_LE(fs::file_size(target), record.bytes + 1);

  // A record smaller than the entry: false as soon as more came than it says.
  auto again = reader->open_entry(*reader->find("media/" + kMediaA));
  ASSERT_TRUE(again);
  // Here the record is too small, and the archive's own numbers are the larger ones. The limit
  // lies 5 bytes into the second MiB, so a reader that stops only at whole pieces of that size
  // must still not write past it.
  record.bytes = 1'048'576 + 5;
  auto shorter = extract_entry_verified(*again, target, record);
  ASSERT_TRUE(shorter);
  // Success holding false means that the bytes are not those of the record. The error above means
  // that the archive's data are damaged; callers have to keep the two apart.
  EXPECT_FALSE(*shorter);
  EXPECT_LE(fs::file_size(target), record.bytes + 1);
}

// ---- external media -------------------------------------------------------------

TEST_F(RestoreExtract, ExternalMediaComeFromTheStoreOrTheLiveFolder) {
  const std::string photo = "the sound bytes of photo B";
  // An external photo is looked for in the media folder beside the archive first and in the live
  // media folder second.
  const fs::path store = in_ / "media" / kMediaB;
  const fs::path live_copy = data_ / "media" / kMediaB;
  const std::string stored_line = "restore: a stored photo could not be read: PermissionDenied (os Some(5))";
  // One row says what lies in each place and which fault is set. `missing` is the plan's whole
  // list in order, not just what this restore adds.
  struct Case {
    std::string what;
    std::optional<std::string> in_store;  // none: absent
    std::optional<std::string> in_live;
    std::function<void(FaultScope&)> faults;
    std::string code;  // "ok" for a plan
    std::vector<std::string> warns;
    std::vector<std::string> missing;  // of the plan
  };
  // A wrong copy counts as absent, and the search goes on. A copy that could not be read is
  // logged, and unless the live folder has a sound one the restore fails, since the photo may well
  // exist and must not be listed as missing. The tampered text has the photo's 26 bytes, so its
  // digest must give it away.
  const std::vector<Case> cases = {
      {"sound in the store", photo, std::nullopt, {}, "ok", {}, {"cccccccc-0000-4000-8000-000000000000"}},
      {"a wrong digest in the store, sound live", "tampered bytes of photo B!", photo, {}, "ok", {},
       {"cccccccc-0000-4000-8000-000000000000"}},
      {"too long in the store, sound live", photo + "x", photo, {}, "ok", {}, {"cccccccc-0000-4000-8000-000000000000"}},
      {"denied in the store, sound live", photo, photo,
       [&](FaultScope& f) { f.fail_path(FsOp::kOpen, store, platform::win::kAccessDenied); }, "ok", {stored_line},
       {"cccccccc-0000-4000-8000-000000000000"}},
      {"a read denied in the store, sound live", photo, photo,
       [&](FaultScope& f) { f.fail_path(FsOp::kRead, store, platform::win::kAccessDenied); }, "ok", {stored_line},
       {"cccccccc-0000-4000-8000-000000000000"}},
      {"denied in the store, absent live", photo, std::nullopt,
       [&](FaultScope& f) { f.fail_path(FsOp::kOpen, store, platform::win::kAccessDenied); }, "STORAGE_ERROR",
       {stored_line, "restore refused: media " + kMediaB + " could not be copied: STORAGE_ERROR",
        "restore refused: STORAGE_ERROR"},
       {}},
      {"absent in both", std::nullopt, std::nullopt, {}, "ok", {"restore: 1 media not found in the store"},
       {"cccccccc-0000-4000-8000-000000000000", kMediaB}},
      {"wrong in both", "wrong", "also wrong", {}, "ok", {"restore: 1 media not found in the store"},
       {"cccccccc-0000-4000-8000-000000000000", kMediaB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one folder, so both copies are removed first; otherwise a row for an absent
    // file would find the one before it.
    fs::remove(store);
    fs::remove(live_copy);
    if (c.in_store) testing::put_file(store, *c.in_store);
    if (c.in_live) testing::put_file(live_copy, *c.in_live);
    Manifest m = manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaB, photo, true)});
    // An id already missing at backup time. It has to stay at the front, with a photo not found
    // now added behind it.
    m.missing_media = {"cccccccc-0000-4000-8000-000000000000"};
    const fs::path archive = put_archive(archive_bytes({{"quarn.sqlite", db_}}, m));
    const auto live = live_state();
    // The store belongs to the user's backups, so it is compared too: a damaged copy found there
    // must be neither repaired nor removed.
    const auto store_before = testing::tree_of(in_ / "media");
    FaultScope faults;
    if (c.faults) c.faults(faults);
    LogCapture log;
    auto plan = verify_and_extract_backup(data_, archive);
    EXPECT_EQ(warn_lines(log), c.warns);
    EXPECT_TRUE(live_state() == live);
    EXPECT_TRUE(testing::tree_of(in_ / "media") == store_before);
    if (c.code != "ok") {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().code, c.code);
      // The rows that fail all fail for an unreadable store copy, so one message serves for them.
      EXPECT_EQ(plan.error().message, kStoredPhotoUnreadableMessage);
      EXPECT_TRUE(work_folders().empty());
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().code;
    EXPECT_EQ(plan->manifest.missing_media, c.missing);
    const fs::path copied = *plan->work_dir / "media" / kMediaB;
    // Two ids mean that photo B was added to the list, and then no file of it may be left from a
    // copy that was tried and refused.
    if (c.missing.size() == 2) {
      EXPECT_FALSE(fs::exists(copied));
    } else {
      EXPECT_EQ(testing::file_bytes(copied), photo);
    }
  }
}

// The store's copy runs long only after a whole piece was read and hashed: the live
// copy tried next is judged on its own bytes.
TEST_F(RestoreExtract, AStoreCopyRefusedPartWayLeavesTheLiveCopysDigestItsOwn) {
  // One whole piece and 10 bytes. The store's copy has the same first piece and one byte too many,
  // so it is given up after hashing has begun. If that state were carried over, the sound live
  // copy would get a wrong digest.
  const std::string photo(Sha256Pipeline::kPieceBytes + 10, 'p');
  testing::put_file(in_ / "media" / kMediaB, photo + "x");
  testing::put_file(data_ / "media" / kMediaB, photo);
  const fs::path archive = put_archive(archive_bytes(
      {{"quarn.sqlite", db_}}, manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaB, photo, true)})));
  auto plan = verify_and_extract_backup(data_, archive);
  ASSERT_TRUE(plan) << plan.error().code;
  EXPECT_TRUE(plan->manifest.missing_media.empty());
  EXPECT_EQ(testing::file_bytes(*plan->work_dir / "media" / kMediaB), photo);
}

TEST_F(RestoreExtract, AnArchiveWithoutAParentFolderIsLookedUpInTheLiveFolderOnly) {
  const std::string photo = "photo B in the store only";
  testing::put_file(in_ / "media" / kMediaB, photo);
  // With no live copy, the photo can be found only in the store, and that is where the restore
  // must not look in this case.
  fs::remove(data_ / "media" / kMediaB);
  put_archive(archive_bytes({{"quarn.sqlite", db_}},
                            manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaB, photo, true)})));
  const fs::path cwd = fs::current_path();
  // Makes the bare file name valid. Such a path has an empty parent, and the media folder in the
  // current directory would hold the photo, yet it has to be reported missing.
  fs::current_path(in_);
  auto plan = verify_and_extract_backup(data_, "x.quarnbak");
  // Put back before the first ASSERT, because the current folder belongs to the whole process and
  // an early return would leave it changed for later tests.
  fs::current_path(cwd);
  ASSERT_TRUE(plan) << plan.error().code;
  EXPECT_EQ(plan->manifest.missing_media, std::vector<std::string>{kMediaB});
}

// ---- I/O failures ---------------------------------------------------------------

TEST_F(RestoreExtract, ReadFailuresAnswerTheTextOfTheirCode) {
  const std::string drive = "القرص أو الفلاش المختار غير متصل الآن. أعد توصيله ثم أعد المحاولة. لم يتغير شيء في بياناتك.";
  const std::string protect =
      "القرص أو الفلاش المختار محمي ضد الكتابة. أزل الحماية أو اختر مكاناً آخر. لم يتغير شيء في بياناتك.";
  const std::string denied =
      "رفض Windows الوصول إلى الملف أو المجلد. أعد المحاولة بعد لحظات، أو اختر مكاناً آخر؛ قد تمنعه «الحماية من برامج "
      "الفدية» في أمان Windows.";
  const std::string name =
      "رفض Windows اسم الملف أو مساره (طويل جداً أو فيه حروف غير مقبولة). اختر اسماً أقصر أو مجلداً أقرب.";
  const std::string antivirus = "منع برنامج الحماية من الفيروسات الوصول إلى هذا الملف. راجع برنامج الحماية ثم أعد المحاولة.";
  const std::string cloud =
      "الملف محفوظ في OneDrive ولم يُنزَّل إلى هذا الجهاز. اتصل بالإنترنت وافتح OneDrive، أو انسخ الملف إلى مجلد آخر "
      "على الجهاز، ثم أعد المحاولة.";
  // Several system codes share one text, since the user can do the same about each of them. The
  // texts are compared whole, so a change of wording has to be made here as well.
  const std::vector<std::pair<std::uint32_t, std::string>> listed = {
      {21, drive},  {53, drive},      {55, drive},      {59, drive},  {64, drive},  {1167, drive}, {19, protect},
      {5, denied},  {123, name},      {206, name},      {225, antivirus}, {226, antivirus}, {362, cloud}, {377, cloud},
      {388, cloud}, {389, cloud},     {391, cloud},     {393, cloud}, {395, cloud}, {398, cloud}};
  const fs::path archive = put_archive(sound_archive());
  // How many reads the central directory and the manifest take, so that a fault can
  // land on the first read of an entry's data instead.
  int reads_before_entries = 0;
  {
    // Opens the archive and parses its manifest once without faults, just to count the reads. The
    // block ends the counting scope before the faults are set.
    FaultScope count;
    auto reader = testing::open_archive_file(archive);
    ASSERT_TRUE(reader && parse_manifest_json(*reader));
    reads_before_entries = count.attempts(FsOp::kRead);
  }
  const auto live = live_state();
  // With 0 the very first read fails. With the counted number the directory and manifest are read
  // normally and the failure meets the entries, so both stages must give the same text.
  for (int skip : {0, reads_before_entries}) {
    for (const auto& [number, text] : listed) {
      SCOPED_TRACE(fmt::format("code {} after {} reads", number, skip));
      FaultScope faults;
      // The fault stays on for all later reads, so trying again cannot hide it.
      faults.fail_code(FsOp::kRead, number, platform::kAlways, skip);
      LogCapture log;
      auto plan = verify_and_extract_backup(data_, archive);
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().code, "STORAGE_ERROR");
      EXPECT_EQ(plan.error().message, text);
      // The line with the system's number comes first, because the code in the refusal line is the
      // same for the whole list.
      EXPECT_EQ(warn_lines(log), (std::vector<std::string>{fmt::format("backup could not be read: os Some({})", number),
                                                            "restore refused: STORAGE_ERROR"}));
    }
    // One number that is not in the list, and one failure with no number at all. Neither has a
    // text of its own, so both are answered as a damaged archive, without the line about a failed
    // read.
    for (std::optional<std::uint32_t> other : {std::optional<std::uint32_t>(1117), std::optional<std::uint32_t>()}) {
      SCOPED_TRACE(fmt::format("an unlisted failure after {} reads", skip));
      FaultScope faults;
      faults.fail(FsOp::kRead, FsError{other, "Uncategorized", "injected"}, platform::kAlways, skip);
      LogCapture log;
      auto plan = verify_and_extract_backup(data_, archive);
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().code, "BACKUP_CORRUPT");
      EXPECT_EQ(plan.error().message, kBackupCorruptMessage);
      EXPECT_EQ(warn_lines(log), std::vector<std::string>{kRefusedCorrupt});
    }
  }
  EXPECT_TRUE(work_folders().empty());
  EXPECT_TRUE(live_state() == live);

  // The platform layer's codes for the system's own failures.
  const std::vector<std::pair<int, std::string>> by_errno = {
      {ENODEV, drive}, {EROFS, protect}, {EACCES, denied}, {ENAMETOOLONG, name}};
  for (const auto& [err, text] : by_errno) {
    SCOPED_TRACE(err);
    // Goes through the platform's translation of errno values, so the same four texts must come
    // out for failures that the system reports in its own way.
    const CoreError e = map_file_error(platform::error_from_errno(err, "read", archive));
    EXPECT_EQ(e.code, "STORAGE_ERROR");
    EXPECT_EQ(e.message, text);
  }
}

TEST_F(RestoreExtract, AFailureToMakeTheWorkFolderIsAnsweredWithoutARefusalLine) {
  const fs::path archive = put_archive(sound_archive());
  FaultScope faults;
  // The restore fails before there is anything to extract into, so this is answered as a storage
  // error and not as a refusal of the archive.
  faults.fail_code(FsOp::kCreateFolder, platform::win::kAccessDenied);
  LogCapture log;
  auto plan = verify_and_extract_backup(data_, archive);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code, "STORAGE_ERROR");
  EXPECT_TRUE(warn_lines(log).empty());
  // No folder was made, so nothing may be removed either; a removal at this point would touch
  // something the restore does not own.
  EXPECT_EQ(faults.attempts(FsOp::kRemoveTree), 0);
}

TEST_F(RestoreExtract, FailuresWritingTheWorkCopyAreRefusalsThatRemoveIt) {
  const fs::path archive = put_archive(sound_archive());
  // Both the write itself and the later flush can report a full disk, so both have to lead to the
  // same message and the same removal.
  for (FsOp op : {FsOp::kWrite, FsOp::kFlush}) {
    SCOPED_TRACE(platform::fs_op_name(op));
    FaultScope faults;
    faults.fail_code(op, 112);
    LogCapture log;
    auto plan = verify_and_extract_backup(data_, archive);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, kDiskFullMessage);
    // A single line: the one about a backup that could not be read belongs to reads of the archive
    // and must not appear for the work copy.
    EXPECT_EQ(warn_lines(log), std::vector<std::string>{"restore refused: STORAGE_ERROR"});
    EXPECT_TRUE(work_folders().empty());
  }
}

// ---- the database check beside the media ----------------------------------------

// Every captured line with its level, in order.
std::vector<std::string> every_line(const LogCapture& log) {
  // Indexed by the level's numeric value, so the order here has to follow the enum's. A level
  // added in front or between would need its name at the same place.
  static constexpr const char* kLevels[] = {"INFO", "WARN", "ERROR"};
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    out.push_back(fmt::format("{} {}", kLevels[static_cast<int>(line.level)], line.message));
  return out;
}

// The lines verify_extracted_database writes, run alone on a file of `db`.
std::vector<std::string> lines_of_the_check(const std::string& db) {
  testing::TempDir tmp;
  testing::put_file(tmp.file("quarn.sqlite"), db);
  // Captures what the check logs when nothing else runs beside it; the test below looks for these
  // same lines inside a full restore. The check's result is dropped, since only its lines are
  // wanted.
  LogCapture log;
  (void)verify_extracted_database(tmp.file("quarn.sqlite"));
  return every_line(log);
}

// The database is checked beside the media's extraction, yet it is answered at its
// own step: when a media file or the database's flush fails first, a damaged
// database changes nothing in the answer or the log; when the check speaks, all it
// writes comes after the media's lines and right before the refusal line.
TEST_F(RestoreExtract, TheDatabaseCheckSpeaksOnlyAtItsOwnStep) {
  const std::string photo = "photo A's bytes";
  // Differs from the live copy, so that when the store's copy is denied, the live folder offers no
  // sound replacement.
  const std::string photo_b = "photo B's bytes, not the live copy's";
  const fs::path store = in_ / "media" / kMediaB;
  testing::put_file(store, photo_b);
  const std::string denied = "restore: a stored photo could not be read: PermissionDenied (os Some(5))";
  const std::string not_found = "restore: 1 media not found in the store";
  // The archives around a given database.
  auto with_photo_digest_of = [&](const std::string& bytes) {
    return [=](const std::string& db) {
      // The photo's record is made from `bytes`, while the entry holds `photo`. Given the photo
      // itself the two agree; given anything else the media step fails. The database's record
      // always fits the database passed in.
      Manifest m = manifest_of({record_of("quarn.sqlite", db), record_of("media/" + kMediaA, bytes)});
      return archive_bytes({{"quarn.sqlite", db}, {"media/" + kMediaA, photo}}, m);
    };
  };
  auto with_external_b = [&](const std::string& bytes) {
    return [=](const std::string& db) {
      return archive_bytes({{"quarn.sqlite", db}},
                           manifest_of({record_of("quarn.sqlite", db), record_of("media/" + kMediaB, bytes, true)}));
    };
  };
  auto database_last = [&](const std::string& db) {
    // The database comes last in both the archive and the manifest, so the check begins after the
    // photo; the order of the lines must not depend on that.
    return archive_bytes({{"media/" + kMediaA, photo}, {"quarn.sqlite", db}},
                         manifest_of({record_of("media/" + kMediaA, photo), record_of("quarn.sqlite", db)}));
  };
  // One row is an archive shape that can be built around any database. Code and warnings are those
  // with a sound database, and the rows that fail do so for a reason outside it.
  struct Case {
    std::string what;
    std::function<std::string(const std::string& db)> archive;
    std::function<void(FaultScope&)> faults;
    std::string code;  // with a sound database; "ok" for a plan
    std::vector<std::string> warns;
  };
  const std::vector<Case> cases = {
      {"a photo of another digest", with_photo_digest_of("other bytes"), {}, "BACKUP_CORRUPT", {kRefusedCorrupt}},
      {"a stored photo denied and no sound copy live",
       with_external_b(photo_b),
       [&](FaultScope& f) { f.fail_path(FsOp::kOpen, store, platform::win::kAccessDenied); },
       "STORAGE_ERROR",
       {denied, "restore refused: media " + kMediaB + " could not be copied: STORAGE_ERROR",
        "restore refused: STORAGE_ERROR"}},
      {"the database's flush failing",
       with_photo_digest_of(photo),
       [](FaultScope& f) { f.fail_code(FsOp::kFlush, 112); },
       "STORAGE_ERROR",
       {"restore refused: STORAGE_ERROR"}},
      {"a sound photo", with_photo_digest_of(photo), {}, "ok", {}},
      {"a photo found nowhere", with_external_b("bytes nowhere to be found"), {}, "ok", {not_found}},
      {"the database after the photo", database_last, {}, "ok", {}},
  };
  struct Damaged {
    std::string what;
    std::string db;
    std::string code;
    std::string message;
  };
  // Three databases that fail at different points of the check: integrity, user version and
  // schema. Each has a message of its own, so an answer that slipped out early could be
  // recognised.
  const std::vector<Damaged> damaged = {
      {"an integrity problem", database_with_a_broken_index(), "BACKUP_CORRUPT", std::string(kBackupCorruptMessage)},
      {"user version 5", database_with(4, "PRAGMA user_version = 5"), "VERSION_UNSUPPORTED",
       std::string(kBackupNewerMessage)},
      {"one index more", database_with(4, "CREATE INDEX extra ON clients(sort_key)"), "BACKUP_CORRUPT",
       std::string(kBackupSchemaMessage)},
  };
  // The lines a sound database's check writes. They are searched for below, and an empty list
  // would make those searches pass without showing anything.
  const std::vector<std::string> sound_check = lines_of_the_check(db_);
  ASSERT_FALSE(sound_check.empty());  // the in-memory migration's lines at least
  const auto live = live_state();
  struct Run {
    Result<RestorePlan> plan;
    std::vector<std::string> warns;
    std::vector<std::string> lines;
  };
  auto run = [&](const Case& c, const std::string& db) {
    const fs::path archive = put_archive(c.archive(db));
    // Begun after the archive is written, so that a flush or open fault cannot strike the
    // preparation.
    FaultScope faults;
    if (c.faults) c.faults(faults);
    LogCapture log;
    auto plan = verify_and_extract_backup(data_, archive);
    // The plan moves into the result and keeps its work folder until the caller drops it. The
    // lines are copied out before the capture ends.
    return Run{std::move(plan), warn_lines(log), every_line(log)};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run sound = run(c, db_);
    EXPECT_EQ(sound.warns, c.warns);
    // When the media or the flush fails first, the check may have run already, yet none of its
    // lines may be in the log.
    if (c.code != "ok") {
      ASSERT_FALSE(sound.plan);
      EXPECT_EQ(sound.plan.error().code, c.code);
      for (const std::string& line : sound_check)
        EXPECT_EQ(std::count(sound.lines.begin(), sound.lines.end(), line), 0) << line;
    } else {
      ASSERT_TRUE(sound.plan) << sound.plan.error().code;
      // Must be an ASSERT, because the next line steps back that many places from the end and
      // would leave the vector if it were shorter.
      ASSERT_GE(sound.lines.size(), sound_check.size());
      // The check's lines have to be the last ones and in one piece, so nothing from the media may
      // come between or after them.
      EXPECT_TRUE(std::equal(sound_check.begin(), sound_check.end(), sound.lines.end() - sound_check.size()));
    }
    // Read before the next statement replaces the result, after which the message would be that of
    // the dropped plan.
    const std::string sound_message = sound.plan ? std::string() : sound.plan.error().message;
    // Gives up the work folder of a successful run, or the search for leftover folders below would
    // find it.
    sound.plan = fail(code::kInternal, "dropped");
    // What was logged before the check spoke. With 5 lines, 3 of them the check's, the first 2 are
    // kept; in a failing row the check wrote nothing and all lines are kept.
    const std::vector<std::string> media_lines(sound.lines.begin(),
                                               sound.lines.end() - (c.code == "ok" ? sound_check.size() : 0));
    for (const Damaged& d : damaged) {
      SCOPED_TRACE(d.what);
      Run bad = run(c, d.db);
      ASSERT_FALSE(bad.plan);
      EXPECT_TRUE(work_folders().empty());
      EXPECT_TRUE(live_state() == live);
      // The damaged database must leave no trace here: code, message and all log lines are those
      // of the run with a sound one.
      if (c.code != "ok") {
        EXPECT_EQ(bad.plan.error().code, c.code);
        EXPECT_EQ(bad.plan.error().message, sound_message);
        EXPECT_EQ(bad.lines, sound.lines);
        continue;
      }
      EXPECT_EQ(bad.plan.error().code, d.code);
      EXPECT_EQ(bad.plan.error().message, d.message);
      // The expected log is put together in order: the media's lines, then what the check writes
      // for this database when run alone, then the refusal line.
      std::vector<std::string> expected = media_lines;
      for (const std::string& line : lines_of_the_check(d.db)) expected.push_back(line);
      expected.push_back("WARN restore refused: " + d.code);
      EXPECT_EQ(bad.lines, expected);
    }
  }
}

// ---- the sweep --------------------------------------------------------------------

// Thousands of restores: on a memory file system where there is one, so that the
// sweep does not wait on the disk's removals.
class RestoreSweep : public testing::RestoreFixture {
 protected:
  // Uses the memory file system if that folder exists, and otherwise passes an empty path.
  RestoreSweep() : RestoreFixture(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path()) {}
};

TEST_F(RestoreSweep, EveryCutAndFlippedByteGivesAPlanOrARefusal) {
  const std::string photo = "photo A's bytes";
  const std::string bytes = sound_archive();
  const fs::path archive = put_archive(bytes);
  // What lies outside the work folders, by name and size; the contents once at the end.
  const auto outside = [&] {
    std::map<std::string, std::uintmax_t> all;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string rel = e.path().lexically_relative(root_).generic_string();
      // Work folders and the archive itself change in each round and are left out. The prefixes
      // are written with forward slashes, which generic_string gives on every system.
      if (!rel.starts_with("data/restore-work-") && rel != "in/x.quarnbak")
        all[rel] = e.is_regular_file() ? e.file_size() : 0;
    }
    return all;
  };
  const auto before = outside();
  const auto live = live_state();
  auto run = [&](const std::string& changed, const std::string& what) {
    testing::put_file(archive, changed);
    auto plan = verify_and_extract_backup(data_, archive);
    // A changed byte may lie where the restore does not look, so a plan is allowed, but then the
    // database must be exact to the byte. A refusal must have removed its folder by the time it
    // returns.
    if (plan) {
      EXPECT_EQ(testing::file_bytes(*plan->work_dir / "quarn.sqlite"), db_) << what;
    } else {
      EXPECT_TRUE(work_folders().empty()) << what;
    }
    // Drops a plan if there was one, so that the next round starts without a work folder.
    plan = fail(code::kInternal, "dropped");
    EXPECT_TRUE(work_folders().empty()) << what;
    EXPECT_TRUE(outside() == before) << what;
  };
  // Runs from an empty file up to the archive short of its last byte; the full length is left out,
  // since that is the sound archive.
  for (std::size_t n = 0; n < bytes.size(); ++n) run(bytes.substr(0, n), fmt::format("cut at {}", n));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    // XOR with a value that is not zero changes every byte, whatever it was. The copy is made anew
    // each round, so exactly one byte differs from the sound archive.
    changed[i] = static_cast<char>(changed[i] ^ 0x5a);
    run(changed, fmt::format("flip at {}", i));
  }
  // The rounds compare names and sizes only, so a change that kept a file's length would be found
  // here.
  EXPECT_TRUE(live_state() == live);
}

}  // namespace
}  // namespace quarn
