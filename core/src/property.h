// The rows of `properties`: reading one row into a StoredProperty, and the
// plot-number rule (within one cadastral section a plot number belongs to one
// property, kept by a derived key that makes different spellings of one number equal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "property_records.h"
#include "sqlite.h"

namespace quarn {

// The separator between the section and the plot number in a plot key (U+001F).
inline constexpr std::string_view kPlotKeySeparator = "\x1f";

// The number text in its comparable form: Arabic-Indic digits become ASCII, blanks,
// commas, format marks and thousands separators are dropped, the first Arabic
// decimal separator becomes ".", the text is folded (alef forms, tatweel and marks,
// lower case outside the Arabic block), "\" and U+FF0F become "/", and leading
// zeros of every digit run are removed ("000" gives "0"). An absent text gives the
// empty text. Never fails; the result may be empty.
std::string normalize_number_text(std::optional<std::string_view> text);

// The plot key: the normalised section number, U+001F, the normalised plot number;
// absent when either is empty after normalisation (an absent number counts as empty).
std::optional<std::string> make_plot_key(std::optional<std::string_view> section,
                                         std::optional<std::string_view> plot);

// The select list every reader of a whole property row uses, in the column order
// map_property_row expects; callers append their own FROM/WHERE/ORDER clauses.
inline constexpr std::string_view kPropertyColumns =
    "id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, floor_price, "
    "commission_rate, archive_reason";
// How many columns kPropertyColumns names; a query may select more after them.
inline constexpr int kPropertyColumnCount = 12;

// The current row of `row` (selected with kPropertyColumns) as a whole record, or
// the first failure: a column that cannot be read (missing, NULL where required,
// another storage class, invalid UTF-8) gives map_storage_error's error, a record
// text that does not decode gives map_json_error's. Never a partial record.
Result<StoredProperty> map_property_row(const Statement& row);
// As map_property_row, but decoded into `p` (a reused or reserved slot, so a long list
// moves no record); on failure `p` is left partly written and the error is answered.
Status read_property_row(const Statement& row, StoredProperty& p);

// The property with `id`: NOT_FOUND "لم يعد العقار موجوداً. حدّث القائمة." when no
// row holds it, else map_property_row's answer; a failing query is mapped by
// map_storage_error.
Result<StoredProperty> load_property(Connection& conn, std::string_view id);

}  // namespace quarn
