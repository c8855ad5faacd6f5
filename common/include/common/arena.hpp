// Memory for values that are made together and dropped together (the records of one decoded
// document): an Arena hands out blocks by bumping a pointer through large chunks and frees them
// all at once, so building the records costs no heap call per string or list and dropping them
// walks nothing.
//
// Which arena a value of an arena type (ArenaText, ArenaList, ArenaMap) uses:
//   - made with an allocator: its arena. Made by copyInArena or emptyInArena, or by a decode into
//     an arena (json_arena.hpp): the arena named there, for every part of the record.
//   - made otherwise (default or copy): the heap. A copy never follows its source, so a plain
//     copy taken after the decode is on the heap and may be kept as long as wanted.
//   - made as an element inside a container: the container's, so a list's elements live where
//     the list does.
//   - moved from another: the other's. Assigned (copy or move): its own, the contents copied
//     when the arenas differ. Swapped: the arenas are exchanged with the contents.
// Records that are plain aggregates take no allocator, so while one of the above makes a record,
// the arena its members' default and copy constructors take is held for the thread in an
// internal context (detail::ArenaContext); nothing outside this header and json_arena.hpp opens
// one.
// Lifetime rule: a value in an arena, and anything moved out of it, is valid only while the
// arena lives; take a plain copy to keep it longer.
//
// Threads: an arena is not locked. Only one thread at a time may allocate from it, which means
// making or changing any value that lives in it; reading those values from many threads at once
// is fine.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace common {

class Arena {
 public:
  static constexpr size_t kMinChunk = size_t{4} << 10;
  static constexpr size_t kMaxChunk = size_t{1} << 20;
  // Larger blocks (a long list's buffer) are allocated one by one and given back when freed, so a
  // list that outgrows its block leaves no hole behind.
  static constexpr size_t kLargeBlock = kMaxChunk / 4;

  // The first chunk's size (made on the first allocation); each later chunk doubles it, up to
  // kMaxChunk.
  explicit Arena(size_t firstChunk = kMinChunk) noexcept;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* allocate(size_t bytes, size_t alignment) {
    const uintptr_t at = (top_ + alignment - 1) & ~(alignment - 1);
    if (at <= end_ && bytes <= end_ - at && at != 0 && bytes <= kLargeBlock) {
      top_ = at + bytes;
      return reinterpret_cast<void*>(at);
    }
    return bytes > kLargeBlock ? allocateLarge(bytes, alignment)
                               : allocateInNewChunk(bytes, alignment);
  }

  // A large block goes back to the heap, and the block allocated last back to its chunk (a value
  // that grows often frees the block it has just outgrown); every other block stays until the
  // arena goes.
  void deallocate(void* block, size_t bytes) noexcept {
    if (bytes > kLargeBlock) {
      deallocateLarge(block);
    } else if (reinterpret_cast<uintptr_t>(block) + bytes == top_) {
      top_ = reinterpret_cast<uintptr_t>(block);
    }
  }

  // Bytes held from the heap now.
  size_t capacity() const { return capacity_; }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;
  };
  struct Large {
    Large* previous;
    Large* next;
    void* base;
    size_t size;
  };
  void* allocateInNewChunk(size_t bytes, size_t alignment);
  void* allocateLarge(size_t bytes, size_t alignment);
  void deallocateLarge(void* block) noexcept;

  uintptr_t top_ = 0;
  uintptr_t end_ = 0;
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  size_t nextChunk_;
  size_t capacity_ = 0;
};

// Which family an arena type belongs to. Decoded documents use DocumentSlot; a family of values
// built apart from them (an answer) names a slot of its own, so making its records in an arena
// never moves a decoded value into it, nor the other way round.
struct DocumentSlot {};

namespace detail {
template <class Slot> inline constinit thread_local Arena* currentArena = nullptr;

// While it lives, arena-type values of the slot made by default or copied on this thread use
// `arena` (null: the heap); contexts nest. For this header and json_arena.hpp only.
template <class Slot> class ArenaContext {
 public:
  explicit ArenaContext(Arena* arena) noexcept : previous_(currentArena<Slot>) {
    currentArena<Slot> = arena;
  }
  ~ArenaContext() { currentArena<Slot> = previous_; }
  ArenaContext(const ArenaContext&) = delete;
  ArenaContext& operator=(const ArenaContext&) = delete;

 private:
  Arena* previous_;
};
}  // namespace detail

// A copy of `from` whose arena-type values of the slot (its members' and its lists' elements',
// recursively) are made in `arena` (null: the heap). Records that are plain aggregates take no
// allocator, so this is how one is copied into a named arena.
template <class Slot = DocumentSlot, class T> T copyInArena(Arena* arena, const T& from) {
  detail::ArenaContext<Slot> context(arena);
  return T(from);
}

// A default-made T whose arena-type values of the slot are made in `arena` (null: the heap).
template <class T, class Slot = DocumentSlot> T emptyInArena(Arena* arena) {
  detail::ArenaContext<Slot> context(arena);
  return T{};
}

template <class T, class Slot = DocumentSlot> class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  // The standard containers swap buffers whatever the allocators are; swapping the arenas too
  // keeps every block with the allocator that can free it.
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  ArenaAllocator() noexcept : arena_(detail::currentArena<Slot>) {}
  explicit ArenaAllocator(Arena* arena) noexcept : arena_(arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U, Slot>& other) noexcept  // NOLINT: rebinding is implicit
      : arena_(other.arena()) {}

  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (arena_ != nullptr) return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(alignof(T))));
    } else {
      return static_cast<T*>(::operator new(count * sizeof(T)));
    }
  }

  void deallocate(T* block, size_t count) noexcept {
    if (arena_ != nullptr) {
      arena_->deallocate(block, count * sizeof(T));
    } else if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(block, std::align_val_t(alignof(T)));
    } else {
#if defined(__cpp_sized_deallocation)
      ::operator delete(block, count * sizeof(T));
#else
      ::operator delete(block);
#endif
    }
  }

  // Elements, their members' parts included, are made in the container's arena.
  template <class U, class... Args> void construct(U* at, Args&&... args) {
    if constexpr (std::is_trivially_destructible_v<U>) {
      std::construct_at(at, std::forward<Args>(args)...);
    } else if (arena_ == detail::currentArena<Slot>) {
      std::construct_at(at, std::forward<Args>(args)...);
    } else {
      detail::ArenaContext<Slot> context(arena_);
      std::construct_at(at, std::forward<Args>(args)...);
    }
  }

  // A copied container goes to the heap, or to the arena copyInArena names; never its source's.
  ArenaAllocator select_on_container_copy_construction() const noexcept { return ArenaAllocator(); }

  Arena* arena() const noexcept { return arena_; }

  template <class U> bool operator==(const ArenaAllocator<U, Slot>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  Arena* arena_;
};

using ArenaText = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;
template <class T> using ArenaList = std::vector<T, ArenaAllocator<T>>;
// Ordered by the texts' bytes, as std::map<std::string, T> is; looked up by any text.
template <class T>
using ArenaMap = std::map<ArenaText, T, std::less<>, ArenaAllocator<std::pair<const ArenaText, T>>>;

// A text in an arena of the slot.
template <class Slot>
using BasicArenaText = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char, Slot>>;

// Arena and heap texts compare by their characters (found by argument-dependent look-up).
template <class Slot>
bool operator==(const BasicArenaText<Slot>& a, const std::string& b) noexcept {
  return std::string_view(a) == std::string_view(b);
}
template <class Slot>
std::strong_ordering operator<=>(const BasicArenaText<Slot>& a, const std::string& b) noexcept {
  return std::string_view(a) <=> std::string_view(b);
}

}  // namespace common

template <> struct std::hash<common::ArenaText> {
  size_t operator()(const common::ArenaText& text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
};
