// The first property lists, built at open on a thread of their own over a read-only
// connection while the office signs in, so that the first page of cards after sign-in
// does not wait for every row to be read. What is built is what the first list call
// would keep (the rows, their media, the compact answer's text and the search index);
// the first call takes it in place of its own reading, or builds as before when
// anything made it doubtful.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "property_list_cache.h"
#include "search.h"

namespace quarn {

struct Backend;

// How a caller writes the form it sends a finished text in (FinishedText::sent_form).
using SentFormMaker = std::string (*)(std::string_view text);

// One preparation: its thread, and what the thread built once it has ended.
//
// Ordering contract: the thread touches only its own read-only connection, the
// database and media files (reads), the log (write_log's own lock) and this object's
// `lists_`, `index_` and `stop_`; it never takes the Backend lock. `lists_` and
// `index_` are written by the thread alone before it ends and read by the owner only
// after join(), which orders the two; `stop_` is the one value both touch while it runs.
class ListPreparation {
 public:
  // Starts the thread over the database file `file`, the media under `media_root`;
  // when no thread can be started, nothing is prepared. `sent_form`, when given, is
  // the form the compact answer's text is sent in (FinishedText::sent_form), made too.
  ListPreparation(std::filesystem::path file, std::filesystem::path media_root, SentFormMaker sent_form);
  // Stops a preparation whose lists were not taken at its next step (a read under way
  // ends first: one reading of the lists) and joins the thread; its connection is closed.
  ~ListPreparation();
  ListPreparation(const ListPreparation&) = delete;
  ListPreparation& operator=(const ListPreparation&) = delete;

  // The main connection's listing-writes count and data_version when it began: the
  // lists are current at these as long as the change lists drained then say so.
  std::int64_t writes = 0;
  std::int64_t data_version = 0;

  // Waits for the thread; the lists and index it built, none when it failed or was
  // stopped. Called at most once.
  struct Built {
    PropertyListCache lists;
    SearchIndex index;
  };
  std::optional<Built> finish();

 private:
  void run();

  std::filesystem::path file_;
  std::filesystem::path media_root_;
  SentFormMaker sent_form_;
  std::atomic<bool> stop_{false};
  std::optional<Built> built_;
  std::thread thread_;
};

// With the Backend lock held, on a Backend whose lists and search index were never
// asked for: drains the directory's and the search index's change lists, notes the
// listing-writes count and data_version, and starts a ListPreparation kept in
// backend.caches.prepared_lists, writing the compact answer's `sent_form` too when
// given. Inside a transaction, on an in-memory database, or
// when a count cannot be read, nothing is started; the first list then builds as
// before. Never fails.
void start_list_preparation(Backend& backend, SentFormMaker sent_form = nullptr);

// With the Backend lock held: when a preparation is kept, takes it, waits for its
// thread, and puts its lists and index in the caches (at the writes count it began at,
// for the change lists to bring up to date) when no other connection wrote since it
// began and the caches are still empty. Otherwise what it built is dropped. Never fails.
void take_prepared_lists(Backend& backend);

}  // namespace quarn
