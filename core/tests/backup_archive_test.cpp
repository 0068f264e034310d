/*
 * Writes backup archives with ArchiveWriter, reads them with ArchiveReader, and compares both with
 * the raw ZIP records and with outside tools. Archives the writer would not produce come from
 * ZipBuilder, whose entries can be altered one record at a time before the bytes are built.
 * Failures are sorted into two kinds throughout: is_io means the file system refused, anything
 * else means the data or the call was wrong. Writer calls must run as start_entry, write,
 * finish_entry for each entry and then one finish, while reading goes from opening the directory
 * through find or entry to open_entry and its reads.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveContent;
using testing::crc_of;
using testing::read_entry_bytes;
using testing::read_named_entry;

// A status of -1 stands for a command that could not be started or did not exit normally, so a
// check for status 0 fails in both cases.
struct CommandOutput {
  int status = -1;
  std::string text;
};

// Runs a shell command; its exit status and what it printed (both streams).
CommandOutput run_command(const std::string& command) {
  CommandOutput out;
  // Standard error is joined to standard output, so a tool's complaint ends up in the text that a
  // failed check prints.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  int raw = ::pclose(pipe);
  // pclose returns a wait status, not an exit code; the macros take the code out, and a process
  // ended by a signal becomes -1.
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

using testing::slurp;

// Bytes that compress like a database: repeated records with a changing counter.
std::string database_like(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += fmt::format("row {:08d} | بيت في الكرادة | 125000000 IQD\n", i);
  // The loop stops at the first whole record that reaches the size, then the excess is cut off.
  // The last record may therefore end midway, even inside an Arabic letter, which is fine because
  // the content is compared as bytes.
  out.resize(size);
  return out;
}

// The same seed gives the same bytes on every run, since the output of mt19937 is fixed by the
// standard. Such data hardly compresses, which makes it the opposite of database_like.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

const std::string kMediaA = "media/0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41";
const std::string kMediaB = "media/7C1D9E40-2B8A-4F63-8D15-A9E3B0C6F2D8";

class BackupArchive : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
};

// The archive a backup makes: database, two media files, manifest, in that order.
TEST_F(BackupArchive, TheBackupEntriesReadBackThroughEveryReader) {
  // The first media file is 17 bytes over 2 MiB, so it does not divide evenly into the 65536-byte
  // pieces used for reading below. The PDF text is far smaller than one piece.
  const std::vector<ArchiveContent> entries = {
      {"quarn.sqlite", ArchiveMethod::kDeflate, database_like(3 << 20)},
      {kMediaA, ArchiveMethod::kStored, random_bytes((2 << 20) + 17, 1)},
      {kMediaB, ArchiveMethod::kStored, "%PDF-1.7 tiny"},
      {"manifest.json", ArchiveMethod::kDeflate, "{\n  \"format\": \"quarn-backup\"\n}"},
  };
  const fs::path path = tmp_.file("a.quarnbak");
  testing::write_archive_file(path, entries);
  const std::string bytes = slurp(path);

  // Our reader: order, methods, sizes and CRCs from the directory, then the bytes.
  auto archive = testing::open_archive_file(path);
  ASSERT_TRUE(archive) << archive.error().description;
  ASSERT_EQ(archive->entry_count(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto e = archive->entry(i);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, entries[i].name);
    EXPECT_EQ(e->method, entries[i].method == ArchiveMethod::kDeflate ? kZipMethodDeflate : kZipMethodStored);
    EXPECT_FALSE(e->encrypted);
    EXPECT_EQ(e->size, entries[i].bytes.size());
    EXPECT_EQ(e->crc, crc_of(entries[i].bytes));
    // The directory fields were checked above without touching the content; this call opens the
    // entry and reads it in pieces of at most 65536 bytes.
    auto content = read_entry_bytes(*archive, *e, 65536);
    ASSERT_TRUE(content) << content.error().description;
    EXPECT_TRUE(*content == entries[i].bytes) << entries[i].name;
  }
  // The repeated records must shrink below a quarter of their size, which shows that the Deflate
  // entry really was compressed. The Stored entry keeps its exact length.
  EXPECT_LT(archive->entry(0)->compressed_size, entries[0].bytes.size() / 4);
  EXPECT_EQ(archive->entry(1)->compressed_size, entries[1].bytes.size());

  // The raw records: fixed time, flags 0, version 4.5, ZIP64 everywhere.
  testing::ZipRawLayout layout = testing::walk_zip(bytes);
  ASSERT_EQ(layout.local.size(), entries.size());
  ASSERT_EQ(layout.central.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const auto& l = layout.local[i];
    const auto& c = layout.central[i];
    auto entry = archive->entry(i);
    // The local header and the central record repeat these fields, so one loop holds both to the
    // same values.
    for (const auto* r : {&l, &c}) {
      EXPECT_EQ(r->name, entries[i].name);
      EXPECT_EQ(r->version_needed, 45);
      EXPECT_EQ(r->flags, 0);
      EXPECT_EQ(r->dos_time, 0x0000);
      // A DOS date packs years since 1980, month and day as year * 512 + month * 32 + day, so 1
      // January 1980 is 0 + 32 + 1 = 0x21. With a fixed date and time, the headers do not depend
      // on when the backup ran.
      EXPECT_EQ(r->dos_date, 0x0021);
      EXPECT_EQ(r->crc, crc_of(entries[i].bytes));
      // All ones in a 32-bit size field tells a reader to take the real value from the ZIP64 extra
      // field, which is checked next. It is used here even for the 13-byte PDF entry.
      EXPECT_EQ(r->size32, 0xFFFFFFFFu);
      EXPECT_EQ(r->compressed_size32, 0xFFFFFFFFu);
    }
    // ZIP64 values come in a fixed order: size, then compressed size. The central record adds the
    // offset of the local header as a third value; a local header has no use for its own position.
    EXPECT_EQ(testing::zip64_values(l.extra),
              (std::vector<std::uint64_t>{entries[i].bytes.size(), entry->compressed_size}));
    EXPECT_EQ(testing::zip64_values(c.extra),
              (std::vector<std::uint64_t>{entries[i].bytes.size(), entry->compressed_size, l.offset}));
    EXPECT_EQ(c.header_offset32, 0xFFFFFFFFu);
  }
  // ZIP64 end record, its locator, then the classic end record pointing to them.
  const std::string& end = layout.end_records;
  // The three records take 98 bytes. The ZIP64 end record starts at 0, its locator at 56 and the
  // classic end record at 76, and the offsets below are those starts plus the place of a field
  // within its record.
  ASSERT_EQ(end.size(), 56u + 20u + 22u);
  EXPECT_EQ(testing::le(end, 0, 4), 0x06064b50u);
  EXPECT_EQ(testing::le(end, 32, 8), entries.size());
  EXPECT_EQ(testing::le(end, 48, 8), layout.central[0].offset);
  EXPECT_EQ(testing::le(end, 56, 4), 0x07064b50u);
  // The locator stores where the ZIP64 end record begins, counted from the start of the file. As
  // the end records are the last 98 bytes, that is the file size minus 98.
  EXPECT_EQ(testing::le(end, 64, 8), bytes.size() - end.size());
  EXPECT_EQ(testing::le(end, 76, 4), 0x06054b50u);
  // The classic count and directory size are filled with ones, so a reader has to follow the
  // locator to the 64-bit values.
  EXPECT_EQ(testing::le(end, 86, 2), 0xFFFFu);
  EXPECT_EQ(testing::le(end, 88, 4), 0xFFFFFFFFu);

  // Python's zipfile: every CRC checked, the same names, methods, times and sizes.
  std::string expected = "bad None\n";
  for (const auto& e : entries) {
    expected += fmt::format("{} {} (1980, 1, 1, 0, 0, 0) {} {:08x}\n", e.name,
                            e.method == ArchiveMethod::kDeflate ? 8 : 0, e.bytes.size(), crc_of(e.bytes));
  }
  // The script is passed to the shell in single quotes, so it must not contain one itself. testzip
  // reads every entry and returns None when no checksum fails, which gives the expected first line
  // "bad None".
  CommandOutput py = run_command(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(\"bad\", z.testzip())\n"
      "for i in z.infolist(): print(i.filename, i.compress_type, i.date_time, i.file_size, \"%08x\" % i.CRC)' " +
      path.string());
  EXPECT_EQ(py.status, 0) << py.text;
  EXPECT_EQ(py.text, expected);

  // unzip serves as a second independent reader; its exit status and its closing message are both
  // checked.
  CommandOutput unzip = run_command("unzip -t " + path.string());
  EXPECT_EQ(unzip.status, 0) << unzip.text;
  EXPECT_NE(unzip.text.find("No errors detected in compressed data"), std::string::npos) << unzip.text;
}

TEST_F(BackupArchive, EmptyAndOddlyWrittenEntriesRoundTrip) {
  // Written in pieces of these sizes, to cross the compressor's buffer at odd places.
  struct Case {
    std::string name;
    ArchiveMethod method;
    std::string bytes;
    // The number of bytes handed to each write call; it must be above zero or the loop below would
    // not advance.
    std::size_t piece;
  } cases[] = {
      {"empty-stored", ArchiveMethod::kStored, "", 1},
      {"empty-deflate", ArchiveMethod::kDeflate, "", 1},
      {"one-byte", ArchiveMethod::kDeflate, "x", 1},
      {"tiny pieces", ArchiveMethod::kDeflate, database_like(100000), 7},
      {"incompressible", ArchiveMethod::kDeflate, random_bytes((3 << 20) + 5, 2), 100000},
      {"stored pieces", ArchiveMethod::kStored, random_bytes(70000, 3), 4096},
  };
  const fs::path path = tmp_.file("odd.quarnbak");
  {
    // The inner block closes the file before the archive is opened for reading.
    auto file = platform::open_file(path, platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ArchiveWriter writer(*file);
    for (const Case& c : cases) {
      ASSERT_TRUE(writer.start_entry(c.name, c.method));
      // For empty content the loop does not run, so finish_entry follows start_entry directly and
      // the entry must still be valid. With 100000 bytes in pieces of 7, the last piece holds 5
      // bytes, because substr shortens it.
      for (std::size_t at = 0; at < c.bytes.size(); at += c.piece)
        ASSERT_TRUE(writer.write(std::string_view(c.bytes).substr(at, c.piece)));
      ASSERT_TRUE(writer.finish_entry());
    }
    ASSERT_TRUE(writer.finish());
    // The writer's own count must agree with the file on disk, including the directory and the end
    // records written by finish.
    EXPECT_EQ(writer.size(), fs::file_size(path));
  }
  auto archive = testing::open_archive_file(path);
  ASSERT_TRUE(archive) << archive.error().description;
  ASSERT_EQ(archive->entry_count(), std::size(cases));
  for (const Case& c : cases) {
    auto content = read_named_entry(*archive, c.name);
    ASSERT_TRUE(content) << c.name << ": " << content.error().description;
    EXPECT_TRUE(*content == c.bytes) << c.name;
  }
  CommandOutput unzip = run_command("unzip -t " + path.string());
  EXPECT_EQ(unzip.status, 0) << unzip.text;
}

TEST_F(BackupArchive, AnArchiveWithoutEntriesIsStillAnArchive) {
  const fs::path path = tmp_.file("none.quarnbak");
  testing::write_archive_file(path, {});
  auto archive = testing::open_archive_file(path);
  ASSERT_TRUE(archive) << archive.error().description;
  EXPECT_EQ(archive->entry_count(), 0u);
  // Asking for an absent name is a data failure and not an I/O one, so a caller can tell a backup
  // without a manifest from an unreadable disk.
  auto missing = archive->find("manifest.json");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is_io());
}

TEST(ArchiveEntryName, PrintableAsciiFilesOnly) {
  struct Case {
    // The cases sit on the edges of the rule: space and tilde are the first and last printable
    // ASCII characters, and 65535 is the longest name a 16-bit length can state. A trailing slash
    // marks a folder in ZIP. The name with a NUL is built with an explicit length of 5, since
    // otherwise it would end at "nul" and be accepted.
    std::string name;
    bool taken;
  } cases[] = {
      {"quarn.sqlite", true},
      {"media/0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41", true},
      {" ~!", true},
      {std::string(65535, 'a'), true},
      {"", false},
      {"media/", false},
      {"a/b/", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"صورة.jpg", false},
      {std::string("nul\0x", 5), false},
      {std::string(65536, 'a'), false},
  };
  for (const Case& c : cases) {
    // The predicate and the writer are tested on the same table, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(is_archive_entry_name(c.name), c.taken) << c.name.substr(0, 20);
    // Each case gets a folder of its own, so the size check below sees only what this writer
    // wrote.
    testing::TempDir tmp;
    auto file = platform::open_file(tmp.file("x"), platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ArchiveWriter writer(*file);
    auto started = writer.start_entry(c.name, ArchiveMethod::kStored);
    EXPECT_EQ(started.has_value(), c.taken) << c.name.substr(0, 20);
    if (!started) {
      EXPECT_FALSE(started.error().is_io());
      EXPECT_EQ(fs::file_size(tmp.file("x")), 0u) << "nothing is written for a refused name";
    }
  }
}

TEST_F(BackupArchive, CallsOutOfOrderAreRefusedAndTheWriterStaysFailed) {
  using Step = std::function<ArchiveStatus(ArchiveWriter&)>;
  // Each step is one writer call with fixed arguments, so a case can spell out a call order as a
  // list. The writer is passed in because every case creates a new one.
  const Step start = [](ArchiveWriter& w) { return w.start_entry("a", ArchiveMethod::kDeflate); };
  const Step write = [](ArchiveWriter& w) { return w.write("abc"); };
  const Step end = [](ArchiveWriter& w) { return w.finish_entry(); };
  const Step finish = [](ArchiveWriter& w) { return w.finish(); };
  struct Case {
    std::string what;
    std::vector<Step> steps;  // all but the last succeed; the last is refused
  } cases[] = {
      {"write before any entry", {write}},
      {"finish_entry before any entry", {end}},
      {"a second start while an entry is open", {start, start}},
      {"finish while an entry is open", {start, write, finish}},
      {"write after finish_entry", {start, write, end, write}},
      {"finish twice", {start, end, finish, finish}},
      {"start after finish", {finish, start}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = platform::open_file(tmp_.file("order"), platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ArchiveWriter writer(*file);
    // Writing the bound as i + 1 < size runs all steps but the last without subtracting from an
    // unsigned size. For {start, write, finish} the first two must succeed, and finish is the
    // refused one.
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) ASSERT_TRUE(c.steps[i](writer));
    auto refused = c.steps.back()(writer);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().is_io());
    EXPECT_FALSE(refused.error().description.empty());
    // Once refused, nothing goes on: not even a call that was in order.
    for (const Step& s : {start, write, end, finish}) EXPECT_FALSE(s(writer));
  }
}

TEST_F(BackupArchive, AFailedWriteAnswersTheFileErrorAsItCame) {
  // One Stored entry writes: its local header, its data, the header again, the directory.
  const std::string stages[] = {"start_entry", "write", "finish_entry", "finish"};
  // skip is the number of writes let through before one fails. With skip = 1 the local header is
  // written, then the write of "payload" fails.
  for (int skip = 0; skip < 4; ++skip) {
    SCOPED_TRACE(stages[skip]);
    auto file = platform::open_file(tmp_.file("full"), platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ArchiveWriter writer(*file);
    platform::FaultScope faults;
    faults.fail_code(platform::FsOp::kWrite, platform::win::kDiskFull, 1, skip);
    // The elements of a braced list are evaluated from left to right, so the four calls run in the
    // order the writer needs, and results[i] belongs to stages[i].
    ArchiveStatus results[] = {writer.start_entry("media/x", ArchiveMethod::kStored), writer.write("payload"),
                               writer.finish_entry(), writer.finish()};
    for (int i = 0; i < skip; ++i) EXPECT_TRUE(results[i]) << stages[i];
    ASSERT_FALSE(results[skip]);
    ASSERT_TRUE(results[skip].error().is_io());
    EXPECT_EQ(results[skip].error().io->win_code, platform::win::kDiskFull);
    EXPECT_EQ(results[skip].error().io->kind, platform::kind::kStorageFull);
    // The fault fires once, so these later calls would reach a working disk; they fail because the
    // writer remembers the first failure.
    for (int i = skip + 1; i < 4; ++i) EXPECT_FALSE(results[i]) << stages[i];
  }
}

// ---- the reader on archives the writer never makes ------------------------------------

enum class FailsAt { kNothing, kOpen, kFind, kOpenEntry, kRead };

// Each case names the earliest stage at which the damage must be noticed: opening the archive,
// finding the entry, opening it or reading its bytes. Every earlier stage has to succeed, so a
// check that moves to another stage shows up here even if the archive is still refused.
TEST_F(BackupArchive, TheReaderRefusesDamagedArchivesAsDataFailures) {
  using testing::ZipBuilder;
  using testing::ZipBuilderEntry;
  using Craft = std::function<std::string()>;
  const std::string content = "the entry's content, long enough to be worth deflating: " + database_like(5000);
  // Two entries, "first" and the target "x"; `change` adjusts the target's records.
  auto craft = [&](std::uint16_t method, std::function<void(ZipBuilderEntry&)> change) -> Craft {
    // Captures by value, because method and change are parameters of the outer lambda and are gone
    // by the time the case loop calls this one.
    return [=] {
      ZipBuilder b;
      b.add("first", "before", kZipMethodStored);
      // add returns a reference to the entry inside the builder, so the change is applied before
      // build lays out the bytes. A change through both alters the local header and the central
      // record alike, while one through central or local makes the two disagree.
      change(b.add("x", content, method));
      return b.build();
    };
  };
  // The unchanged archive is built once; the cut cases take prefixes of it.
  const std::string good = craft(kZipMethodDeflate, [](ZipBuilderEntry&) {})();
  struct Case {
    std::string what;
    Craft bytes;
    FailsAt fails;
  } cases[] = {
      {"a sound archive", [&] { return good; }, FailsAt::kNothing},
      {"an empty file", [] { return std::string(); }, FailsAt::kOpen},
      {"a text file", [] { return std::string("hello, this is no archive\n"); }, FailsAt::kOpen},
      {"cut inside the end records", [&] { return good.substr(0, good.size() - 10); }, FailsAt::kOpen},
      {"cut inside the central directory", [&] { return good.substr(0, good.size() - 120); }, FailsAt::kOpen},
      {"cut in the middle of the entry's data", [&] { return good.substr(0, good.find("PK\x01\x02") - 40); },
       FailsAt::kOpen},
      {"a wrong CRC (stored)", craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.crc ^= 1; }); }),
       FailsAt::kRead},
      {"a wrong CRC (deflate)",
       craft(kZipMethodDeflate, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.crc ^= 0x80000000u; }); }),
       FailsAt::kRead},
      {"a directory size below the data",
       craft(kZipMethodDeflate, [](ZipBuilderEntry& e) { e.central.size -= 1; }), FailsAt::kRead},
      {"a directory size above the data",
       craft(kZipMethodDeflate, [](ZipBuilderEntry& e) { e.central.size += 1; }), FailsAt::kRead},
      {"stored sizes below the data",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.size = f.compressed_size = 10; }); }),
       FailsAt::kRead},
      {"a compressed size larger than the file",
       craft(kZipMethodDeflate, [](ZipBuilderEntry& e) { e.central.compressed_size = 1u << 30; }), FailsAt::kFind},
      {"stored data running past the end of the file",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.size = f.compressed_size += 300; }); }),
       FailsAt::kRead},
      {"compressed data that does not decompress",
       craft(kZipMethodDeflate, [](ZipBuilderEntry& e) { e.data.assign(e.data.size(), '\xff'); }), FailsAt::kRead},
      {"another method (bzip2)", craft(kZipMethodDeflate, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.method = 12; }); }),
       FailsAt::kOpenEntry},
      {"an unknown method", craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.method = 77; }); }),
       FailsAt::kOpenEntry},
      {"the AES method without its field",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.method = 99; }); }), FailsAt::kOpen},
      {"the encryption flag",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.flags |= kZipFlagEncrypted; }); }),
       FailsAt::kOpenEntry},
      {"a stored entry whose local header names another",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.local.name = "y"; }), FailsAt::kRead},
      {"a stored entry whose local ZIP64 sizes disagree with its record",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.local.size = e.local.compressed_size -= 1; }),
       FailsAt::kRead},
      {"a stored entry whose local header alone is marked encrypted",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.local.flags |= kZipFlagEncrypted; }), FailsAt::kRead},
      {"a stored entry whose compressed size differs from its size",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.both([](auto& f) { f.compressed_size -= 1; }); }),
       FailsAt::kRead},
      {"a stored entry whose local header is classic and true to the data",
       craft(kZipMethodStored, [](ZipBuilderEntry& e) { e.local.zip64 = false; }), FailsAt::kNothing},
      {"a header offset that points at no local header",
       [&] {
         ZipBuilder b;
         b.add("first", "before");
         b.add("x", content, kZipMethodDeflate);
         std::string all = b.build();
         // The target's central record: its ZIP64 header offset is the last 8 bytes of its extra field.
         std::size_t second = all.find("PK\x01\x02", all.find("PK\x01\x02") + 1);
         // The central record is 46 fixed bytes, a name of 1 byte and an extra field of 28: a
         // 4-byte heading and three 8-byte values. The last value is the header offset, stored low
         // byte first, so adding 3 here makes it point 3 bytes into the real header.
         std::size_t offset_at = second + 46 + 1 + 28 - 8;
         all[offset_at] = static_cast<char>(all[offset_at] + 3);
         return all;
       },
       FailsAt::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = tmp_.put("crafted.zip", c.bytes());
    auto archive = testing::open_archive_file(path);
    if (c.fails == FailsAt::kOpen) {
      ASSERT_FALSE(archive);
      // Damage must never look like an I/O failure, at this stage or any later one.
      EXPECT_FALSE(archive.error().is_io()) << archive.error().description;
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().description;
    auto entry = archive->find("x");
    if (c.fails == FailsAt::kFind) {
      ASSERT_FALSE(entry);
      EXPECT_FALSE(entry.error().is_io()) << entry.error().description;
      continue;
    }
    ASSERT_TRUE(entry);
    auto read = read_entry_bytes(*archive, *entry);
    if (c.fails == FailsAt::kNothing) {
      ASSERT_TRUE(read) << read.error().description;
      EXPECT_TRUE(*read == content);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().is_io()) << read.error().description;
    // read_entry_bytes opens and reads in one call, so its failure alone does not tell which part
    // refused. Opening the entry once more does: an unsupported method or an encrypted entry is
    // refused here, while damaged content gets past it.
    if (c.fails == FailsAt::kOpenEntry) {
      EXPECT_FALSE(archive->open_entry(*entry));
    } else {
      EXPECT_TRUE(archive->open_entry(*entry));
    }
  }
}

// Stored entries are read straight from the file: whatever the pieces, every byte
// comes once and the last piece ends exactly at the entry's end.
TEST_F(BackupArchive, StoredEntriesReadTheSameInAnyPieceSize) {
  const std::string big = random_bytes(3 * 65536 + 5, 3);
  testing::ZipBuilder b;
  b.add("empty", "");
  b.add("one", "1");
  b.add("big", big);
  auto archive = testing::open_archive_file(tmp_.put("pieces.zip", b.build()));
  ASSERT_TRUE(archive) << archive.error().description;
  // The sizes around the entry's length matter most: one less leaves a final piece of a single
  // byte, the exact length fills one piece, and one more asks for a byte beyond the entry.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, big.size() - 1, big.size(),
                            big.size() + 1}) {
    SCOPED_TRACE(piece);
    for (const std::string& name : {std::string("empty"), std::string("one"), std::string("big")}) {
      auto entry = archive->find(name);
      ASSERT_TRUE(entry);
      auto read = read_entry_bytes(*archive, *entry, piece);
      ASSERT_TRUE(read) << name << ": " << read.error().description;
      // The entries stand in the builder in the order they were added, and for Stored ones data is
      // the content itself.
      EXPECT_TRUE(*read == b.entries[name == "empty" ? 0 : name == "one" ? 1 : 2].data) << name;
    }
  }
}

// What read_into handed out and what the target received, up to the first failure.
struct ReadInto {
  std::string handed_out;
  std::optional<ArchiveError> failure;  // of the archive
  std::optional<FsError> write_failure;  // of the target
};

// Copies one entry into a file and keeps the two kinds of failure apart. The outer result of
// read_into fails when the archive cannot be read or is damaged, the inner one when the target
// cannot be written, and an inner count of 0 means the entry is complete. The name must exist in
// the archive, as the result of find is used unchecked.
ReadInto read_into_file(ArchiveReader& archive, const std::string& name, const fs::path& target) {
  ReadInto out;
  auto reader = archive.open_entry(*archive.find(name));
  // The target is opened for reading as well as writing, since the checksum is verified on what it
  // holds.
  auto file = platform::open_file(target, platform::OpenMode::kCreateTruncateReadWrite);
  if (!reader || !file) return out;
  std::string buffer(65536, '\0');
  for (;;) {
    auto n = reader->read_into(*file, buffer.data(), buffer.size());
    if (!n) {
      out.failure = n.error();
      return out;
    }
    if (!*n) {
      out.write_failure = n->error();
      return out;
    }
    if (**n == 0) return out;
    out.handed_out.append(buffer, 0, **n);
  }
}

// read_into writes what it hands out: a Stored entry inside the system when the
// target is on the archive's volume, by reading and writing when it is not; the
// CRC-32 is checked on what the target holds either way.
TEST_F(BackupArchive, EntriesReadIntoAFileWhereverItLies) {
  const std::string big = random_bytes(3 * 65536 + 5, 4);
  testing::ZipBuilder b;
  b.add("empty", "");
  b.add("big", big);
  b.add("deflated", big, kZipMethodDeflate);
  testing::ZipBuilder flipped = b;
  // Flips one bit of "big" in a copy of the builder, leaving the sound archive alone. Byte 70000
  // lies in the second 65536-byte piece, so the first piece is still intact.
  flipped.entries[1].data[70000] ^= 0x20;
  const fs::path sound_path = tmp_.put("sound.zip", b.build());
  auto sound = testing::open_archive_file(sound_path);
  auto damaged = testing::open_archive_file(tmp_.put("flipped.zip", flipped.build()));
  ASSERT_TRUE(sound && damaged);

  std::vector<fs::path> folders = {tmp_.path()};
  // Declared outside the branch so that the folder on the other volume lasts through the loop. If
  // the machine offers no second volume, only the same-volume route is run.
  std::optional<testing::TempDir> other;
  if (auto root = testing::other_volume_root()) folders.push_back(other.emplace(*root).path());
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path target = folder / "target";
    const std::vector<std::pair<std::string, std::string>> entries = {{"empty", ""}, {"big", big}, {"deflated", big}};
    for (const auto& [name, content] : entries) {
      SCOPED_TRACE(name);
      ReadInto read = read_into_file(*sound, name, target);
      EXPECT_FALSE(read.failure || read.write_failure);
      EXPECT_TRUE(read.handed_out == content);
      EXPECT_TRUE(slurp(target) == content);
    }
    // The mismatch is reported only after bytes have been written. Whatever was handed out before
    // it must match the target exactly, and it is left to the caller to discard that file.
    ReadInto bad = read_into_file(*damaged, "big", target);
    ASSERT_TRUE(bad.failure);
    EXPECT_FALSE(bad.failure->is_io()) << "a CRC-32 mismatch is damaged data";
    EXPECT_TRUE(slurp(target) == bad.handed_out);
  }

  // The fault seam meets the copy inside the system as a read of the archive and a
  // write of the target.
  platform::FaultScope faults;
  // Past the local header's two reads and the first piece.
  faults.fail_path(platform::FsOp::kRead, sound_path, platform::win::kNotReady, 1, 3);
  ReadInto unread = read_into_file(*sound, "big", tmp_.file("target"));
  ASSERT_TRUE(unread.failure && unread.failure->is_io());
  EXPECT_EQ(unread.failure->io->win_code, platform::win::kNotReady);
  EXPECT_EQ(unread.handed_out, big.substr(0, 65536));

  // The first write passes whole and the second stops after 100 bytes, so the target ends with
  // 65536 + 100 = 65636 bytes. A partial write stays in the file.
  faults.fail_write_after(100, platform::error_from_win_code(platform::win::kDiskFull, "full"), 1, 1);
  ReadInto full = read_into_file(*sound, "big", tmp_.file("target"));
  ASSERT_TRUE(full.write_failure);
  EXPECT_EQ(full.write_failure->kind, platform::kind::kStorageFull);
  EXPECT_TRUE(slurp(tmp_.file("target")) == big.substr(0, 65536 + 100));
}

// The record readers over what the record writers make, in both layouts: every field
// comes back, and no prefix cut short of the record reads.
TEST(ZipRecords, WhatTheWritersMakeReadsBackAndNothingShorterDoes) {
  for (bool zip64 : {true, false}) {
    SCOPED_TRACE(zip64 ? "ZIP64" : "classic");
    ZipEntryFields e;
    e.name = "media/0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41";
    e.method = kZipMethodDeflate;
    e.crc = 0xCAFEF00D;
    // 5,000,000,000 does not fit in 32 bits. The compressed size below it is exactly 0xFFFFFFFF,
    // which would fit but is the marker for a ZIP64 value, so it too has to travel in the extra
    // field.
    e.size = zip64 ? 5'000'000'000ULL : 70000;
    e.compressed_size = zip64 ? 4'294'967'295ULL : 65000;
    e.header_offset = zip64 ? 6'000'000'000ULL : 12345;
    e.zip64 = zip64;
    const std::string local = zip_local_header(e);
    const std::string central = zip_central_record(e);
    // Compares a decoded record with the fields it was made from. The offset is optional because a
    // local header does not carry one.
    auto same = [&](const ZipEntryFields& got, bool with_offset) {
      EXPECT_EQ(got.name, e.name);
      EXPECT_EQ(got.method, e.method);
      EXPECT_EQ(got.crc, e.crc);
      EXPECT_EQ(got.size, e.size);
      EXPECT_EQ(got.compressed_size, e.compressed_size);
      EXPECT_EQ(got.zip64, e.zip64);
      if (with_offset) {
        EXPECT_EQ(got.header_offset, e.header_offset);
      }
    };
    // The bytes appended after the record check that the reader takes the length from the record
    // and not from the end of its input.
    auto l = read_zip_local_header(local + "data after");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->length, local.size());
    EXPECT_EQ(zip_local_header_length(local), local.size());
    same(l->fields, false);
    auto c = read_zip_central_record(central + "the next record");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->length, central.size());
    same(c->fields, true);
    // Every cut is tried, from no bytes to one short of the whole, so each length check in the
    // reader is met.
    for (std::size_t n = 0; n < local.size(); ++n) EXPECT_FALSE(read_zip_local_header(local.substr(0, n))) << n;
    for (std::size_t n = 0; n < central.size(); ++n) EXPECT_FALSE(read_zip_central_record(central.substr(0, n))) << n;
    // The two kinds of record begin with different signatures, so neither may be read as the
    // other.
    EXPECT_FALSE(read_zip_central_record(local));
    EXPECT_FALSE(read_zip_local_header(central));

    const std::string directory(300, 'd');
    // 1000 filler bytes and a directory of 300 put the end records at 1300. The directory is only
    // filler too, since these functions read where it lies and not what it holds.
    const std::string all = std::string(1000, 'x') + directory + zip_end_records(7, 1000, 300, zip64);
    auto end = read_zip_end_record(all, all.size());
    ASSERT_TRUE(end);
    ZipDirectoryPlace place = end->place;
    // In the ZIP64 layout the end record only leads to the place, so the values come from a second
    // read at 1300. In the classic layout they are already there.
    if (zip64) {
      ASSERT_TRUE(end->zip64_end);
      EXPECT_EQ(*end->zip64_end, 1300u);
      auto place64 = read_zip64_end_record(std::string_view(all).substr(1300));
      ASSERT_TRUE(place64);
      place = *place64;
    } else {
      EXPECT_FALSE(end->zip64_end);
    }
    EXPECT_EQ(place.entries, 7u);
    EXPECT_EQ(place.offset, 1000u);
    EXPECT_EQ(place.size, 300u);
    EXPECT_EQ(end->end_offset, zip64 ? 1300u + kZip64EndRecordSize : 1300u);  // the locator, or the end record
    // An end record that does not end the bytes is none (a comment of 4 bytes
    // would have to follow it).
    EXPECT_FALSE(read_zip_end_record(all + "more", all.size() + 4));
    EXPECT_FALSE(read_zip_end_record(all.substr(0, all.size() - 1), all.size() - 1));
  }
  // A central record saying ZIP64 sizes without the ZIP64 field is none.
  ZipEntryFields e;
  e.name = "x";
  std::string central = zip_central_record(e);
  // The ZIP64 extra field is the last 28 bytes of the record, so this is the low byte of its tag.
  // Changing it from 1 to 9 hides the field while the sizes still refer to it.
  central[central.size() - 28] = 0x09;  // the field's tag no longer ZIP64's
  EXPECT_FALSE(read_zip_central_record(central));
}

TEST_F(BackupArchive, TheDirectoryIsReadBeforeAnythingIsDecompressed) {
  testing::ZipBuilder b;
  // A ZIP directory may repeat a name. find answers the first match, and the second is reachable
  // only by its index.
  b.add("dup", "the first of two", kZipMethodStored);
  b.add("dup", "the second of two", kZipMethodDeflate);
  // A lying size and CRC: the directory's word is what entry() answers.
  b.add("big", "small", kZipMethodDeflate).central.size = 5'000'000'000ULL;
  auto archive = testing::open_archive_file(tmp_.put("dup.zip", b.build()));
  ASSERT_TRUE(archive) << archive.error().description;
  ASSERT_EQ(archive->entry_count(), 3u);

  auto first = archive->find("dup");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 0u);
  // value_or turns a failed read into "?", which makes the comparison fail instead of
  // dereferencing an error.
  EXPECT_EQ(read_entry_bytes(*archive, *first).value_or("?"), "the first of two");
  EXPECT_EQ(read_entry_bytes(*archive, *archive->entry(1)).value_or("?"), "the second of two");

  auto big = archive->find("big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size, 5'000'000'000ULL);
  EXPECT_EQ(big->method, kZipMethodDeflate);
  EXPECT_EQ(big->compressed_size, b.entries[2].data.size());

  // Exact names only: no case folding, no folder stripping.
  for (std::string_view name : {"DUP", "du", "dup ", "/dup"}) EXPECT_FALSE(archive->find(name)) << name;
}

TEST_F(BackupArchive, AFailedReadOfTheFileIsAnIoFailureWithItsCode) {
  const fs::path path = tmp_.file("io.quarnbak");
  testing::write_archive_file(path, {{"manifest.json", ArchiveMethod::kDeflate, database_like(200000)}});
  {
    // The inner block removes the fault when it ends, so that the second attempt can open the same
    // file.
    platform::FaultScope faults;
    faults.fail_code(platform::FsOp::kRead, platform::win::kNotReady, platform::kAlways);
    auto archive = testing::open_archive_file(path);
    ASSERT_FALSE(archive);
    ASSERT_TRUE(archive.error().is_io());
    EXPECT_EQ(archive.error().io->win_code, platform::win::kNotReady);
  }
  auto archive = testing::open_archive_file(path);
  ASSERT_TRUE(archive);
  auto entry = archive->find("manifest.json");
  ASSERT_TRUE(entry);
  auto reader = archive->open_entry(*entry);
  ASSERT_TRUE(reader);
  std::string buffer(1000, '\0');
  // One read succeeds before the fault is set, which places the failure in the middle of the
  // entry. Some compressed data must still be unread in the file at this point.
  ASSERT_TRUE(reader->read(buffer.data(), buffer.size()));
  platform::FaultScope faults;
  faults.fail_code(platform::FsOp::kRead, platform::win::kAccessDenied, platform::kAlways);
  ArchiveResult<std::size_t> n;
  // Data already held in memory can still be handed out after the disk stops answering, so the
  // loop reads on until an error or the end. An end reached without an error would fail the check
  // that follows.
  do n = reader->read(buffer.data(), buffer.size());
  while (n && *n > 0);
  ASSERT_FALSE(n);
  ASSERT_TRUE(n.error().is_io()) << n.error().description;
  EXPECT_EQ(n.error().io->win_code, platform::win::kAccessDenied);
}

// The largest case: one entry past 4 GiB keeps its true size. Too slow under the sanitizers.
TEST_F(BackupArchive, AnEntryPastFourGibibytesKeepsItsTrueSize) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the release build only";
#endif
  // 2^32 + 1 bytes, which a 32-bit size would report as 1.
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 1;
  const std::string zeros(std::size_t{1} << 20, '\0');
  const fs::path path = tmp_.file("big.quarnbak");
  {
    auto file = platform::open_file(path, platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ArchiveWriter writer(*file);
    ASSERT_TRUE(writer.start_entry("quarn.sqlite", ArchiveMethod::kDeflate));
    // Writes 4096 pieces of 1 MiB and then a last one of a single byte. The minimum is taken in 64
    // bits before the cast, so the remaining count is not cut down first.
    for (std::uint64_t left = kSize; left > 0;) {
      std::string_view piece(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size())));
      ASSERT_TRUE(writer.write(piece));
      left -= piece.size();
    }
    ASSERT_TRUE(writer.finish_entry());
    ASSERT_TRUE(writer.finish());
  }
  // The CRC-32 of the zeros, combined piece by piece instead of read again.
  const uLong piece_crc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  uLong crc = 0;
  // crc32_combine joins the checksums of two adjacent blocks and needs the length of the second.
  // Starting from 0, the checksum of no bytes, 4096 full pieces are joined here and the one
  // remaining byte below.
  for (std::uint64_t i = 0; i < kSize / zeros.size(); ++i) crc = crc32_combine(crc, piece_crc, zeros.size());
  crc = crc32_combine(crc, crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), 1), 1);

  auto archive = testing::open_archive_file(path);
  ASSERT_TRUE(archive) << archive.error().description;
  auto entry = archive->find("quarn.sqlite");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, kSize);
  EXPECT_EQ(entry->crc, crc);
  auto reader = archive->open_entry(*entry);
  ASSERT_TRUE(reader);
  // Filled with ones so that a read which reports bytes without storing them cannot pass as zeros.
  std::string buffer(zeros.size(), '\x01');
  std::uint64_t total = 0;
  bool all_zero = true;
  for (;;) {
    auto n = reader->read(buffer.data(), buffer.size());
    ASSERT_TRUE(n) << n.error().description;
    if (*n == 0) break;
    // Compares only the n bytes just read; the rest of the buffer may hold older data.
    all_zero = all_zero && std::memcmp(buffer.data(), zeros.data(), *n) == 0;
    total += *n;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(all_zero);
}

}  // namespace
}  // namespace quarn
