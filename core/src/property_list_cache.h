// The kept property lists: what a warm properties_list or properties_list_compact
// needs between calls (the rows, their media with availability, and each form's
// finished answer text), kept in the Backend and brought up to date from the
// directory's own change list. It is a cache, never a second truth: any doubt throws
// it away and the next call builds afresh.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "command_answer.h"
#include "error.h"
#include "platform/fs.h"
#include "property_records.h"
#include "sqlite.h"

namespace quarn {

struct Backend;

enum class ListForm { kFull, kCompact };

struct PropertyListCache {
  // The listing-writes count and PRAGMA data_version (writes of other connections)
  // the rows are current at.
  std::int64_t writes = 0;
  std::int64_t data_version = 0;
  // The media folder as it stood before its listing, when it had been still long
  // enough that a later change must show in it; none: decide every file again.
  std::optional<platform::PathInfo> media_folder;
  std::vector<StoredProperty> rows;  // newest first
  std::vector<std::int64_t> sort_keys;
  std::map<std::string, std::vector<MediaItem>> media;
  // Each form's answer, written on first ask after a change, with the form the shell
  // sends it in once that is asked for.
  std::shared_ptr<const FinishedText> full_text;
  std::shared_ptr<const FinishedText> compact_text;
};

// The media folder "media" of `root`'s stamp, taken before it is listed; none when it
// cannot be read or changed too recently to vouch for a later call. Cannot fail.
std::optional<platform::PathInfo> settled_media_folder(const std::filesystem::path& root);

// Every row and media item read afresh over `conn` (list_properties_with_media's
// reading and errors), the media folder under `media_root` stamped before its listing;
// nothing is written in the texts.
Result<PropertyListCache> build_lists(Connection& conn, const std::filesystem::path& media_root);

// PRAGMA data_version of `conn`: it moves when another connection commits. Failures
// answer map_storage_error's error.
Result<std::int64_t> read_data_version(Connection& conn);

// With the Backend lock held and the session already checked: the finished answer
// text of `form` (value_to_text's form of the answer the Parts describe), and the
// search index primed from the same rows. Outside a transaction the kept lists are
// used when the listing-writes count did not go back, the change list is known and
// holds at most 256 ids, and no other connection wrote (data_version); the changed
// properties and their media are re-read, and every file's availability is decided
// again when the media folder changed. Otherwise, and always inside a transaction
// (where nothing is kept), every row is read as list_properties_with_media does.
// Failures answer the errors of list_properties_with_media and prime_search_index
// (a damaged property row fails the call; a damaged media row is skipped, as
// list_properties_with_media does) and leave nothing kept.
Result<std::shared_ptr<const FinishedText>> property_list_text(Backend& backend, ListForm form);

}  // namespace quarn
