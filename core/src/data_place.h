// Places chosen for what the file commands write (a backup, a diagnostics file, an
// exported photo) against the data folder: their final rename there could replace a
// live file, the database, a photo or the log, while the program keeps writing into
// the one it has open. One check serves every such command.
#pragma once

#include <filesystem>
#include <string_view>

namespace quarn {

inline constexpr std::string_view kPlaceRefusedMessage =
    "تعذر استخدام المكان المختار في النافذة. اختر ملفاً أو مجلداً على هذا الجهاز ثم أعد المحاولة.";

// True when `place` is the data folder `data_dir` or lies inside it, both resolved
// through every link of their existing parts: `place` itself, and its folder with its
// own name added (a link at the place counts both where it leads and where it
// stands). A path that cannot be resolved counts as inside. `allowed`, when not empty,
// names a folder of the data folder whose own entries are outside for this caller
// (its folder resolving to exactly data_dir/allowed). Reads only metadata.
bool lies_in_data_folder(const std::filesystem::path& place, const std::filesystem::path& data_dir,
                         std::string_view allowed = {});

}  // namespace quarn
