// An open-addressed table over names held elsewhere (a folder's listing, an array of
// ids), for the passes that look tens of thousands of names up once each: two flat
// arrays, built without a sort, where a lookup that finds nothing usually ends in a
// small bit map that stays in the processor's cache.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace quarn {

// A quick hash of a name, eight bytes at a time.
inline std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ name.size();
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 29;
  }
  std::uint64_t tail = 0;
  if (at < name.size()) std::memcpy(&tail, name.data() + at, name.size() - at);
  hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 32);
}

class NameTable {
 public:
  // Indexes the names 0 .. count - 1, `name_of(i)` answering each as a string_view
  // (fewer than 2^32 of them).
  template <class NameOf>
  void build(std::size_t count, NameOf name_of) {
    slots_.assign(count == 0 ? 0 : std::bit_ceil(count * 2), 0);
    filter_.assign(std::max<std::size_t>(1, slots_.size() / 8), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t hash = name_hash(name_of(i));
      const std::uint64_t bit = filter_bit(hash);
      filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      std::size_t slot = hash & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = (hash & kHashHalf) | (i + 1);
    }
  }

  // The index of a name equal to `name`, compared as bytes through the same `name_of`
  // the table was built with; none when there is none.
  template <class NameOf>
  std::optional<std::size_t> find(std::string_view name, NameOf name_of) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = name_hash(name);
    const std::uint64_t bit = filter_bit(hash);
    if ((filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return std::nullopt;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if ((slots_[slot] & kHashHalf) != (hash & kHashHalf)) continue;
      const std::size_t i = (slots_[slot] & ~kHashHalf) - 1;
      if (std::string_view(name_of(i)) == name) return i;
    }
    return std::nullopt;
  }

 private:
  // The part of a slot that holds the name's hash; the rest is its index + 1 (0: empty).
  static constexpr std::uint64_t kHashHalf = 0xffffffff00000000ULL;
  // The bit of filter_ that stands for a name of this hash.
  std::uint64_t filter_bit(std::uint64_t hash) const { return (hash >> 32) & (filter_.size() * 64 - 1); }

  // A power of two of at least twice as many slots as names.
  std::vector<std::uint64_t> slots_;
  // One bit per value of a hash's high bits, set for every name.
  std::vector<std::uint64_t> filter_;
};

}  // namespace quarn
