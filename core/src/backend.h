// The Backend: the core's store state, one per process (the data folder, the one
// read-write connection, the store clock, the options, the session and the start-up
// facts), and the Backend lock that every command holds while it uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_entry.h"
#include "clock.h"
#include "error.h"
#include "finance_entries.h"
#include "match_index.h"
#include "property_list_cache.h"
#include "search.h"
#include "session.h"
#include "sqlite.h"

namespace quarn {

class DataLock;
class ListPreparation;

// How the interrupted-restore recovery at start settled, when it had anything to settle.
enum class RestoreOutcome { kCompleted, kRolledBack, kHeld };

// "completed", "rolledBack" or "held": the text the pages receive as restoreRecovery.
std::string_view restore_outcome_text(RestoreOutcome outcome);

struct BackendOptions {
  // Unlocks the demonstration-data commands; off in the delivered program.
  bool developer = false;
};

// The slots of the property, client and finance page caches. They live in the Backend
// because they describe what the one connection has already answered; each page
// subsystem adds its own slot here.
struct PageCaches {
  SearchIndexCache search_index;
  FinanceCache finance;
  // The decoded client requests, newest first (absent until the first refresh).
  std::optional<std::vector<ClientPageEntry>> client_cache;
  // The property match index of the clients page with its listing-writes count.
  std::optional<MatchIndexSlot> match_index;
  // The kept property lists (absent until the first list, and after any doubt).
  std::optional<PropertyListCache> property_lists;
  // The lists being built at open for the first list to take (see list_preparation.h);
  // dropping it stops and joins its thread.
  std::shared_ptr<ListPreparation> prepared_lists;
};

struct Backend {
  std::filesystem::path data_dir;
  // Where media files are stored and removed; the data folder.
  std::filesystem::path media_root;
  Connection conn;
  // The store clock: audit rows, operation stamps, today's date and clean-up cut-offs.
  std::shared_ptr<const Clock> clock;
  BackendOptions options;
  Session session;
  PageCaches caches;
  // Opaque per-installation text of at least 12 ASCII characters.
  std::string installation_id;
  // Counted by the shell at start; answered by bootstrap.
  std::uint64_t other_windows_logins = 0;
  // Set only by a restore while the data file is detached; every command is refused then.
  bool store_broken = false;
  std::optional<RestoreOutcome> restore_recovery;
  // The data folder's lock (data_lock.h), held while the Backend lives; empty only in
  // tests that build a Backend by hand.
  std::shared_ptr<const DataLock> data_lock;
};

// The Backend behind the Backend lock, as the shell shares it between the command
// bridge, the media requests and the maintenance thread.
// Lock order: the backup lock before `lock`; the log lock after it (write_log takes it).
class SharedBackend {
 public:
  explicit SharedBackend(Backend backend) : backend_(std::move(backend)) {}
  SharedBackend(const SharedBackend&) = delete;
  SharedBackend& operator=(const SharedBackend&) = delete;

  // Exclusive use of the Backend for as long as the guard lives. The lock has no state
  // of its own: a holder that unwinds releases it and later callers work as usual.
  class Guard {
   public:
    explicit Guard(SharedBackend& shared) : lock_(shared.mutex_), backend_(&shared.backend_) {}
    Backend& operator*() const { return *backend_; }
    Backend* operator->() const { return backend_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Backend* backend_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  Backend backend_;
};

// The name of the database file in the data folder.
inline constexpr std::string_view kDatabaseFileName = "quarn.sqlite";

}  // namespace quarn
