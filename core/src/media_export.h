// Copies of stored media taken out of the program: the names they are offered and
// saved under, the copy into a place the user chose, and the two export commands.
// Both commands take the Backend lock themselves in short turns (lookups, then the
// audit row) and copy with no lock held, so a long copy stops no other page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kChooseSavePlaceMessage = "اختر مكان الحفظ من نافذة الحفظ.";
inline constexpr std::string_view kSaveFolderMissingMessage = "المجلد المختار غير موجود.";
inline constexpr std::string_view kSaveOverLinkMessage = "لا يمكن الحفظ فوق اختصار؛ اختر اسماً آخر.";
inline constexpr std::string_view kSaveOntoFolderMessage = "المكان المختار مجلد؛ اختر اسماً للملف.";
inline constexpr std::string_view kSaveFailedMessage = "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.";
inline constexpr std::string_view kPhotoTypeUnsupportedMessage = "نوع إحدى الصور غير مدعوم للحفظ.";
inline constexpr std::string_view kNoStoredPhotosMessage = "لا توجد صور محفوظة لهذا العقار.";
inline constexpr std::string_view kChoosePhotoFolderMessage = "اختر المجلد الذي تُحفظ فيه الصور.";
inline constexpr std::string_view kNoFreeNameMessage = "لا يوجد اسم متاح في المجلد المختار؛ اختر مجلداً آخر.";

// What a copy's temporary file adds to the target's name.
inline constexpr std::string_view kExportPartSuffix = ".quarn-part";
// The highest number free_export_path puts in brackets.
inline constexpr int kExportNumberMax = 9999;

// The longest default file name, in characters.
inline constexpr std::size_t kExportNameMaxChars = 120;

// A media name made safe as a file name: bidirectional formatting characters dropped;
// control characters and / \ : * ? " < > | replaced by "_"; full stops and blanks
// trimmed from both ends ("file" when nothing is left); "_" put in front of a reserved
// device stem (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT with one digit or ¹ ² ³,
// compared after full upper-casing); longer than 120 characters, cut to 120 keeping an
// extension of at most 19 characters. Never fails.
std::string safe_export_file_name(std::string_view name);

// The file extension (without the full stop) of a photo type, compared byte for byte;
// none for a type photos are not exported as.
std::optional<std::string_view> export_extension(std::string_view mime);

// The source and default name of a single-file export.
struct MediaExportSource {
  std::filesystem::path path;  // the stored file; its existence is not checked
  std::string file_name;       // safe_export_file_name of the media's name
};

// The caller holds the Backend lock. resolve_media_file's refusals (locked session,
// unknown id, a document without its grant) unchanged; map_storage_error when the
// name cannot be read.
Result<MediaExportSource> resolve_media_export(Backend& backend, std::string_view id);

// What save_copy_to does with a file already at the target.
enum class ExistingTarget {
  kReplace,  // the copy replaces it
  kKeep,     // never replaced: the copy takes the next free numbered name instead
};

// A finished copy: where it landed and how many bytes it holds.
struct SavedCopy {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// Copies `source` to `target` with no lock held, through "<target>.quarn-part" in the
// same folder, flushed, renamed into place, then the folder flushed. Refuses with
// VALIDATION_ERROR: a target not starting with "/" (kChooseSavePlaceMessage); a parent
// that is no existing folder (kSaveFolderMissingMessage); a link at the target, told
// without following it (kSaveOverLinkMessage); a folder there (kSaveOntoFolderMessage);
// a target whose resolved folder lies in `guarded` (the data folder, where a rename
// could replace the open database) or a temporary file that cannot be created,
// written, flushed or moved into place (kSaveFailedMessage); with kKeep, no free name
// left (kNoFreeNameMessage). A source that cannot be opened or read answers
// map_io_error (FILE_MISSING when it is gone). On any failure the temporary file is
// removed and the target is as it was.
Result<SavedCopy> save_copy_to(const std::filesystem::path& source, const std::filesystem::path& target,
                               const std::filesystem::path& guarded, ExistingTarget existing);

// `folder`/`name` when nothing is there (links not followed; a path that cannot be
// looked at counts as free), else the first free "stem (i).ext" for i from 2 to
// kExportNumberMax (the name split at its last full stop); none when all are taken.
std::optional<std::filesystem::path> free_export_path(const std::filesystem::path& folder, std::string_view name);

// Command media_export {"id", "path"} (a missing or non-text member counts as empty):
// resolve_media_export in one lock turn, the audit row "media.export" {"name"} in a
// second, then save_copy_to replacing an existing file, with no lock; answers
// {"bytes", "name", "saved": true}. A refusal of a turn is answered as it is; a failed
// copy keeps its audit row. Lock order: the Backend lock only, never held twice.
Result<nlohmann::json> handle_media_export(SharedBackend& shared, const nlohmann::json& payload);

// Command media_export_photos {"id": property id, "path": folder}: the property's ready
// public photos, in position order, copied as "QUARN-<display number>-<k, two digits
// at least>.<extension>" and never over an existing file; answers {"names", "saved"}.
// Refusals in this order: SESSION_LOCKED; NOT_FOUND of a missing property; VALIDATION_ERROR
// kPhotoTypeUnsupportedMessage for a photo type without an extension (nothing written),
// kNoStoredPhotosMessage, kChoosePhotoFolderMessage for a folder that is not an
// absolute path of an existing folder outside the data folder; then the audit row's
// and each copy's failure (files already written stay). Lock order: the Backend lock only.
Result<nlohmann::json> handle_media_export_photos(SharedBackend& shared, const nlohmann::json& payload);

}  // namespace quarn
