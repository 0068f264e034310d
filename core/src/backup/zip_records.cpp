#include "backup/zip_records.h"

namespace quarn {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralRecordSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kSays64 = 0xFFFFFFFF;
constexpr std::uint16_t kCountSays64 = 0xFFFF;

// Little-endian fields, as every ZIP record stores them.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The fields both records share, from "version needed" to the name's length.
std::uint16_t version_of(const ZipEntryFields& e) { return e.zip64 ? kZipVersion : kZipClassicVersion; }

void put_common(std::string& out, const ZipEntryFields& e) {
  put16(out, version_of(e));
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, e.dos_time);
  put16(out, e.dos_date);
  put32(out, e.crc);
  put32(out, e.zip64 ? kSays64 : static_cast<std::uint32_t>(e.compressed_size));
  put32(out, e.zip64 ? kSays64 : static_cast<std::uint32_t>(e.size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
}

}  // namespace

std::string zip_local_header(const ZipEntryFields& e) {
  std::string out;
  out.reserve(kZipLocalHeaderFixed + e.name.size() + 20);
  put32(out, kLocalHeaderSignature);
  put_common(out, e);
  put16(out, e.zip64 ? 20 : 0);  // extra field length
  out += e.name;
  if (!e.zip64) return out;
  put16(out, kZip64ExtraTag);
  put16(out, 16);
  put64(out, e.size);
  put64(out, e.compressed_size);
  return out;
}

std::string zip_central_record(const ZipEntryFields& e) {
  std::string out;
  out.reserve(kZipCentralRecordFixed + e.name.size() + 28);
  put32(out, kCentralRecordSignature);
  put16(out, version_of(e));  // made by: that version, MS-DOS attributes
  put_common(out, e);
  put16(out, e.zip64 ? 28 : 0);  // extra field length
  put16(out, 0);   // comment length
  put16(out, 0);   // disk number
  put16(out, 0);   // internal attributes
  put32(out, 0);   // external attributes
  put32(out, e.zip64 ? kSays64 : static_cast<std::uint32_t>(e.header_offset));
  out += e.name;
  if (!e.zip64) return out;
  put16(out, kZip64ExtraTag);
  put16(out, 24);
  put64(out, e.size);
  put64(out, e.compressed_size);
  put64(out, e.header_offset);
  return out;
}

std::string zip_end_records(std::uint64_t entries, std::uint64_t offset, std::uint64_t size, bool zip64) {
  std::string out;
  out.reserve(kZip64EndRecordSize + kZip64LocatorSize + kZipEndRecordSize);
  if (!zip64) {
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(entries));
    put16(out, static_cast<std::uint16_t>(entries));
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(offset));
    put16(out, 0);  // comment length
    return out;
  }
  const std::uint64_t end64_offset = offset + size;
  put32(out, kZip64EndSignature);
  put64(out, kZip64EndRecordSize - 12);  // the rest of the record
  put16(out, kZipVersion);
  put16(out, kZipVersion);
  put32(out, 0);  // this disk
  put32(out, 0);  // disk of the central directory
  put64(out, entries);
  put64(out, entries);
  put64(out, size);
  put64(out, offset);

  put32(out, kZip64LocatorSignature);
  put32(out, 0);  // disk of the ZIP64 end record
  put64(out, end64_offset);
  put32(out, 1);  // disks in all

  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, kCountSays64);
  put16(out, kCountSays64);
  put32(out, kSays64);
  put32(out, kSays64);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace quarn
