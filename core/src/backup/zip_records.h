// The byte layout of the ZIP records the archives are made of. In the ZIP64 layout
// (backups) every local header and every central record carries the ZIP64
// extended-information field with its sizes (the central one also with the header
// offset) and 0xFFFFFFFF in the 32-bit fields, and the ZIP64 end record with its
// locator always comes before the classic end record, whose counts say 0xFFFF: so a
// reader sees ZIP64 whichever record it looks at, and no entry is bound to 4 GiB.
// The classic layout (small archives such as the diagnostics file) has no extra
// fields and only the classic end record, so every value must fit its 32-bit field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;
// Version 4.5: the first that knows ZIP64.
inline constexpr std::uint16_t kZipVersion = 45;
// Version 2.0: Deflate, without ZIP64.
inline constexpr std::uint16_t kZipClassicVersion = 20;
// The largest size, offset or count a classic field can hold.
inline constexpr std::uint64_t kZipClassicMax32 = 0xFFFFFFFE;
inline constexpr std::uint64_t kZipClassicMaxEntries = 0xFFFE;
// 1980-01-01 00:00:00, the earliest DOS moment: no real time is recorded.
inline constexpr std::uint16_t kZipDosTime = 0x0000;
inline constexpr std::uint16_t kZipDosDate = 0x0021;
// The general-purpose flag bit that marks an encrypted entry.
inline constexpr std::uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;

// Sizes of the fixed parts of the records (without name and extra field).
inline constexpr std::size_t kZipLocalHeaderFixed = 30;
inline constexpr std::size_t kZipCentralRecordFixed = 46;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZipEndRecordSize = 22;

// What one entry's records say about it.
struct ZipEntryFields {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = kZipMethodStored;
  std::uint16_t dos_time = kZipDosTime;
  std::uint16_t dos_date = kZipDosDate;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  // Where the entry's local header starts (central record only).
  std::uint64_t header_offset = 0;
  // False for the classic layout: no ZIP64 field, the real values in the 32-bit fields.
  bool zip64 = true;
};

// The local header of an entry: fixed part, name, ZIP64 field with both sizes (none
// in the classic layout). Its length depends only on the name and the layout, so it
// can be rewritten in place.
std::string zip_local_header(const ZipEntryFields& entry);
// The entry's record in the central directory, with the ZIP64 field holding both
// sizes and the header offset.
std::string zip_central_record(const ZipEntryFields& entry);
// The ZIP64 end record, its locator and the classic end record (the classic end
// record alone when `zip64` is false, the caller having checked that the values fit),
// for a central directory of `entries` records, `size` bytes long, starting at `offset`.
std::string zip_end_records(std::uint64_t entries, std::uint64_t offset, std::uint64_t size, bool zip64 = true);

// ---- reading records back --------------------------------------------------------
// The readers take bytes that came from anywhere: they never read past `bytes` and
// answer none for a wrong signature, a record cut short, or a 32-bit field that says
// 0xFFFFFFFF without its value in the ZIP64 field.

// A local header or central record as its bytes say, the ZIP64 field's values put in
// place of the 32-bit fields that say 0xFFFFFFFF; `length` is the record's whole length.
struct ZipRecordRead {
  ZipEntryFields fields;
  std::size_t length = 0;
};

// The length of the local header whose fixed part starts `bytes`: the fixed part, the
// name and the extra field. None for a wrong signature or fewer than the fixed bytes.
std::optional<std::size_t> zip_local_header_length(std::string_view bytes);
// The local header at the start of `bytes` (its header_offset 0, zip64 as read).
std::optional<ZipRecordRead> read_zip_local_header(std::string_view bytes);
// The central record at the start of `bytes`, its comment included in `length`.
std::optional<ZipRecordRead> read_zip_central_record(std::string_view bytes);

// Where the central directory lies, as the end records give it.
struct ZipDirectoryPlace {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The classic end record that ends `tail`, the last bytes of an archive of
// `archive_size` bytes (its comment, if any, included). Answers the directory's place
// from the classic record, or `zip64_end` (the ZIP64 end record's offset, from the
// locator just before) when the record's fields say ZIP64; none when no end record
// ends `tail`.
struct ZipEndRead {
  ZipDirectoryPlace place;
  std::optional<std::uint64_t> zip64_end;
  std::uint64_t end_offset = 0;  // where the end record (or the ZIP64 locator) starts
};
std::optional<ZipEndRead> read_zip_end_record(std::string_view tail, std::uint64_t archive_size);
// The ZIP64 end record at the start of `bytes`.
std::optional<ZipDirectoryPlace> read_zip64_end_record(std::string_view bytes);

}  // namespace quarn
