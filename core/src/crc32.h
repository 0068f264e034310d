// CRC-32 as ZIP records it (the reflected polynomial 0xEDB88320, zlib's crc32_z),
// folded with carry-less multiplication where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// The CRC-32 of the bytes before (`crc`, 0 for none) followed by `size` bytes at
// `data`; exactly zlib's crc32_z(crc, data, size) for every input. Never fails.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace quarn
