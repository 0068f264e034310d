/*
 * Turns a command name and its JSON payload into a call of a typed handler. dispatch_write_command
 * looks the name up in kWriteRows and calls the row's function, which reads the payload values one
 * after another, returns at the first that is refused, and passes the typed values on. The same
 * table answers is_write_command and supplies kWriteNames, so a new command needs one row and one
 * function with the WriteRun signature. No state is kept here between calls.
 */
#include "write_dispatch.h"

#include <algorithm>
#include <array>
#include <limits>

#include "client_record.h"
#include "client_save.h"
#include "commission.h"
#include "deal_close.h"
#include "deal_records.h"
#include "deal_relist.h"
#include "dispatch.h"
#include "office.h"
#include "payload.h"
#include "property_archive.h"
#include "property_payload.h"
#include "property_save.h"
#include "receipt_prints.h"
#include "receipts.h"
#include "refunds.h"
#include "reminders.h"
#include "rules.h"
#include "session.h"
#include "text.h"

namespace quarn {
namespace {

// Reads the value of `expr` into `lhs`, or answers its refusal.
#define QUARN_READ(lhs, expr)                       \
  auto lhs##_read = (expr);                         \
  if (!lhs##_read) return fail(lhs##_read.error()); \
  auto lhs = std::move(*lhs##_read)

// The key readers of the write table: a required unsigned integer, an optional one
// (absent or null gives none) and an optional text (an empty text stays a text).
Result<std::uint64_t> read_u64(const nlohmann::json& payload, std::string_view key) {
  return decode_payload_field<std::uint64_t>(payload, key, value_to_u64);
}
Result<std::optional<std::uint64_t>> read_opt_u64(const nlohmann::json& payload, std::string_view key) {
  return payload_opt_integer<std::uint64_t>(payload, key, value_to_u64);
}
Result<std::optional<std::string>> read_opt_text(const nlohmann::json& payload, std::string_view key) {
  return decode_payload_field<std::optional<std::string>>(payload, key, value_to_opt_string);
}

// Called by the property_save and client_save wrappers, which return its refusal before entering
// their handler. The other wrappers defined here go straight from reading keys to the handler.
Status check_session(Backend& backend) { return require_access(backend.session, std::nullopt, false); }

// Dereferences the clock, so backend.clock must be set before a property command runs.
PropertyCommandContext property_context(Backend& backend) {
  return PropertyCommandContext{backend.conn, *backend.clock, backend.session};
}

// A missing "id" is accepted and reaches the handler as none. Both keys are read ahead of the
// session check, so a malformed "input" answers its payload refusal even when the session would be
// refused too. The handler also gets `removals`, to queue media whose files go after the commit.
Result<nlohmann::json> run_property_save(Backend& backend, const nlohmann::json& payload,
                                         PostCommitRemovals& removals) {
  QUARN_READ(id, read_opt_text(payload, "id"));
  QUARN_READ(input, decode_payload_field<PropertyInput>(payload, "input", property_input_from_value));
  if (auto gate = check_session(backend); !gate) return fail(gate.error());
  return handle_property_save(property_context(backend), id, input, removals);
}

// The removal list is unnamed because this command queues no files; the parameter stays so that
// the function fits WriteRun. When both keys are bad, the refusal for "id" is the one answered,
// since it is read first.
Result<nlohmann::json> run_property_archive(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(reason, read_payload_string(payload, "reason"));
  return handle_property_archive(property_context(backend), id, reason);
}

Result<nlohmann::json> run_property_restore(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  return handle_property_restore(property_context(backend), id);
}

// "expectedVersion" is required: without it the command is refused here and the handler never
// runs. The removal list is passed on, as in property_save.
Result<nlohmann::json> run_property_remove_archived(Backend& backend, const nlohmann::json& payload,
                                                    PostCommitRemovals& removals) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(expected_version, read_u64(payload, "expectedVersion"));
  return handle_property_remove_archived(property_context(backend), id, expected_version, removals);
}

// Unlike the property commands, the handler takes the whole Backend rather than a property
// context. The decoded client is moved into it, so `client` must not be used after the call.
Result<nlohmann::json> run_client_save(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(client, decode_payload_field<Client>(payload, "client", client_from_value));
  if (auto gate = check_session(backend); !gate) return fail(gate.error());
  return handle_client_save(backend, std::move(client));
}

Result<nlohmann::json> run_deal_close_public(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(input, decode_payload_field<ClosePublicInput>(payload, "input", close_public_input_from_value));
  return handle_deal_close_public(backend, input);
}

// parse_commission_input receives the whole payload, not one member of it, and runs after "id" has
// been read.
Result<nlohmann::json> run_commission_update(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(input, parse_commission_input(payload));
  return handle_commission_update(backend, id, input);
}

// The amount is handed on as the text it arrived in, so no rounding can happen at this step.
// "date" and "expectedVersion" may be absent; the handler then gets none for them and decides what
// that means.
Result<nlohmann::json> run_receipt_create(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(amount, read_payload_string(payload, "amount"));
  QUARN_READ(date, read_opt_text(payload, "date"));
  QUARN_READ(expected_version, read_opt_u64(payload, "expectedVersion"));
  return handle_receipt_create(backend, id, amount, date, expected_version);
}

// A correction needs all five keys, including the version that receipt_create leaves optional. The
// reading order decides which refusal is answered: with both "amount" and "expectedVersion"
// missing, the caller hears about "amount".
Result<nlohmann::json> run_receipt_correct(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(receipt_id, read_payload_string(payload, "receiptId"));
  QUARN_READ(amount, read_payload_string(payload, "amount"));
  QUARN_READ(reason, read_payload_string(payload, "reason"));
  QUARN_READ(expected_version, read_u64(payload, "expectedVersion"));
  return handle_receipt_correct(backend, id, receipt_id, amount, reason, expected_version);
}

Result<nlohmann::json> run_receipt_printed(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(receipt_id, read_payload_string(payload, "receiptId"));
  return handle_receipt_printed(backend, id, receipt_id);
}

// Has the same optional version as receipt_create, but the reason is required and there is no date
// key.
Result<nlohmann::json> run_refund_create(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(amount, read_payload_string(payload, "amount"));
  QUARN_READ(reason, read_payload_string(payload, "reason"));
  QUARN_READ(expected_version, read_opt_u64(payload, "expectedVersion"));
  return handle_refund_create(backend, id, amount, reason, expected_version);
}

// Here "date" is required text, while receipt_create accepts its absence. The options are parsed
// last, from the whole payload, so a bad option is reported after the three plain keys have
// passed.
Result<nlohmann::json> run_deal_relist(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(id, read_payload_string(payload, "id"));
  QUARN_READ(reason, read_payload_string(payload, "reason"));
  QUARN_READ(date, read_payload_string(payload, "date"));
  QUARN_READ(options, parse_relist_options(payload));
  return handle_deal_relist(backend, id, reason, date, options);
}

// Reminder days as the handlers take them; a count past the signed range is out of
// their 1..365 range either way.
std::int64_t reminder_days(std::uint64_t days) {
  // Without the cap, a count of 18446744073709551615 would convert to -1. With it, that count
  // becomes 9223372036854775807, and an ordinary 30 stays 30.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(days, std::numeric_limits<std::int64_t>::max()));
}

Result<nlohmann::json> run_reminder_set(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(client_id, read_payload_string(payload, "clientId"));
  QUARN_READ(days, read_opt_u64(payload, "days"));
  QUARN_READ(date, read_opt_text(payload, "date"));
  QUARN_READ(note, read_opt_text(payload, "note"));
  // An absent or null "days" stays none instead of turning into 0, so the handler can tell "not
  // given" from a number.
  std::optional<std::int64_t> signed_days;
  if (days) signed_days = reminder_days(*days);
  return handle_reminder_set(backend, client_id, signed_days, date, note);
}

// "days" is required here, whereas reminder_set accepts a request without it.
Result<nlohmann::json> run_reminder_postpone(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(client_id, read_payload_string(payload, "clientId"));
  QUARN_READ(days, read_u64(payload, "days"));
  return handle_reminder_postpone(backend, client_id, reminder_days(days));
}

Result<nlohmann::json> run_reminder_done(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  QUARN_READ(client_id, read_payload_string(payload, "clientId"));
  return handle_reminder_done(backend, client_id);
}

#undef QUARN_READ

using WriteRun = Result<nlohmann::json> (*)(Backend&, const nlohmann::json&, PostCommitRemovals&);

// One table entry: the name as it comes in the request and the function that reads its payload.
// The name is a view, so it must refer to text that outlives the table, as the literals below do.
struct WriteRow {
  std::string_view name;
  WriteRun run;
};

// The array's size is deduced from the rows, and kWriteNames takes its size from here, so adding a
// row needs no count changed. Names must be unique: the search stops at the first match, and a
// second row with the same name would never run. The order of the rows is the order
// write_command_names gives out.
constexpr std::array kWriteRows = {
    WriteRow{"property_save", run_property_save},
    WriteRow{"property_archive", run_property_archive},
    WriteRow{"property_restore", run_property_restore},
    WriteRow{"property_remove_archived", run_property_remove_archived},
    WriteRow{"client_save", run_client_save},
    WriteRow{"deal_close_public", run_deal_close_public},
    WriteRow{"commission_update", run_commission_update},
    WriteRow{"receipt_create", run_receipt_create},
    WriteRow{"receipt_correct", run_receipt_correct},
    WriteRow{"receipt_printed", run_receipt_printed},
    WriteRow{"refund_create", run_refund_create},
    WriteRow{"deal_relist", run_deal_relist},
    WriteRow{"office_save", run_office_save},
    WriteRow{"rules_accept", run_rules_accept},
    WriteRow{"reminder_set", run_reminder_set},
    WriteRow{"reminder_postpone", run_reminder_postpone},
    WriteRow{"reminder_done", run_reminder_done},
};

// Built at compile time from the table, so the list of names cannot drift from the rows that are
// dispatched.
constexpr auto kWriteNames = [] {
  std::array<std::string_view, kWriteRows.size()> names{};
  for (std::size_t i = 0; i < kWriteRows.size(); ++i) names[i] = kWriteRows[i].name;
  return names;
}();

// Compares the rows in turn and returns a pointer into the static table, which stays valid for the
// whole program; null means the name is not a write command.
const WriteRow* find_write_row(std::string_view command) {
  for (const WriteRow& row : kWriteRows) {
    if (row.name == command) return &row;
  }
  return nullptr;
}

}  // namespace

bool is_write_command(std::string_view command) { return find_write_row(command) != nullptr; }

// The span refers to a static array, so callers may keep it without copying the names.
std::span<const std::string_view> write_command_names() { return kWriteNames; }

Result<nlohmann::json> dispatch_write_command(Backend& backend, std::string_view command,
                                              const nlohmann::json& payload, PostCommitRemovals& removals) {
  // The name is looked up again here, so a caller that skipped is_write_command gets a refusal
  // rather than a null call.
  const WriteRow* row = find_write_row(command);
  if (row == nullptr) return fail(code::kUnknownCommand, kUnknownCommandMessage);
  return row->run(backend, payload, removals);
}

}  // namespace quarn
