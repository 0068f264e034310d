#include "media_cleanup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "damaged_row.h"
#include "dates.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "media_removal.h"
#include "media_store.h"
#include "sqlite.h"
#include "platform/fs.h"
#include "store_errors.h"
#include "text.h"
#include "write_tx.h"

namespace quarn {
namespace {

// The parts of a list entry that is a relative path of plain names ("/" or "\" between
// them, doubled separators allowed); none for a root, a drive, a "." or a ".." part.
std::optional<std::vector<std::string_view>> plain_parts(std::string_view entry) {
  if (entry.starts_with('/') || entry.starts_with('\\')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= entry.size()) {
    std::size_t end = entry.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry.size();
    const std::string_view part = entry.substr(start, end - start);
    if (part == "." || part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Only what the media code itself puts into the list may be removed from it: a
// hand-edited or stale line naming the database or anything else stays untouched.
bool inside_cleaned_folder(const std::vector<std::string_view>& parts) {
  return parts.size() >= 2 &&
         (parts[0] == kMediaFolderName || parts[0] == kStagingFolderName || parts[0] == kCacheFolderName);
}

// What became of one line of the list.
enum class LineOutcome { kDropped, kRemoved, kKept };

LineOutcome process_pending_line(Backend& backend, std::string_view line) {
  auto parts = plain_parts(line);
  if (!parts || !inside_cleaned_folder(*parts)) return LineOutcome::kDropped;
  if (parts->size() == 2 && (*parts)[0] == kMediaFolderName) {
    // A file whose id is back in the table belongs to a live row again.
    auto has_row = media_row_exists(backend.conn, (*parts)[1]);
    if (!has_row || *has_row) return LineOutcome::kDropped;
  }
  std::filesystem::path full = backend.data_dir;
  for (std::string_view part : *parts) full /= std::string(part);
  auto removed = remove_file_retrying(full);
  if (removed) return LineOutcome::kRemoved;
  if (platform::is_not_found(removed.error())) return LineOutcome::kDropped;
  return LineOutcome::kKept;
}

}  // namespace

void sweep_staging(const std::filesystem::path& root, std::chrono::system_clock::time_point now) {
  const std::filesystem::path folder = root / kStagingFolderName;
  auto entries = platform::list_folder(folder);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    auto info = platform::path_info(path);
    if (!info || info->kind == platform::PathKind::kMissing || info->modified > now) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - info->modified).count();
    if (age > kAbandonedUploadSeconds) (void)remove_file_retrying(path);
  }
}

void remove_pending_deletes(Backend& backend) {
  const std::filesystem::path list = backend.data_dir / std::string(kPendingDeletesFileName);
  auto text = platform::read_file(list);
  if (!text || !is_valid_utf8(*text)) return;

  std::set<std::string, std::less<>> seen;
  std::vector<std::string_view> kept;
  std::uint64_t removed = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_js_space(line);
    if (line.empty() || !seen.emplace(line).second) continue;
    switch (process_pending_line(backend, line)) {
      case LineOutcome::kRemoved:
        ++removed;
        break;
      case LineOutcome::kKept:
        kept.push_back(line);
        break;
      case LineOutcome::kDropped:
        break;
    }
  }

  FsStatus updated;
  if (kept.empty()) {
    updated = remove_file_retrying(list);
    if (!updated && platform::is_not_found(updated.error())) updated = {};
  } else {
    std::string rewritten;
    for (std::string_view line : kept) rewritten.append(line).push_back('\n');
    updated = write_file_atomically(list, rewritten);
  }
  if (!updated) write_log(LogLevel::kWarn, fmt::format("could not update the removal list: {}", updated.error().kind));
  if (removed > 0) write_log(LogLevel::kInfo, fmt::format("removed {} file(s) left locked by the last run", removed));
}

ThumbnailFolders ThumbnailFolders::list(const std::filesystem::path& data_dir) {
  ThumbnailFolders folders;
  // In the system's own order: the names are only looked up, and sorting ten thousand
  // of them is a good part of listing them.
  auto visited = platform::visit_folder(thumbs_dir(data_dir), [&](std::string_view name, platform::PathKind kind) {
    folders.entries_.push_back(Entry{folders.names_.size(), name.size(), kind});
    folders.names_.append(name);
  });
  if (!visited || folders.entries_.empty()) return ThumbnailFolders{};
  folders.named_.assign(folders.entries_.size(), false);
  folders.table_.build(folders.entries_.size(), [&](std::size_t i) { return folders.name_of(folders.entries_[i]); });
  return folders;
}

void ThumbnailFolders::strike_out(std::string_view name) {
  if (entries_.empty()) return;
  if (name.size() > kQueuedNameBytes) {
    if (auto i = table_.find(name, [&](std::size_t k) { return name_of(entries_[k]); })) named_[*i] = true;
    return;
  }
  // Copied: a name read in place from a row is gone at the next step.
  std::memcpy(queued_.data() + queued_count_ * kQueuedNameBytes, name.data(), name.size());
  queued_lengths_[queued_count_++] = static_cast<std::uint8_t>(name.size());
  if (queued_count_ == NameTable::kBatch) strike_out_queued();
}

void ThumbnailFolders::strike_out_queued() {
  std::array<std::string_view, NameTable::kBatch> names;
  for (std::size_t j = 0; j < queued_count_; ++j)
    names[j] = std::string_view(queued_.data() + j * kQueuedNameBytes, queued_lengths_[j]);
  table_.find_each(std::span(names.data(), queued_count_),
                   [&](std::size_t k) { return name_of(entries_[k]); }, [&](std::size_t i) { named_[i] = true; });
  queued_count_ = 0;
}

Result<std::uint64_t> drop_abandoned_media(Backend& backend, ThumbnailFolders* thumbnails) {
  const std::string cutoff = rfc3339_seconds(backend.clock->now() - std::chrono::seconds(kAbandonedUploadSeconds));
  if (thumbnails) {
    thumbnails->complete_ = false;
    thumbnails->queued_count_ = 0;  // nothing held over from a pass that failed
  }
  if (backend.conn.in_transaction()) {
    write_log(LogLevel::kWarn, "drop_abandoned_media: a transaction is already open");
    return fail(code::kStorageError, kStorageBusyMessage);
  }
  if (auto begun = backend.conn.exec("BEGIN IMMEDIATE"); !begun) return fail(map_storage_error(begun.error()));

  bool public_ids_readable = true;
  auto dropped = [&]() -> SqlResult<std::vector<std::string>> {
    std::vector<std::string> ids;
    bool unreadable = false;
    // The table has no index on status or role: one pass answers both what goes and,
    // for the thumbnail sweep, which public rows stay. Those are struck out by the
    // pass's own SQL, through a function of the connection, so only the rows that go
    // come back out of SQLite: the office's tens of thousands of photos are never
    // stepped out one by one. Without that function the pass only finds what goes,
    // and the sweep reads the ids itself. Declared before the statement, so that the
    // statement is finalized first.
    std::unique_ptr<TextVisitor> strike_out;
    if (thumbnails) {
      auto added = TextVisitor::add(backend.conn, "quarn_strike_out", [&](std::optional<std::string_view> id) {
        // An unreadable public id only stops the sweep's use of this pass, not the drop.
        if (id) thumbnails->strike_out(*id);
        else public_ids_readable = false;
      });
      if (added) strike_out = std::move(*added);
      else public_ids_readable = false;
    }
    // CASEs, which SQLite codes as jumps tried in their order (an AND may run both of
    // its sides): a row that goes, or a document, is never struck out, and the usual
    // attached row is settled by one comparison of its status before its role. The pass
    // runs from the last row back: the database check read the table last, so its tail
    // is still in the page cache when the pass starts there.
    auto select = backend.conn.prepare(
        strike_out ? "SELECT id FROM media WHERE CASE WHEN status = 'attached' THEN CASE WHEN role = 'public' "
                     "THEN quarn_strike_out(id) END WHEN status IN ('staged', 'staging') AND created_at < ?1 THEN 1 "
                     "WHEN role = 'public' THEN quarn_strike_out(id) END ORDER BY rowid DESC"
                   : "SELECT id FROM media WHERE status IN ('staged', 'staging') AND created_at < ?1 "
                     "ORDER BY rowid DESC");
    if (!select) return tl::unexpected(select.error());
    if (auto bound = select->bind_texts({cutoff}); !bound) return tl::unexpected(bound.error());
    for (;;) {
      auto row = select->step();
      if (!row) return tl::unexpected(row.error());
      if (!*row) break;
      // A row whose id cannot be read still goes with the DELETE below; it names no
      // file to remove, and it must not keep the other abandoned uploads.
      auto id = select->column_text(0);
      if (!id) {
        log_damaged_row("media", "(unreadable)");
        unreadable = true;
        continue;
      }
      ids.push_back(std::move(*id));
    }
    if (thumbnails) thumbnails->strike_out_queued();
    std::reverse(ids.begin(), ids.end());  // back in row order, for the removals
    // Nothing selected, nothing to delete: the second pass over the table is saved.
    if (!ids.empty() || unreadable) {
      auto remove = backend.conn.prepare(
          "DELETE FROM media WHERE status IN ('staged', 'staging') AND created_at < ?1");
      if (!remove) return tl::unexpected(remove.error());
      if (auto bound = remove->bind_texts({cutoff}); !bound) return tl::unexpected(bound.error());
      if (auto ran = remove->run(); !ran) return tl::unexpected(ran.error());
    }
    if (auto committed = backend.conn.exec("COMMIT"); !committed) return tl::unexpected(committed.error());
    return ids;
  }();
  if (!dropped) {
    CoreError error = map_storage_error(dropped.error());
    reset_connection(backend);
    return fail(std::move(error));
  }
  if (thumbnails) thumbnails->complete_ = public_ids_readable;
  for (const std::string& id : *dropped) remove_stored_media(backend.media_root, id);
  return dropped->size();
}

void sweep_thumbnails(Backend& backend, const ThumbnailFolders* known) {
  const std::filesystem::path folder = thumbs_dir(backend.data_dir);
  auto info = platform::path_info(folder);
  if (!info || info->kind != platform::PathKind::kFolder) return;
  ThumbnailFolders listed;
  if (!known || !known->complete()) {
    auto read = public_media_ids(backend.conn);
    if (!read) {
      write_log(LogLevel::kWarn, "thumbnails not swept: the media list could not be read");
      return;
    }
    // The office's public ids outnumber the folders many times: they are matched
    // against a set of the folder's names, not the other way round.
    listed = ThumbnailFolders::list(backend.data_dir);
    for (const std::string& id : *read) listed.strike_out(id);
    listed.strike_out_queued();
    known = &listed;
  }
  std::uint64_t removed = 0;
  for (std::size_t i = 0; i < known->entries_.size(); ++i) {
    if (known->named_[i]) continue;
    const ThumbnailFolders::Entry& entry = known->entries_[i];
    const std::filesystem::path path = folder / known->name_of(entry);
    // A link is removed as a name, never followed into what it points at.
    const FsStatus gone =
        entry.kind == platform::PathKind::kFolder ? remove_folder_retrying(path) : remove_file_retrying(path);
    if (gone) ++removed;
  }
  if (removed > 0) write_log(LogLevel::kInfo, fmt::format("thumbnails: {} unused folder(s) removed", removed));
}

}  // namespace quarn
