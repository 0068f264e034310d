#include "backend.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "files.h"
#include "logging.h"
#include "media.h"
#include "media_cleanup.h"
#include "office_code.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "store.h"
#include "store_errors.h"

namespace quarn {
namespace {

// The file in the data folder that keeps the installation id between runs.
constexpr std::string_view kInstallationIdFile = "installation-id";
constexpr std::size_t kInstallationIdLength = 32;

bool is_installation_id(std::string_view text) {
  if (text.size() != kInstallationIdLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads the kept id, or makes a new random one and keeps it. An unreadable or malformed
// file is replaced: the id is only a label of this installation.
Result<std::string> load_installation_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kInstallationIdFile;
  if (auto kept = platform::read_file(file); kept && is_installation_id(*kept)) return *kept;

  std::array<unsigned char, kInstallationIdLength / 2> bytes{};
  if (!platform::secure_random_bytes(bytes.data(), bytes.size())) {
    return fail(code::kStorageError, kStorageFailedMessage);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xf]);
  }
  if (auto written = write_file_atomically(file, id); !written) return fail(map_io_error(written.error()));
  return id;
}

}  // namespace

std::string_view restore_outcome_text(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::kCompleted:
      return "completed";
    case RestoreOutcome::kRolledBack:
      return "rolledBack";
    case RestoreOutcome::kHeld:
      return "held";
  }
  return "held";
}

Result<Backend> open_backend(const std::filesystem::path& data_dir, BackendOptions options,
                             std::shared_ptr<const Clock> clock) {
  if (auto made = platform::create_folders(data_dir); !made) return fail(map_io_error(made.error()));
  auto id = load_installation_id(data_dir);
  if (!id) return fail(id.error());
  auto conn = open_store(data_dir / kDatabaseFileName);
  if (!conn) return fail(conn.error());
  auto media_root = ensure_media_folders(data_dir);
  if (!media_root) return fail(media_root.error());
  sweep_staging(*media_root, std::chrono::system_clock::now());
  // A new data folder takes the initial office code, so that the office can sign in.
  if (auto code = ensure_office_password(*conn); !code) return fail(code.error());

  Backend backend{
      .data_dir = data_dir,
      .media_root = *media_root,
      .conn = std::move(*conn),
      .clock = clock,
      .options = options,
      .session = Session(clock),
      .caches = {},
      .installation_id = std::move(*id),
      .other_windows_logins = 0,
      .store_broken = false,
      .restore_recovery = std::nullopt,
  };
  // What earlier runs left behind; none of these steps stops the opening.
  remove_pending_deletes(backend);
  if (auto dropped = drop_abandoned_media(backend); !dropped) {
    write_log(LogLevel::kWarn, fmt::format("could not remove abandoned media: {}", dropped.error().code));
  }
  sweep_thumbnails(backend);
  return backend;
}

}  // namespace quarn
