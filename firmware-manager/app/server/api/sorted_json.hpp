// A stored JSON column written into an answer with the members of every object in key order, as
// a Document of it written with sortKeys would be, but read in one pass over the text with no
// document built. The hub stores its reports in record order, so a page of servers would otherwise
// parse and rebuild every report of every row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace fm::api {

class SortedJson {
 public:
  enum class Root { kObject, kArray };

  // The text ready to write, or nothing when it is invalid JSON, has a root of the other kind, or
  // holds what the document parser reads with more care (invalid UTF-8, a surrogate escape, a key
  // with an escape, a number beyond a double's range, nesting over kMaxDepth). The caller then
  // takes the document's road. The text must outlive the result.
  static std::optional<SortedJson> read(std::string_view text, Root root);

  // A text member added to the root object unless it already has one of that name.
  void addIfAbsent(std::string_view key, std::string_view value);

  void write(common::json::Writer& writer) const;

  static constexpr size_t kMaxDepth = 64;

 private:
  enum class Kind : uint8_t {
    kNull,
    kFalse,
    kTrue,
    kInt64,
    kUint64,
    kDouble,
    kString,   // text is the value itself
    kEscaped,  // text holds escapes still to decode
    kKey,
    kObject,
    kArray,
  };
  struct Node {
    Kind kind;
    uint32_t next = 0;  // the node after this one's subtree
    std::string_view text;
    union {
      int64_t int64;
      uint64_t uint64;
      double real;
    };
  };
  struct Extra {
    std::string_view key;
    std::string_view value;
  };
  class Parser;

  uint32_t after(uint32_t index) const;
  bool rootHas(std::string_view key) const;
  void writeNode(common::json::Writer& writer, uint32_t index, std::vector<uint32_t>& order,
                 std::string& scratch) const;

  std::vector<Node> nodes_;
  std::vector<Extra> extras_;
};

}  // namespace fm::api
