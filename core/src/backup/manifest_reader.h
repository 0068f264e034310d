// Reading the manifest of a backup archive without extracting anything else, and
// telling a damaged file from one the system could not read at all.
#pragma once

#include <cstdint>
#include <filesystem>

#include <tl/expected.hpp>

#include "backup/archive_reader.h"
#include "backup/manifest.h"

namespace quarn {

// The most bytes a manifest entry may hold (16 MiB).
inline constexpr std::uint64_t kManifestMaxBytes = 16 * 1024 * 1024;

struct ManifestReadError {
  // True: the file was read but is no sound archive, has no readable
  // "manifest.json", or the manifest is too large or not a valid manifest.
  // False: the file could not be opened, or the system failed to read it.
  bool damaged = false;

  bool operator==(const ManifestReadError&) const = default;
};

template <class T>
using ManifestRead = tl::expected<T, ManifestReadError>;

// The manifest of the archive at `path`: opens it for reading (others may go on
// reading, writing or deleting it), reads the central directory and decodes the
// manifest by parse_manifest_json. A failed open or an I/O failure is not damaged;
// a directory the ZIP reader refuses is. The file is closed before it answers.
ManifestRead<Manifest> read_backup_manifest(const std::filesystem::path& path);

// The manifest of an archive whose central directory is read: the entry named
// exactly "manifest.json" (the first of that name), refused unread when the
// directory gives it more than 16 MiB, read to its end but never past 16 MiB + 1
// byte (more is damaged), its CRC-32 checked, then decoded by
// decode_backup_manifest. An absent entry, a data failure of the reader, a
// manifest too large or a refused text: damaged; an I/O failure: not damaged.
ManifestRead<Manifest> parse_manifest_json(ArchiveReader& archive);

}  // namespace quarn
