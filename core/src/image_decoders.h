// The decoder of each format behind decode_image_bytes; contracts as there.
#pragma once

#include <string_view>

#include "image_decode.h"

namespace quarn {

// Each reads `source` from its first untaken byte as far as it needs.
DecodeResult decode_jpeg(ImageSource& source);
DecodeResult decode_png(ImageSource& source);
DecodeResult decode_webp(ImageSource& source);

}  // namespace quarn
