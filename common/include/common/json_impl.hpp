// Template machinery behind json.hpp; include json.hpp, not this file.
#pragma once

#include "common/json.hpp"
#include "common/type_traits.hpp"

namespace common::json {
class View;
}

namespace common::json::detail {

// Where each value of a parsed text sits, in document (pre-)order: value i spans
// text[begin, end) and the value after its sub-tree has index next.
struct Span {
  uint32_t begin;
  uint32_t end;
  uint32_t next;
};

inline constexpr uint32_t kNoIndex = std::numeric_limits<uint32_t>::max();

struct Source {
  std::string owned;  // the input with invalid UTF-8 replaced, when it had any
  std::string_view text;
  std::vector<Span> spans;
};

// Parses `text` into `doc` within `options`' limits. With a buffer the parse runs in situ on a copy
// held there, which must outlive `doc`; otherwise strings are copied into the document. Records
// spans into `source` when given.
Status parse(std::string_view text, const DecodeOptions& options, rapidjson::Document& doc, std::string* buffer,
             Source* source);

std::string describe(const rapidjson::Value& value, std::string_view literal);
std::string compactText(const rapidjson::Value& value);
std::string numberText(const rapidjson::Value& value);
bool foldEquals(std::string_view a, std::string_view b);

// Per-decode state: where values came from, and the failure once one happened.
class DecodeState {
 public:
  explicit DecodeState(const Source* source) : source_(source) {}

  uint32_t first(uint32_t index) const { return index == kNoIndex ? kNoIndex : index + 1; }
  uint32_t next(uint32_t index) const {
    return index == kNoIndex || source_ == nullptr ? kNoIndex : source_->spans[index].next;
  }
  // The original text of value `index`, or nullopt when not known.
  std::optional<std::string_view> text(uint32_t index) const {
    if (index == kNoIndex || source_ == nullptr) return std::nullopt;
    const Span& span = source_->spans[index];
    return source_->text.substr(span.begin, span.end - span.begin);
  }

  bool typeError(std::string_view expected, const rapidjson::Value& value, uint32_t index) {
    expected_ = expected;
    actual_ = describe(value, value.IsNumber() ? text(index).value_or("") : "");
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

  Error error() const;

 private:
  const Source* source_;
  std::vector<std::string> steps_;
  std::string expected_;
  std::string actual_;
  std::string reason_;
};

template <class T>
inline constexpr bool kAlwaysFalse = false;

// A string value's text, or "" for anything else (member names built by hand may not be strings).
inline std::string_view textOf(const rapidjson::Value& value) {
  return value.IsString() ? std::string_view(value.GetString(), value.GetStringLength()) : std::string_view();
}

using traits::IsOptional;
using traits::IsSharedPtr;
using traits::IsStringMap;
using traits::IsVector;

template <class T>
concept HasCodec = requires { sizeof(Codec<T>); };
template <class T>
concept HasCodecIsEmpty = requires(const T& value) {
  { Codec<T>::isEmpty(value) } -> std::convertible_to<bool>;
};
template <class T>
concept CodecReadsNull = requires {
  { Codec<T>::kReadsNull } -> std::convertible_to<bool>;
} && Codec<T>::kReadsNull;
template <class T>
concept HasFields = requires { ostrelJsonFields(Tag<T>{}); };
template <class T>
concept HasEnumTable = requires { ostrelJsonEnum(Tag<T>{}); };

template <class T>
const auto& fieldsOf() {
  return ostrelJsonFields(Tag<T>{});
}

template <class T>
constexpr std::string_view integerName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

template <class T>
bool read(const rapidjson::Value& value, uint32_t index, T& out, DecodeState& state);

// Whether decoding T needs the original text (RawJson, Number). Without it the parse records no
// spans. Recursive records are followed a few levels deep; a Number deeper still would only lose
// its original spelling, not its value.
template <class T, int Depth = 0>
constexpr bool needsSource();

template <class Table, int Depth, size_t... I>
constexpr bool anyFieldNeedsSource(std::index_sequence<I...>) {
  return (needsSource<typename std::tuple_element_t<I, Table>::Member, Depth + 1>() || ...);
}

template <class T, int Depth>
constexpr bool needsSource() {
  if constexpr (Depth > 12) {
    return false;
  } else if constexpr (std::is_same_v<T, RawJson> || std::is_same_v<T, Number>) {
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

template <class T>
bool isEmpty(const T& value) {
  if constexpr (HasCodec<T>) {
    if constexpr (HasCodecIsEmpty<T>) return Codec<T>::isEmpty(value);
    else return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(value) == 0;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (IsSharedPtr<T>::value) {
    return value == nullptr;
  } else if constexpr (std::is_same_v<T, RawJson> || std::is_same_v<T, Number>) {
    return value.text.empty();
  } else {
    return false;  // records are never empty, as in Go
  }
}

// One record's fields as type-erased entries, built once per type.
template <class T>
struct Record {
  struct Entry {
    std::string_view name;
    bool omitEmpty;
    bool (*read)(const rapidjson::Value&, uint32_t, T&, DecodeState&);
    void (*write)(Writer&, const T&);
    bool (*isEmpty)(const T&);
  };
  std::vector<Entry> entries;
  bool uniqueNames = true;

  static const Record& get() {
    static const Record record =
        build(std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(fieldsOf<T>())>>>{});
    return record;
  }

  // Exact name first, then the first name equal ignoring ASCII case. `cursor` is where the exact
  // search starts: members mostly arrive in declaration order, so the entry after the last match is
  // usually the next one.
  const Entry* find(std::string_view key, size_t& cursor) const {
    const size_t count = entries.size();
    if (uniqueNames) {
      for (size_t step = 0, i = cursor; step < count; ++step, i = i + 1 == count ? 0 : i + 1) {
        if (entries[i].name == key) {
          cursor = i + 1 == count ? 0 : i + 1;
          return &entries[i];
        }
      }
    } else {
      for (const Entry& entry : entries) {
        if (entry.name == key) return &entry;
      }
    }
    for (const Entry& entry : entries) {
      if (foldEquals(entry.name, key)) return &entry;
    }
    return nullptr;
  }

 private:
  template <size_t... I>
  static Record build(std::index_sequence<I...>) {
    Record record;
    (record.entries.push_back(entry<I>()), ...);
    for (size_t i = 0; i < record.entries.size(); ++i) {
      for (size_t j = i + 1; j < record.entries.size(); ++j) {
        if (record.entries[i].name == record.entries[j].name) record.uniqueNames = false;
      }
    }
    return record;
  }

  template <size_t I>
  static Entry entry() {
    const auto& field = std::get<I>(fieldsOf<T>());
    return Entry{
        field.name,
        field.omitEmpty,
        [](const rapidjson::Value& value, uint32_t index, T& out, DecodeState& state) {
          return read(value, index, out.*(std::get<I>(fieldsOf<T>()).member), state);
        },
        [](Writer& writer, const T& in) { writer.write(in.*(std::get<I>(fieldsOf<T>()).member)); },
        [](const T& in) { return isEmpty(in.*(std::get<I>(fieldsOf<T>()).member)); },
    };
  }
};

template <class T>
bool readInteger(const rapidjson::Value& value, uint32_t index, T& out, DecodeState& state) {
  constexpr std::string_view kName = integerName<T>();
  if (value.IsInt64()) {
    const int64_t number = value.GetInt64();
    if constexpr (std::is_signed_v<T>) {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        return state.typeError(kName, value, index);
      }
    } else {
      if (number < 0 || static_cast<uint64_t>(number) > std::numeric_limits<T>::max()) {
        return state.typeError(kName, value, index);
      }
    }
    out = static_cast<T>(number);
    return true;
  }
  if (value.IsUint64()) {
    const uint64_t number = value.GetUint64();
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) return state.typeError(kName, value, index);
    out = static_cast<T>(number);
    return true;
  }
  return state.typeError(kName, value, index);  // not a number, or not an integral literal
}

template <class T>
bool read(const rapidjson::Value& value, uint32_t index, T& out, DecodeState& state) {
  if constexpr (std::is_same_v<T, RawJson>) {
    auto text = state.text(index);
    out.text = text ? std::string(*text) : compactText(value);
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
      if (!value.IsBool()) return state.typeError("bool", value, index);
      out = value.GetBool();
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      return readInteger(value, index, out, state);
    } else if constexpr (std::is_floating_point_v<T>) {
      constexpr std::string_view kName = sizeof(T) == 4 ? "float32" : "float64";
      if (!value.IsNumber()) return state.typeError(kName, value, index);
      const double number = value.GetDouble();
      if constexpr (sizeof(T) < sizeof(double)) {
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
          return state.typeError(kName, value, index);
        }
      }
      out = static_cast<T>(number);
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!value.IsString()) return state.typeError("string", value, index);
      out.assign(textOf(value));
      return true;
    } else if constexpr (std::is_same_v<T, Number>) {
      if (!value.IsNumber()) return state.typeError("number", value, index);
      auto text = state.text(index);
      out.text = text ? std::string(*text) : numberText(value);
      return true;
    } else if constexpr (IsOptional<T>::value) {
      if (!out.has_value()) out.emplace();
      return read(value, index, *out, state);
    } else if constexpr (IsSharedPtr<T>::value) {
      auto made = std::make_shared<std::remove_const_t<typename T::element_type>>();
      if (!read(value, index, *made, state)) return false;
      out = std::move(made);
      return true;
    } else if constexpr (IsVector<T>::value) {
      if (!value.IsArray()) return state.typeError("array", value, index);
      out.clear();
      out.reserve(value.Size());
      uint32_t child = state.first(index);
      size_t position = 0;
      for (auto it = value.Begin(); it != value.End(); ++it, ++position) {
        bool ok = false;
        if constexpr (std::is_same_v<typename T::value_type, bool>) {
          bool item = false;  // vector<bool> hands out proxies, not references
          ok = read(*it, child, item, state);
          out.push_back(item);
        } else {
          ok = read(*it, child, out.emplace_back(), state);
        }
        if (!ok) {
          state.addIndex(position);
          return false;
        }
        child = state.next(child);
      }
      return true;
    } else if constexpr (IsStringMap<T>::value) {
      if (!value.IsObject()) return state.typeError("object", value, index);
      uint32_t child = state.first(index);
      for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string_view key = textOf(it->name);
        // Written maps come sorted, so the end is the usual place of a new key and a cheap hint.
        const size_t before = out.size();
        auto slot = out.try_emplace(out.end(), std::string(key));
        if (out.size() == before) slot->second = typename T::mapped_type{};  // a later duplicate wins whole
        if (!read(it->value, child, slot->second, state)) {
          state.addKey(key);
          return false;
        }
        child = state.next(child);
      }
      return true;
    } else if constexpr (HasEnumTable<T>) {
      if (!value.IsString()) return state.typeError("string", value, index);
      const std::string_view text(value.GetString(), value.GetStringLength());
      for (const auto& entry : ostrelJsonEnum(Tag<T>{})) {
        if (entry.text == text) {
          out = entry.value;
          return true;
        }
      }
      return state.failed("unknown value " + describe(value, ""));
    } else if constexpr (HasFields<T>) {
      if (!value.IsObject()) return state.typeError("object", value, index);
      const Record<T>& record = Record<T>::get();
      uint32_t child = state.first(index);
      size_t cursor = 0;
      for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const auto* entry = record.find(textOf(it->name), cursor);
        if (entry != nullptr && !entry->read(it->value, child, out, state)) {
          state.addKey(entry->name);
          return false;
        }
        child = state.next(child);
      }
      return true;
    } else {
      static_assert(kAlwaysFalse<T>, "no JSON mapping: declare OSTREL_JSON_FIELDS or a Codec");
      return false;
    }
  }
}

}  // namespace common::json::detail

namespace common::json {

template <class T>
void Writer::write(const T& value) {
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
  } else if constexpr (std::is_same_v<T, RawJson>) {
    rawJson(value.text);
  } else if constexpr (std::is_same_v<T, Number>) {
    rawNumber(value.text);
  } else if constexpr (std::is_same_v<T, rapidjson::Value> || std::is_same_v<T, rapidjson::Document>) {
    this->value(value);
  } else if constexpr (std::is_same_v<T, View>) {
    if (value.get() == nullptr) null();
    else this->value(*value.get());
  } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
    if (value) write(*value);
    else null();
  } else if constexpr (IsVector<T>::value) {
    startArray();
    for (const auto& item : value) write(item);
    endArray();
  } else if constexpr (IsStringMap<T>::value) {
    startObject();
    if constexpr (std::is_same_v<T, std::map<std::string, typename T::mapped_type>>) {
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
    static_assert(detail::kAlwaysFalse<T>, "no JSON mapping: declare OSTREL_JSON_FIELDS or a Codec");
  }
}

template <class T>
Status decodeInto(std::string_view text, T& out, const DecodeOptions& options) {
  std::string buffer;
  rapidjson::Document doc;
  detail::Source source;
  constexpr bool kSpans = detail::needsSource<T>();
  Status parsed = detail::parse(text, options, doc, &buffer, kSpans ? &source : nullptr);
  if (!parsed.ok()) return parsed;
  detail::DecodeState state(kSpans ? &source : nullptr);
  if (!detail::read(static_cast<const rapidjson::Value&>(doc), 0, out, state)) return state.error();
  return okStatus();
}

template <class T>
Status decodeValue(const rapidjson::Value& value, T& out) {
  detail::DecodeState state(nullptr);
  if (!detail::read(value, detail::kNoIndex, out, state)) return state.error();
  return okStatus();
}

}  // namespace common::json
