/*
 * Hands out memory from linked chunks that double in size up to kMaxChunk, and keeps large blocks
 * on a doubly linked list so one can be freed early. Both add to capacity_, headers and padding
 * included. The destructor frees both lists but runs no destructors of objects placed there.
 */
#include "common/arena.hpp"

#include <algorithm>

namespace common {

Arena::Arena(size_t firstChunk) noexcept
    : nextChunk_(std::clamp(firstChunk, kMinChunk, kMaxChunk)) {}

Arena::~Arena() {
  for (Chunk* chunk = chunks_; chunk != nullptr;) {
    // The link lies in the memory about to be freed, so it is read first.
    Chunk* next = chunk->next;
    ::operator delete(chunk);
    chunk = next;
  }
  for (Large* large = large_; large != nullptr;) {
    Large* next = large->next;
    ::operator delete(large->base);
    large = next;
  }
}

void* Arena::allocateInNewChunk(size_t bytes, size_t alignment) {
  // A full alignment of slack lets the block fit wherever the chunk lands.
  const size_t size = std::max(nextChunk_, sizeof(Chunk) + alignment + bytes);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  capacity_ += size;
  nextChunk_ = std::min(nextChunk_ * 2, kMaxChunk);
  const uintptr_t base = reinterpret_cast<uintptr_t>(chunk);
  // Rounding up this way needs a power-of-two alignment: a header ending at 4112 with alignment 64
  // gives 4160.
  const uintptr_t at = (base + sizeof(Chunk) + alignment - 1) & ~(alignment - 1);
  top_ = at + bytes;
  end_ = base + size;
  return reinterpret_cast<void*>(at);
}

void* Arena::allocateLarge(size_t bytes, size_t alignment) {
  // The block's header sits just before it, so freeing finds it from the block alone.
  alignment = std::max(alignment, alignof(std::max_align_t));
  // Tested by subtraction because the sum below could wrap and allocate too little.
  if (bytes > std::numeric_limits<size_t>::max() - sizeof(Large) - alignment)
    throw std::bad_alloc();
  const size_t size = sizeof(Large) + alignment + bytes;
  void* base = ::operator new(size);
  const uintptr_t at =
      (reinterpret_cast<uintptr_t>(base) + sizeof(Large) + alignment - 1) & ~(alignment - 1);
  auto* large = reinterpret_cast<Large*>(at - sizeof(Large));
  large->previous = nullptr;
  large->next = large_;
  // Padding can put the header past the allocation's start, which operator delete needs.
  large->base = base;
  large->size = size;
  if (large_ != nullptr) large_->previous = large;
  large_ = large;
  capacity_ += size;
  return reinterpret_cast<void*>(at);
}

void Arena::deallocateLarge(void* block) noexcept {
  auto* large = reinterpret_cast<Large*>(reinterpret_cast<uintptr_t>(block) - sizeof(Large));
  if (large->previous != nullptr)
    large->previous->next = large->next;
  else
    large_ = large->next;
  if (large->next != nullptr) large->next->previous = large->previous;
  capacity_ -= large->size;
  ::operator delete(large->base);
}

}  // namespace common
