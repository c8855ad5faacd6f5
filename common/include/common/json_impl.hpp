// Template machinery behind json.hpp; include json.hpp, not this file.
#pragma once

#include <array>

#include "common/json.hpp"
#include "common/type_traits.hpp"

namespace common::json {
class View;
class Container;
}  // namespace common::json

namespace common::json::detail {

// Parses `text` into `doc` within `options`' limits. With a buffer the parse runs in situ on a copy
// held there, which must outlive `doc`; otherwise strings are copied into the document.
Status parse(std::string_view text, const DecodeOptions& options, rapidjson::Document& doc,
             std::string* buffer);

std::string describe(const rapidjson::Value& value, std::string_view literal);
std::string compactText(const rapidjson::Value& value);
std::string numberText(const rapidjson::Value& value);
bool foldEquals(std::string_view a, std::string_view b);

// a == b for the short texts of member names, compared inline a word at a time instead of through a
// call to memcmp (a name is looked up for every member read).
inline bool sameName(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto word = [](const char* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (word(p + i) != word(q + i)) return false;
    }
    return word(p + n - 8) == word(q + n - 8);
  }
  if (n >= 4) {
    const auto half = [](const char* at) {
      uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    };
    return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Per-decode state: the failure once one happened.
class DecodeState {
 public:
  bool typeError(std::string_view expected, const rapidjson::Value& value) {
    return typeError(expected, describe(value, ""));
  }
  bool typeError(std::string_view expected, std::string actual) {
    expected_ = expected;
    actual_ = std::move(actual);
    reason_ = "expected " + expected_ + ", got " + actual_;
    return false;
  }
  bool failed(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }
  // Each level of a failed decode adds its step, innermost first.
  void addKey(std::string_view key) { steps_.emplace_back(key); }
  void addIndex(size_t index) { steps_.push_back("[" + std::to_string(index) + "]"); }
  // The failure so far becomes the reason of a codec's failure, as its read() would return it.
  void nest() {
    std::string text = error().text();
    *this = DecodeState();
    failed(std::move(text));
  }

  Error error() const;

 private:
  std::vector<std::string> steps_;
  std::string expected_;
  std::string actual_;
  std::string reason_;
};

template <class T> inline constexpr bool kAlwaysFalse = false;

// A string value's text, or "" for anything else (member names built by hand may not be strings).
inline std::string_view textOf(const rapidjson::Value& value) {
  return value.IsString() ? std::string_view(value.GetString(), value.GetStringLength())
                          : std::string_view();
}

using traits::IsByteOrderedMap;
using traits::IsOptional;
using traits::IsSharedPtr;
using traits::IsStringMap;
using traits::IsText;
using traits::IsVector;

template <class T> struct IsArenaAllocator : std::false_type {};
template <class U> struct IsArenaAllocator<ArenaAllocator<U>> : std::true_type {};

template <class T> struct IsRawJson : std::false_type {};
template <class Text> struct IsRawJson<BasicRawJson<Text>> : std::true_type {};

template <class T>
concept HasCodec = requires {
  sizeof(Codec<T>);
};
// The codec reads an object or array from the reader's events instead of from a built value.
template <class T>
concept CodecOpens = requires(Container& container, T& out) {
  { Codec<T>::open(container, out) } -> std::convertible_to<bool>;
};
template <class T>
concept HasCodecIsEmpty = requires(const T& value) {
  { Codec<T>::isEmpty(value) } -> std::convertible_to<bool>;
};
template <class T>
concept CodecReadsNull = requires {
  { Codec<T>::kReadsNull } -> std::convertible_to<bool>;
}
&&Codec<T>::kReadsNull;
template <class T>
concept HasFields = requires {
  ostrelJsonFields(Tag<T>{});
};
template <class T>
concept HasEnumTable = requires {
  ostrelJsonEnum(Tag<T>{});
};

template <class T> const auto& fieldsOf() { return ostrelJsonFields(Tag<T>{}); }

template <class T> constexpr std::string_view integerName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "int8";
    else if constexpr (sizeof(T) == 2)
      return "int16";
    else if constexpr (sizeof(T) == 4)
      return "int32";
    else
      return "int64";
  } else {
    if constexpr (sizeof(T) == 1)
      return "uint8";
    else if constexpr (sizeof(T) == 2)
      return "uint16";
    else if constexpr (sizeof(T) == 4)
      return "uint32";
    else
      return "uint64";
  }
}

template <class T> bool read(const rapidjson::Value& value, T& out, DecodeState& state);

// Whether decoding T needs the original text (RawJson, Number). Without it the reader runs without
// tracking offsets. Recursive records are followed a few levels deep; a RawJson or Number deeper
// still is written out again from its value instead.
template <class T, int Depth = 0> constexpr bool needsSource();

template <class Table, int Depth, size_t... I>
constexpr bool anyFieldNeedsSource(std::index_sequence<I...>) {
  return (needsSource<typename std::tuple_element_t<I, Table>::Member, Depth + 1>() || ...);
}

template <class T, int Depth> constexpr bool needsSource() {
  if constexpr (Depth > 12) {
    return false;
  } else if constexpr (IsRawJson<T>::value || std::is_same_v<T, Number>) {
    return true;
  } else if constexpr (HasCodec<T>) {
    return false;
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return needsSource<typename T::value_type, Depth + 1>();
  } else if constexpr (IsSharedPtr<T>::value) {
    return needsSource<std::remove_const_t<typename T::element_type>, Depth + 1>();
  } else if constexpr (IsStringMap<T>::value) {
    return needsSource<typename T::mapped_type, Depth + 1>();
  } else if constexpr (HasFields<T>) {
    using Table = std::remove_cvref_t<decltype(fieldsOf<T>())>;
    return anyFieldNeedsSource<Table, Depth>(std::make_index_sequence<std::tuple_size_v<Table>>{});
  } else {
    return false;
  }
}

template <class T> bool isEmpty(const T& value) {
  if constexpr (HasCodec<T>) {
    if constexpr (HasCodecIsEmpty<T>)
      return Codec<T>::isEmpty(value);
    else
      return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(value) == 0;
  } else if constexpr (IsText<T>::value || IsVector<T>::value || IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (IsSharedPtr<T>::value) {
    return value == nullptr;
  } else if constexpr (IsRawJson<T>::value || std::is_same_v<T, Number>) {
    return value.text.empty();
  } else {
    return false;  // records are never empty, as in Go
  }
}

// ---------------------------------------------------------------------------------------------
// Streaming decode: the reader's events go straight into the records, no document in between.

class Sax;

// One scalar as the reader reported it; numbers are converted once, as the document would hold
// them (an integer literal exactly when it fits 64 bits, anything else as a double).
struct Scalar {
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString };
  Kind kind = Kind::kNull;
  bool boolean = false;
  bool isInt64 = false;
  bool isUint64 = false;
  int64_t int64 = 0;
  uint64_t uint64 = 0;
  double real = 0;
  std::string_view text;  // a string's text, or a number's literal; valid during its event only

  double asDouble() const {
    if (isInt64) return static_cast<double>(int64);
    if (isUint64) return static_cast<double>(uint64);
    return real;
  }
};

// How values of one C++ type are decoded from events.
struct Ops {
  bool (*scalar)(Sax&, void* target, const Scalar& value);
  bool (*open)(Sax&, void* target, bool object);  // an object or array starts
};

struct Target {
  void* object = nullptr;
  const Ops* ops = nullptr;  // null: the value is skipped
};

template <class T> const Ops& opsOf();

// One record's fields as type-erased entries, built once per type. `Table` names the field table
// when it is not T's own (a wrapper type whose fields point at T's members).
template <class T, class Table = T> struct Record {
  struct Entry {
    std::string_view name;
    bool omitEmpty;
    bool (*read)(const rapidjson::Value&, T&, DecodeState&);
    void (*write)(Writer&, const T&);
    bool (*isEmpty)(const T&);
    Target (*locate)(T&);
  };
  std::vector<Entry> entries;
  bool uniqueNames = true;

  static const Record& get() {
    static const Record record = build(
        std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(fieldsOf<Table>())>>>{});
    return record;
  }

  // Exact name first, then the first name equal ignoring ASCII case. `cursor` is where the exact
  // search starts: members mostly arrive in declaration order, so the entry after the last match is
  // usually the next one.
  const Entry* find(std::string_view key, size_t& cursor) const {
    const size_t count = entries.size();
    if (uniqueNames) {
      for (size_t step = 0, i = cursor; step < count; ++step, i = i + 1 == count ? 0 : i + 1) {
        if (sameName(entries[i].name, key)) {
          cursor = i + 1 == count ? 0 : i + 1;
          return &entries[i];
        }
      }
    } else {
      for (const Entry& entry : entries) {
        if (sameName(entry.name, key)) return &entry;
      }
    }
    for (const Entry& entry : entries) {
      if (foldEquals(entry.name, key)) return &entry;
    }
    return nullptr;
  }

 private:
  template <size_t... I> static Record build(std::index_sequence<I...>) {
    Record record;
    (record.entries.push_back(entry<I>()), ...);
    for (size_t i = 0; i < record.entries.size(); ++i) {
      for (size_t j = i + 1; j < record.entries.size(); ++j) {
        if (record.entries[i].name == record.entries[j].name) record.uniqueNames = false;
      }
    }
    return record;
  }

  template <size_t I> static Entry entry() {
    const auto& field = std::get<I>(fieldsOf<Table>());
    return Entry{
        field.name,
        field.omitEmpty,
        [](const rapidjson::Value& value, T& out, DecodeState& state) {
          return read(value, out.*(std::get<I>(fieldsOf<Table>()).member), state);
        },
        [](Writer& writer, const T& in) {
          const auto& field = std::get<I>(fieldsOf<Table>());
          using Keys = typename std::remove_cvref_t<decltype(field)>::EncodeKeys;
          if constexpr (std::is_void_v<Keys>) {
            writer.write(in.*(field.member));
          } else {
            writer.writeFields<Keys>(in.*(field.member));
          }
        },
        [](const T& in) { return isEmpty(in.*(std::get<I>(fieldsOf<Table>()).member)); },
        [](T& in) {
          auto& member = in.*(std::get<I>(fieldsOf<Table>()).member);
          return Target{&member, &opsOf<std::remove_cvref_t<decltype(member)>>()};
        },
    };
  }
};

template <class T> bool readInteger(const rapidjson::Value& value, T& out, DecodeState& state) {
  constexpr std::string_view kName = integerName<T>();
  if (value.IsInt64()) {
    const int64_t number = value.GetInt64();
    if constexpr (std::is_signed_v<T>) {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        return state.typeError(kName, value);
      }
    } else {
      if (number < 0 || static_cast<uint64_t>(number) > std::numeric_limits<T>::max()) {
        return state.typeError(kName, value);
      }
    }
    out = static_cast<T>(number);
    return true;
  }
  if (value.IsUint64()) {
    const uint64_t number = value.GetUint64();
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return state.typeError(kName, value);
    out = static_cast<T>(number);
    return true;
  }
  return state.typeError(kName, value);  // not a number, or not an integral literal
}

template <class T> bool read(const rapidjson::Value& value, T& out, DecodeState& state) {
  if constexpr (IsRawJson<T>::value) {
    out.text = compactText(value);
    return true;
  } else if constexpr (CodecReadsNull<T>) {
    Status status = Codec<T>::read(value, out);
    if (!status.ok()) return state.failed(status.error().text());
    return true;
  } else {
    if (value.IsNull()) return true;  // null leaves the member as it was
    if constexpr (HasCodec<T>) {
      Status status = Codec<T>::read(value, out);
      if (!status.ok()) return state.failed(status.error().text());
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!value.IsBool()) return state.typeError("bool", value);
      out = value.GetBool();
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      return readInteger(value, out, state);
    } else if constexpr (std::is_floating_point_v<T>) {
      constexpr std::string_view kName = sizeof(T) == 4 ? "float32" : "float64";
      if (!value.IsNumber()) return state.typeError(kName, value);
      const double number = value.GetDouble();
      if constexpr (sizeof(T) < sizeof(double)) {
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
          return state.typeError(kName, value);
        }
      }
      out = static_cast<T>(number);
      return true;
    } else if constexpr (IsText<T>::value) {
      if (!value.IsString()) return state.typeError("string", value);
      out.assign(textOf(value));
      return true;
    } else if constexpr (std::is_same_v<T, Number>) {
      if (!value.IsNumber()) return state.typeError("number", value);
      out.text = numberText(value);
      return true;
    } else if constexpr (IsOptional<T>::value) {
      if (!out.has_value()) out.emplace();
      return read(value, *out, state);
    } else if constexpr (IsSharedPtr<T>::value) {
      auto made = std::make_shared<std::remove_const_t<typename T::element_type>>();
      if (!read(value, *made, state)) return false;
      out = std::move(made);
      return true;
    } else if constexpr (IsVector<T>::value) {
      if (!value.IsArray()) return state.typeError("array", value);
      out.clear();
      out.reserve(value.Size());
      size_t position = 0;
      for (auto it = value.Begin(); it != value.End(); ++it, ++position) {
        bool ok = false;
        if constexpr (std::is_same_v<typename T::value_type, bool>) {
          bool item = false;  // vector<bool> hands out proxies, not references
          ok = read(*it, item, state);
          out.push_back(item);
        } else {
          ok = read(*it, out.emplace_back(), state);
        }
        if (!ok) {
          state.addIndex(position);
          return false;
        }
      }
      return true;
    } else if constexpr (IsStringMap<T>::value) {
      if (!value.IsObject()) return state.typeError("object", value);
      for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string_view key = textOf(it->name);
        // Written maps come sorted, so the end is the usual place of a new key and a cheap hint.
        const size_t before = out.size();
        auto slot = out.try_emplace(out.end(), typename T::key_type(key));
        if (out.size() == before)
          slot->second = typename T::mapped_type{};  // a later duplicate wins whole
        if (!read(it->value, slot->second, state)) {
          state.addKey(key);
          return false;
        }
      }
      return true;
    } else if constexpr (HasEnumTable<T>) {
      if (!value.IsString()) return state.typeError("string", value);
      const std::string_view text(value.GetString(), value.GetStringLength());
      for (const auto& entry : ostrelJsonEnum(Tag<T>{})) {
        if (entry.text == text) {
          out = entry.value;
          return true;
        }
      }
      return state.failed("unknown value " + describe(value, ""));
    } else if constexpr (HasFields<T>) {
      if (!value.IsObject()) return state.typeError("object", value);
      const Record<T>& record = Record<T>::get();
      size_t cursor = 0;
      for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const auto* entry = record.find(textOf(it->name), cursor);
        if (entry != nullptr && !entry->read(it->value, out, state)) {
          state.addKey(entry->name);
          return false;
        }
      }
      return true;
    } else {
      static_assert(kAlwaysFalse<T>, "no JSON mapping: declare OSTREL_JSON_FIELDS or a Codec");
      return false;
    }
  }
}

template <class Text> void assignText(void* out, std::string_view text) {
  static_cast<Text*>(out)->assign(text);
}

// One open array or object of the text, and where its members go.
struct Frame {
  enum class Kind : uint8_t { kRoot, kRecord, kArray, kMap, kSkip, kRaw, kCapture };
  Kind kind = Kind::kRoot;
  bool nested = false;  // a codec's container: failures inside are the codec's reason
  uint32_t depth = 0;   // skip, raw, capture: containers open inside this one
  void* target = nullptr;
  // Record and map: the slot for a member's key; array: the slot for the next element.
  Target (*child)(Sax&, Frame&, std::string_view key) = nullptr;
  // Array: run on its close (a list given room by estimate gives back what it did not use).
  void (*finish)(void* target) = nullptr;
  // Array given room by estimate: the room is made present up to here, a stretch at a time.
  char* present = nullptr;
  Target slot;
  std::string_view step;  // record field name or map key of the current member
  size_t index = 0;       // array: elements so far; record: where the name search starts
  size_t begin = 0;  // raw: offset of the value; capture: base of the value stack; array: after '['
  void* raw = nullptr;
  void (*assignRaw)(void*, std::string_view) = nullptr;
  bool (*captured)(Sax&, void*, const rapidjson::Value&) = nullptr;
};

// Room for a full list of `size` elements of `elementBytes` each: a long list gets room for the
// `rest` of the text at the density of its elements so far (`consumed` bytes) at once instead of
// moving its elements at each doubling; otherwise the doubled size.
inline size_t listRoomFor(size_t size, size_t elementBytes, size_t consumed, size_t rest) {
  const size_t doubled = std::max<size_t>(4, 2 * size);
  if (size < 4 || doubled * elementBytes <= Arena::kLargeBlock || consumed == 0 || rest == 0)
    return doubled;
  const size_t more = rest * size / consumed;
  constexpr size_t kMostSteps = 64;
  return std::clamp(size + more + more / 16, size + size / 4 + 1, kMostSteps * size);
}

// Receives the reader's events and routes each value to its slot. After the first decode failure
// it only lets the reader finish, so a text that does not parse still reports that instead.
class Sax {
 public:
  Sax(Target root, bool literalNumbers);
  ~Sax();
  Sax(const Sax&) = delete;
  Sax& operator=(const Sax&) = delete;

  // Events, from the reader's handler; a bracket's `position` is the offset just after it (only
  // when the source is kept). Kept out of line: inlined into the reader they cost its string loop
  // its registers.
  [[gnu::noinline]] void scalar(const Scalar& value);
  [[gnu::noinline]] void open(bool object, size_t position);
  [[gnu::noinline]] void key(std::string_view name);
  [[gnu::noinline]] void close(bool object, size_t position);

  bool ok() const { return !failed_; }
  Error error() const { return state_.error(); }

  // For the per-type operations.
  bool typeError(std::string_view expected, const Scalar& value);
  bool typeError(std::string_view expected, bool object);
  bool failed(std::string reason) { return state_.failed(std::move(reason)); }
  bool codecStatus(const Status& status) {
    return status.ok() || state_.failed(status.error().text());
  }
  void pushContainer(Frame::Kind kind, void* target,
                     Target (*child)(Sax&, Frame&, std::string_view));
  // Room to give a list of `size` elements of `elementBytes` each that is full (see json.cpp).
  size_t listRoom(const Frame& frame, size_t size, size_t elementBytes) const;
  // Elements of the array just opened, a list of the type `list` names, counted on the text ahead
  // when it closes within a short stretch of it; 0 when empty or not known.
  size_t shortListLength(const void* list);
  // Makes the memory from `from` on present in one call, up to a stretch or `end`; returns where
  // it stopped (see json.cpp).
  static char* makePresent(char* from, char* end);
  // A RawJson's text: `assign` stores the value's text into `out`.
  void pushRaw(void* out, void (*assign)(void*, std::string_view));
  void pushCapture(void* target, bool (*captured)(Sax&, void*, const rapidjson::Value&));
  void pushSkip();
  // A codec's container decoded into `out` (through Table's fields) as decodeValue() would.
  template <class T, class Table> bool nest(T& out, bool object);
  // The original text of the scalar being handled (for RawJson).
  std::string scalarText(const Scalar& value) const;

  // `text` is the source and `copy` the reader's in-situ copy of it: a string's text points into
  // the copy at the same offset as its original spelling in the source.
  void setSource(std::string_view text, const char* copy, bool positions) {
    text_ = text;
    copy_ = copy;
    positions_ = positions;
  }

 private:
  Target take(Frame& frame);
  void fail();
  // shortListLength()'s count, or ~0 when not known; counts the text ahead only when `read`.
  size_t countAhead(bool read) const;

  // How counting went for one type of list in this decode (see json.cpp).
  struct CountHistory {
    const void* list = nullptr;
    uint32_t misses = 0;  // lists in a row it gave no count for, up to kMissesToPass
    uint32_t passed = 0;  // lists not counted since
  };
  static constexpr size_t kCountHistories = 32;

  std::vector<Frame> frames_;
  DecodeState state_;
  bool literalNumbers_;
  bool failed_ = false;
  bool positions_ = false;  // whether brackets come with offsets into text_
  std::string_view text_;
  const char* copy_ = nullptr;
  size_t bracket_ = 0;  // offset after the current bracket
  // Codec containers open: inside them texts are described and kept as a built value gives them.
  uint32_t nested_ = 0;
  struct Capture;
  std::unique_ptr<Capture> capture_;  // values of codec sub-trees being collected
  std::array<CountHistory, kCountHistories> countHistories_{};
};

// The value a codec reads for a scalar; strings refer to the event's text.
rapidjson::Value toValue(const Scalar& value);

}  // namespace common::json::detail

namespace common::json {

// The object or array that has just started, handed to a codec's open(): the codec reads it from
// the reader's events, or skips it, with one call. A failure inside is the codec's: its path and
// reason become the reason under the member's path, as when read() returns it.
class Container {
 public:
  Container(detail::Sax& sax, bool object) : sax_(sax), object_(object) {}

  bool isObject() const { return object_; }
  // Into `out` as decodeValue() would read the whole value.
  template <class T> bool read(T& out) { return sax_.nest<T, T>(out, object_); }
  // The same through the field table of `Table`, a wrapper whose fields point at T's members.
  template <class Table, class T> bool readFields(T& out) {
    return sax_.nest<T, Table>(out, object_);
  }
  bool skip() {
    sax_.pushSkip();
    return true;
  }

 private:
  detail::Sax& sax_;
  bool object_;
};

}  // namespace common::json

namespace common::json::detail {

// Runs the reader over `text` into `sax` (after the same input checks as parse()).
Status decodeText(std::string_view text, const DecodeOptions& options, Sax& sax, bool positions);

template <class T> constexpr std::string_view scalarName() {
  if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>)
    return integerName<T>();
  else if constexpr (std::is_floating_point_v<T>)
    return sizeof(T) == 4 ? "float32" : "float64";
  else if constexpr (std::is_same_v<T, Number>)
    return "number";
  else
    return "string";
}

template <class T> bool integerFrom(Sax& sax, const Scalar& value, T& out) {
  constexpr std::string_view kName = integerName<T>();
  if (value.kind != Scalar::Kind::kNumber) return sax.typeError(kName, value);
  if (value.isInt64) {
    const int64_t number = value.int64;
    if constexpr (std::is_signed_v<T>) {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        return sax.typeError(kName, value);
      }
    } else {
      if (number < 0 || static_cast<uint64_t>(number) > std::numeric_limits<T>::max()) {
        return sax.typeError(kName, value);
      }
    }
    out = static_cast<T>(number);
    return true;
  }
  if (value.isUint64) {
    if (value.uint64 > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return sax.typeError(kName, value);
    out = static_cast<T>(value.uint64);
    return true;
  }
  return sax.typeError(kName, value);  // not an integral literal
}

template <class T> bool scalarInto(Sax& sax, void* target, const Scalar& value) {
  using Kind = Scalar::Kind;
  T& out = *static_cast<T*>(target);
  if constexpr (IsRawJson<T>::value) {
    out.text = sax.scalarText(value);
    return true;
  } else if constexpr (CodecReadsNull<T>) {
    return sax.codecStatus(Codec<T>::read(toValue(value), out));
  } else {
    if (value.kind == Kind::kNull) return true;  // null leaves the member as it was
    if constexpr (HasCodec<T>) {
      return sax.codecStatus(Codec<T>::read(toValue(value), out));
    } else if constexpr (std::is_same_v<T, bool>) {
      if (value.kind != Kind::kBool) return sax.typeError("bool", value);
      out = value.boolean;
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      return integerFrom(sax, value, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      constexpr std::string_view kName = scalarName<T>();
      if (value.kind != Kind::kNumber) return sax.typeError(kName, value);
      const double number = value.asDouble();
      if constexpr (sizeof(T) < sizeof(double)) {
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
          return sax.typeError(kName, value);
        }
      }
      out = static_cast<T>(number);
      return true;
    } else if constexpr (IsText<T>::value) {
      if (value.kind != Kind::kString) return sax.typeError("string", value);
      // Members are mostly empty before their value: appending skips assign's overlap checks.
      if (out.empty())
        out.append(value.text);
      else
        out.assign(value.text);
      return true;
    } else if constexpr (std::is_same_v<T, Number>) {
      if (value.kind != Kind::kNumber) return sax.typeError("number", value);
      out.text.assign(value.text);
      return true;
    } else if constexpr (IsOptional<T>::value) {
      if (!out.has_value()) out.emplace();
      return scalarInto<typename T::value_type>(sax, &*out, value);
    } else if constexpr (IsSharedPtr<T>::value) {
      auto made = std::make_shared<std::remove_const_t<typename T::element_type>>();
      if (!scalarInto<std::remove_const_t<typename T::element_type>>(sax, made.get(), value))
        return false;
      out = std::move(made);
      return true;
    } else if constexpr (IsVector<T>::value) {
      return sax.typeError("array", value);
    } else if constexpr (IsStringMap<T>::value || HasFields<T>) {
      return sax.typeError("object", value);
    } else if constexpr (HasEnumTable<T>) {
      if (value.kind != Kind::kString) return sax.typeError("string", value);
      for (const auto& entry : ostrelJsonEnum(Tag<T>{})) {
        if (entry.text == value.text) {
          out = entry.value;
          return true;
        }
      }
      return sax.failed("unknown value string");
    } else {
      static_assert(kAlwaysFalse<T>, "no JSON mapping: declare OSTREL_JSON_FIELDS or a Codec");
      return false;
    }
  }
}

// A list given more room than doubling would have left it keeps only what it holds.
template <class T> void fitList(void* target) {
  T& out = *static_cast<T*>(target);
  if (out.capacity() / 2 > out.size()) out.shrink_to_fit();
}

template <class T> Target vectorElement(Sax& sax, Frame& frame, std::string_view) {
  T& out = *static_cast<T*>(frame.target);
  if (out.size() == out.capacity()) {
    frame.present = nullptr;  // the room is about to move
    // A long list is given room for the rest of the text at once instead of moving its elements at
    // each doubling; an arena, which does not reuse the blocks a list outgrows, also skips the
    // smallest steps.
    const size_t size = out.size();
    const size_t doubled = std::max<size_t>(4, 2 * size);
    const size_t room = sax.listRoom(frame, size, sizeof(typename T::value_type));
    if (room > doubled) {
      frame.finish = &fitList<T>;
      out.reserve(room);
      frame.present = reinterpret_cast<char*>(out.data() + size);
    } else if (IsArenaAllocator<typename T::allocator_type>::value) {
      out.reserve(room);
    }
  }
  if (frame.present != nullptr) {
    // Faulted in a page at a time, the room costs more than the elements' own writes.
    char* const end = reinterpret_cast<char*>(out.data() + out.capacity());
    if (reinterpret_cast<char*>(out.data() + out.size() + 1) > frame.present)
      frame.present = Sax::makePresent(frame.present, end);
  }
  return Target{&out.emplace_back(), &opsOf<typename T::value_type>()};
}

// vector<bool> hands out proxies, not references: its elements are appended by these operations.
const Ops& boolAppendOps();

template <class T> Target boolVectorElement(Sax&, Frame& frame, std::string_view) {
  return Target{frame.target, &boolAppendOps()};
}

template <class T> Target mapMember(Sax&, Frame& frame, std::string_view key) {
  T& out = *static_cast<T*>(frame.target);
  const size_t before = out.size();
  typename T::iterator slot;
  if constexpr (IsByteOrderedMap<T>::value) {
    // Written maps come sorted: the end is the usual place of a new key, which the hint checks
    // with one comparison, and the node is built straight from the key's text.
    slot = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple());
  } else {
    slot = out.try_emplace(typename T::key_type(key)).first;
  }
  if (out.size() == before)
    slot->second = typename T::mapped_type{};  // a later duplicate wins whole
  frame.step = slot->first;                    // the key's text lives only as long as its event
  return Target{&slot->second, &opsOf<typename T::mapped_type>()};
}

template <class T, class Table = T> Target recordMember(Sax&, Frame& frame, std::string_view key) {
  const auto* entry = Record<T, Table>::get().find(key, frame.index);
  if (entry == nullptr) return Target{};
  frame.step = entry->name;
  return entry->locate(*static_cast<T*>(frame.target));
}

template <class T> bool codecCaptured(Sax& sax, void* target, const rapidjson::Value& value) {
  return sax.codecStatus(Codec<T>::read(value, *static_cast<T*>(target)));
}

template <class T> bool openInto(Sax& sax, void* target, bool object) {
  T& out = *static_cast<T*>(target);
  if constexpr (IsRawJson<T>::value) {
    sax.pushRaw(&out.text, &assignText<decltype(out.text)>);
    return true;
  } else if constexpr (CodecOpens<T>) {
    Container container(sax, object);
    return Codec<T>::open(container, out);
  } else if constexpr (HasCodec<T>) {
    sax.pushCapture(target, &codecCaptured<T>);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (!out.has_value()) out.emplace();
    return openInto<typename T::value_type>(sax, &*out, object);
  } else if constexpr (IsSharedPtr<T>::value) {
    using Element = std::remove_const_t<typename T::element_type>;
    auto made = std::make_shared<Element>();
    Element* raw = made.get();
    out = std::move(made);
    return openInto<Element>(sax, raw, object);
  } else if constexpr (IsVector<T>::value) {
    if (object) return sax.typeError("array", object);
    out.clear();
    if constexpr (std::is_same_v<typename T::value_type, bool>) {
      sax.pushContainer(Frame::Kind::kArray, target, &boolVectorElement<T>);
    } else {
      // A short list gets its room once instead of growing by steps, each an allocation and a
      // move of what it held.
      if (const size_t count = sax.shortListLength(&opsOf<T>()); count > out.capacity())
        out.reserve(count);
      sax.pushContainer(Frame::Kind::kArray, target, &vectorElement<T>);
    }
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    if (!object) return sax.typeError("object", object);
    sax.pushContainer(Frame::Kind::kMap, target, &mapMember<T>);
    return true;
  } else if constexpr (HasFields<T>) {
    if (!object) return sax.typeError("object", object);
    sax.pushContainer(Frame::Kind::kRecord, target, &recordMember<T>);
    return true;
  } else {
    return sax.typeError(scalarName<T>(), object);
  }
}

template <class T> const Ops& opsOf() {
  static constexpr Ops kOps{&scalarInto<T>, &openInto<T>};
  return kOps;
}

template <class T, class Table> bool Sax::nest(T& out, bool object) {
  constexpr bool kOwnTable = std::is_same_v<T, Table>;
  static_assert(kOwnTable
                    ? !HasCodec<T> && (IsVector<T>::value || IsStringMap<T>::value || HasFields<T>)
                    : HasFields<Table>,
                "a codec's container reads into a list, a map or a record");
  ++nested_;
  bool ok = false;
  if constexpr (kOwnTable) {
    ok = openInto<T>(*this, &out, object);
  } else if (!object) {
    ok = typeError("object", object);
  } else {
    pushContainer(Frame::Kind::kRecord, &out, &recordMember<T, Table>);
    ok = true;
  }
  if (ok) {
    frames_.back().nested = true;  // its close ends the codec's part
    return true;
  }
  --nested_;
  state_.nest();
  return false;
}

}  // namespace common::json::detail

namespace common::json {

template <class T> void Writer::write(const T& value) {
  using detail::IsOptional, detail::IsSharedPtr, detail::IsStringMap, detail::IsVector;
  if constexpr (detail::HasCodec<T>) {
    Codec<T>::write(*this, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    int64(value);
  } else if constexpr (std::is_integral_v<T>) {
    uint64(value);
  } else if constexpr (std::is_same_v<T, float>) {
    number32(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    number(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    string(value);
  } else if constexpr (detail::IsRawJson<T>::value) {
    rawJson(value.text);
  } else if constexpr (std::is_same_v<T, Number>) {
    rawNumber(value.text);
  } else if constexpr (std::is_same_v<T, rapidjson::Value> ||
                       std::is_same_v<T, rapidjson::Document>) {
    this->value(value);
  } else if constexpr (std::is_same_v<T, View>) {
    if (value.get() == nullptr)
      null();
    else
      this->value(*value.get());
  } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
    if (value)
      write(*value);
    else
      null();
  } else if constexpr (IsVector<T>::value) {
    startArray();
    for (const auto& item : value) write(item);
    endArray();
  } else if constexpr (IsStringMap<T>::value) {
    startObject();
    if constexpr (detail::IsByteOrderedMap<T>::value) {
      for (const auto& [name, item] : value) {
        key(name);
        write(item);
      }
    } else {
      std::vector<const typename T::value_type*> sorted;
      sorted.reserve(value.size());
      for (const auto& item : value) sorted.push_back(&item);
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (const auto* item : sorted) {
        key(item->first);
        write(item->second);
      }
    }
    endObject();
  } else if constexpr (detail::HasEnumTable<T>) {
    for (const auto& entry : ostrelJsonEnum(Tag<T>{})) {
      if (entry.value == value) {
        string(entry.text);
        return;
      }
    }
    int64(static_cast<int64_t>(value));
  } else if constexpr (detail::HasFields<T>) {
    startObject();
    for (const auto& entry : detail::Record<T>::get().entries) {
      if (entry.omitEmpty && entry.isEmpty(value)) continue;
      key(entry.name);
      entry.write(*this, value);
    }
    endObject();
  } else {
    static_assert(detail::kAlwaysFalse<T>,
                  "no JSON mapping: declare OSTREL_JSON_FIELDS or a Codec");
  }
}

template <class Keys, class T> void Writer::writeFields(const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      writeFields<Keys>(*value);
    } else {
      null();
    }
  } else {
    static_assert(detail::HasFields<Keys>, "EncodeAs needs a key table");
    startObject();
    for (const auto& entry : detail::Record<T, Keys>::get().entries) {
      if (entry.omitEmpty && entry.isEmpty(value)) continue;
      key(entry.name);
      entry.write(*this, value);
    }
    endObject();
  }
}

template <class T> Status decodeInto(std::string_view text, T& out, const DecodeOptions& options) {
  // Number texts in messages keep their spelling where the record keeps spellings.
  constexpr bool kSource = detail::needsSource<T>();
  detail::Sax sax(detail::Target{&out, &detail::opsOf<T>()}, kSource);
  return detail::decodeText(text, options, sax, kSource);
}

template <class T> Status decodeValue(const rapidjson::Value& value, T& out) {
  detail::DecodeState state;
  if (!detail::read(value, out, state)) return state.error();
  return okStatus();
}

}  // namespace common::json
