// The one writer of `properties` rows and the plot-number rule around it: the key
// of a record, the lookup of the row that holds a key, and whether an edit touched
// the raw section or plot number. Everything runs on the store connection inside
// the write transaction of the calling command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "property_records.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kPlotDuplicateMessage =
    "رقم القطعة مسجّل داخل هذه المقاطعة. عدّل السجل الموجود أو استرجعه بدلاً من تكراره.";

// make_plot_key of the record's section number and plot number, in that order.
std::optional<std::string> property_plot_key(const Specifications& specifications);

// The id of the row holding `key`, or none; a failing query is mapped by map_storage_error.
Result<std::optional<std::string>> find_property_by_plot_key(Connection& conn, std::string_view key);

// True when a row was found and it is not the current property (byte for byte); a
// new property (no current id) is held off by any row.
bool held_by_other_property(const std::optional<std::string>& found, std::optional<std::string_view> current);

// The duplicate pre-check: DUPLICATE kPlotDuplicateMessage when the record has a plot
// key that another property holds; passes when it has none. Storage failures are mapped.
Status check_plot_key_free(Connection& conn, const Specifications& specifications,
                           std::optional<std::string_view> current);

// True when the stored row of `id` has the same raw section and plot numbers as
// `specifications` (both absent or both the same bytes, "012" differing from "12").
// No row, or a stored text that does not decode, answers false; storage failures
// are mapped.
Result<bool> plot_fields_unchanged(Connection& conn, std::string_view id, const Specifications& specifications);

// Inserts (is_new) or rewrites every column of the property's row. A new row takes
// the next sort key and the record's plot key; an edit whose raw plot fields did not
// change writes back the stored key as it is (NULL included), otherwise the record's
// key. created_at and sort_key are never updated. A constraint failure (in practice
// the unique plot key) answers DUPLICATE kPlotDuplicateMessage, any other failure
// map_storage_error's error; nothing is written then.
Status save_property_row(Connection& conn, const StoredProperty& property, bool is_new);

}  // namespace quarn
