#include "serverlib/heap.hpp"

#include <cstdlib>
#include <limits>

void* umalloc(size_t size) {
  // A zero-byte request still yields a distinct, releasable block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw qxsrv::OutOfMemory(size);
  return block;
}

void* ucalloc(size_t count, size_t size) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) {
    throw qxsrv::OutOfMemory(std::numeric_limits<size_t>::max());
  }
  size_t total = count * size;
  void* block = std::calloc(total == 0 ? 1 : total, 1);
  if (block == nullptr) throw qxsrv::OutOfMemory(total);
  return block;
}

void* urealloc(void* block, size_t size) {
  if (block == nullptr) return umalloc(size);
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) throw qxsrv::OutOfMemory(size);  // the old block stays valid and owned
  return moved;
}

void ufree(void* block) { std::free(block); }
