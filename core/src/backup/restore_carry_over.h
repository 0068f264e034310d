// The state that belongs to this installation rather than to a backup's moment,
// written from the database being replaced into the restored database file before
// the swap: the office code and security settings, the automatic-backup record,
// receipt prints made since the backup, and a newer acceptance of the office rules.
// Each operation opens the restored file on a connection of its own (read-write,
// created when missing, without the store's WAL settings, so the file gains no side
// files before it is moved), closes it with a checked close, and on failure rolls its
// transaction back. SQLite failures answer map_storage_error's error; the errors of
// meta_get, meta_set and meta_delete pass as they come.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "error.h"
#include "meta.h"
#include "sqlite.h"

namespace quarn {

// The meta keys the maintenance thread keeps; backups never hold them.
inline constexpr std::array<std::string_view, 3> kAutoBackupKeys = {"backup.auto_ok", "backup.auto_error",
                                                                    "backup.auto_missing"};

// In one transaction, for each (key, live value) in order: sets the value when
// present, deletes the key when absent. The caller passes kAutoBackupKeys with the
// values read from the replaced database.
Status carry_over_auto_backup_keys(const std::filesystem::path& restored, const std::vector<MetaPair>& live);

// Makes the restored database hold exactly the replaced one's keys that begin with
// "office.password" or "security." (byte-exact prefixes): in one transaction every
// such key of the restored database is deleted, then each of the replaced one's set.
Status carry_over_side_meta(Connection& replaced, const std::filesystem::path& restored);

// Carries the replaced database's receipt_prints rows and "receipt.print" audit rows
// over for the deals the restored database knows: a print row already there keeps
// the earlier first_at, the later last_at and the larger count; an audit row already
// there (same at, action, entity, entity_id, detail) is not added again. Answers
// false without opening the restored file when there is nothing to carry, and false
// with INFO "restore: the backup shares no deal with this office's data; receipt
// prints left as they are" when no deal id is common. A restored database without
// receipt_prints is first migrated to the current schema. True after INFO "restore:
// {n}: receipt print records carried over from the replaced data".
Result<bool> carry_over_receipt_prints(Connection& replaced, const std::filesystem::path& restored);

// When the replaced database's rules version is greater than the restored one's,
// copies "rules.accepted_at" (when present) and then writes "rules.version" as that
// number, each write standing by itself; otherwise changes nothing.
Status carry_over_rules(Connection& replaced, const std::filesystem::path& restored);

// In one transaction, deletes the restored database's media rows that no property has
// taken yet ("staging" and "staged") whose file `restored_media` (the work folder's
// "media") does not hold: backups carry the files of attached media only, and such a
// row would let a later save attach a photo that is missing from then on. A row whose
// file is there (an archive that carries uploads) stays. Logs INFO "restore: upload
// {id} dropped; its file is not in the backup" for each row dropped.
Status drop_uploads_without_files(const std::filesystem::path& restored, const std::filesystem::path& restored_media);

// "rules.version" when it is an optional "+" and ASCII digits within 64 bits; else 1
// when "rules.accepted_at" is present, 0 when it is not.
Result<std::uint64_t> read_rules_version(Connection& conn);

}  // namespace quarn
