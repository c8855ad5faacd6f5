// Byte blocks of the native part: read-only and writable views, an owning growable block, a
// vector kept in such a block, and the small helpers that go with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace ustl {

// The power of two just above the highest set bit of v (NextPow2(0) == 2, NextPow2(64) == 128);
// 0xFFFFFFFF when bit 31 is set.
uint32_t NextPow2(uint32_t v);

// The block and string growth steps below 64 bytes: at most 15 -> 16, 31 -> 32, 47 -> 48, 63 -> 64.
inline uint32_t GrowthStep(uint32_t bytes) {
  if (bytes <= 15) return 16;
  if (bytes <= 31) return 32;
  if (bytes <= 47) return 48;
  if (bytes <= 63) return 64;
  return bytes;
}

// Rotates [first, last) so that middle becomes first. Does nothing when either part is empty.
void rotate_fast(void* first, void* middle, void* last);

// Read-only view of outside bytes.
class cmemlink {
 public:
  cmemlink() = default;
  cmemlink(const void* data, size_t size) { link(data, size); }
  // A null pointer with a non-zero size is refused with qxsrv::OutOfMemory.
  void link(const void* data, size_t size);
  void unlink() {
    data_ = nullptr;
    size_ = 0;
  }
  const uint8_t* cdata() const { return static_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 protected:
  const void* data_ = nullptr;
  size_t size_ = 0;
};

// Writable view of outside bytes.
class memlink : public cmemlink {
 public:
  memlink() = default;
  memlink(void* data, size_t size) : cmemlink(data, size) {}
  uint8_t* data() const { return static_cast<uint8_t*>(const_cast<void*>(data_)); }
};

// A byte block that is either linked to outside bytes (capacity 0) or owns a heap block.
class memblock : public memlink {
 public:
  memblock() = default;
  explicit memblock(size_t size) { resize(size); }
  memblock(const void* bytes, size_t size) { assign(bytes, size); }
  explicit memblock(const cmemlink& view) { assign(view.cdata(), view.size()); }
  explicit memblock(const memlink& view) { assign(view.cdata(), view.size()); }
  memblock(const memblock& other) : memlink() { assign(other.cdata(), other.size()); }
  memblock(memblock&& other) noexcept;
  memblock& operator=(const memblock& other);
  memblock& operator=(memblock&& other) noexcept;
  ~memblock() { deallocate(); }

  size_t capacity() const { return capacity_; }
  bool is_linked() const { return capacity_ == 0; }

  void reserve(size_t n, bool exact = false);
  void resize(size_t n, bool exact = true);
  void assign(const void* bytes, size_t n);
  // Opens a gap of n bytes at position; returns its start (valid after any reallocation).
  uint8_t* insert(size_t position, size_t n);
  // Closes n bytes at position; both are clamped to the block.
  uint8_t* erase(size_t position, size_t n);
  // Takes ownership of a heap block from umalloc without copying it.
  void manage(void* block, size_t n);
  void copy_link();
  void link_to(const void* bytes, size_t n);
  void unlink() {
    cmemlink::unlink();
    capacity_ = 0;
  }
  void deallocate();
  void clear() { size_ = 0; }
  void shrink_to_fit();

 private:
  size_t capacity_ = 0;
};

template <class A, class B> struct pair {
  A first;
  B second;
};

template <class E> struct is_relocatable : std::is_trivially_copyable<E> {};

// A vector kept in a memblock. Elements move by byte copy, so only types that carry no pointer to
// themselves may be stored (declare them with is_relocatable).
template <class E> class vector {
  static_assert(is_relocatable<E>::value, "vector elements must be relocatable by byte copy");

 public:
  vector() = default;
  vector(const vector& other) {
    reserve(other.size());
    for (const E& e : other) push_back(e);
  }
  vector(vector&& other) noexcept : block_(std::move(other.block_)) {}
  vector& operator=(const vector& other) {
    if (this != &other) {
      clear();
      reserve(other.size());
      for (const E& e : other) push_back(e);
    }
    return *this;
  }
  vector& operator=(vector&& other) noexcept {
    if (this != &other) {
      dtors(begin(), end());
      block_ = std::move(other.block_);
    }
    return *this;
  }
  ~vector() { dtors(begin(), end()); }

  size_t size() const { return block_.size() / sizeof(E); }
  size_t capacity() const { return block_.capacity() / sizeof(E); }
  bool empty() const { return block_.size() == 0; }
  E* begin() { return reinterpret_cast<E*>(block_.data()); }
  E* end() { return begin() + size(); }
  const E* begin() const { return reinterpret_cast<const E*>(block_.cdata()); }
  const E* end() const { return begin() + size(); }
  E& operator[](size_t i) { return begin()[i]; }
  const E& operator[](size_t i) const { return begin()[i]; }
  E& back() { return end()[-1]; }
  E* data() { return begin(); }
  const E* data() const { return begin(); }

  void reserve(size_t n) { block_.reserve(n * sizeof(E)); }
  // New elements start zeroed (trivial types) or default-constructed.
  void resize(size_t n) {
    size_t old = size();
    if (n < old) {
      dtors(begin() + n, end());
      block_.resize(n * sizeof(E));
      return;
    }
    reserve(n);
    block_.resize(n * sizeof(E), false);
    std::memset(static_cast<void*>(begin() + old), 0, (n - old) * sizeof(E));
    if constexpr (!std::is_trivially_default_constructible_v<E>) {
      for (E* e = begin() + old; e != end(); ++e) new (e) E();
    }
  }
  void push_back(const E& value) {
    E copy(value);  // value may live in this vector
    emplace_back(std::move(copy));
  }
  void emplace_back(E&& value) {
    grow_by_one();
    new (end() - 1) E(std::move(value));
  }
  void clear() {
    dtors(begin(), end());
    block_.resize(0);
  }

  static void dtors(E* first, E* last) {
    if constexpr (!std::is_trivially_destructible_v<E>) {
      for (; first != last; ++first) first->~E();
    }
  }

 private:
  void grow_by_one() {
    size_t n = size() + 1;
    if (n * sizeof(E) > block_.capacity()) block_.reserve(n * sizeof(E));
    block_.resize(n * sizeof(E), false);
  }

  memblock block_;
};

// n 32-bit words as '0'/'1' characters, filled from the string's end backwards: bit 0 of the
// first word is the last character. The string's length is kept.
template <class String> void convert_to_bitstring(const uint32_t* words, size_t n, String& text) {
  size_t position = text.length();
  for (size_t i = 0; i < n && position > 0; ++i) {
    for (uint32_t bit = 1; bit != 0 && position > 0; bit <<= 1) {
      text[--position] = (words[i] & bit) != 0 ? '1' : '0';
    }
  }
}

// The reverse; a character missing at the front reads as 0.
template <class String> void convert_from_bitstring(const String& text, uint32_t* words, size_t n) {
  size_t position = text.length();
  for (size_t i = 0; i < n; ++i) {
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
      bool set = position > 0 && text[position - 1] != '0';
      if (position > 0) --position;
      if (set) {
        words[i] |= bit;
      } else {
        words[i] &= ~bit;
      }
    }
  }
}

}  // namespace ustl
