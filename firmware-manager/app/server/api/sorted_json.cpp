#include "app/server/api/sorted_json.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/text.hpp"

namespace fm::api {

// Reads what the document parser reads alike: its reader's grammar, whitespace and escapes, and
// its numbers (integers exactly when they fit 64 bits, the rest through from_chars as a double).
// Everything it would repair, refuse or read another way is refused here, for the caller's parse.
class SortedJson::Parser {
 public:
  Parser(std::string_view text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

  bool document(Root root) {
    skipSpace();
    const char open = root == Root::kObject ? '{' : '[';
    if (at() != open || !value(0)) return false;
    skipSpace();
    return pos_ == text_.size();
  }

 private:
  char at() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  size_t push(Kind kind, std::string_view text = {}) {
    Node node{};
    node.kind = kind;
    node.text = text;
    nodes_.push_back(node);
    return nodes_.size() - 1;
  }

  void close(size_t index) { nodes_[index].next = static_cast<uint32_t>(nodes_.size()); }

  bool value(size_t depth) {
    if (nodes_.size() >= std::numeric_limits<uint32_t>::max()) return false;
    switch (at()) {
    case '{': return container(depth, Kind::kObject, '}');
    case '[': return container(depth, Kind::kArray, ']');
    case '"': return string(false);
    case 'n': return literal("null", Kind::kNull);
    case 't': return literal("true", Kind::kTrue);
    case 'f': return literal("false", Kind::kFalse);
    default: return number();
    }
  }

  bool container(size_t depth, Kind kind, char end) {
    if (depth >= kMaxDepth) return false;
    const size_t index = push(kind);
    ++pos_;
    skipSpace();
    if (at() == end) {
      ++pos_;
      close(index);
      return true;
    }
    for (;;) {
      if (kind == Kind::kObject) {
        if (at() != '"' || !string(true)) return false;
        skipSpace();
        if (at() != ':') return false;
        ++pos_;
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      if (at() == end) {
        ++pos_;
        close(index);
        return true;
      }
      if (at() != ',') return false;
      ++pos_;
      skipSpace();
    }
  }

  bool literal(std::string_view word, Kind kind) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    push(kind);
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string from its opening quote. Escapes are checked here and decoded when written; a key
  // with one is refused, so every key compares and writes as its own bytes.
  bool string(bool key) {
    const size_t begin = ++pos_;
    bool escaped = false;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        push(key       ? Kind::kKey
             : escaped ? Kind::kEscaped
                       : Kind::kString,
             text_.substr(begin, pos_ - begin));
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (key) return false;
        escaped = true;
        const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
        if (next == 'u') {
          if (pos_ + 6 > text_.size()) return false;
          int unit = 0;
          for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
            const int digit = hexDigit(text_[i]);
            if (digit < 0) return false;
            unit = unit * 16 + digit;
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) return false;  // pairs are left to the parser
          pos_ += 6;
        } else if (std::string_view("\"\\/bfnrt").find(next) != std::string_view::npos &&
                   next != '\0') {
          pos_ += 2;
        } else {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      const common::text::Rune rune = common::text::decodeRune(text_.substr(pos_));
      if (!rune.valid) return false;  // the parser would repair the whole text first
      pos_ += rune.width;
    }
    return false;
  }

  bool number() {
    const size_t begin = pos_;
    auto digits = [this] {
      const size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > start;
    };
    bool integer = true;
    if (at() == '-') ++pos_;
    if (at() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (at() == '.') {
      integer = false;
      ++pos_;
      if (!digits()) return false;
    }
    if (at() == 'e' || at() == 'E') {
      integer = false;
      ++pos_;
      if (at() == '+' || at() == '-') ++pos_;
      if (!digits()) return false;
    }
    const std::string_view literal = text_.substr(begin, pos_ - begin);
    const char* first = literal.data();
    const char* last = first + literal.size();
    Node& node = nodes_[push(Kind::kDouble)];
    if (integer && literal.front() == '-') {
      int64_t value = 0;
      auto result = std::from_chars(first, last, value);
      if (result.ec == std::errc() && result.ptr == last) {
        // "-0" is read as the unsigned 0, as the parser does.
        if (value < 0) {
          node.kind = Kind::kInt64;
          node.int64 = value;
        } else {
          node.kind = Kind::kUint64;
          node.uint64 = 0;
        }
        return true;
      }
    } else if (integer) {
      uint64_t value = 0;
      auto result = std::from_chars(first, last, value);
      if (result.ec == std::errc() && result.ptr == last) {
        node.kind = Kind::kUint64;
        node.uint64 = value;
        return true;
      }
    }
    // Fractions, exponents and integers past 64 bits; an overflowing or vanishing exponent is
    // left to the parser.
    auto result = std::from_chars(first, last, node.real);
    return result.ec == std::errc() && result.ptr == last;
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  size_t pos_ = 0;
};

std::optional<SortedJson> SortedJson::read(std::string_view text, Root root) {
  SortedJson out;
  Parser parser(text, out.nodes_);
  if (!parser.document(root)) return std::nullopt;
  return out;
}

bool SortedJson::rootHas(std::string_view key) const {
  if (nodes_.empty() || nodes_[0].kind != Kind::kObject) return false;
  for (uint32_t i = 1; i < nodes_[0].next; i = after(i + 1)) {
    if (nodes_[i].text == key) return true;
  }
  return false;
}

void SortedJson::addIfAbsent(std::string_view key, std::string_view value) {
  if (nodes_.empty() || nodes_[0].kind != Kind::kObject || rootHas(key)) return;
  for (const Extra& extra : extras_) {
    if (extra.key == key) return;
  }
  extras_.push_back({key, value});
}

void SortedJson::write(common::json::Writer& writer) const {
  std::vector<uint32_t> order;
  std::string scratch;
  writeNode(writer, 0, order, scratch);
}

namespace {

// The value of a string checked by the parser: its escapes decoded.
void decodeEscapes(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    switch (next) {
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      uint32_t unit = 0;
      (void)std::from_chars(text.data() + i + 1, text.data() + i + 5, unit, 16);
      common::text::appendUtf8(out, static_cast<char32_t>(unit));
      i += 4;
      break;
    }
    default: out += next;  // " \ /
    }
  }
}

}  // namespace

// Nodes other than containers have next 0; a container's next is the node after its subtree.
uint32_t SortedJson::after(uint32_t index) const {
  return nodes_[index].next == 0 ? index + 1 : nodes_[index].next;
}

void SortedJson::writeNode(common::json::Writer& writer, uint32_t index,
                           std::vector<uint32_t>& order, std::string& scratch) const {
  const Node& node = nodes_[index];
  switch (node.kind) {
  case Kind::kNull: writer.null(); return;
  case Kind::kFalse: writer.boolean(false); return;
  case Kind::kTrue: writer.boolean(true); return;
  case Kind::kInt64: writer.int64(node.int64); return;
  case Kind::kUint64: writer.uint64(node.uint64); return;
  case Kind::kDouble: writer.number(node.real); return;
  case Kind::kString:
  case Kind::kKey: writer.string(node.text); return;  // keys are written by their object
  case Kind::kEscaped:
    decodeEscapes(node.text, scratch);
    writer.string(scratch);
    return;
  case Kind::kArray:
    writer.startArray();
    for (uint32_t i = index + 1; i < node.next; i = after(i)) writeNode(writer, i, order, scratch);
    writer.endArray();
    return;
  case Kind::kObject: break;
  }
  // The members' key nodes, then the root's added members as indices past the nodes, in key
  // order; equal keys keep their order, as the document's sort does.
  const size_t base = order.size();
  for (uint32_t i = index + 1; i < node.next; i = after(i + 1)) order.push_back(i);
  const auto size = static_cast<uint32_t>(nodes_.size());
  if (index == 0) {
    for (uint32_t i = 0; i < extras_.size(); ++i) order.push_back(size + i);
  }
  auto keyOf = [this, size](uint32_t i) {
    return i < size ? nodes_[i].text : extras_[i - size].key;
  };
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(base), order.end(),
                   [&keyOf](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
  writer.startObject();
  for (size_t at = base; at < order.size(); ++at) {
    const uint32_t member = order[at];
    writer.key(keyOf(member));
    if (member < size)
      writeNode(writer, member + 1, order, scratch);
    else
      writer.string(extras_[member - size].value);
  }
  writer.endObject();
  order.resize(base);
}

}  // namespace fm::api
