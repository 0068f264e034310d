// The one failure of the archive writer and reader: either the file system failed
// (the FsError as it came, so its Windows-equivalent code survives) or the archive
// code itself refused (the writer's misuse or limits, the reader's damaged data).
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/fs.h"

namespace quarn {

struct ArchiveError {
  // Present for an I/O failure: the file operation that failed.
  std::optional<FsError> io;
  // For logs: what failed, in English.
  std::string description;

  bool is_io() const { return io.has_value(); }
  bool operator==(const ArchiveError&) const = default;
};

template <class T>
using ArchiveResult = tl::expected<T, ArchiveError>;
using ArchiveStatus = ArchiveResult<void>;

inline tl::unexpected<ArchiveError> archive_io_failure(FsError e, std::string description) {
  return tl::unexpected<ArchiveError>(ArchiveError{std::move(e), std::move(description)});
}
inline tl::unexpected<ArchiveError> archive_failure(std::string description) {
  return tl::unexpected<ArchiveError>(ArchiveError{std::nullopt, std::move(description)});
}

}  // namespace quarn
