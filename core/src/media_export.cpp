/*
 * Copies stored media out of the data folder, either one file to a chosen path or the ready photos
 * of a property into a folder. Both handlers resolve their sources under the Backend lock, release
 * it, write the audit row in a second lock turn and then copy with no lock held, so a large file
 * does not block other commands. Each copy goes through save_copy_to, which checks the target,
 * streams into a part file beside it and renames that into place. The audit row comes first and
 * stays even if the copy then fails.
 */
#include "media_export.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "data_place.h"
#include "files.h"
#include "media.h"
#include "media_resolve.h"
#include "meta.h"
#include "platform/fs.h"
#include "property.h"
#include "search.h"
#include "session.h"
#include "store_errors.h"
#include "text.h"

namespace quarn {
namespace {

// The embedding, override and isolate controls are invisible and can make a name display in
// another order than it is stored, so that its extension looks like a different one. They are
// dropped, not replaced.
bool is_bidi_format(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Control characters and the characters Windows forbids in file names. Each becomes one "_", so
// "a/b:c" turns into "a_b_c".
bool is_replaced(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  constexpr std::u32string_view kReserved = U"/\\:*?\"<>|";
  return kReserved.find(c) != std::u32string_view::npos;
}

std::string full_upper_case(std::string_view text) {
  icu::UnicodeString mapped = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system language: Turkish rules would give
  // "i" a dotted capital, and "conin$" would no longer match its device name.
  mapped.toUpper(icu::Locale::getRoot());
  std::string upper;
  mapped.toUTF8String(upper);
  return upper;
}

// Windows reserves these device names in any letter case. "com1" matches through its single digit;
// "COM" and "COM10" do not.
bool is_reserved_stem(std::string_view stem) {
  const std::string upper = full_upper_case(stem);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view last = std::string_view(upper).substr(3);
  if (last.size() == 1) return last[0] >= '0' && last[0] <= '9';
  // Superscript one, two and three count as port digits too. Each takes two bytes in UTF-8, so the
  // single-byte test above cannot catch them.
  return last == "\u00B9" || last == "\u00B2" || last == "\u00B3";
}

// Counts characters, not bytes, so that an Arabic name may be as long as a Latin one.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += next_utf8_char(text.substr(i)).len;
  return count;
}

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlockBytes = 65536;

// A payload member as text; missing or not a text, the empty text.
std::string member_text(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A relative path would depend on the process's working directory. The empty text that member_text
// gives for a missing path is refused here too.
bool is_absolute_text(const fs::path& path) { return path.native().starts_with('/'); }

bool is_existing_folder(const fs::path& path) {
  auto info = platform::followed_path_info(path);
  return info && info->kind == platform::PathKind::kFolder;
}

// The order of the tests decides which message the user sees. An existing plain file passes, since
// replacing or keeping it is move_into_place's choice.
Status check_copy_target(const fs::path& target, const fs::path& guarded) {
  if (!is_absolute_text(target)) return fail(code::kValidationError, kChooseSavePlaceMessage);
  const fs::path parent = target.parent_path();
  if (parent.empty() || !is_existing_folder(parent)) return fail(code::kValidationError, kSaveFolderMissingMessage);
  // Looks at the name itself, unlike is_existing_folder, which follows links: a link as the parent
  // folder is accepted, a link as the target is not.
  auto info = platform::path_info(target);
  if (info && info->kind == platform::PathKind::kLink) return fail(code::kValidationError, kSaveOverLinkMessage);
  if (info && info->kind == platform::PathKind::kFolder) return fail(code::kValidationError, kSaveOntoFolderMessage);
  if (lies_in_data_folder(target, guarded)) return fail(code::kValidationError, kSaveFailedMessage);
  return {};
}

// Streams `source` into the new file `part` and flushes it; answers the bytes copied.
Result<std::uint64_t> copy_into(const fs::path& source, const fs::path& part) {
  auto in = platform::open_file(source, platform::OpenMode::kRead);
  if (!in) return fail(map_io_error(in.error()));
  // Creating anew fails when the part name is still taken, so an existing file is never written
  // into. Failures on this side answer kSaveFailedMessage, while those of the source go through
  // map_io_error.
  auto out = platform::open_file(part, platform::OpenMode::kCreateNew);
  if (!out) return fail(code::kValidationError, kSaveFailedMessage);
  std::vector<char> buffer(kCopyBlockBytes);
  std::uint64_t copied = 0;
  for (;;) {
    auto n = in->read(buffer.data(), buffer.size());
    if (!n) return fail(map_io_error(n.error()));
    if (*n == 0) break;
    if (!out->write_all(std::string_view(buffer.data(), *n))) return fail(code::kValidationError, kSaveFailedMessage);
    copied += *n;
  }
  // The content must reach the disk before the rename, or a power loss could leave the final name
  // on incomplete data. Close is checked as well, because some file systems report a failed write
  // only there.
  if (!out->flush() || !out->close()) return fail(code::kValidationError, kSaveFailedMessage);
  return copied;
}

// Moves the finished `part` to `target`, or with kKeep to the first free numbered name
// whenever the one tried was taken meanwhile; answers the path it landed at.
Result<fs::path> move_into_place(const fs::path& part, const fs::path& target, ExistingTarget existing) {
  if (existing == ExistingTarget::kReplace) {
    if (!rename_retrying(part, target)) return fail(code::kValidationError, kSaveFailedMessage);
    return target;
  }
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  std::optional<fs::path> candidate = target;
  // Finding a free name and taking it are two steps, and another program can claim the name in
  // between. The rename that refuses to overwrite settles this: only "file exists" leads to
  // another name, any other error ends the export, and so does running out of names.
  for (int tries = 0; candidate && tries < kExportNumberMax; ++tries) {
    auto moved = platform::rename_no_replace(part, *candidate);
    if (moved) return *candidate;
    if (moved.error().win_code != platform::win::kFileExists) return fail(code::kValidationError, kSaveFailedMessage);
    candidate = free_export_path(folder, name);
  }
  return fail(code::kValidationError, kNoFreeNameMessage);
}

// The audit row of an export, in a lock turn of its own before anything is copied.
Status audit_in_own_turn(SharedBackend& shared, std::string_view action, std::string_view entity,
                         std::string_view entity_id, const nlohmann::json& detail) {
  SharedBackend::Guard backend = shared.lock();
  return audit_insert(backend->conn, *backend->clock, action, entity, entity_id, detail);
}

}  // namespace

std::string safe_export_file_name(std::string_view name) {
  std::string cleaned;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char ch = next_utf8_char(name.substr(i));
    i += ch.len;
    if (is_bidi_format(ch.cp)) continue;
    if (is_replaced(ch.cp)) {
      cleaned.push_back('_');
    } else {
      append_utf8(cleaned, ch.cp);
    }
  }
  // Trimming follows the replacement, so "../a.pdf" first becomes ".._a.pdf" and then "_a.pdf".
  // Windows does not keep trailing dots or spaces, and a leading dot hides a file on Unix. A name
  // with nothing else in it becomes "file".
  const std::size_t first = cleaned.find_first_not_of(". ");
  if (first == std::string::npos) return "file";
  cleaned = cleaned.substr(first, cleaned.find_last_not_of(". ") - first + 1);

  // The stem ends at the first dot, because a device name stays reserved whatever follows it:
  // "nul.tar.gz" becomes "_nul.tar.gz". Without a dot the whole name is tested.
  if (is_reserved_stem(std::string_view(cleaned).substr(0, cleaned.find('.')))) cleaned.insert(0, "_");

  if (char_count(cleaned) <= kExportNameMaxChars) return cleaned;
  std::string extension;
  if (const std::size_t dot = cleaned.rfind('.'); dot != std::string::npos && dot != 0) {
    const std::string_view tail = std::string_view(cleaned).substr(dot);
    // The 19 characters include the dot. A longer tail is taken for part of the name and may be
    // cut.
    if (char_count(tail) <= 19) extension = tail;
  }
  // The stem gives way to the extension: with ".jpg" it keeps four characters fewer than the
  // limit. The name is over the limit here, so the cut falls before the old extension and does not
  // double it.
  return take_chars(cleaned, kExportNameMaxChars - char_count(extension)) + extension;
}

// The match is exact: "image/JPEG" or a type with parameters finds nothing, and collect_photos
// then refuses the export.
std::optional<std::string_view> export_extension(std::string_view mime) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kExtensions = {{
      {"image/jpeg", "jpg"},
      {"image/jpg", "jpg"},
      {"image/png", "png"},
      {"image/gif", "gif"},
      {"image/bmp", "bmp"},
      {"image/webp", "webp"},
      {"image/heic", "heic"},
      {"image/avif", "avif"},
  }};
  for (const auto& [type, extension] : kExtensions) {
    if (type == mime) return extension;
  }
  return std::nullopt;
}

Result<MediaExportSource> resolve_media_export(Backend& backend, std::string_view id) {
  auto resolved = resolve_media_file(backend, id);
  if (!resolved) return fail(resolved.error());
  auto stmt = backend.conn.prepare_cached("SELECT name FROM media WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
  auto more = (*stmt)->step();
  if (!more) return fail(map_storage_error(more.error()));
  // The id was resolved just above, so a missing row counts as a storage failure, not as an
  // unknown id.
  if (!*more) return fail(map_storage_error(SqlError{0, "the media row is gone"}));
  auto name = (*stmt)->column_text(0);
  if (!name) return fail(map_storage_error(name.error()));
  return MediaExportSource{std::move(resolved->path), safe_export_file_name(*name)};
}

Result<SavedCopy> save_copy_to(const fs::path& source, const fs::path& target, const fs::path& guarded,
                               ExistingTarget existing) {
  if (auto checked = check_copy_target(target, guarded); !checked) return fail(checked.error());
  // The part file lies in the target's own folder, so the final rename stays within one file
  // system. A leftover from an interrupted export is removed first, since copy_into insists on
  // creating the file.
  const fs::path part = fs::path(target.native() + std::string(kExportPartSuffix));
  (void)remove_file_retrying(part);
  auto copied = copy_into(source, part);
  // A failed copy passes its error on as the placement's, so one branch below removes the part
  // file in both cases.
  Result<fs::path> placed = copied ? move_into_place(part, target, existing) : fail(copied.error());
  if (!placed) {
    (void)remove_file_retrying(part);
    return fail(placed.error());
  }
  // The rename itself is made durable; the content already is, so a folder that cannot
  // be flushed does not undo the copy.
  (void)platform::flush_folder(target.parent_path());
  return SavedCopy{std::move(*placed), *copied};
}

std::optional<fs::path> free_export_path(const fs::path& folder, std::string_view name) {
  const auto is_free = [](const fs::path& path) {
    auto info = platform::path_info(path);
    // A path that cannot be examined counts as free; the later rename then decides.
    return !info || info->kind == platform::PathKind::kMissing;
  };
  fs::path plain = folder / std::string(name);
  if (is_free(plain)) return plain;
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // With "a.jpg" taken, the next names tried are "a (2).jpg" and "a (3).jpg". A name without a dot
  // gets its number at the end.
  for (int i = 2; i <= kExportNumberMax; ++i) {
    fs::path candidate = folder / fmt::format("{} ({}){}", stem, i, extension);
    if (is_free(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<nlohmann::json> handle_media_export(SharedBackend& shared, const nlohmann::json& payload) {
  const std::string id = member_text(payload, "id");
  const fs::path target = member_text(payload, "path");
  MediaExportSource source;
  fs::path data_dir;
  {
    SharedBackend::Guard backend = shared.lock();
    auto resolved = resolve_media_export(*backend, id);
    if (!resolved) return fail(resolved.error());
    source = std::move(*resolved);
    // Copied out because the Backend must not be read once the guard is gone.
    data_dir = backend->data_dir;
  }
  // Without its audit row nothing is exported.
  if (auto audited = audit_in_own_turn(shared, "media.export", "media", id, {{"name", source.file_name}}); !audited)
    return fail(audited.error());
  auto saved = save_copy_to(source.path, target, data_dir, ExistingTarget::kReplace);
  if (!saved) return fail(saved.error());
  return nlohmann::json{{"bytes", saved->bytes}, {"name", source.file_name}, {"saved", true}};
}

namespace {

struct PhotoExportEntry {
  std::string id;
  fs::path source;
  std::string file_name;
};

// Under the Backend lock: the ready photos of the property, named in order.
Result<std::vector<PhotoExportEntry>> collect_photos(Backend& backend, std::string_view property_id) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  if (auto property = load_property(backend.conn, property_id); !property) return fail(property.error());
  const std::string number = property_display_number(property_id);
  auto media = list_property_media(backend, property_id, kMediaRolePublic);
  if (!media) return fail(media.error());
  std::vector<PhotoExportEntry> entries;
  for (const MediaItem& item : *media) {
    // Skipped items take no number, so the exported photos are numbered without gaps.
    if (item.kind != "image" || item.availability != media_availability(true)) continue;
    auto extension = export_extension(item.mime);
    // One unsupported type refuses the whole export, so the user does not receive a set that
    // silently lacks a photo.
    if (!extension) return fail(code::kValidationError, kPhotoTypeUnsupportedMessage);
    auto source = media_file_path(backend.media_root, item.id);
    if (!source) return fail(source.error());
    // The third photo of a property shown as 57 becomes "QUARN-57-03.jpg"; from the hundredth on
    // the number has three digits.
    entries.push_back({item.id, std::move(*source),
                       fmt::format("QUARN-{}-{:02}.{}", number, entries.size() + 1, *extension)});
  }
  if (entries.empty()) return fail(code::kValidationError, kNoStoredPhotosMessage);
  return entries;
}

}  // namespace

Result<nlohmann::json> handle_media_export_photos(SharedBackend& shared, const nlohmann::json& payload) {
  const std::string property_id = member_text(payload, "id");
  const fs::path folder = member_text(payload, "path");
  std::vector<PhotoExportEntry> entries;
  fs::path data_dir;
  {
    SharedBackend::Guard backend = shared.lock();
    auto collected = collect_photos(*backend, property_id);
    if (!collected) return fail(collected.error());
    entries = std::move(*collected);
    data_dir = backend->data_dir;
  }
  if (!is_absolute_text(folder) || !is_existing_folder(folder) || lies_in_data_folder(folder, data_dir))
    return fail(code::kValidationError, kChoosePhotoFolderMessage);
  // One row covers the whole set and records how many photos were to be exported, not how many
  // arrived.
  if (auto audited =
          audit_in_own_turn(shared, "media.export_photos", "property", property_id, {{"files", entries.size()}});
      !audited)
    return fail(audited.error());
  nlohmann::json names = nlohmann::json::array();
  for (const PhotoExportEntry& entry : entries) {
    // Chosen just before each copy, so a repeated export lands beside the first as "QUARN-57-01
    // (2).jpg". kKeep covers a name taken after this check.
    auto target = free_export_path(folder, entry.file_name);
    if (!target) return fail(code::kValidationError, kNoFreeNameMessage);
    auto saved = save_copy_to(entry.source, *target, data_dir, ExistingTarget::kKeep);
    // Photos saved before the failure stay in the folder.
    if (!saved) return fail(saved.error());
    // The name the file landed under, which can differ from entry.file_name.
    names.push_back(saved->path.filename().string());
  }
  return nlohmann::json{{"names", names}, {"saved", names.size()}};
}

}  // namespace quarn
