/*
 * Builds the support archive in stages, holding each lock as briefly as it can. The summary
 * becomes text under the Backend lock, the log folder's path is copied under the log lock, and
 * both are released before the archive is written. write_archive then fills a temporary file,
 * where every entry goes through write_entry and each log is streamed in small pieces. Only a
 * finished, flushed and closed file is renamed to the name the caller chose.
 */
#include "diagnostics/diagnostics_archive.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/archive_writer.h"
#include "backup/backup_listing.h"
#include "data_place.h"
#include "diagnostics/diagnostics_summary.h"
#include "files.h"
#include "logging.h"
#include "payload.h"
#include "platform/fs.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Log files reach the archive through one buffer of this size, never whole.
constexpr std::size_t kLogCopyBuffer = 8192;

std::optional<fs::path> installed_log_folder() {
  LogLock log = lock_log();
  if (!log.state()) return std::nullopt;
  // The path is copied out while the lock is held; the lock ends with the return, so reading the
  // logs later does not block code that wants to write to them.
  return log.state()->log_folder;
}

CoreError archive_error_to_core(const ArchiveError& error) {
  if (error.io) return map_io_error(*error.io);
  return core_error(code::kStorageError, kDiagnosticsWriteFailedMessage);
}

Status copy_log_into(ArchiveWriter& writer, const fs::path& log) {
  auto file = platform::open_file(log, platform::OpenMode::kRead);
  if (!file) return fail(map_io_error(file.error()));
  std::string buffer(kLogCopyBuffer, '\0');
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return fail(map_io_error(got.error()));
    if (*got == 0) break;
    // Only the bytes just read are passed on: a 10000-byte log read in full buffers gives 8192,
    // then 1808, then 0, which ends the loop.
    if (auto w = writer.write(std::string_view(buffer.data(), *got)); !w) return fail(archive_error_to_core(w.error()));
  }
  return {};
}

Status write_entry(ArchiveWriter& writer, std::string_view name, const std::function<Status()>& content) {
  if (auto s = writer.start_entry(name, ArchiveMethod::kDeflate); !s) return fail(archive_error_to_core(s.error()));
  if (auto c = content(); !c) return c;
  if (auto f = writer.finish_entry(); !f) return fail(archive_error_to_core(f.error()));
  return {};
}

// Steps 5 to 9: the temporary file written, finished, flushed and closed.
Status write_archive(const fs::path& part, const std::string& summary_text, const std::optional<fs::path>& logs) {
  auto file = create_fresh_file(part);
  if (!file) return fail(map_io_error(file.error()));
  ArchiveWriter writer(*file, ArchiveLayout::kClassic);
  auto summary = [&]() -> Status {
    if (auto w = writer.write(summary_text); !w) return fail(archive_error_to_core(w.error()));
    return {};
  };
  if (auto s = write_entry(writer, "diagnostics.json", summary); !s) return s;
  if (logs) {
    std::vector<fs::path> files = existing_log_files(*logs, 0, kDiagnosticsLogProbes);
    // A folder with a log's name, or a file whose facts cannot be read, is dropped here, so it is
    // never opened as an entry and cannot fail the export.
    std::erase_if(files, [](const fs::path& p) {
      auto info = platform::followed_path_info(p);
      return !info || info->kind != platform::PathKind::kFile;
    });
    std::reverse(files.begin(), files.end());
    for (const fs::path& log : files) {
      const std::string name = "logs/" + path_text(log.filename());
      if (auto s = write_entry(writer, name, [&] { return copy_log_into(writer, log); }); !s) return s;
    }
  }
  // finish must come before flush, since it writes the ZIP's closing directory, and close must
  // come before the caller renames the file.
  if (auto f = writer.finish(); !f) return fail(archive_error_to_core(f.error()));
  if (auto f = file->flush(); !f) return fail(map_io_error(f.error()));
  if (auto c = file->close(); !c) return fail(map_io_error(c.error()));
  return {};
}

}  // namespace

fs::path diagnostics_part_path(const fs::path& destination) {
  // "report.zip" and "report.txt" both give "report.zip.part", and ".notes" gives
  // ".notes.zip.part".
  const std::string name = destination.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return destination.parent_path() / (stem + ".zip.part");
}

std::string indented_summary_text(const nlohmann::json& summary) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on it.
  return summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> handle_diagnostics_export(SharedBackend& shared, const nlohmann::json& payload) {
  auto path = read_payload_string(payload, "path");
  if (!path) return fail(path.error());
  const fs::path destination(*path);
  std::string summary_text;
  {
    SharedBackend::Guard backend = shared.lock();
    if (lies_in_data_folder(destination, backend->data_dir)) return fail(code::kValidationError, kPlaceRefusedMessage);
    summary_text = indented_summary_text(build_diagnostics_summary(*backend));
  }
  const std::optional<fs::path> logs = installed_log_folder();
  const fs::path part = diagnostics_part_path(destination);
  if (auto written = write_archive(part, summary_text, logs); !written) {
    (void)remove_file_retrying(part);
    return fail(written.error());
  }
  if (auto moved = rename_retrying(part, destination); !moved) return fail(map_io_error(moved.error()));
  // The new name must survive a power cut as well as the bytes do.
  const fs::path folder = destination.parent_path();
  (void)platform::flush_folder(folder.empty() ? fs::path(".") : folder);
  // Logged after the log files were copied, so this line is not in the archive it reports.
  write_log(LogLevel::kInfo, "diagnostics file exported");
  // A size that cannot be read is answered as 0 and not as an error, since the archive is already
  // in place.
  auto bytes = platform::file_size(destination);
  return nlohmann::json{{"bytes", bytes ? *bytes : 0}, {"path", *path}, {"saved", true}};
}

}  // namespace quarn
