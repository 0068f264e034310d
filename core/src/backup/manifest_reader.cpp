/*
 * Finds the manifest entry in an archive, reads it into a bounded buffer and decodes it. Every
 * failure is reduced to one flag, which clean_media_store uses to choose between skipping an
 * archive and stopping.
 */
#include "backup/manifest_reader.h"

#include <algorithm>

namespace quarn {

namespace {

tl::unexpected<ManifestReadError> read_failure(const ArchiveError& e) {
  return tl::unexpected(ManifestReadError{!e.is_io()});
}

tl::unexpected<ManifestReadError> damaged() { return tl::unexpected(ManifestReadError{true}); }

}  // namespace

ManifestRead<Manifest> parse_manifest_json(ArchiveReader& archive) {
  auto entry = archive.find(kManifestEntryName);
  if (!entry) return read_failure(entry.error());
  if (entry->size > kManifestMaxBytes) return damaged();
  auto reader = archive.open_entry(*entry);
  if (!reader) return read_failure(reader.error());

  // Whatever the directory said, never more than one byte past the limit is read.
  const std::size_t limit = kManifestMaxBytes + 1;
  // The declared size only sets the first buffer. If it says 100 and 100 bytes arrive, the buffer
  // grows to 4096 and the next read returns 0, which ends the loop; a declared 0 starts the same
  // way.
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(entry->size, kManifestMaxBytes)), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // Reaching the limit means one byte too many was read, which the check after the loop turns
      // into damage.
      if (got == limit) break;
      text.resize(std::min(limit, std::max<std::size_t>(got * 2, 4096)));
    }
    auto n = reader->read(text.data() + got, text.size() - got);
    if (!n) return read_failure(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > kManifestMaxBytes) return damaged();
  // Cuts off the unfilled tail, whose zero bytes would otherwise reach the decoder.
  text.resize(got);

  auto manifest = decode_backup_manifest(text);
  if (!manifest) return damaged();
  return std::move(*manifest);
}

ManifestRead<Manifest> read_backup_manifest(const std::filesystem::path& path) {
  // A FIFO or device named like an archive would block the open for ever.
  auto file = platform::open_regular_file(path);
  if (!file) return tl::unexpected(ManifestReadError{false});
  auto archive = ArchiveReader::open(std::move(*file));
  if (!archive) return read_failure(archive.error());
  return parse_manifest_json(*archive);
}

}  // namespace quarn
