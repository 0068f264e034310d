#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t s = 1;
  for (char& c : out) {
    s = s * 1103515245u + 12345u;
    c = static_cast<char>(s >> 16);
  }
  return out;
}

std::uint32_t zlib_crc(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0x12345678, nullptr, 0), 0x12345678u);  // nothing added, nothing changed
}

// Every length around the folding's steps (16-byte lanes, 64-byte blocks) at every
// alignment, after several earlier CRCs, is zlib's answer.
TEST(Crc32, MatchesZlibForEveryLengthAlignmentAndStart) {
  const std::string bytes = noise(4096 + 64);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511, 512, 513, 1023, 1024, 1025, 4095, 4096}) lengths.push_back(n);
  for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (std::size_t n : lengths) {
        const char* p = bytes.data() + offset;
        ASSERT_EQ(crc32_update(start, p, n), zlib_crc(start, p, n))
            << "start " << start << " offset " << offset << " length " << n;
      }
    }
  }
}

// Bytes that leave the folding's lanes all zero or all ones, where a lost carry shows.
TEST(Crc32, MatchesZlibForUniformBytes) {
  for (char fill : {'\0', '\xFF', '\x80'}) {
    for (std::size_t n : {64, 65, 128, 1000, 65536}) {
      const std::string bytes(n, fill);
      EXPECT_EQ(crc32_update(0, bytes.data(), n), zlib_crc(0, bytes.data(), n)) << int(fill) << " x " << n;
    }
  }
}

// A file handed over in uneven pieces has the CRC of the whole, as the archive writer
// meets it.
TEST(Crc32, PiecesChainToTheWholeCrc) {
  const std::string bytes = noise((std::size_t{1} << 20) + 13);
  for (std::size_t piece : {std::size_t{1} << 19, std::size_t{65537}, std::size_t{63}, std::size_t{7}}) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      crc = crc32_update(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(crc, zlib_crc(0, bytes.data(), bytes.size())) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace quarn
