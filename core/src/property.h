// The plot-number rule of the property listings: within one cadastral section a
// plot number belongs to one property, kept by a derived key that makes different
// spellings of the same number equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quarn
