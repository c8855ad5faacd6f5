// Keys to values for look-up tables built once per call and then only read: open addressing with
// linear probing over an array of slots, the entries kept apart in insertion order. A look-up reads
// a short run of slots and one entry, where a node-based map chases nodes spread over the heap, and
// nothing is allocated or freed per key. There is no erase.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace solver {

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class FlatMap {
 public:
  using Entry = std::pair<Key, Value>;

  void reserve(size_t count) {
    entries_.reserve(count);
    if (2 * count > slots_.size()) rehash(2 * count);
  }
  // The entry of `key`, made from `args` when there is none, and whether it was made. The pointer
  // holds until the next entry is made.
  template <class... Args> std::pair<Entry*, bool> try_emplace(const Key& key, Args&&... args) {
    if (2 * (entries_.size() + 1) > slots_.size()) rehash(2 * slots_.size());
    const size_t hash = Hash{}(key);
    for (size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      Slot& at = slots_[slot];
      if (at.entry == kEmpty) {
        at = {static_cast<uint32_t>(hash), static_cast<uint32_t>(entries_.size())};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {&entries_.back(), true};
      }
      if (at.hash == static_cast<uint32_t>(hash) && Equal{}(entries_[at.entry].first, key))
        return {&entries_[at.entry], false};
    }
  }
  // The entry of `key`, or null.
  template <class Probe> const Entry* find(const Probe& key) const {
    if (slots_.empty()) return nullptr;
    const size_t hash = Hash{}(key);
    for (size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      const Slot& at = slots_[slot];
      if (at.entry == kEmpty) return nullptr;
      if (at.hash == static_cast<uint32_t>(hash) && Equal{}(entries_[at.entry].first, key))
        return &entries_[at.entry];
    }
  }
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  // The low bits of the key's hash, to skip most key comparisons, and the entry's position.
  struct Slot {
    uint32_t hash = 0;
    uint32_t entry = kEmpty;
  };

  size_t mask() const { return slots_.size() - 1; }
  // At least `wanted` slots, a power of two: at most half of them are ever taken.
  void rehash(size_t wanted) {
    slots_.assign(std::bit_ceil(std::max<size_t>(wanted, 16)), Slot{});
    for (size_t i = 0; i < entries_.size(); ++i) {
      const size_t hash = Hash{}(entries_[i].first);
      size_t slot = hash & mask();
      while (slots_[slot].entry != kEmpty) slot = (slot + 1) & mask();
      slots_[slot] = {static_cast<uint32_t>(hash), static_cast<uint32_t>(i)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

}  // namespace solver
