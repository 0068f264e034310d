/*
 * Turns the "query" value of a payload into a typed ClientsQuery or FinanceQuery. Each parser
 * hands its decoder to decode_payload_field, and the decoder walks a field table through
 * read_payload_record, storing each value with a reader for its type. Defaults come from the
 * member initialisers of the query structs. A failure inside a decoder is passed up as a
 * DecodeError, and the parsers return it as a Result refusal.
 */
#include "queries.h"

#include "payload.h"

namespace quarn {

using nlohmann::json;

namespace {

// The position of an entry is the index the switch in clients_query_from_value receives, so
// reordering or inserting entries means changing the cases too.
constexpr PayloadField kClientsQueryFields[] = {
    {"search", FieldPresence::kDefaulted}, {"state", FieldPresence::kDefaulted},
    {"page", FieldPresence::kDefaulted},   {"size", FieldPresence::kDefaulted},
    {"matches", FieldPresence::kDefaulted},
};

// Positions match the cases in finance_query_from_value. The required keys here have no usable
// default, though the struct gives them initial values.
constexpr PayloadField kFinanceQueryFields[] = {
    {"search", FieldPresence::kDefaulted}, {"due", FieldPresence::kDefaulted},
    {"type", FieldPresence::kDefaulted},   {"page", FieldPresence::kDefaulted},
    {"size", FieldPresence::kDefaulted},   {"today", FieldPresence::kRequired},
    {"period", FieldPresence::kRequired},  {"chart", FieldPresence::kRequired},
    {"year", FieldPresence::kRequired},    {"focusProperty", FieldPresence::kDefaulted},
};

// The chart unit of the finance query: only the plain text form.
Decoded<ChartUnit> chart_unit_text(const json& v) {
  // value_to_chart_unit would also take the one-entry object form, so anything but a string is
  // refused before it is called.
  if (!v.is_string()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "a chart unit text"));
  return value_to_chart_unit(v);
}

}  // namespace

// The index found in kChartUnitTexts is cast straight to the enum, so both must keep the same
// order: "years" is at index 1 and becomes kYears.
Decoded<ChartUnit> value_to_chart_unit(const json& v) {
  Decoded<std::size_t> index = value_to_variant(v, kChartUnitTexts, "ChartUnit");
  if (!index) return tl::unexpected<DecodeError>(std::move(index.error()));
  return static_cast<ChartUnit>(*index);
}

Decoded<ClientsQuery> clients_query_from_value(const json& v) {
  // Starts with the struct's defaults, so a field that is never stored keeps them: page 1, size 10
  // and state "all".
  ClientsQuery q;
  auto read = read_payload_record(v, {"struct ClientsQuery", kClientsQueryFields, true},
                                  [&q](std::size_t i, const json& value) -> Decoded<void> {
                                    switch (i) {
                                      case 0: return store_field(q.search, value_to_string(value));
                                      case 1: return store_field(q.state, value_to_string(value));
                                      case 2: return store_field(q.page, value_to_i64(value));
                                      case 3: return store_field(q.size, value_to_i64(value));
                                      // Stands for index 4, the last entry of the table. A sixth
                                      // field would also land here until it is given its own case.
                                      default: return store_field(q.matches, value_to_bool(value));
                                    }
                                  });
  if (!read) return tl::unexpected<DecodeError>(std::move(read.error()));
  return q;
}

Decoded<FinanceQuery> finance_query_from_value(const json& v) {
  // The finance page always sends the object form; a strict reading keeps a page
  // that sends anything else from being answered for a query it did not mean.
  if (!v.is_object()) return tl::unexpected<DecodeError>(payload_wrong_type(v, "struct FinanceQuery"));
  FinanceQuery q;
  auto read = read_payload_record(v, {"struct FinanceQuery", kFinanceQueryFields, true},
                                  [&q](std::size_t i, const json& value) -> Decoded<void> {
                                    switch (i) {
                                      case 0: return store_field(q.search, value_to_string(value));
                                      case 1: return store_field(q.due, value_to_string(value));
                                      case 2: return store_field(q.type, value_to_string(value));
                                      // Page and size are read as unsigned here but as signed in
                                      // the clients query, so -1 is refused by this decoder while
                                      // the clients decoder can represent it.
                                      case 3: return store_field(q.page, value_to_u64(value));
                                      case 4: return store_field(q.size, value_to_u64(value));
                                      case 5: return store_field(q.today, value_to_string(value));
                                      case 6: return store_field(q.period, value_to_string(value));
                                      // Goes through chart_unit_text and not value_to_chart_unit,
                                      // which keeps the object form out of this query.
                                      case 7: return store_field(q.chart, chart_unit_text(value));
                                      case 8: return store_field(q.year, value_to_string(value));
                                      // Index 9, the last entry. An optional reader is used so
                                      // that "no property in focus" stays distinct from an empty
                                      // text.
                                      default: return store_field(q.focus_property, value_to_opt_string(value));
                                    }
                                  });
  if (!read) return tl::unexpected<DecodeError>(std::move(read.error()));
  return q;
}

// Only the decoder differs between the two parsers; finding the key and turning a DecodeError into
// the refusal are left to decode_payload_field.
Result<ClientsQuery> parse_clients_query(const json& payload) {
  return decode_payload_field(payload, "query", clients_query_from_value);
}

Result<FinanceQuery> parse_finance_query(const json& payload) {
  return decode_payload_field(payload, "query", finance_query_from_value);
}

}  // namespace quarn
