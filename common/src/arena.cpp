#include "common/arena.hpp"

#include <algorithm>

namespace common {

Arena::Arena(size_t firstChunk) noexcept
    : nextChunk_(std::clamp(firstChunk, kMinChunk, kMaxChunk)) {}

Arena::~Arena() {
  for (Chunk* chunk = chunks_; chunk != nullptr;) {
    Chunk* next = chunk->next;
    ::operator delete(chunk);
    chunk = next;
  }
}

void* Arena::allocateInNewChunk(size_t bytes, size_t alignment) {
  const size_t header = (sizeof(Chunk) + alignment - 1) & ~(alignment - 1);
  if (bytes > std::numeric_limits<size_t>::max() - header - alignment) throw std::bad_alloc();
  const size_t needed = header + bytes + alignment;
  // A large block gets a chunk of its own, kept behind the current one, which goes on filling.
  const bool ownChunk = bytes > nextChunk_ / 4;
  const size_t size = ownChunk ? needed : std::max(nextChunk_, needed);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->size = size;
  capacity_ += size;
  const uintptr_t base = reinterpret_cast<uintptr_t>(chunk);
  const uintptr_t at = (base + sizeof(Chunk) + alignment - 1) & ~(alignment - 1);
  if (ownChunk && chunks_ != nullptr) {
    chunk->next = chunks_->next;
    chunks_->next = chunk;
    return reinterpret_cast<void*>(at);
  }
  chunk->next = chunks_;
  chunks_ = chunk;
  if (!ownChunk) nextChunk_ = std::min(nextChunk_ * 2, kMaxChunk);
  top_ = at + bytes;
  end_ = base + size;
  return reinterpret_cast<void*>(at);
}

}  // namespace common
