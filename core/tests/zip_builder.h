// A test archive builder that can craft what the archive writer never makes: a
// central directory whose sizes, CRC, method or flags differ from the data, two
// entries of one name, an entry of another method; cut the result to truncate it.
// Also a walker over an archive's raw records, to check the bytes a writer made.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "backup/zip_records.h"
#include "platform/fs.h"

namespace quarn::testing {

// Raw Deflate (no zlib header) of `content` at level 6.
inline std::string raw_deflate(std::string_view content) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, content.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::uint32_t crc_of(std::string_view content) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

struct ZipBuilderEntry {
  ZipEntryFields local;    // what the local header says (its offset is ignored)
  ZipEntryFields central;  // what the central record says (its offset is filled in by build)
  std::string data;        // the bytes after the local header

  // Applies `change` to both records.
  template <class Change>
  ZipBuilderEntry& both(Change change) {
    change(local);
    change(central);
    return *this;
  }
};

class ZipBuilder {
 public:
  // Adds `name` holding `content`, Stored or Deflate, both records true to the data.
  ZipBuilderEntry& add(std::string name, std::string_view content, std::uint16_t method = kZipMethodStored) {
    ZipBuilderEntry e;
    e.data = method == kZipMethodDeflate ? raw_deflate(content) : std::string(content);
    e.local.name = std::move(name);
    e.local.method = method;
    e.local.crc = crc_of(content);
    e.local.size = content.size();
    e.local.compressed_size = e.data.size();
    e.central = e.local;
    entries.push_back(std::move(e));
    return entries.back();
  }

  // Local headers with their data, the central directory, the end records.
  std::string build() const {
    std::string out;
    std::vector<ZipEntryFields> central;
    for (const ZipBuilderEntry& e : entries) {
      central.push_back(e.central);
      central.back().header_offset = out.size();
      out += zip_local_header(e.local);
      out += e.data;
    }
    const std::uint64_t offset = out.size();
    for (const ZipEntryFields& c : central) out += zip_central_record(c);
    out += zip_end_records(central.size(), offset, out.size() - offset);
    return out;
  }

  std::vector<ZipBuilderEntry> entries;
};

// ---- reading raw records back ------------------------------------------------------

inline std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > bytes.size()) throw std::out_of_range("record past the end");
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// One local header or central record as its bytes say.
struct ZipRawRecord {
  std::uint64_t offset = 0;  // where the record starts
  std::uint16_t made_by = 0;  // central records only
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size32 = 0;
  std::uint32_t size32 = 0;
  std::uint32_t header_offset32 = 0;  // central records only
  std::string name;
  std::string extra;
};

struct ZipRawLayout {
  std::vector<ZipRawRecord> local;
  std::vector<ZipRawRecord> central;
  std::string end_records;  // everything after the central directory
};

// The ZIP64 field's 64-bit values (tag 0x0001) in `extra`, in order; none without one.
inline std::vector<std::uint64_t> zip64_values(std::string_view extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    auto tag = le(extra, at, 2);
    auto size = le(extra, at + 2, 2);
    if (tag == kZip64ExtraTag) {
      std::vector<std::uint64_t> values;
      for (std::size_t i = 0; i + 8 <= size; i += 8) values.push_back(le(extra, at + 4 + i, 8));
      return values;
    }
    at += 4 + size;
  }
  return {};
}

// The fields both records share, from "version needed" (at `at`) to the name's
// and extra field's lengths; answers those two lengths.
inline std::pair<std::size_t, std::size_t> read_shared_fields(std::string_view bytes, std::size_t at, ZipRawRecord& r) {
  r.version_needed = static_cast<std::uint16_t>(le(bytes, at, 2));
  r.flags = static_cast<std::uint16_t>(le(bytes, at + 2, 2));
  r.method = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
  r.dos_time = static_cast<std::uint16_t>(le(bytes, at + 6, 2));
  r.dos_date = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
  r.crc = static_cast<std::uint32_t>(le(bytes, at + 10, 4));
  r.compressed_size32 = static_cast<std::uint32_t>(le(bytes, at + 14, 4));
  r.size32 = static_cast<std::uint32_t>(le(bytes, at + 18, 4));
  return {le(bytes, at + 22, 2), le(bytes, at + 24, 2)};
}

// Walks a well-formed archive of the writer's kind: local headers one after the
// other (each entry's data skipped by the ZIP64 compressed size), then the central
// records. Throws on anything else.
inline ZipRawLayout walk_zip(std::string_view bytes) {
  ZipRawLayout layout;
  std::size_t at = 0;
  while (le(bytes, at, 4) == 0x04034b50) {
    ZipRawRecord r;
    r.offset = at;
    auto [name_len, extra_len] = read_shared_fields(bytes, at + 4, r);
    r.name = std::string(bytes.substr(at + 30, name_len));
    r.extra = std::string(bytes.substr(at + 30 + name_len, extra_len));
    auto values = zip64_values(r.extra);
    if (values.size() < 2) throw std::runtime_error("a local header without both ZIP64 sizes");
    at += 30 + name_len + extra_len + values[1];
    layout.local.push_back(std::move(r));
  }
  while (le(bytes, at, 4) == 0x02014b50) {
    ZipRawRecord r;
    r.offset = at;
    r.made_by = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
    auto [name_len, extra_len] = read_shared_fields(bytes, at + 6, r);
    auto comment_len = le(bytes, at + 32, 2);
    r.header_offset32 = static_cast<std::uint32_t>(le(bytes, at + 42, 4));
    r.name = std::string(bytes.substr(at + 46, name_len));
    r.extra = std::string(bytes.substr(at + 46 + name_len, extra_len));
    at += 46 + name_len + extra_len + comment_len;
    layout.central.push_back(std::move(r));
  }
  layout.end_records = std::string(bytes.substr(at));
  return layout;
}

// ---- archives through the real writer and reader ----------------------------------

struct ArchiveContent {
  std::string name;
  ArchiveMethod method;
  std::string bytes;
};

// Writes `entries` through the archive writer into a new file at `path`; throws on failure.
inline void write_archive_file(const std::filesystem::path& path, const std::vector<ArchiveContent>& entries) {
  auto file = platform::open_file(path, platform::OpenMode::kCreateTruncate);
  if (!file) throw std::runtime_error("open " + file.error().message);
  ArchiveWriter writer(*file);
  for (const ArchiveContent& e : entries) {
    bool ok = writer.start_entry(e.name, e.method) && writer.write(e.bytes) && writer.finish_entry();
    if (!ok) throw std::runtime_error("writing entry " + e.name);
  }
  if (!writer.finish() || !file->close()) throw std::runtime_error("finishing the archive");
}

// Opens the archive file at `path` through the reader.
inline ArchiveResult<ArchiveReader> open_archive_file(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return archive_io_failure(file.error(), "open");
  return ArchiveReader::open(std::move(*file));
}

// The whole uncompressed content of `entry`, read in pieces of `piece` bytes.
inline ArchiveResult<std::string> read_entry_bytes(ArchiveReader& archive, const ArchiveEntry& entry,
                                                   std::size_t piece = 1 << 20) {
  auto reader = archive.open_entry(entry);
  if (!reader) return tl::unexpected(reader.error());
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    auto n = reader->read(buffer.data(), buffer.size());
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// The content of the first entry named `name`.
inline ArchiveResult<std::string> read_named_entry(ArchiveReader& archive, std::string_view name) {
  auto entry = archive.find(name);
  if (!entry) return tl::unexpected(entry.error());
  return read_entry_bytes(archive, *entry);
}

}  // namespace quarn::testing
