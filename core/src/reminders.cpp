/*
 * Sets, postpones, clears and lists one reminder for each client request. Setting and postponing
 * load the client first, which refuses a missing or ended request, then work out a due date, write
 * the row, add an audit entry and read the reminder back for the answer. Clearing skips the
 * client, and listing reads just three fields of it. Due dates are kept as year-first texts of
 * fixed width, so both the code and the SQL compare them as plain text.
 */
#include "reminders.h"

#include <chrono>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "dates.h"
#include "deal_store.h"
#include "json.h"
#include "logging.h"
#include "meta.h"
#include "money.h"
#include "property_checks.h"
#include "session.h"
#include "store_errors.h"
#include "text.h"

namespace quarn {
namespace {

constexpr std::string_view kDaysRangeMessage = "اختر مدة التذكير من يوم واحد إلى 365 يوماً.";
constexpr std::string_view kChooseWayMessage =
    "اختر موعد التذكير: بعد يوم واحد أو 3 أيام أو 7 أيام، أو تاريخاً محدداً.";
constexpr std::string_view kDateFormMessage = "اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.";
constexpr std::string_view kDateBeforeTodayMessage = "تاريخ التذكير لا يسبق اليوم. اختر اليوم أو تاريخاً بعده.";
constexpr std::string_view kDateTooFarMessage = "اختر تاريخ تذكير خلال سنة من اليوم.";
constexpr std::string_view kNoteTooLongMessage = "«ملاحظة التذكير» حتى 200 حرف.";
// Counted in characters after white space is collapsed, not in bytes.
constexpr std::size_t kNoteMaxChars = 200;
constexpr std::int64_t kMaxReminderDays = 365;

constexpr std::string_view kSelectReminder =
    "SELECT due_on, note, set_at FROM client_reminders WHERE client_id = ?1";
constexpr std::string_view kDeleteReminder = "DELETE FROM client_reminders WHERE client_id = ?1";
constexpr std::string_view kSelectClient = "SELECT data FROM clients WHERE id = ?1";
// The conflict clause relies on client_id being unique: setting a second reminder replaces the
// first, its note and set moment included.
constexpr std::string_view kUpsertReminder =
    "INSERT INTO client_reminders (client_id, due_on, note, set_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(client_id) DO UPDATE SET due_on = excluded.due_on, note = excluded.note, set_at = excluded.set_at";
constexpr std::string_view kPostponeReminder = "UPDATE client_reminders SET due_on = ?2 WHERE client_id = ?1";
// The inner join leaves out a reminder whose client row is gone.
constexpr std::string_view kListReminders =
    "SELECT r.client_id, r.due_on, r.note, r.set_at, c.data FROM client_reminders AS r "
    "JOIN clients AS c ON c.id = r.client_id ORDER BY r.due_on ASC, c.sort_key DESC";

// Unwraps a SQLite-layer result into `lhs`, or answers map_storage_error's refusal.
#define QUARN_SQL(lhs, expr)                                               \
  auto lhs##_sql = (expr);                                                 \
  if (!lhs##_sql) return fail(map_storage_error(lhs##_sql.error()));       \
  auto lhs = std::move(*lhs##_sql)

// The loop wrapper makes this a single statement. The macro above cannot have one, because it
// declares variables for the code that follows; it needs a braced block around it. Both return
// from the calling function.
#define QUARN_SQL_DO(expr)                                                 \
  do {                                                                     \
    if (auto quarn_sql_done_ = (expr); !quarn_sql_done_)                   \
      return fail(map_storage_error(quarn_sql_done_.error()));             \
  } while (0)

// Runs one statement with its text parameters; the rows it changed.
Result<std::int64_t> run_change(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> values) {
  QUARN_SQL(stmt, conn.prepare_cached(sql));
  QUARN_SQL_DO(stmt->bind_texts(values));
  QUARN_SQL_DO(stmt->run());
  // Read straight after the run, since the count belongs to the connection's latest change. SQLite
  // counts matched rows, so an update that stores the same value still gives 1, and 0 means no row
  // matched.
  return conn.changes();
}

// Words of `note` split at runs of white space, joined by one blank.
std::string collapse_white_space(std::string_view note) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t i = 0; i < note.size();) {
    const Utf8Char ch = next_utf8_char(note.substr(i));
    if (is_white_space(ch.cp)) {
      // A blank is only remembered here and written before the next word, so none appears at
      // either end: "  call   back " becomes "call back".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(note.substr(i, ch.len));
    }
    // Steps over the whole UTF-8 character, so a multi-byte one is never split.
    i += ch.len;
  }
  return out;
}

// The due date of the date way: digits made ASCII, the year, the form, not before
// today, at most a year ahead.
Result<std::string> due_from_date(std::string_view trimmed, std::string_view today) {
  std::string date = normalize_amount_text(trimmed);
  // The year check comes before the form check so that its own, more specific message is the one
  // answered.
  if (auto year = check_date_year(date); !year) return fail(year.error());
  if (!is_canonical_ymd(date)) return fail(code::kValidationError, kDateFormMessage);
  // Plain text order equals date order only because the canonical form was checked just above.
  if (date < today) return fail(code::kValidationError, kDateBeforeTodayMessage);
  // Reuses the day count to find the last date allowed, so both ways of choosing share one limit.
  // It is 365 days, not a calendar year: from 2024-01-10 it ends at 2025-01-09.
  auto limit = check_reminder_days(today, kMaxReminderDays);
  if (!limit) return fail(limit.error());
  if (date > *limit) return fail(code::kValidationError, kDateTooFarMessage);
  return date;
}

Status check_session(Backend& backend) { return require_access(backend.session, std::nullopt, false); }

// {"reminder": the request's reminder read back, or null}.
Result<nlohmann::json> reminder_answer(Connection& conn, const Client& client, std::string_view today) {
  auto reminder = read_client_reminder(conn, client, today);
  if (!reminder) return fail(reminder.error());
  nlohmann::json answer = nlohmann::json::object();
  answer["reminder"] = *reminder ? reminder_to_value(**reminder) : nlohmann::json(nullptr);
  return answer;
}

}  // namespace

// Strict about three keys and lenient about the values of the others, so the list can still show a
// request whose remaining fields no longer decode as a full client.
Decoded<RequestFields> parse_request_fields(std::string_view text) {
  JsonReader in(text);
  QUARN_DECODE_ASSIGN(const JsonKind kind, in.peek());
  if (kind != JsonKind::kObject) return in.refuse_value("an object");
  QUARN_DECODE_TRY(in.enter_object());
  RequestFields fields;
  // These tell a missing key from one that holds an empty text or false.
  bool has_name = false, has_phone = false, has_active = false;
  std::set<std::string, std::less<>> seen;
  for (;;) {
    QUARN_DECODE_ASSIGN(std::optional<std::string> key, in.next_key());
    if (!key) break;
    // Covers skipped keys too, so a repeat of any top-level key refuses the text.
    if (!seen.insert(*key).second) return repeated_key_error(*key);
    if (*key == "name") {
      QUARN_DECODE_ASSIGN(fields.name, in.read_string());
      has_name = true;
    } else if (*key == "phone") {
      QUARN_DECODE_ASSIGN(fields.phone, in.read_string());
      has_phone = true;
    } else if (*key == "active") {
      QUARN_DECODE_ASSIGN(fields.active, in.read_bool());
      has_active = true;
    } else {
      // The value has to be consumed, or the reader would not stand at the next key.
      QUARN_DECODE_TRY(in.skip_value());
    }
  }
  if (!has_name) return missing_key_error("name");
  if (!has_phone) return missing_key_error("phone");
  if (!has_active) return missing_key_error("active");
  QUARN_DECODE_TRY(in.expect_end());
  return fields;
}

// A reminder is due on its own day and stays due afterwards: 2025-03-10 is due on that date,
// 2025-03-11 is not yet.
bool reminder_is_due(std::string_view due_on, std::string_view today) { return due_on <= today; }

Result<std::optional<ClientReminder>> read_client_reminder(Connection& conn, const Client& client,
                                                           std::string_view today) {
  QUARN_SQL(stmt, conn.prepare_cached(kSelectReminder));
  QUARN_SQL_DO(stmt->bind_texts({client.id}));
  QUARN_SQL(row, stmt->step());
  // No row is an ordinary outcome here, not an error.
  if (!row) return std::optional<ClientReminder>{};
  QUARN_SQL(due_on, stmt->column_text(0));
  QUARN_SQL(note, stmt->column_text(1));
  QUARN_SQL(set_at, stmt->column_text(2));
  ClientReminder reminder;
  reminder.client_id = client.id;
  reminder.name = client.name;
  reminder.phone = client.phone;
  // Must come before `due_on` is moved into the reminder.
  reminder.due = reminder_is_due(due_on, today);
  reminder.due_on = std::move(due_on);
  reminder.note = std::move(note);
  reminder.set_at = std::move(set_at);
  return std::optional<ClientReminder>(std::move(reminder));
}

Result<bool> delete_client_reminder(Connection& conn, const Clock& clock, std::string_view client_id,
                                    std::string_view action) {
  auto deleted = run_change(conn, kDeleteReminder, {client_id});
  if (!deleted) return fail(deleted.error());
  // Nothing was deleted, so no audit entry is written and the caller learns it from the false.
  if (*deleted == 0) return false;
  if (auto audit = audit_insert(conn, clock, action, "client", client_id, nlohmann::json::object()); !audit) {
    return fail(audit.error());
  }
  return true;
}

Result<Client> load_client_for_reminder(Connection& conn, std::string_view client_id) {
  QUARN_SQL(stmt, conn.prepare_cached(kSelectClient));
  QUARN_SQL_DO(stmt->bind_texts({client_id}));
  QUARN_SQL(row, stmt->step());
  if (!row) return fail(code::kNotFound, kRequestGoneMessage);
  QUARN_SQL(data, stmt->column_text(0));
  // Decodes the whole client, so a damaged record fails the command here, whereas the list merely
  // skips it.
  Decoded<Client> client = parse_client(data);
  if (!client) return fail(map_json_error(client.error()));
  if (!client->active) return fail(code::kValidationError, kRequestEndedMessage);
  return std::move(*client);
}

Result<nlohmann::json> handle_reminders_list(Backend& backend) {
  if (auto gate = check_session(backend); !gate) return fail(gate.error());
  const std::string today = today_ymd(*backend.clock);
  std::vector<ClientReminder> reminders;
  std::size_t unreadable = 0;
  {
    QUARN_SQL(stmt, backend.conn.prepare_cached(kListReminders));
    for (;;) {
      QUARN_SQL(row, stmt->step());
      if (!row) break;
      // The client data is read first, so rows that will be left out cost no further column reads.
      QUARN_SQL(data, stmt->column_text(4));
      Decoded<RequestFields> fields = parse_request_fields(data);
      // Only a decode failure is skipped. A failing step or column read returns from the handler
      // at once.
      if (!fields) {
        ++unreadable;
        continue;
      }
      if (!fields->active) continue;
      QUARN_SQL(due_on, stmt->column_text(1));
      QUARN_SQL(client_id, stmt->column_text(0));
      QUARN_SQL(note, stmt->column_text(2));
      QUARN_SQL(set_at, stmt->column_text(3));
      ClientReminder reminder;
      reminder.client_id = std::move(client_id);
      reminder.name = std::move(fields->name);
      reminder.phone = std::move(fields->phone);
      reminder.due = reminder_is_due(due_on, today);
      reminder.due_on = std::move(due_on);
      reminder.note = std::move(note);
      reminder.set_at = std::move(set_at);
      reminders.push_back(std::move(reminder));
    }
  }
  if (unreadable > 0) {
    // Logs the count alone, without client ids or contents.
    write_log(LogLevel::kWarn, fmt::format("reminders: {} request(s) could not be read", unreadable));
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["reminders"] = reminders_to_value(reminders);
  answer["today"] = today;
  return answer;
}

Result<std::string> check_reminder_days(std::string_view today, std::int64_t days) {
  if (days < 1 || days > kMaxReminderDays) return fail(code::kValidationError, kDaysRangeMessage);
  const std::optional<CalendarDate> start = parse_ymd(today);
  // `today` comes from the clock rather than the user, so a failure to parse it is reported as
  // internal.
  if (!start) return fail(code::kInternal, kInternalMessage);
  // Adds real days through the day count, so month ends roll over: 2025-01-31 plus 1 is
  // 2025-02-01.
  const CalendarDate due{std::chrono::sys_days(*start) + std::chrono::days(days)};
  // A five-digit year would break the fixed width on which the text comparisons depend.
  if (!due.ok() || due.year() > std::chrono::year(9999)) return fail(code::kInternal, kInternalMessage);
  return format_ymd(due);
}

Result<nlohmann::json> handle_reminder_set(Backend& backend, std::string_view client_id,
                                           std::optional<std::int64_t> days, const std::optional<std::string>& date,
                                           const std::optional<std::string>& note) {
  if (auto gate = check_session(backend); !gate) return fail(gate.error());
  auto client = load_client_for_reminder(backend.conn, client_id);
  if (!client) return fail(client.error());
  const std::string today = today_ymd(*backend.clock);

  // A blank date counts as not given, so days of 3 with a date of " " takes the days way. The view
  // points into `date`, which outlives it.
  const std::string_view trimmed_date = date ? trim_white_space(*date) : std::string_view();
  Result<std::string> due = std::string();
  if (days && trimmed_date.empty()) {
    due = check_reminder_days(today, *days);
  } else if (!days && !trimmed_date.empty()) {
    due = due_from_date(trimmed_date, today);
  } else {
    // Reached when both ways are given or neither is.
    return fail(code::kValidationError, kChooseWayMessage);
  }
  if (!due) return fail(due.error());

  // An absent note becomes an empty text, so setting a reminder without one clears the note stored
  // before.
  const std::string stored_note = collapse_white_space(note.value_or(std::string()));
  if (count_chars(stored_note) > kNoteMaxChars) return fail(code::kValidationError, kNoteTooLongMessage);
  const std::string set_at = rfc3339_seconds(backend.clock->now());

  if (auto wrote = run_change(backend.conn, kUpsertReminder, {client->id, *due, stored_note, set_at}); !wrote) {
    return fail(wrote.error());
  }
  const nlohmann::json detail = {{"dueOn", *due}, {"note", stored_note}};
  if (auto audit = audit_insert(backend.conn, *backend.clock, "reminder.set", "client", client->id, detail); !audit) {
    return fail(audit.error());
  }
  return reminder_answer(backend.conn, *client, today);
}

Result<nlohmann::json> handle_reminder_postpone(Backend& backend, std::string_view client_id, std::int64_t days) {
  if (auto gate = check_session(backend); !gate) return fail(gate.error());
  auto client = load_client_for_reminder(backend.conn, client_id);
  if (!client) return fail(client.error());
  const std::string today = today_ymd(*backend.clock);
  // Counts from today, not from the current due date. With today 2025-03-10 and a reminder due on
  // 2025-03-20, 3 days moves it forward to 2025-03-13.
  auto due = check_reminder_days(today, days);
  if (!due) return fail(due.error());

  auto changed = run_change(backend.conn, kPostponeReminder, {client->id, *due});
  if (!changed) return fail(changed.error());
  // Tested before the audit, so a postponement that touched no row leaves no entry.
  if (*changed == 0) return fail(code::kNotFound, kReminderGoneMessage);
  const nlohmann::json detail = {{"dueOn", *due}};
  if (auto audit = audit_insert(backend.conn, *backend.clock, "reminder.postpone", "client", client->id, detail);
      !audit) {
    return fail(audit.error());
  }
  return reminder_answer(backend.conn, *client, today);
}

Result<nlohmann::json> handle_reminder_done(Backend& backend, std::string_view client_id) {
  if (auto gate = check_session(backend); !gate) return fail(gate.error());
  // The client is not loaded, so the reminder of an ended request can be cleared too. Repeating
  // the call answers false and adds no second audit entry.
  auto existed = delete_client_reminder(backend.conn, *backend.clock, client_id, "reminder.done");
  if (!existed) return fail(existed.error());
  return nlohmann::json{{"done", *existed}};
}

#undef QUARN_SQL
#undef QUARN_SQL_DO

}  // namespace quarn
