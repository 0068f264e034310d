/*
 * Translates between the byte layout of ZIP records and plain structs, in both directions, without
 * touching a file itself. When reading, the end record at the archive's tail leads to the central
 * directory, through the ZIP64 end record if a locator precedes it; central and local headers are
 * then parsed one at a time from the caller's bytes. Malformed, short or multi-disk input gives an
 * empty optional. When writing, the caller decides through a zip64 flag whether sizes and offsets
 * move to 64-bit fields, and both directions share the same sentinel values and field order.
 */
#include "backup/zip_records.h"

namespace quarn {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralRecordSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// A 32-bit field with this value, or a 16-bit count with the next one, defers to its 64-bit
// counterpart.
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

// Little-endian fields read back; the caller has checked that they lie in `bytes`.
std::uint64_t get(std::string_view bytes, std::size_t at, int width) {
  // Starts at the highest byte: 50 4B 03 04 becomes 0x04, 0x0403, 0x04034B, then 0x04034B50. The
  // cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the rest of the
  // value.
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t get16(std::string_view bytes, std::size_t at) { return static_cast<std::uint16_t>(get(bytes, at, 2)); }
std::uint32_t get32(std::string_view bytes, std::size_t at) { return static_cast<std::uint32_t>(get(bytes, at, 4)); }

// The fields both records share, from "version needed" (at `at`) to the CRC-32 and
// both sizes, into `e`.
void get_common(std::string_view bytes, std::size_t at, ZipEntryFields& e) {
  // Offsets count from "version needed", which itself is skipped, so one routine serves the local
  // header (at 4) and the central record (at 6). The sizes may still be sentinels until
  // apply_zip64 has run.
  e.flags = get16(bytes, at + 2);
  e.method = get16(bytes, at + 4);
  e.dos_time = get16(bytes, at + 6);
  e.dos_date = get16(bytes, at + 8);
  e.crc = get32(bytes, at + 10);
  e.compressed_size = get32(bytes, at + 14);
  e.size = get32(bytes, at + 18);
}

// Puts the ZIP64 field's values of `extra`, in the format's order (size, compressed
// size, header offset), in place of the fields of `wanted` that say 0xFFFFFFFF.
// False when such a field has no value there.
bool apply_zip64(std::string_view extra, std::uint64_t* const* wanted, std::size_t count, ZipEntryFields& e) {
  std::string_view values;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t size = get16(extra, at + 2);
    // The loop condition guarantees four bytes after `at`, so this subtraction cannot wrap. A
    // block claiming more than is left ends the search with `values` empty, which only matters if
    // a field needs a value.
    if (size > extra.size() - at - 4) break;
    if (get16(extra, at) == kZip64ExtraTag) {
      values = extra.substr(at + 4, size);
      break;
    }
    at += 4 + size;
  }
  std::size_t used = 0;
  e.zip64 = false;
  for (std::size_t i = 0; i < count; ++i) {
    // A field that is not a sentinel takes up no value: when only the header offset is 0xFFFFFFFF,
    // its value is the first 8 bytes of the block, not the third group. `wanted` must therefore
    // follow the format's order.
    if (*wanted[i] != kSays64) continue;
    if (used + 8 > values.size()) return false;
    *wanted[i] = get(values, used, 8);
    used += 8;
    e.zip64 = true;
  }
  return true;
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
  // One flag moves both sizes out together. With it unset the casts drop high bits (0x100000001
  // would be stored as 1), so the caller must set zip64 whenever a value does not fit below the
  // sentinel.
  put32(out, e.zip64 ? kSays64 : static_cast<std::uint32_t>(e.compressed_size));
  put32(out, e.zip64 ? kSays64 : static_cast<std::uint32_t>(e.size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
}

}  // namespace

// Needs only the fixed part, so a caller can learn how many bytes to fetch before
// read_zip_local_header, which wants the whole header. The answer may exceed `bytes`: a 10-byte
// name and a 20-byte extra field give 30 + 10 + 20 = 60.
std::optional<std::size_t> zip_local_header_length(std::string_view bytes) {
  if (bytes.size() < kZipLocalHeaderFixed || get32(bytes, 0) != kLocalHeaderSignature) return std::nullopt;
  return kZipLocalHeaderFixed + get16(bytes, 26) + get16(bytes, 28);
}

std::optional<ZipRecordRead> read_zip_local_header(std::string_view bytes) {
  auto length = zip_local_header_length(bytes);
  if (!length || *length > bytes.size()) return std::nullopt;
  ZipRecordRead r;
  r.length = *length;
  get_common(bytes, 4, r.fields);
  const std::size_t name_length = get16(bytes, 26);
  r.fields.name = std::string(bytes.substr(kZipLocalHeaderFixed, name_length));
  // The uncompressed size comes first here, although the fixed part stores the compressed size
  // first. A local header has no offset field, hence two entries.
  std::uint64_t* const wanted[] = {&r.fields.size, &r.fields.compressed_size};
  if (!apply_zip64(bytes.substr(kZipLocalHeaderFixed + name_length, *length - kZipLocalHeaderFixed - name_length),
                   wanted, 2, r.fields))
    return std::nullopt;
  return r;
}

std::optional<ZipRecordRead> read_zip_central_record(std::string_view bytes) {
  if (bytes.size() < kZipCentralRecordFixed || get32(bytes, 0) != kCentralRecordSignature) return std::nullopt;
  const std::size_t name_length = get16(bytes, 28);
  const std::size_t extra_length = get16(bytes, 30);
  // The comment's length is counted although its text is not kept, so that `length` leads to the
  // next record in the directory.
  const std::size_t length = kZipCentralRecordFixed + name_length + extra_length + get16(bytes, 32);
  if (length > bytes.size()) return std::nullopt;
  ZipRecordRead r;
  r.length = length;
  get_common(bytes, 6, r.fields);
  r.fields.header_offset = get32(bytes, 42);
  r.fields.name = std::string(bytes.substr(kZipCentralRecordFixed, name_length));
  std::uint64_t* const wanted[] = {&r.fields.size, &r.fields.compressed_size, &r.fields.header_offset};
  if (!apply_zip64(bytes.substr(kZipCentralRecordFixed + name_length, extra_length), wanted, 3, r.fields))
    return std::nullopt;
  return r;
}

std::optional<ZipEndRead> read_zip_end_record(std::string_view tail, std::uint64_t archive_size) {
  // `tail` must be the last bytes of the archive. These checks also keep the unsigned subtractions
  // below from wrapping.
  if (tail.size() < kZipEndRecordSize || tail.size() > archive_size) return std::nullopt;
  // From the end backwards: the record whose comment ends exactly at the end.
  for (std::size_t at = tail.size() - kZipEndRecordSize;; --at) {
    // Signature bytes inside a comment do not match unless their own comment length also reaches
    // the end exactly. In a 122-byte tail, a 22-byte record with a 100-byte comment is found at 0,
    // and one without a comment at 100.
    if (get32(tail, at) == kEndSignature && at + kZipEndRecordSize + get16(tail, at + 20) == tail.size()) {
      if (get16(tail, at + 4) != 0 || get16(tail, at + 6) != 0) return std::nullopt;  // one disk only
      ZipEndRead r;
      r.end_offset = archive_size - (tail.size() - at);
      r.place.entries = get16(tail, at + 10);
      r.place.size = get32(tail, at + 12);
      r.place.offset = get32(tail, at + 16);
      const bool says64 = r.place.entries == kCountSays64 || r.place.size == kSays64 || r.place.offset == kSays64;
      // A locator is followed even when no field is a sentinel; `place` then still holds the
      // 32-bit values, and `zip64_end` tells where the wider ones are.
      if (at >= kZip64LocatorSize && get32(tail, at - kZip64LocatorSize) == kZip64LocatorSignature) {
        const std::size_t locator = at - kZip64LocatorSize;
        if (get32(tail, locator + 4) != 0 || get32(tail, locator + 16) != 1) return std::nullopt;
        r.zip64_end = get(tail, locator + 8, 8);
        r.end_offset -= kZip64LocatorSize;
      } else if (says64) {
        // A sentinel needs a locator within `tail`; without one the true values are unknown.
        return std::nullopt;
      }
      return r;
    }
    // `at` is unsigned, so the loop must stop here before the decrement wraps.
    if (at == 0) return std::nullopt;
  }
}

std::optional<ZipDirectoryPlace> read_zip64_end_record(std::string_view bytes) {
  if (bytes.size() < kZip64EndRecordSize || get32(bytes, 0) != kZip64EndSignature) return std::nullopt;
  if (get32(bytes, 16) != 0 || get32(bytes, 20) != 0) return std::nullopt;  // one disk only
  ZipDirectoryPlace place;
  place.entries = get(bytes, 32, 8);
  // The entry count for this disk must equal the total, as it does in a one-disk archive.
  if (get(bytes, 24, 8) != place.entries) return std::nullopt;
  place.size = get(bytes, 40, 8);
  place.offset = get(bytes, 48, 8);
  return place;
}

std::string zip_local_header(const ZipEntryFields& e) {
  std::string out;
  out.reserve(kZipLocalHeaderFixed + e.name.size() + 20);
  put32(out, kLocalHeaderSignature);
  put_common(out, e);
  // Tag and length take 4 bytes, the two 64-bit sizes 16.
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
  // The offset follows the same flag as the sizes, so a ZIP64 record carries all three values, in
  // the order read_zip_central_record expects.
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
  // The count is cut to 16 bits here, so 65536 entries would read as 0. The reader also refuses
  // 65535 without a locator, so zip64 is needed from that count on.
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
  // Assumes these records are written directly after the central directory: offset 1000 and size
  // 300 put the ZIP64 end record at 1300.
  const std::uint64_t end64_offset = offset + size;
  put32(out, kZip64EndSignature);
  // The stored size leaves out the 4-byte signature and this 8-byte field.
  put64(out, kZip64EndRecordSize - 12);  // the rest of the record
  put16(out, kZipVersion);
  put16(out, kZipVersion);
  put32(out, 0);  // this disk
  put32(out, 0);  // disk of the central directory
  put64(out, entries);
  put64(out, entries);
  put64(out, size);
  put64(out, offset);

  // Must sit immediately before the end record, the one place where read_zip_end_record looks for
  // it.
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
