// The one error value of the core, the decode error of the record readers, and
// the refusal object through which an error reaches the pages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace quarn {

// Codes that programs test; the messages belong to the raising operations.
namespace code {
inline constexpr std::string_view kValidationError = "VALIDATION_ERROR";
inline constexpr std::string_view kVersionConflict = "VERSION_CONFLICT";
inline constexpr std::string_view kDuplicate = "DUPLICATE";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kForbidden = "FORBIDDEN";
inline constexpr std::string_view kSessionLocked = "SESSION_LOCKED";
inline constexpr std::string_view kRateLimited = "RATE_LIMITED";
inline constexpr std::string_view kPasswordInvalid = "PASSWORD_INVALID";
inline constexpr std::string_view kPasswordRequired = "PASSWORD_REQUIRED";
inline constexpr std::string_view kPasswordUnreadable = "PASSWORD_UNREADABLE";
inline constexpr std::string_view kPinNotSet = "PIN_NOT_SET";
inline constexpr std::string_view kPinInvalid = "PIN_INVALID";
inline constexpr std::string_view kPinDisabled = "PIN_DISABLED";
inline constexpr std::string_view kStorageError = "STORAGE_ERROR";
inline constexpr std::string_view kFileMissing = "FILE_MISSING";
inline constexpr std::string_view kFileTooLarge = "FILE_TOO_LARGE";
inline constexpr std::string_view kFileUnsupported = "FILE_UNSUPPORTED";
inline constexpr std::string_view kUploadOffset = "UPLOAD_OFFSET";
inline constexpr std::string_view kDiskSpaceLow = "DISK_SPACE_LOW";
inline constexpr std::string_view kDataMissing = "DATA_MISSING";
inline constexpr std::string_view kDataInUse = "DATA_IN_USE";
inline constexpr std::string_view kVersionUnsupported = "VERSION_UNSUPPORTED";
inline constexpr std::string_view kBackupCorrupt = "BACKUP_CORRUPT";
inline constexpr std::string_view kBackupUnreadable = "BACKUP_UNREADABLE";
inline constexpr std::string_view kBackupIncomplete = "BACKUP_INCOMPLETE";
inline constexpr std::string_view kBackupFat32Limit = "BACKUP_FAT32_LIMIT";
inline constexpr std::string_view kRestoreRollbackFailed = "RESTORE_ROLLBACK_FAILED";
inline constexpr std::string_view kRestoreNotPlaced = "RESTORE_NOT_PLACED";
inline constexpr std::string_view kNoBackup = "NO_BACKUP";
inline constexpr std::string_view kBelowFloor = "BELOW_FLOOR";
inline constexpr std::string_view kIdempotencyConflict = "IDEMPOTENCY_CONFLICT";
inline constexpr std::string_view kUnknownCommand = "UNKNOWN_COMMAND";
inline constexpr std::string_view kInternal = "INTERNAL";
}  // namespace code

// The message of an unexpected failure inside the core or the bridge.
inline constexpr std::string_view kInternalMessage =
    "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.";

struct CoreError {
  std::string code;
  std::string message;
  // Payload key to message, in byte order of the key; a second message replaces the first.
  std::map<std::string, std::string> field_errors;
  std::optional<std::uint64_t> retry_after;

  bool operator==(const CoreError&) const = default;
};

// Builds an error with no field errors and no retry-after.
CoreError core_error(std::string_view code, std::string_view message);
// The same, taking a message text the caller has just built.
CoreError core_error_with_text(std::string_view code, std::string message);

template <class T>
using Result = tl::expected<T, CoreError>;
using Status = Result<void>;

inline tl::unexpected<CoreError> fail(CoreError e) { return tl::unexpected<CoreError>(std::move(e)); }
inline tl::unexpected<CoreError> fail(std::string_view code, std::string_view message) {
  return tl::unexpected<CoreError>(core_error(code, message));
}

// The four categories of a decode error.
enum class DecodeCategory { kIo, kSyntax, kData, kEof };

// The failure of every record and payload reader; `message` reaches only the log.
struct DecodeError {
  DecodeCategory category;
  std::string message;

  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = tl::expected<T, DecodeError>;

inline tl::unexpected<DecodeError> decode_fail(DecodeCategory c, std::string message) {
  return tl::unexpected<DecodeError>(DecodeError{c, std::move(message)});
}

// Returns the category of a decode error.
inline DecodeCategory json_error_category(const DecodeError& e) { return e.category; }
// "io", "syntax", "data" or "eof": the name user messages show.
std::string_view decode_category_name(DecodeCategory c);
// "Io", "Syntax", "Data" or "Eof": the word the log shows for a secret key.
std::string_view decode_category_word(DecodeCategory c);

// A stored record text or a whole payload record that failed to read:
// VALIDATION_ERROR "بيانات الطلب غير صالحة ({})." with the category name.
CoreError map_json_error(const DecodeError& e);

// Adds `key` to the object `object` with the map's entries as an object of texts.
void value_map_put_text_map(nlohmann::json& object, std::string_view key,
                            const std::map<std::string, std::string>& map);

// The object a page receives for a refused command: code and message always,
// fieldErrors only when not empty, retryAfter only when present.
nlohmann::json refusal_object(const CoreError& e);

}  // namespace quarn
