// The decoder of each format behind decode_image_bytes; contracts as there.
#pragma once

#include <string_view>

#include "image_decode.h"

namespace quarn {

DecodeResult decode_jpeg(std::string_view bytes);
DecodeResult decode_png(std::string_view bytes);
DecodeResult decode_webp(std::string_view bytes);

}  // namespace quarn
