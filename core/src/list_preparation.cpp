#include "list_preparation.h"

#include <sqlite3.h>

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "backend.h"
#include "change_tracking.h"
#include "list_answer_text.h"
#include "logging.h"
#include "platform/platform.h"
#include "text.h"

namespace quarn {
namespace {

// The main connection's count, the tracking objects made first when they were missing.
std::optional<std::int64_t> listing_writes_now(Connection& conn) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto writes = read_listing_writes(conn);
    if (!writes) return std::nullopt;
    if (*writes) return **writes;
  }
  return std::nullopt;
}

}  // namespace

ListPreparation::ListPreparation(std::filesystem::path file, std::filesystem::path media_root,
                                 SentFormMaker sent_form)
    : file_(std::move(file)), media_root_(std::move(media_root)), sent_form_(sent_form) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: nothing is prepared and the first list reads for itself.
  }
}

ListPreparation::~ListPreparation() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
}

void ListPreparation::run() {
  try {
    set_thread_name("list-preparation");
    // The window's start and sign-in go first; a first list that waits for the lists
    // (holding the Backend lock) still sees them come.
    platform::lower_current_thread_priority();
    auto conn = Connection::open(file_, SQLITE_OPEN_READONLY);
    if (!conn) return;
    // One snapshot for the rows and their media.
    auto read = Transaction::begin(*conn);
    if (!read) return;
    auto lists = build_lists(*conn, media_root_);
    read->rollback();
    if (!lists || stop_) return;
    Built built{std::move(*lists), {}};
    built.lists.compact_text =
        std::make_shared<const FinishedText>(compact_list_text(built.lists.rows, built.lists.media));
    if (stop_) return;
    if (sent_form_ != nullptr) built.lists.compact_text->sent_form(sent_form_);
    built.index = search_index_of(built.lists.rows, built.lists.sort_keys);
    built_ = std::move(built);
  } catch (const std::exception& e) {
    // Only speed is lost: the first list builds for itself.
    write_log(LogLevel::kWarn, fmt::format("property lists not prepared: {}", e.what()));
    built_.reset();
  }
}

std::optional<ListPreparation::Built> ListPreparation::finish() {
  if (thread_.joinable()) thread_.join();
  return std::exchange(built_, std::nullopt);
}

void start_list_preparation(Backend& backend, SentFormMaker sent_form) {
  PageCaches& caches = backend.caches;
  if (caches.prepared_lists || caches.property_lists || caches.search_index.index) return;
  if (backend.conn.in_transaction()) return;
  const char* name = sqlite3_db_filename(backend.conn.handle(), "main");
  const std::string file = name ? name : "";
  if (file.empty() || !is_valid_utf8(file)) return;
  // Both change lists drained (their objects made when missing): what changes next is
  // what the first list and search apply.
  if (!take_changed_ids(backend.conn, TrackedTable::kDirectory) ||
      !take_changed_ids(backend.conn, TrackedTable::kProperties)) {
    return;
  }
  const auto writes = listing_writes_now(backend.conn);
  auto data_version = read_data_version(backend.conn);
  if (!writes || !data_version) return;
  auto preparation = std::make_shared<ListPreparation>(std::filesystem::path(file), backend.media_root, sent_form);
  preparation->writes = *writes;
  preparation->data_version = *data_version;
  caches.prepared_lists = std::move(preparation);
}

void take_prepared_lists(Backend& backend) {
  std::shared_ptr<ListPreparation> preparation = std::exchange(backend.caches.prepared_lists, nullptr);
  if (!preparation) return;
  std::optional<ListPreparation::Built> built = preparation->finish();
  if (!built) return;
  // Another connection's write may be missing from what was read, and no change list
  // names it.
  auto data_version = read_data_version(backend.conn);
  if (!data_version || *data_version != preparation->data_version) return;
  PageCaches& caches = backend.caches;
  if (!caches.property_lists) {
    built->lists.writes = preparation->writes;
    built->lists.data_version = preparation->data_version;
    caches.property_lists = std::move(built->lists);
  }
  if (!caches.search_index.index) {
    // Not counted among the builds: no list or search made it.
    built->index.writes = preparation->writes;
    caches.search_index.index = std::move(built->index);
  }
}

}  // namespace quarn
