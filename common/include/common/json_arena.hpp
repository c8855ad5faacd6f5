// Records decoded into an arena of their own (see common/arena.hpp): records whose texts, lists and
// maps are ArenaText, ArenaList, ArenaMap and ArenaRawJson are built without a heap call per value
// and freed all at once with the holder.
//
//   struct File { common::ArenaText Name; int64_t Size = 0; };
//   struct Entry { common::ArenaText Name; common::ArenaList<File> Files; };
//   (field tables as for any record)
//   common::Result<common::json::InArena<Entry>> entry = common::json::decodeInArena<Entry>(text);
//   std::string_view name = (*entry)->Name;
//
// The records live as long as the holder (which may be moved; the records stay where they are). A
// plain copy of a record or of one of its members is on the heap and may outlive the holder; a
// member moved out of it may not.
//
// Dropping the records: when nothing in them can hold memory outside the arena, the holder frees
// the arena without running their destructors. That is so when every member is an arena text,
// list or map, an ArenaRawJson, an optional of one or trivially destructible, recursively, and the
// field tables list every member of each record (checked once per type from the members' places:
// what the tables leave out is padding, too small to hold a pointer), and the records were not
// written to through edit(), which could have moved a heap value in. Records must not need their
// own destructor to run (plain aggregates do not). A type read by a codec of its own qualifies when
// its codec names the field table that lists its members (`using Fields = Wrapper;`, a wrapper
// deriving from it whose table points at its members).
//
// Records that do not qualify as a whole are dropped part by part: what qualifies goes with the
// arena, and only the rest (a heap text, a list of records with a heap member) is destroyed, so the
// cost of dropping is that of the parts that hold heap memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/arena.hpp"
#include "common/json.hpp"
#include "common/json_in_place.hpp"

namespace common::json {

template <class T> class InArena;
template <class T> std::shared_ptr<const T> share(InArena<T>&& holder);

namespace detail {
template <class T> InArena<T> makeInArena(size_t firstChunk);
template <class T> T& decodeTarget(InArena<T>& holder);

template <class T, int Depth = 0> bool dropsWithArena();

// Whether the places of the table's members leave no gap that could hold a pointer.
template <class T, class Owner, class Table, size_t... I>
bool fieldsCover(std::index_sequence<I...>) {
  common::detail::ArenaContext<DocumentSlot> heap(nullptr);
  const auto probe = std::make_unique<T>();
  const auto* base = reinterpret_cast<const char*>(probe.get());
  std::vector<std::pair<size_t, size_t>> spans;
  const auto& table = fieldsOf<Owner>();
  (spans.emplace_back(
       static_cast<size_t>(reinterpret_cast<const char*>(&(*probe.*std::get<I>(table).member)) -
                           base),
       sizeof(typename std::tuple_element_t<I, Table>::Member)),
   ...);
  std::sort(spans.begin(), spans.end());
  size_t covered = 0;
  for (const auto& [offset, size] : spans) {
    if (offset > covered && offset - covered >= sizeof(void*)) return false;
    covered = std::max(covered, offset + size);
  }
  return sizeof(T) - std::min(covered, sizeof(T)) < sizeof(void*);
}

template <class Table, int Depth, size_t... I> bool fieldsDrop(std::index_sequence<I...>) {
  return (dropsWithArena<typename std::tuple_element_t<I, Table>::Member, Depth + 1>() && ...);
}

template <class T>
concept CodecNamesFields = HasCodec<T> && requires {
  typename Codec<T>::Fields;
};

// The type whose field table lists T's members: its own, or the one its codec names.
template <class T> struct FieldsOwner { using type = T; };
template <CodecNamesFields T> struct FieldsOwner<T> {
  using type = typename Codec<T>::Fields;
  static_assert(std::is_base_of_v<T, type> && sizeof(type) == sizeof(T),
                "a codec's Fields wrapper derives from the record and adds no members");
};

template <class T>
concept ListsMembers = HasFields<typename FieldsOwner<T>::type> &&
    (!HasCodec<T> || CodecNamesFields<T>);

// Whether T's field table lists every member of T.
template <class T> bool tableCovers() {
  using Owner = typename FieldsOwner<T>::type;
  using Table = std::remove_cvref_t<decltype(fieldsOf<Owner>())>;
  static const bool covers =
      fieldsCover<T, Owner, Table>(std::make_index_sequence<std::tuple_size_v<Table>>{});
  return covers;
}

template <class T, int Depth> bool dropsWithArena() {
  if constexpr (Depth > 12) {
    return false;  // deeply recursive records are destroyed as usual
  } else if constexpr (std::is_trivially_destructible_v<T>) {
    return true;
  } else if constexpr (IsText<T>::value) {
    return IsArenaAllocator<typename T::allocator_type>::value;
  } else if constexpr (IsRawJson<T>::value) {
    return dropsWithArena<decltype(T::text), Depth + 1>();
  } else if constexpr (IsOptional<T>::value) {
    return dropsWithArena<typename T::value_type, Depth + 1>();
  } else if constexpr (IsVector<T>::value) {
    return IsArenaAllocator<typename T::allocator_type>::value &&
           dropsWithArena<typename T::value_type, Depth + 1>();
  } else if constexpr (IsStringMap<T>::value) {
    return IsArenaAllocator<typename T::allocator_type>::value &&
           dropsWithArena<typename T::key_type, Depth + 1>() &&
           dropsWithArena<typename T::mapped_type, Depth + 1>();
  } else if constexpr (!ListsMembers<T>) {
    return false;
  } else {
    using Table = std::remove_cvref_t<decltype(fieldsOf<typename FieldsOwner<T>::type>())>;
    using Sequence = std::make_index_sequence<std::tuple_size_v<Table>>;
    static const bool drops = fieldsDrop<Table, Depth>(Sequence{}) && tableCovers<T>();
    return drops;
  }
}

template <class T, int Depth = 0> void dropParts(T& value) noexcept;

template <class T, class Table, int Depth, size_t... I>
void dropFields(T& value, std::index_sequence<I...>) noexcept {
  const auto& table = fieldsOf<typename FieldsOwner<T>::type>();
  (dropParts<typename std::tuple_element_t<I, Table>::Member, Depth + 1>(value.*
                                                                         std::get<I>(table).member),
   ...);
}

// Ends the lifetime of `value`, made in an arena, running only the destructors of its parts that
// may hold memory outside the arena.
template <class T, int Depth> void dropParts(T& value) noexcept {
  if constexpr (Depth > 12) {
    std::destroy_at(&value);
  } else if (dropsWithArena<T>()) {
    return;
  } else if constexpr (IsOptional<T>::value) {
    if (value.has_value()) dropParts<typename T::value_type, Depth + 1>(*value);
  } else if constexpr (IsVector<T>::value) {
    if constexpr (IsArenaAllocator<typename T::allocator_type>::value &&
                  !std::is_same_v<typename T::value_type, bool>) {
      // The buffer is the arena's; its elements go part by part.
      if (value.get_allocator().arena() != nullptr) {
        for (auto& item : value) dropParts<typename T::value_type, Depth + 1>(item);
        return;
      }
    }
    std::destroy_at(&value);
  } else if constexpr (ListsMembers<T> && !IsText<T>::value && !IsRawJson<T>::value &&
                       !IsStringMap<T>::value) {
    if (!tableCovers<T>()) {
      std::destroy_at(&value);
      return;
    }
    using Table = std::remove_cvref_t<decltype(fieldsOf<typename FieldsOwner<T>::type>())>;
    dropFields<T, Table, Depth>(value, std::make_index_sequence<std::tuple_size_v<Table>>{});
  } else {
    std::destroy_at(&value);
  }
}
}  // namespace detail

// Owns an arena and one T made in it. A default-constructed or moved-from holder holds nothing.
template <class T> class InArena {
 public:
  InArena() = default;
  InArena(InArena&& other) noexcept
      : arena_(std::move(other.arena_)), value_(std::exchange(other.value_, nullptr)),
        edited_(other.edited_) {}
  InArena& operator=(InArena&& other) noexcept {
    if (this != &other) {
      reset();
      arena_ = std::move(other.arena_);
      value_ = std::exchange(other.value_, nullptr);
      edited_ = other.edited_;
    }
    return *this;
  }
  InArena(const InArena&) = delete;
  InArena& operator=(const InArena&) = delete;
  ~InArena() { reset(); }

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }

  // Writable access. What is written allocates from the holder's arena (one thread at a time).
  T& edit() {
    edited_ = true;
    return *value_;
  }

  Arena& arena() const { return *arena_; }
  explicit operator bool() const { return value_ != nullptr; }

  // Whether records of this type, not written to since the decode, go without their destructors.
  static bool dropsWithArena() { return detail::dropsWithArena<T>(); }

 private:
  friend InArena detail::makeInArena<T>(size_t firstChunk);
  friend std::shared_ptr<const T> share<T>(InArena&& holder);
  friend T& detail::decodeTarget<T>(InArena& holder);

  void reset() noexcept {
    if (value_ == nullptr) return;
    if (edited_) {
      value_->~T();
    } else {
      detail::dropParts(*value_);
    }
    value_ = nullptr;
    arena_.reset();
  }

  std::unique_ptr<Arena> arena_;
  T* value_ = nullptr;
  bool edited_ = false;
};

namespace detail {

template <class T> InArena<T> makeInArena(size_t firstChunk) {
  InArena<T> holder;
  holder.arena_ = std::make_unique<Arena>(firstChunk);
  common::detail::ArenaContext<DocumentSlot> context(holder.arena_.get());
  void* at = holder.arena_->allocate(sizeof(T), alignof(T));
  holder.value_ = ::new (at) T{};
  return holder;
}

template <class T> T& decodeTarget(InArena<T>& holder) { return *holder.value_; }

}  // namespace detail

namespace detail {
// Drops shared records with their arena (or destroys them when written to), then lets the arena go.
template <class T> struct SharedRecords {
  std::shared_ptr<Arena> arena;
  bool edited = false;
  void operator()(const T* records) noexcept {
    if (records != nullptr) {
      if (edited) {
        std::destroy_at(const_cast<T*>(records));
      } else {
        dropParts(*const_cast<T*>(records));
      }
    }
    arena.reset();
  }
};
}  // namespace detail

// The records behind a shared pointer that owns their arena, so the arena lives as long as any copy
// of the pointer (for catalogues kept in a cache or shared between requests).
template <class T> std::shared_ptr<const T> share(InArena<T>&& holder) {
  if (!holder) return nullptr;
  const T* records = std::exchange(holder.value_, nullptr);
  detail::SharedRecords<T> drop{std::shared_ptr<Arena>(std::move(holder.arena_)), holder.edited_};
  return std::shared_ptr<const T>(records, std::move(drop));
}

// `records` moved into `arena` (which other records may share), behind a shared pointer that keeps
// the arena as long as any copy of it. Every arena-type value in `records` must be in `arena`: the
// records must come from a decode into it.
template <class T>
std::shared_ptr<const T> shareInArena(T&& records, std::shared_ptr<Arena> arena) {
  common::detail::ArenaContext<DocumentSlot> context(arena.get());
  void* at = arena->allocate(sizeof(T), alignof(T));
  const T* moved = ::new (at) T(std::move(records));
  return std::shared_ptr<const T>(moved, detail::SharedRecords<T>{std::move(arena), false});
}

// Writable access to records shared by share() or shareInArena(): once written to, they are
// destroyed as usual instead of dropped. Null when `shared` holds records made otherwise.
template <class T> T* editShared(const std::shared_ptr<const T>& shared) {
  auto* drop = std::get_deleter<detail::SharedRecords<T>>(shared);
  if (drop == nullptr || shared == nullptr) return nullptr;
  drop->edited = true;
  return const_cast<T*>(shared.get());
}

// Empties a list made in an arena without running its items' destructors, when every part of an
// item is of an arena type (see InArena::dropsWithArena) and so lies in the list's arena, as a
// decode into the arena leaves it: the arena frees them all at once when it goes. Any other list is
// left as it is. Items moved into the list from the heap would leak: such a list must not come
// here.
template <class List> void releaseToArena(List& list) noexcept {
  auto allocator = list.get_allocator();
  if (list.capacity() == 0 || allocator.arena() == nullptr ||
      !detail::dropsWithArena<typename List::value_type>())
    return;
  std::allocator_traits<decltype(allocator)>::deallocate(allocator, list.data(), list.capacity());
  std::construct_at(&list, allocator);
}

// A default-constructed T in a fresh arena, for records built by hand the same way.
template <class T> InArena<T> makeInArena(size_t firstChunk = Arena::kMinChunk) {
  return detail::makeInArena<T>(firstChunk);
}

// decode<T> with the records' arena-type values made in `arena`, which the caller keeps as long as
// the records (a record that holds its arena itself, or one shared by several documents).
template <class T>
Result<T> decodeWithArena(std::string_view text, Arena& arena, const DecodeOptions& options = {}) {
  common::detail::ArenaContext<DocumentSlot> context(&arena);
  return decode<T>(text, options);
}

// decode<T> into a holder, with the same errors; a failed decode frees its arena.
template <class T>
Result<InArena<T>> decodeInArena(std::string_view text, const DecodeOptions& options = {}) {
  InArena<T> holder = detail::makeInArena<T>(text.size());
  common::detail::ArenaContext<DocumentSlot> context(&holder.arena());
  Status status = decodeInto(text, detail::decodeTarget(holder), options);
  if (!status.ok()) return std::move(status).error();
  return holder;
}

// The same parsing `text` itself as decodeInPlace does (the text is left overwritten).
template <class T>
Result<InArena<T>> decodeInPlaceInArena(std::string& text, const DecodeOptions& options = {}) {
  InArena<T> holder = detail::makeInArena<T>(text.size());
  common::detail::ArenaContext<DocumentSlot> context(&holder.arena());
  Status status = decodeInPlace(text, detail::decodeTarget(holder), options);
  if (!status.ok()) return std::move(status).error();
  return holder;
}

}  // namespace common::json
