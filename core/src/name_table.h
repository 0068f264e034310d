// An open-addressed table over names held elsewhere (a folder's listing, an array of
// ids), for the passes that look tens of thousands of names up once each: two flat
// arrays, built without a sort, where a lookup that finds nothing usually ends in a
// small bit map that stays in the processor's cache.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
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
    const std::uint64_t hash = name_hash(name);
    if (!filter_has(hash)) return std::nullopt;
    return probe(hash, name, name_of);
  }

  // How many names find_each takes at once.
  static constexpr std::size_t kBatch = 32;

  // find for each of `names` (at most kBatch), calling `found(i)` with the index of
  // every one that is there, in the order of `names`. The lookups go stage by stage
  // over the whole batch, each stage first asking for the memory the next one reads:
  // a pass that streams pages through the cache finds the table cold, and its misses
  // then overlap instead of following one another.
  template <class NameOf, class Found>
  void find_each(std::span<const std::string_view> names, NameOf name_of, Found found) const {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    std::array<std::uint64_t, kBatch> hashes;
    const std::size_t count = std::min(names.size(), kBatch);
    for (std::size_t j = 0; j < count; ++j) {
      hashes[j] = name_hash(names[j]);
      __builtin_prefetch(&filter_[filter_bit(hashes[j]) / 64]);
    }
    // Only names the filter lets through go on; their first slot is asked for.
    std::array<std::uint8_t, kBatch> passed;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (!filter_has(hashes[j])) continue;
      passed[kept++] = static_cast<std::uint8_t>(j);
      __builtin_prefetch(&slots_[hashes[j] & mask]);
    }
    for (std::size_t k = 0; k < kept; ++k) {
      const std::size_t j = passed[k];
      if (auto i = probe(hashes[j], names[j], name_of)) found(*i);
    }
  }

 private:
  // The part of a slot that holds the name's hash; the rest is its index + 1 (0: empty).
  static constexpr std::uint64_t kHashHalf = 0xffffffff00000000ULL;
  // The bit of filter_ that stands for a name of this hash.
  std::uint64_t filter_bit(std::uint64_t hash) const { return (hash >> 32) & (filter_.size() * 64 - 1); }
  bool filter_has(std::uint64_t hash) const {
    const std::uint64_t bit = filter_bit(hash);
    return (filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) != 0;
  }
  // The slots from the hash's own on, up to the first empty one.
  template <class NameOf>
  std::optional<std::size_t> probe(std::uint64_t hash, std::string_view name, NameOf name_of) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if ((slots_[slot] & kHashHalf) != (hash & kHashHalf)) continue;
      const std::size_t i = (slots_[slot] & ~kHashHalf) - 1;
      if (std::string_view(name_of(i)) == name) return i;
    }
    return std::nullopt;
  }

  // A power of two of at least twice as many slots as names.
  std::vector<std::uint64_t> slots_;
  // One bit per value of a hash's high bits, set for every name.
  std::vector<std::uint64_t> filter_;
};

}  // namespace quarn
