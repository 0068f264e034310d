#include "dispatch.h"

#include <array>

#include <fmt/format.h>

#include "audit_list.h"
#include "autolock.h"
#include "backup/backup_commands.h"
#include "backup/backup_create.h"
#include "backup/restore_command.h"
#include "bootstrap.h"
#include "client_cache.h"
#include "client_twin.h"
#include "clients_page.h"
#include "deal_view.h"
#include "devseed.h"
#include "diagnostics/diagnostics_archive.h"
#include "diagnostics/diagnostics_summary.h"
#include "files.h"
#include "finance_page.h"
#include "logging.h"
#include "media_export.h"
#include "media_upload.h"
#include "office.h"
#include "office_code.h"
#include "payload.h"
#include "payload_depth.h"
#include "pin.h"
#include "property_lists.h"
#include "property_views.h"
#include "queries.h"
#include "reminders.h"
#include "rules.h"
#include "search.h"
#include "session.h"
#include "store_errors.h"
#include "write_dispatch.h"
#include "write_tx.h"

namespace quarn {
namespace {

constexpr std::string_view kCheckMarkerText = "a damaged page was met\n";

// ---------------------------------------------------------------------------
// Rows done here. Each reads its fields in the table's order before its handler's gate.

Result<nlohmann::json> run_bootstrap(Backend& backend, const nlohmann::json&) { return handle_bootstrap(backend); }

Result<nlohmann::json> run_session_lock(Backend& backend, const nlohmann::json&) {
  lock_session(backend.session);
  return nlohmann::json::object();
}

Result<nlohmann::json> run_access_status(Backend& backend, const nlohmann::json& payload) {
  auto scope = read_payload_string(payload, "scope");
  if (!scope) return fail(scope.error());
  return handle_access_status(backend.session, *scope);
}

Result<nlohmann::json> run_access_revoke(Backend& backend, const nlohmann::json& payload) {
  auto scope = read_payload_string(payload, "scope");
  if (!scope) return fail(scope.error());
  handle_access_revoke(backend.session, *scope);
  return nlohmann::json::object();
}

Result<nlohmann::json> run_audit_list(Backend& backend, const nlohmann::json& payload) {
  auto limit = payload_opt_integer(payload, "limit");
  if (!limit) return fail(limit.error());
  return handle_audit_list(backend, limit->value_or(kDefaultAuditLimit));
}

Result<nlohmann::json> run_reminders_list(Backend& backend, const nlohmann::json&) {
  return handle_reminders_list(backend);
}

Result<nlohmann::json> run_clients_list(Backend& backend, const nlohmann::json&) { return handle_clients_list(backend); }

Result<nlohmann::json> run_clients_page(Backend& backend, const nlohmann::json& payload) {
  auto query = parse_clients_query(payload);
  if (!query) return fail(query.error());
  return handle_clients_page(backend, *query);
}

Result<nlohmann::json> run_client_twin(Backend& backend, const nlohmann::json& payload) {
  auto id = read_payload_string(payload, "id");
  if (!id) return fail(id.error());
  auto phone = read_payload_string(payload, "phone");
  if (!phone) return fail(phone.error());
  return handle_client_twin(backend, *id, *phone);
}

Result<Answer> run_properties_list(Backend& backend, const nlohmann::json&) {
  return handle_properties_list(backend);
}

Result<Answer> run_properties_list_compact(Backend& backend, const nlohmann::json&) {
  return handle_properties_list_compact(backend);
}

Result<nlohmann::json> run_properties_search(Backend& backend, const nlohmann::json& payload) {
  auto search = read_payload_string(payload, "search");
  if (!search) return fail(search.error());
  return handle_properties_search(backend, *search);
}

Result<nlohmann::json> run_deals_list(Backend& backend, const nlohmann::json&) { return handle_deals_list(backend); }

Result<nlohmann::json> run_deal_get(Backend& backend, const nlohmann::json& payload) {
  auto id = read_payload_string(payload, "id");
  if (!id) return fail(id.error());
  return handle_deal_get(backend, *id);
}

// The three one-property views read "id" and leave their gates to their handlers.
template <Result<nlohmann::json> (*handler)(Backend&, std::string_view)>
Result<nlohmann::json> run_property_view(Backend& backend, const nlohmann::json& payload) {
  auto id = read_payload_string(payload, "id");
  if (!id) return fail(id.error());
  return handler(backend, *id);
}

Result<nlohmann::json> run_backup_list(Backend& backend, const nlohmann::json&) { return handle_backup_list(backend); }

Result<nlohmann::json> run_backup_status(Backend& backend, const nlohmann::json&) {
  return handle_backup_status(backend);
}

Result<nlohmann::json> run_backup_inspect(Backend&, const nlohmann::json& payload) {
  auto path = read_payload_string(payload, "path");
  if (!path) return fail(path.error());
  return handle_backup_inspect(*path);
}

// A row whose handler answers a value.
template <Result<nlohmann::json> (*handler)(Backend&, const nlohmann::json&)>
Result<Answer> valued(Backend& backend, const nlohmann::json& payload) {
  return handler(backend, payload);
}

// The read-command table. Handlers of later subsystems are filled in as they land.
constexpr std::array kStoreCommands = {
    StoreCommand{"bootstrap", Gate::kNone, valued<run_bootstrap>},
    StoreCommand{"session_login", Gate::kNone, valued<run_session_login>},          // "password"
    StoreCommand{"session_login_pin", Gate::kNone, valued<run_session_login_pin>},  // "pin"
    StoreCommand{"session_lock", Gate::kNone, valued<run_session_lock>},
    StoreCommand{"pin_status", Gate::kNone, valued<run_pin_status>},
    StoreCommand{"pin_set", Gate::kNone, valued<run_pin_set>},                      // "password", "pin"; session in handler
    StoreCommand{"pin_clear", Gate::kNone, valued<run_pin_clear>},                  // session in handler
    StoreCommand{"password_change", Gate::kNone, valued<run_password_change>},      // "current", "next"; session in handler
    StoreCommand{"autolock_get", Gate::kNone, valued<run_autolock_get>},            // session in handler
    StoreCommand{"autolock_set", Gate::kNone, valued<run_autolock_set>},            // "minutes"; session in handler
    StoreCommand{"access_authorize", Gate::kNone, valued<run_access_authorize>},    // "password", "scope"; session in handler
    StoreCommand{"access_status", Gate::kNone, valued<run_access_status>},          // "scope"; session in handler
    StoreCommand{"access_revoke", Gate::kNone, valued<run_access_revoke>},          // "scope"
    StoreCommand{"rules_status", Gate::kNone, valued<run_rules_status>},            // "version"; session in handler
    StoreCommand{"office_get", Gate::kSession, valued<run_office_get>},
    StoreCommand{"audit_list", Gate::kOfficeGrant, valued<run_audit_list>},         // "limit"
    StoreCommand{"properties_list", Gate::kNone, run_properties_list},                  // session in handler
    StoreCommand{"properties_list_compact", Gate::kNone, run_properties_list_compact},  // session in handler
    StoreCommand{"properties_search", Gate::kNone, valued<run_properties_search>},              // "search"
    StoreCommand{"property_editor", Gate::kNone, valued<run_property_view<handle_property_editor>>},  // "id"
    StoreCommand{"property_owner", Gate::kNone, valued<run_property_view<handle_property_owner>>},    // "id"; "owner:" grant
    StoreCommand{"property_prices", Gate::kNone, valued<run_property_view<handle_property_prices>>},  // "id"; "prices:" grant
    StoreCommand{"clients_list", Gate::kNone, valued<run_clients_list>},   // session in handler
    StoreCommand{"clients_page", Gate::kNone, valued<run_clients_page>},   // "query"; session in handler
    StoreCommand{"client_twin", Gate::kNone, valued<run_client_twin>},     // "id", "phone"; session in handler
    StoreCommand{"reminders_list", Gate::kNone, valued<run_reminders_list>},
    StoreCommand{"deals_list", Gate::kNone, valued<run_deals_list>},   // finance in handler
    StoreCommand{"deal_get", Gate::kNone, valued<run_deal_get>},       // "id"; finance in handler
    StoreCommand{"finance_page", Gate::kNone, valued<run_finance_page>},  // "query"; finance in handler
    StoreCommand{"media_begin", Gate::kNone, valued<run_media_begin>},    // "name", "mime", "role"; session in handler
    StoreCommand{"media_chunk", Gate::kNone, valued<run_media_chunk>},    // "id", "offset", "data"; session in handler
    StoreCommand{"media_finish", Gate::kNone, valued<run_media_finish>},  // "id"; session in handler
    StoreCommand{"media_cancel", Gate::kNone, valued<run_media_cancel>},  // "id"; session in handler
    StoreCommand{"backup_list", Gate::kSession, valued<run_backup_list>},
    StoreCommand{"backup_inspect", Gate::kBackupGrant, valued<run_backup_inspect>},  // "path"
    StoreCommand{"backup_status", Gate::kSession, valued<run_backup_status>},
    StoreCommand{"dev_seed_demo", Gate::kDeveloperSession, valued<handle_dev_seed_demo>},  // payload not read
    StoreCommand{"dev_seed_scenarios", Gate::kDeveloper, valued<handle_dev_seed_scenarios>},  // the whole payload
};

// The entry's own arms. Each takes and releases the Backend lock (and the backup lock)
// itself; an arm that is not built yet lets its name take the store path, where no row
// knows it.
constexpr std::array kEntryArms = {
    EntryCommand{"diagnostics_summary", handle_diagnostics_summary},
    EntryCommand{"diagnostics_export", handle_diagnostics_export},
    EntryCommand{"backup_create", handle_backup_create},
    EntryCommand{"backup_restore", handle_backup_restore},
    EntryCommand{"media_export", handle_media_export},
    EntryCommand{"media_export_photos", handle_media_export_photos},
};

constexpr auto kEntryArmNames = [] {
  std::array<std::string_view, kEntryArms.size()> names{};
  for (std::size_t i = 0; i < kEntryArms.size(); ++i) names[i] = kEntryArms[i].name;
  return names;
}();

EntryArm find_entry_arm(std::string_view name) {
  for (const EntryCommand& row : kEntryArms) {
    if (row.name == name) return row.arm;
  }
  return nullptr;
}

const StoreCommand* find_store_command(std::string_view name) {
  for (const StoreCommand& row : kStoreCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Checks a row's gate before its fields. A developer row with the flag off is a name of
// no command.
Status check_gate(Backend& backend, Gate gate) {
  switch (gate) {
    case Gate::kNone:
      return {};
    case Gate::kSession:
      return require_access(backend.session, std::nullopt, false);
    case Gate::kOfficeGrant:
      return require_access(backend.session, "office", false);
    case Gate::kBackupGrant:
      return require_access(backend.session, "backup", false);
    case Gate::kDeveloper:
      if (!backend.options.developer) return fail(code::kUnknownCommand, kUnknownCommandMessage);
      return {};
    case Gate::kDeveloperSession:
      if (!backend.options.developer) return fail(code::kUnknownCommand, kUnknownCommandMessage);
      return require_access(backend.session, std::nullopt, false);
  }
  return fail(code::kUnknownCommand, kUnknownCommandMessage);
}

bool logs_at_info(std::string_view code) {
  return code == code::kForbidden || code == code::kDuplicate || code == code::kSessionLocked ||
         code == code::kValidationError || code == code::kVersionConflict;
}

void log_failure(std::string_view command, const CoreError& error) {
  write_log(logs_at_info(error.code) ? LogLevel::kInfo : LogLevel::kWarn,
            fmt::format("command {} failed: {}", command, error.code));
}

// The store path: the Backend lock from start to answer. The guard's scope ends before
// the caller logs, so the log lock is never taken under the Backend lock here.
Result<Answer> run_store_path(SharedBackend& shared, std::string_view command,
                                      const nlohmann::json& payload) {
  SharedBackend::Guard backend = shared.lock();
  return call_store(*backend, command, payload);
}

}  // namespace

std::span<const StoreCommand> store_commands() { return kStoreCommands; }

std::span<const std::string_view> entry_arm_names() { return kEntryArmNames; }

void request_database_check(const std::filesystem::path& data_dir) {
  if (auto written = write_file_atomically(data_dir / kCheckDatabaseMarker, kCheckMarkerText); !written) {
    write_log(LogLevel::kWarn,
              fmt::format("could not ask for a database check at the next start: {}", written.error().kind));
  }
}

Result<Answer> dispatch_store_command(Backend& backend, std::string_view command,
                                      const nlohmann::json& payload) {
  if (backend.store_broken) return fail(code::kStorageError, kStoreBrokenMessage);
  if (is_write_command(command)) return run_write_path(backend, command, payload);
  const StoreCommand* row = find_store_command(command);
  if (row == nullptr || row->handler == nullptr) return fail(code::kUnknownCommand, kUnknownCommandMessage);
  if (auto gate = check_gate(backend, row->gate); !gate) return fail(gate.error());
  return row->handler(backend, payload);
}

Result<Answer> call_store(Backend& backend, std::string_view command, const nlohmann::json& payload) {
  Result<Answer> answer = dispatch_store_command(backend, command, payload);
  if (!answer && answer.error().message == kDatabaseDamagedMessage) request_database_check(backend.data_dir);
  return answer;
}

Result<Answer> dispatch_command_answer(SharedBackend& shared, std::string_view command,
                                       const nlohmann::json& payload) {
  const EntryArm arm = find_entry_arm(command);
  Result<Answer> answer = fail(code::kInternal, kInternalMessage);
  if (nested_deeper_than(payload, kMaxPayloadDepth)) {
    // Refused before anything copies, hashes or writes the tree.
    answer = fail(payload_too_deep_error());
  } else if (!run_catching_panic([&] {
               answer = arm != nullptr ? Result<Answer>(arm(shared, payload)) : run_store_path(shared, command, payload);
             })) {
    answer = fail(code::kInternal, kInternalMessage);
  }
  // Every failure is logged once all locks are released; the summary's arm logs nothing.
  const bool summary_arm = arm != nullptr && command == "diagnostics_summary";
  if (!answer && !summary_arm) log_failure(command, answer.error());
  return answer;
}

Result<nlohmann::json> dispatch_command(SharedBackend& shared, std::string_view command,
                                        const nlohmann::json& payload) {
  Result<Answer> answer = dispatch_command_answer(shared, command, payload);
  if (!answer) return fail(answer.error());
  return answer->to_value();
}

}  // namespace quarn
