// Copies of stored media taken out of the program: the names they are offered and
// saved under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The longest default file name, in characters.
inline constexpr std::size_t kExportNameMaxChars = 120;

// A media name made safe as a file name: bidirectional formatting characters dropped;
// control characters and / \ : * ? " < > | replaced by "_"; full stops and blanks
// trimmed from both ends ("file" when nothing is left); "_" put in front of a reserved
// device stem (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT with one digit or ¹ ² ³,
// compared after full upper-casing); longer than 120 characters, cut to 120 keeping an
// extension of at most 19 characters. Never fails.
std::string safe_export_file_name(std::string_view name);

// The file extension (without the full stop) of a photo type, compared byte for byte;
// none for a type photos are not exported as.
std::optional<std::string_view> export_extension(std::string_view mime);

}  // namespace quarn
