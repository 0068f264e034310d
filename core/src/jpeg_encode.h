// The thumbnails' JPEG writer: baseline JPEG with fixed, metadata-free settings.
#pragma once

#include <optional>
#include <string>

#include "image.h"

namespace quarn {

// The JPEG file of the 8-bit RGB image `rgb` (3 channels) at `quality` (1..100):
// baseline, JFIF 1.02 with no density unit at 1:1, components Y, Cb, Cr with the
// identifiers 1, 2, 3 and every sampling factor 1, the Annex K quantisation tables
// scaled for the quality, the standard Huffman tables, no other marker. None when a
// side is outside 1..65,535 or the encoder fails.
std::optional<std::string> encode_jpeg(const Pixels8& rgb, int quality);

}  // namespace quarn
