// The card-size picture of a file the office chose, for the form's list of attached
// photos: the media scheme's "/picked/<number>?size=card", the number being the one
// quarn_picked_file answers. The engine drew each 48 × 48 preview from the chosen
// photo itself, decoding the whole of it (about 96 MB for a camera's 24 megapixels)
// and keeping it; this answers the core's own card thumbnail of the file instead.
// Only files chosen in the shell's chooser are reached, and only by their number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "media_scheme.h"
#include "picked_files.h"

namespace quarn {

inline constexpr std::string_view kPickedPrefix = "/picked/";

// True when `path` is under kPickedPrefix: the request is this road's, whatever it asks.
bool is_picked_path(std::string_view path);

// The chosen file a request of this road asks for: that of the decimal number after
// kPickedPrefix (nothing else in the path) when the query's size is "card"; none for
// an unknown number, another path, another size or none.
std::optional<PickedFile> picked_card_file(const PickedFiles& files, const MediaRequest& request);

// The answer for `file` as it was chosen: 200 with its card thumbnail, an image/jpeg
// of at most 480 pixels a side made as the core makes a stored photo's (decoded
// through a small buffer, turned upright), or with the file's own bytes and type when
// it is no larger than that; never kept. 404 without a file, for a file that can no
// longer be read or has changed since it was chosen (looked at before and after the
// decode), and for one that is no photo the core decodes. At most two files are decoded
// at once, the others wait. Any thread.
MediaAnswer picked_card_answer(const std::optional<PickedFile>& file);

}  // namespace quarn
