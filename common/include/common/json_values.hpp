// The JSON binding's value types that records hold as members, apart from the binding itself, so a
// header declaring records needs no parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/arena.hpp"

namespace common::json {

// A sub-tree kept as JSON text. Decoding stores the value's original text verbatim (`null`
// included); encoding writes it back re-laid-out for the output's indentation and escaping. Empty
// text encodes as null and counts as empty for omitEmpty. ArenaRawJson keeps its text in the arena
// of the records it is part of.
template <class Text> struct BasicRawJson {
  Text text;
  bool operator==(const BasicRawJson&) const = default;
};
using RawJson = BasicRawJson<std::string>;
using ArenaRawJson = BasicRawJson<ArenaText>;

// A JSON number kept as its literal text ("1.0", "1e3", "12345678901234567890123").
// Empty text encodes as 0 and counts as empty for omitEmpty.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
  std::optional<int64_t> toInt64() const;
  std::optional<uint64_t> toUint64() const;
  std::optional<double> toDouble() const;
};

}  // namespace common::json
