#include "crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUARN_CRC32_FOLDING 1
#endif

namespace quarn {

namespace {

// zlib's own table CRC: the portable path, and the tail the folding leaves.
std::uint32_t table_crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#ifdef QUARN_CRC32_FOLDING

// The folding treats the bytes as a polynomial and carries 128-bit lanes forward by
// carry-less multiplication with x^n mod P, then reduces what is left to 32 bits
// (Barrett). Each constant pair is, for a fold distance of D bits, the bit-reflected
// x^(D+32) mod P and x^(D-32) mod P, shifted left once, as the reflected CRC needs.
// folded_crc32 takes the register value (the CRC inverted) and a length that is a
// multiple of 16.
#define QUARN_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

constexpr long long kFold512Low = 0x0154442bd4, kFold512High = 0x01c6e41596;    // 4 lanes
constexpr long long kFold128Low = 0x01751997d0, kFold128High = 0x00ccaa009e;    // 1 lane
constexpr long long kFold64 = 0x0163cd6124;
constexpr long long kPolynomial = 0x01db710641, kBarrettMu = 0x01f7011641;

QUARN_FOLDING_TARGET inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `a` carried forward by `k`'s distance, added to `b`.
QUARN_FOLDING_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// Four lanes of 16 bytes per 64-byte block, folded into one, then one lane per 16
// bytes; `size` at least 64.
QUARN_FOLDING_TARGET std::uint32_t folded_crc32(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  const __m128i fold4 = _mm_set_epi64x(kFold512High, kFold512Low);
  const __m128i fold1 = _mm_set_epi64x(kFold128High, kFold128Low);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  for (p += 64, size -= 64; size >= 64; p += 64, size -= 64) {
    x1 = fold(x1, fold4, load(p));
    x2 = fold(x2, fold4, load(p + 16));
    x3 = fold(x3, fold4, load(p + 32));
    x4 = fold(x4, fold4, load(p + 48));
  }
  x1 = fold(x1, fold1, x2);
  x1 = fold(x1, fold1, x3);
  x1 = fold(x1, fold1, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, fold1, load(p));

  // 128 bits to 64, then to the 32 the Barrett step takes.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  const __m128i barrett = _mm_set_epi64x(kBarrettMu, kPolynomial);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold1, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), _mm_set_epi64x(0, kFold64), 0x00));
  const __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10), low32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, barrett, 0x00));
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool has_folding() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
#ifdef QUARN_CRC32_FOLDING
  // Below 64 bytes the table is as quick and the folding has no four lanes to fill.
  if (size >= 64 && has_folding()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = ~folded_crc32(~crc, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return size == 0 ? crc : table_crc32(crc, p, size);
}

}  // namespace quarn
