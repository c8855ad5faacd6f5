#include "serverlib/ustl_memblock.hpp"

#include <algorithm>
#include <limits>

#include "serverlib/heap.hpp"

namespace ustl {

uint32_t NextPow2(uint32_t v) {
  if ((v & 0x80000000u) != 0) return 0xFFFFFFFFu;
  uint32_t power = 2;
  while (power <= v) power <<= 1;
  return power;
}

void rotate_fast(void* first, void* middle, void* last) {
  auto* f = static_cast<uint8_t*>(first);
  auto* m = static_cast<uint8_t*>(middle);
  auto* l = static_cast<uint8_t*>(last);
  size_t head = static_cast<size_t>(m - f);
  size_t tail = static_cast<size_t>(l - m);
  if (head == 0 || tail == 0) return;
  // The smaller part waits in a temporary; large parts go to the heap rather than the stack.
  size_t small = std::min(head, tail);
  uint8_t local[256];
  uint8_t* temp = small <= sizeof(local) ? local : static_cast<uint8_t*>(umalloc(small));
  if (head <= tail) {
    std::memcpy(temp, f, head);
    std::memmove(f, m, tail);
    std::memcpy(f + tail, temp, head);
  } else {
    std::memcpy(temp, m, tail);
    std::memmove(f + tail, f, head);
    std::memcpy(f, temp, tail);
  }
  if (temp != local) ufree(temp);
}

void cmemlink::link(const void* data, size_t size) {
  if (data == nullptr && size != 0) throw qxsrv::OutOfMemory(size);
  data_ = data;
  size_ = size;
}

memblock::memblock(memblock&& other) noexcept : memlink() {
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.unlink();
}

memblock& memblock::operator=(const memblock& other) {
  if (this != &other) assign(other.cdata(), other.size());
  return *this;
}

memblock& memblock::operator=(memblock&& other) noexcept {
  if (this != &other) {
    deallocate();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.unlink();
  }
  return *this;
}

void memblock::reserve(size_t n, bool exact) {
  if (capacity_ >= n) return;
  if (n > std::numeric_limits<uint32_t>::max()) throw qxsrv::OutOfMemory(n);
  auto wanted = static_cast<uint32_t>(n);
  size_t capacity = GrowthStep(exact ? wanted : NextPow2(wanted));
  if (capacity_ != 0) {
    data_ = urealloc(data(), capacity);
  } else {
    // Copy a linked block's own bytes only; the outside buffer may end right after them.
    auto* block = static_cast<uint8_t*>(umalloc(capacity));
    size_t keep = std::min(capacity, size_);
    if (keep != 0) std::memcpy(block, data_, keep);
    if (keep < capacity) block[keep] = 0;
    data_ = block;
  }
  capacity_ = capacity;
}

void memblock::resize(size_t n, bool exact) {
  if (n > capacity_) reserve(n, exact);
  size_ = n;
}

void memblock::assign(const void* bytes, size_t n) {
  if (bytes == data_ && capacity_ != 0 && n <= size_) {
    size_ = n;
    return;
  }
  if (capacity_ == 0) unlink();  // never write into a linked buffer
  resize(n, true);
  if (n != 0) std::memmove(data(), bytes, n);
}

uint8_t* memblock::insert(size_t position, size_t n) {
  position = std::min(position, size_);
  size_t old = size_;
  copy_link();
  resize(old + n, false);
  uint8_t* start = data() + position;
  std::memmove(start + n, start, old - position);
  return start;
}

uint8_t* memblock::erase(size_t position, size_t n) {
  position = std::min(position, size_);
  n = std::min(n, size_ - position);
  copy_link();
  uint8_t* start = data() + position;
  std::memmove(start, start + n, size_ - position - n);
  size_ -= n;
  return start;
}

void memblock::manage(void* block, size_t n) {
  deallocate();
  data_ = block;
  size_ = n;
  capacity_ = block != nullptr ? std::max<size_t>(n, 1) : 0;  // umalloc(0) still owns a block
}

void memblock::copy_link() {
  if (capacity_ != 0 || size_ == 0) return;
  const void* outside = data_;
  size_t size = size_;
  auto* block = static_cast<uint8_t*>(umalloc(size));
  std::memcpy(block, outside, size);
  data_ = block;
  capacity_ = size;
}

void memblock::link_to(const void* bytes, size_t n) {
  deallocate();
  link(bytes, n);
}

void memblock::deallocate() {
  if (capacity_ != 0) ufree(data());
  unlink();
}

void memblock::shrink_to_fit() {
  if (capacity_ == 0 || capacity_ == size_) return;
  if (size_ == 0) {
    deallocate();
    return;
  }
  data_ = urealloc(data(), size_);
  capacity_ = size_;
}

}  // namespace ustl
