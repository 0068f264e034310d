/*
 * Gathers one JSON object from state already held in the backend and from two reads through its
 * connection, giving up at the first read that fails.
 */
#include "bootstrap.h"

#include "meta.h"
#include "store.h"

namespace quarn {
namespace {

constexpr std::size_t kMachineIdLength = 12;

}  // namespace

Result<nlohmann::json> handle_bootstrap(Backend& backend) {
  nlohmann::json answer = nlohmann::json::object();
  answer["unlocked"] = backend.session.unlocked;
  answer["devTools"] = backend.options.developer;
  // The outer result tells whether the read worked, the inner optional whether the key exists; the
  // stored value itself plays no part.
  auto used = meta_get(backend.conn, "session.used");
  if (!used) return fail(used.error());
  answer["returning"] = used->has_value();
  // The id is ASCII, so its first 12 bytes are its first 12 characters.
  answer["machineId"] = backend.installation_id.substr(0, kMachineIdLength);
  auto version = read_user_version(backend.conn);
  if (!version) return fail(version.error());
  answer["schemaVersion"] = *version;
  answer["restoreRecovery"] =
      backend.restore_recovery ? nlohmann::json(restore_outcome_text(*backend.restore_recovery)) : nlohmann::json();
  answer["otherWindowsLogins"] = backend.other_windows_logins;
  return answer;
}

}  // namespace quarn
