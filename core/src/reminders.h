// The follow-up reminders of client requests: one row per request in client_reminders
// (due date, note, the moment it was set), the store operations that the reminder
// commands and the saving of a request share, the reminders list, and the three
// reminder commands. Every operation runs on the Backend's one connection with the
// Backend lock held; the write operations run inside the write command's transaction
// and never begin, commit or roll back themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "answers.h"
#include "backend.h"
#include "client_record.h"
#include "clock.h"
#include "error.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kRequestGoneMessage = "لم يعد هذا الطلب موجوداً. حدّث القائمة.";
inline constexpr std::string_view kRequestEndedMessage = "الطلب منتهٍ، فلا يُضبط له تذكير. أعد فتح الطلب أولاً.";
inline constexpr std::string_view kReminderGoneMessage = "لم يعد هذا التذكير قائماً. حدّث القائمة.";

// A request's reminder as the commands answer it.
using ClientReminder = ReminderItem;

// The three fields of a stored request that the list needs.
struct RequestFields {
  std::string name;
  std::string phone;
  bool active = false;
};

// Reads a clients.data text as RequestFields: a JSON object whose name and phone are
// texts and whose active is a boolean; other keys are skipped whatever they hold. A key
// given twice, a missing or mistyped one of the three, or anything but white space after
// the object gives the decode error.
Decoded<RequestFields> parse_request_fields(std::string_view text);

// True when `due_on` is not after `today`, comparing the texts byte by byte.
bool reminder_is_due(std::string_view due_on, std::string_view today);

// The request's reminder with its due flag against `today`, or none when the request
// has no row. A database failure (a column that is not text included) answers
// map_storage_error's refusal.
Result<std::optional<ClientReminder>> read_client_reminder(Connection& conn, const Client& client,
                                                           std::string_view today);

// Deletes the reminder of `client_id`; when a row went, writes one audit row `action`
// (entity "client", detail {}). True when a row was deleted. A database failure answers
// map_storage_error's refusal, an audit failure its own.
Result<bool> delete_client_reminder(Connection& conn, const Clock& clock, std::string_view client_id,
                                    std::string_view action);

// The stored request of `client_id` when it exists and is open. NOT_FOUND
// kRequestGoneMessage when there is no row, map_json_error's refusal when its text
// does not read as a Client, VALIDATION_ERROR kRequestEndedMessage when it is ended,
// map_storage_error's refusal for a database failure.
Result<Client> load_client_for_reminder(Connection& conn, std::string_view client_id);

// reminders_list: after the session check, {"reminders": the reminders of open
// requests, due date ascending and, on one date, the most recently saved request
// first; "today": today's date}. A request text that RequestFields cannot read leaves
// its reminder out and is counted in one WARN line; a database failure fails the
// whole command.
Result<nlohmann::json> handle_reminders_list(Backend& backend);

// The date `days` calendar days after `today` as "%Y-%m-%d". Days outside 1..365
// answer VALIDATION_ERROR; a today that does not parse answers INTERNAL.
Result<std::string> check_reminder_days(std::string_view today, std::int64_t days);

// reminder_set: the due date after `days` or on `date` (exactly one of them), the note
// with its white space collapsed, the row inserted or replaced with a new set moment,
// the "reminder.set" audit row; answers {"reminder": the row read back, or null}.
Result<nlohmann::json> handle_reminder_set(Backend& backend, std::string_view client_id,
                                           std::optional<std::int64_t> days, const std::optional<std::string>& date,
                                           const std::optional<std::string>& note);

// reminder_postpone: moves the due date of an existing reminder to `days` after today
// (note and set moment stay), with the "reminder.postpone" audit row; NOT_FOUND
// kReminderGoneMessage when the request has no reminder. Answers {"reminder": ...}.
Result<nlohmann::json> handle_reminder_postpone(Backend& backend, std::string_view client_id, std::int64_t days);

// reminder_done: deletes the reminder with the "reminder.done" audit row when there was
// one; answers {"done": whether a row was deleted}. The request itself is not read.
Result<nlohmann::json> handle_reminder_done(Backend& backend, std::string_view client_id);

}  // namespace quarn
