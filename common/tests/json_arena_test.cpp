#include "common/json_arena.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/arena.hpp"
#include "common/json.hpp"

namespace fixture {

// The same records twice: on the heap and in an arena.
struct Heap {
  using Text = std::string;
  template <class T> using List = std::vector<T>;
  template <class T> using Map = std::map<std::string, T>;
  using Raw = common::json::RawJson;
};
struct Held {
  using Text = common::ArenaText;
  template <class T> using List = common::ArenaList<T>;
  template <class T> using Map = common::ArenaMap<T>;
  using Raw = common::json::ArenaRawJson;
};

template <class P> struct File {
  typename P::Text name;
  int64_t size = 0;
  std::optional<typename P::Text> note;
  typename P::template List<typename P::Text> targets;
};
template <class P> struct Entry {
  typename P::Text name;
  typename P::template List<File<P>> files;
  typename P::template List<typename P::template List<int64_t>> grid;
  typename P::template Map<typename P::Text> tags;
  typename P::Raw extra;
  bool reboot = false;
};
template <class P> struct Catalogue {
  typename P::Text version;
  typename P::template List<Entry<P>> entries;
};

#define FIXTURE_FIELDS(P)                                                                          \
  OSTREL_JSON_FIELDS(File<P>, field("Name", &File<P>::name), field("Size", &File<P>::size),        \
                     field("Note", &File<P>::note, omitEmpty),                                     \
                     field("Targets", &File<P>::targets))                                          \
  OSTREL_JSON_FIELDS(Entry<P>, field("Name", &Entry<P>::name), field("Files", &Entry<P>::files),   \
                     field("Grid", &Entry<P>::grid), field("Tags", &Entry<P>::tags),               \
                     field("Extra", &Entry<P>::extra, omitEmpty),                                  \
                     field("Reboot", &Entry<P>::reboot, omitEmpty))                                \
  OSTREL_JSON_FIELDS(Catalogue<P>, field("Version", &Catalogue<P>::version),                       \
                     field("Entries", &Catalogue<P>::entries))
FIXTURE_FIELDS(Heap)
FIXTURE_FIELDS(Held)
#undef FIXTURE_FIELDS

// Arena records whose destructors must still run: a member the table leaves out holds heap memory,
// or a listed member is a heap text.
struct Unlisted {
  common::ArenaText name;
  std::string cache = std::string(100, 'c');
};
OSTREL_JSON_FIELDS(Unlisted, field("Name", &Unlisted::name))
struct HeapMember {
  common::ArenaText name;
  common::ArenaList<std::string> aliases;
};
OSTREL_JSON_FIELDS(HeapMember, field("Name", &HeapMember::name),
                   field("Aliases", &HeapMember::aliases))
// Padding between members is no member the table leaves out.
struct Padded {
  common::ArenaText name;
  bool seen = false;
  common::ArenaText other;
};
OSTREL_JSON_FIELDS(Padded, field("Name", &Padded::name), field("Seen", &Padded::seen),
                   field("Other", &Padded::other))

// A record read by a codec of its own, which names the wrapper whose table lists its members.
struct Coded {
  common::ArenaText name;
  common::ArenaList<common::ArenaText> tags;
};
struct CodedFields : Coded {};
OSTREL_JSON_FIELDS(CodedFields, field("Name", &Coded::name), field("Tags", &Coded::tags))
// Most of it in the arena, one list on the heap: only that list needs its destructor.
struct Mixed {
  common::ArenaList<Catalogue<Held>> catalogues;
  std::vector<std::string> notes;
};
OSTREL_JSON_FIELDS(Mixed, field("Catalogues", &Mixed::catalogues), field("Notes", &Mixed::notes))

}  // namespace fixture

template <> struct common::json::Codec<fixture::Coded> {
  using Fields = fixture::CodedFields;
  static common::Status read(const rapidjson::Value& value, fixture::Coded& out) {
    fixture::CodedFields wrapper;
    common::Status status = common::json::decodeValue(value, wrapper);
    out = std::move(static_cast<fixture::Coded&>(wrapper));
    return status;
  }
  static void write(common::json::Writer& writer, const fixture::Coded& value) {
    fixture::CodedFields wrapper;
    static_cast<fixture::Coded&>(wrapper) = value;
    writer.write(wrapper);
  }
};

namespace {

using common::Arena;
using common::ArenaText;
using common::json::decode;
using common::json::decodeInArena;
using common::json::encode;
using HeapCatalogue = fixture::Catalogue<fixture::Heap>;
using HeldCatalogue = fixture::Catalogue<fixture::Held>;

const std::string kLong(300, 'x');

std::string sampleText() {
  return R"({"Version":"2.0","Entries":[{"Name":"disk firmware","Files":[{"Name":")" + kLong +
         R"(","Size":12,"Note":"n\u00e9\"q\"","Targets":["a","b\\c",")" + kLong +
         R"("]},{"Name":"","Targets":[]}],"Grid":[[1,2],[],[3]],"Tags":{"z":"1","a":"2"},)"
         R"("Extra":{"k": [1.50, "x"]},"Reboot":true},{"Name":"second"}]})";
}

// Every text in the records is in `arena`.
void expectInArena(const HeldCatalogue& catalogue, const Arena* arena) {
  EXPECT_EQ(catalogue.version.get_allocator().arena(), arena);
  EXPECT_EQ(catalogue.entries.get_allocator().arena(), arena);
  for (const auto& entry : catalogue.entries) {
    EXPECT_EQ(entry.name.get_allocator().arena(), arena);
    EXPECT_EQ(entry.extra.text.get_allocator().arena(), arena);
    for (const auto& file : entry.files) {
      EXPECT_EQ(file.name.get_allocator().arena(), arena);
      for (const auto& target : file.targets) EXPECT_EQ(target.get_allocator().arena(), arena);
      if (file.note) {
        EXPECT_EQ(file.note->get_allocator().arena(), arena);
      }
    }
    for (const auto& row : entry.grid) EXPECT_EQ(row.get_allocator().arena(), arena);
    for (const auto& [key, value] : entry.tags) {
      EXPECT_EQ(key.get_allocator().arena(), arena);
      EXPECT_EQ(value.get_allocator().arena(), arena);
    }
  }
}

TEST(JsonArena, DecodesTheSameValuesAndErrorsAsHeapRecords) {
  const std::string texts[] = {
      sampleText(),
      R"({"Version":"","Entries":[]})",
      "{}",
      R"({"Entries":null,"Version":null})",
      R"({"Entries":[{"Files":[{"Targets":["a",3]}]}]})",   // wrong type deep in a list
      R"({"Entries":[{"Grid":[[1],["x"]]}]})",              // wrong type in a nested list
      R"({"Entries":[{"Tags":{"a":1}}]})",                  // wrong type in a map
      R"({"Entries":{"Name":"x"}})",                        // object for a list
      R"({"Version":"2.0","Entries":[{"Name":"trunc)",      // truncated
      std::string(R"({"Version":"a)") + '\xff' + R"(b"})",  // invalid UTF-8
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto heap = decode<HeapCatalogue>(text);
    const auto held = decodeInArena<HeldCatalogue>(text);
    std::string given;
    given.reserve(text.size() + 64);
    given = text;
    const auto inPlace = common::json::decodeInPlaceInArena<HeldCatalogue>(given);
    ASSERT_EQ(held.ok(), heap.ok());
    ASSERT_EQ(inPlace.ok(), heap.ok());
    if (!heap.ok()) {
      EXPECT_EQ(held.error().text(), heap.error().text());
      EXPECT_EQ(inPlace.error().text(), heap.error().text());
      continue;
    }
    EXPECT_EQ(encode(**held), encode(*heap));
    EXPECT_EQ(encode(**held, {.indent = "  "}), encode(*heap, {.indent = "  "}));
    expectInArena(**held, &held->arena());
    // In place there are no offsets: the raw member is written out again, as for the heap records.
    HeapCatalogue heapInPlace;
    std::string again;
    again.reserve(text.size() + 64);
    again = text;
    ASSERT_TRUE(common::json::decodeInPlace(again, heapInPlace).ok());
    EXPECT_EQ(encode(**inPlace), encode(heapInPlace));
    expectInArena(**inPlace, &inPlace->arena());
  }
  // The raw member keeps its spelling, the map its order.
  const auto held = decodeInArena<HeldCatalogue>(sampleText());
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)->entries[0].extra.text, R"({"k": [1.50, "x"]})");
  EXPECT_EQ((*held)->entries[0].tags.begin()->first, "a");
  EXPECT_EQ((*held)->entries[0].files[0].note, "n\u00e9\"q\"");
}

// A long list grows by what the rest of the text can hold: entries of uneven sizes, at the end of
// the text or followed by much more text, read the same as on the heap and keep little unused room.
TEST(JsonArena, LongListsGetRoomFromTheRestOfTheText) {
  const auto entries = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      text += i == 0 ? "" : ",";
      // Short entries first: the density seen early is not the density of the rest.
      text += R"({"Name":"e)" + std::to_string(i) + '"';
      if (i > count / 3) text += R"(,"Files":[{"Name":"f","Targets":["t"]}],"Tags":{"k":"v"})";
      text += '}';
    }
    return text;
  };
  struct Case {
    std::string text;
    size_t count;
  };
  const Case cases[] = {
      {R"({"Version":"1","Entries":[)" + entries(3000) + "]}", 3000},
      {R"({"Entries":[)" + entries(1500) + R"(],"Version":")" + std::string(1 << 21, 'v') + "\"}",
       1500},
      {R"({"Entries":[)" + entries(1500) + R"(,null,3],"Version":"1"})", 0},  // fails at the end
  };
  for (const Case& c : cases) {
    const auto heap = decode<HeapCatalogue>(c.text);
    const auto held = decodeInArena<HeldCatalogue>(c.text);
    ASSERT_EQ(held.ok(), heap.ok());
    if (!heap.ok()) {
      EXPECT_EQ(held.error().text(), heap.error().text());
      continue;
    }
    ASSERT_EQ((*held)->entries.size(), c.count);
    EXPECT_EQ(encode(**held), encode(*heap));
    expectInArena(**held, &held->arena());
    EXPECT_LE((*held)->entries.capacity(), c.count * 2);
    EXPECT_LE(heap->entries.capacity(), c.count * 2);
  }
}

TEST(JsonArena, CopiesTakenOutsideTheScopeOutliveTheHolder) {
  std::optional<HeldCatalogue> copy;
  ArenaText name;
  ArenaText moved;
  std::vector<fixture::File<fixture::Held>> files;
  {
    auto held = decodeInArena<HeldCatalogue>(sampleText());
    ASSERT_TRUE(held.ok());
    copy.emplace(**held);
    name = (*held)->entries[0].files[0].name;
    files.push_back((*held)->entries[0].files[0]);
    // Assigning a moved value into one on the heap copies it there.
    moved = std::move(held->edit().entries[0].files[0].targets[2]);
    EXPECT_EQ(copy->version.get_allocator().arena(), nullptr);
    EXPECT_EQ(copy->entries[0].files[0].targets[2].get_allocator().arena(), nullptr);
  }
  // Read after the arena is gone: ASan reports any part still in it.
  expectInArena(*copy, nullptr);
  EXPECT_EQ(copy->entries[0].files[0].name, kLong);
  EXPECT_EQ(copy->entries[0].tags.at("z"), "1");
  EXPECT_EQ(name, kLong);
  EXPECT_EQ(moved, kLong);
  EXPECT_EQ(files[0].targets[2], kLong);
  EXPECT_EQ(encode(*copy), encode(*decode<HeapCatalogue>(sampleText())));
}

// The arena named goes to every part, whatever arena the copy is made within; the heap when none.
TEST(JsonArena, RecordsAreMadeInTheArenaNamed) {
  auto held = decodeInArena<HeldCatalogue>(sampleText());
  ASSERT_TRUE(held.ok());
  Arena named;
  Arena other;
  common::detail::ArenaContext<common::DocumentSlot> elsewhere(&other);
  const HeldCatalogue copy = common::copyInArena(&named, **held);
  expectInArena(copy, &named);
  const HeldCatalogue onHeap = common::copyInArena(nullptr, **held);
  expectInArena(onHeap, nullptr);
  EXPECT_EQ(encode(copy), encode(**held));
  EXPECT_EQ(encode(onHeap), encode(**held));
  HeldCatalogue empty = common::emptyInArena<HeldCatalogue>(&named);
  empty.entries.emplace_back().files.emplace_back().name.assign(kLong);
  expectInArena(empty, &named);
  auto decoded = common::json::decodeWithArena<HeldCatalogue>(sampleText(), named);
  ASSERT_TRUE(decoded.ok());
  expectInArena(*decoded, &named);
  EXPECT_EQ(encode(*decoded), encode(**held));
  EXPECT_FALSE(common::json::decodeWithArena<HeldCatalogue>(R"({"Version":1})", named).ok());
}

TEST(JsonArena, MovingTheHolderKeepsTheRecords) {
  auto held = decodeInArena<HeldCatalogue>(sampleText());
  ASSERT_TRUE(held.ok());
  const HeldCatalogue* where = &**held;
  const std::string before = encode(**held);
  common::json::InArena<HeldCatalogue> moved = std::move(*held);
  EXPECT_EQ(&*moved, where);
  auto other = decodeInArena<HeldCatalogue>(R"({"Version":"other"})");
  ASSERT_TRUE(other.ok());
  *other = std::move(moved);  // the other records are freed, these kept
  EXPECT_EQ(&**other, where);
  EXPECT_EQ(encode(**other), before);
  expectInArena(**other, &other->arena());
}

TEST(JsonArena, ASharedPointerKeepsTheArena) {
  std::shared_ptr<const HeldCatalogue> kept;
  {
    auto held = decodeInArena<HeldCatalogue>(sampleText());
    ASSERT_TRUE(held.ok());
    const HeldCatalogue* where = &**held;
    kept = common::json::share(std::move(*held));
    EXPECT_EQ(kept.get(), where);
  }
  std::shared_ptr<const HeldCatalogue> copy = kept;
  kept.reset();
  EXPECT_EQ(copy->entries[0].files[0].name, kLong);  // ASan: still in a live arena
}

TEST(JsonArena, ElementsAreMadeWhereTheirContainerLives) {
  auto held = decodeInArena<HeldCatalogue>(sampleText());
  ASSERT_TRUE(held.ok());
  Arena* arena = &held->arena();
  // Outside any scope, an element added to an arena list is made in the list's arena.
  auto& files = held->edit().entries[1].files;
  files.emplace_back().name.assign(kLong);
  files.back().targets.emplace_back(kLong);
  EXPECT_EQ(files.back().name.get_allocator().arena(), arena);
  EXPECT_EQ(files.back().targets.back().get_allocator().arena(), arena);
  // While another arena's records are made, a list on the heap still makes its elements there.
  common::json::InArena<HeldCatalogue> scratch = common::json::makeInArena<HeldCatalogue>();
  common::ArenaList<fixture::File<fixture::Held>> onHeap;
  {
    common::detail::ArenaContext<common::DocumentSlot> context(&scratch.arena());
    onHeap.emplace_back().name.assign(kLong);
    onHeap.push_back(files.back());
  }
  scratch = common::json::InArena<HeldCatalogue>(std::move(*held));  // frees the scratch arena
  EXPECT_EQ(onHeap.get_allocator().arena(), nullptr);
  EXPECT_EQ(onHeap[0].name, kLong);
  EXPECT_EQ(onHeap[0].name.get_allocator().arena(), nullptr);
  EXPECT_EQ(onHeap[1].targets.back(), kLong);
  EXPECT_EQ(onHeap[1].targets.back().get_allocator().arena(), nullptr);
}

TEST(JsonArena, ThreadsDecodeIntoTheirOwnArenas) {
  const std::string text = sampleText();
  const std::string expected = encode(*decode<HeapCatalogue>(text));
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto held = decodeInArena<HeldCatalogue>(text);
        if (!held.ok()) return;
        if (held->arena().capacity() == 0) return;
        results[t] = encode(**held);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(JsonArena, DropsRecordsWithoutDestructorsOnlyWhenNothingCanHoldHeapMemory) {
  using common::json::InArena;
  EXPECT_TRUE(InArena<HeldCatalogue>::dropsWithArena());
  EXPECT_TRUE(InArena<fixture::Padded>::dropsWithArena());
  EXPECT_FALSE(InArena<HeapCatalogue>::dropsWithArena());
  EXPECT_FALSE(InArena<fixture::Unlisted>::dropsWithArena());
  EXPECT_FALSE(InArena<fixture::HeapMember>::dropsWithArena());
  // LeakSanitizer reports what a skipped destructor would have left behind.
  const std::string aliases = R"({"Name":")" + kLong + R"(","Aliases":[")" + kLong + R"("]})";
  ASSERT_TRUE(decodeInArena<fixture::Unlisted>(aliases).ok());
  auto heapMember = decodeInArena<fixture::HeapMember>(aliases);
  ASSERT_TRUE(heapMember.ok());
  EXPECT_EQ((*heapMember)->aliases.at(0), kLong);
  // Failed decodes free their partly built records.
  EXPECT_FALSE(
      decodeInArena<fixture::HeapMember>(R"({"Aliases":["a",")" + kLong + R"(",1]})").ok());
  EXPECT_FALSE(decodeInArena<HeldCatalogue>(sampleText().substr(0, 200)).ok());
  // Records written to may have taken in heap values by moves: they are destroyed.
  auto held = decodeInArena<HeldCatalogue>(sampleText());
  ASSERT_TRUE(held.ok());
  fixture::Entry<fixture::Held> onHeap;
  onHeap.name.assign(kLong);
  onHeap.files.emplace_back().name.assign(kLong);
  held->edit().entries.push_back(std::move(onHeap));
  EXPECT_EQ((*held)->entries.back().name.get_allocator().arena(), nullptr);
}

TEST(JsonArena, DropsWhatQualifiesAndDestroysTheRest) {
  using common::json::InArena;
  EXPECT_TRUE(InArena<fixture::Coded>::dropsWithArena());
  EXPECT_FALSE(InArena<fixture::Mixed>::dropsWithArena());
  // The heap list of a record that does not qualify is destroyed (LeakSanitizer would see it
  // otherwise), its arena lists are dropped, and so are the arena parts of a heap-text list.
  const std::string mixed = R"({"Catalogues":[)" + sampleText() + "," + sampleText() +
                            R"(],"Notes":[")" + kLong + R"(",")" + kLong + R"("]})";
  auto decoded = decodeInArena<fixture::Mixed>(mixed);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ((*decoded)->notes.at(1), kLong);
  EXPECT_EQ((*decoded)->catalogues.at(1).entries.at(0).files.at(0).name, kLong);
  ASSERT_TRUE(
      decodeInArena<fixture::HeapMember>(R"({"Name":"n","Aliases":[")" + kLong + R"("]})").ok());
  auto coded = decode<fixture::Coded>(R"({"Name":")" + kLong + R"(","Tags":["a"]})");
  ASSERT_TRUE(coded.ok());
  EXPECT_EQ(coded->tags.at(0), "a");
}

TEST(JsonArena, SharedRecordsWrittenToAreDestroyed) {
  auto held = decodeInArena<HeldCatalogue>(sampleText());
  ASSERT_TRUE(held.ok());
  std::shared_ptr<const HeldCatalogue> shared = common::json::share(std::move(*held));
  std::shared_ptr<const HeldCatalogue> copy = shared;
  // A heap value moved in through the writable access is freed with the records.
  fixture::Entry<fixture::Held> onHeap;
  onHeap.name.assign(kLong);
  HeldCatalogue* records = common::json::editShared(copy);
  ASSERT_EQ(records, shared.get());
  records->entries.push_back(std::move(onHeap));
  // The handle that wrote goes first: the other still reads the records, the heap value with them.
  copy.reset();
  EXPECT_EQ(shared->entries.back().name, kLong);
  EXPECT_EQ(shared->entries.back().name.get_allocator().arena(), nullptr);
  // Records moved into an arena shared with others go with it, or are destroyed once written to.
  for (const bool write : {false, true}) {
    auto arena = std::make_shared<Arena>();
    auto decoded = common::json::decodeWithArena<HeldCatalogue>(sampleText(), *arena);
    ASSERT_TRUE(decoded.ok());
    std::shared_ptr<const HeldCatalogue> moved =
        common::json::shareInArena(std::move(*decoded), arena);
    arena.reset();
    EXPECT_EQ(moved->entries[0].files[0].name, kLong);  // ASan: the arena is kept
    EXPECT_EQ(common::json::editShared(
                  std::shared_ptr<const HeldCatalogue>(std::make_shared<HeldCatalogue>())),
              nullptr);
    if (write) {
      fixture::Entry<fixture::Held> more;
      more.files.emplace_back().name.assign(kLong);
      common::json::editShared(moved)->entries.push_back(std::move(more));
    }
  }
}

TEST(Arena, HandsOutAlignedBlocksOfAnySize) {
  Arena arena(64);
  std::vector<char*> blocks;
  for (size_t size : {size_t{1}, size_t{3}, size_t{64}, size_t{5000}, size_t{1} << 20, size_t{7}}) {
    for (size_t alignment : {size_t{1}, size_t{8}, size_t{16}, size_t{64}}) {
      auto* block = static_cast<char*>(arena.allocate(size, alignment));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0U);
      std::memset(block, 0x5a, size);  // ASan: the whole block is ours
      blocks.push_back(block);
    }
  }
  // Giving back the last block lets the next one reuse its place; any other stays.
  void* last = arena.allocate(100, 8);
  arena.deallocate(last, 100);
  EXPECT_EQ(arena.allocate(100, 8), last);
  void* first = arena.allocate(16, 8);
  arena.allocate(16, 8);
  arena.deallocate(first, 16);
  EXPECT_NE(arena.allocate(16, 8), first);
  EXPECT_GE(arena.capacity(), (size_t{1} << 20) * 4);
  // A large block goes back to the heap when freed, wherever it is.
  const size_t before = arena.capacity();
  void* large = arena.allocate(Arena::kLargeBlock + 1, 64);
  void* later = arena.allocate(Arena::kLargeBlock * 2, 8);
  EXPECT_GT(arena.capacity(), before + Arena::kLargeBlock * 3);
  arena.deallocate(large, Arena::kLargeBlock + 1);
  arena.deallocate(later, Arena::kLargeBlock * 2);
  EXPECT_EQ(arena.capacity(), before);
}

}  // namespace
