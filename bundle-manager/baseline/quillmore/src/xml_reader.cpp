/*
 * Loads XML in stages and flattens it into path keys. The text is read whole, then its declared
 * encoding, its characters and its markup are checked before pugixml builds the tree, so the later
 * stages can rely on the earlier ones. parseXML then walks the tree with a Flattener, which fills
 * one XMLInfo with counts, packages and texts. Each text is stored under its full path and, below
 * the root, also under the path without the root name. Failures travel back as error results, with
 * a line number for syntax errors.
 */
#include "xml_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

common::Error syntaxError(std::string_view text, std::size_t offset, std::string_view what) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return common::Error("XML syntax error on line " + std::to_string(line) + ": " +
                       std::string(what));
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isXmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Checks UTF-8 and the XML character range; returns the offset of the first fault or npos.
std::size_t firstBadCharacter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    common::text::Rune rune = common::text::decodeRune(s.substr(i));
    if (!rune.valid || !isXmlChar(rune.value)) return i;
    i += rune.width;
  }
  return std::string_view::npos;
}

// The encoding named by a leading XML declaration, or "".
std::string declaredEncoding(std::string_view text, std::size_t at) {
  // The white space test after "<?xml" keeps an instruction such as "<?xml-stylesheet" from being
  // taken for the declaration.
  if (!startsWith(text, at, "<?xml") || at + 5 >= text.size() || !isXmlSpace(text[at + 5]))
    return {};
  std::size_t end = text.find("?>", at);
  if (end == std::string_view::npos) return {};
  std::string_view declaration = text.substr(at, end - at);
  std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  // Steps over the 8 letters of "encoding"; white space is then allowed on both sides of the
  // equals sign.
  std::size_t i = key + 8;
  while (i < declaration.size() && isXmlSpace(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return {};
  ++i;
  while (i < declaration.size() && isXmlSpace(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return {};
  char quote = declaration[i++];
  // The value ends at the same kind of quote that opened it, so encoding='utf-8' and
  // encoding="utf-8" both give utf-8.
  std::size_t close = declaration.find(quote, i);
  if (close == std::string_view::npos) return {};
  return std::string(declaration.substr(i, close - i));
}

// Checks one reference at text[i] == '&'; returns its length or an error.
common::Result<std::size_t> checkReference(std::string_view text, std::size_t i) {
  std::size_t semicolon = text.find(';', i);
  // The distance limit stops a stray ampersand from pairing with a semicolon much further on, and
  // keeps the name quoted in later errors short.
  if (semicolon == std::string_view::npos || semicolon - i > 64) {
    return syntaxError(text, i, "invalid character entity (no semicolon)");
  }
  std::string_view body = text.substr(i + 1, semicolon - i - 1);
  if (!body.empty() && body.front() == '#') {
    // Only a lower-case x marks hexadecimal. In "&#X41;" the X is taken as a decimal digit and the
    // reference is refused.
    bool hex = body.size() > 1 && body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    unsigned long long value = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      if (digit < 0) {
        valid = false;
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
      // Checked after each digit, so the value cannot overflow however many digits follow. For
      // "&#x41;" it goes 4, then 4 * 16 + 1 = 65.
      if (value > 0x10FFFF) {
        valid = false;
        break;
      }
    }
    // A number in range can still name a character that XML forbids, such as "&#0;" or a
    // surrogate.
    if (!valid || !isXmlChar(static_cast<char32_t>(value))) {
      return syntaxError(text, i, "invalid character entity &" + std::string(body) + ";");
    }
    // The length covers both the ampersand and the semicolon: "&#x41;" gives 6, which callers add
    // to their position.
    return semicolon - i + 1;
  }
  if (body == "lt" || body == "gt" || body == "amp" || body == "quot" || body == "apos")
    return semicolon - i + 1;
  return syntaxError(text, i, "invalid character entity &" + std::string(body) + ";");
}

// Lexical pass that pugixml does not make: it would keep unknown entity references as plain text
// and accept a DTD. Comments, CDATA and processing instructions are skipped whole.
common::Status checkMarkup(std::string_view text, std::size_t start) {
  // Counts open elements only to enforce the nesting limit. Tag names are not compared here;
  // pugixml reports end tags that do not match.
  std::size_t depth = 0;
  std::size_t i = start;
  while (i < text.size()) {
    char c = text[i];
    if (c == '&') {
      auto length = checkReference(text, i);
      if (!length) return length.error();
      i += *length;
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    // Moves `i` past the terminator, so ampersands and angle brackets inside the skipped section
    // are not examined. On failure `i` still marks the opening, and the error names that line.
    auto skipTo = [&](std::string_view terminator, std::string_view what) -> common::Status {
      std::size_t end = text.find(terminator, i);
      if (end == std::string_view::npos)
        return syntaxError(text, i, "unexpected EOF in " + std::string(what));
      i = end + terminator.size();
      return {};
    };
    if (startsWith(text, i, "<!--")) {
      if (auto s = skipTo("-->", "comment"); !s) return s;
      continue;
    }
    if (startsWith(text, i, "<![CDATA[")) {
      if (auto s = skipTo("]]>", "CDATA section"); !s) return s;
      continue;
    }
    if (startsWith(text, i, "<?")) {
      if (auto s = skipTo("?>", "processing instruction"); !s) return s;
      continue;
    }
    if (startsWith(text, i, "<!DOCTYPE") || startsWith(text, i, "<!ENTITY")) {
      return syntaxError(text, i, "document type declarations are not accepted");
    }
    // Must come after the comment, CDATA and DOCTYPE tests, since those openings also start with
    // "<!".
    if (startsWith(text, i, "<!")) return syntaxError(text, i, "unexpected markup declaration");
    bool endTag = i + 1 < text.size() && text[i + 1] == '/';
    std::size_t tagStart = i;
    ++i;
    char quote = 0;
    // The last character before the closing bracket tells an empty element from a start tag.
    // Quotes count too: in <a b="/"> it is the quote, so the element is open, while in <a/> it is
    // the slash.
    char previous = 0;
    for (; i < text.size(); ++i) {
      char t = text[i];
      if (quote != 0) {
        if (t == quote) {
          quote = 0;
        } else if (t == '<') {
          // XML forbids a bare < in an attribute value. A > is allowed there and does not end the
          // tag, because the quoted branch is tested first.
          return syntaxError(text, i, "unescaped < inside attribute value");
        } else if (t == '&') {
          auto length = checkReference(text, i);
          if (!length) return length.error();
          // One less than the reference length, because the for loop adds the last step.
          i += *length - 1;
        }
        previous = t;
        continue;
      }
      if (t == '"' || t == '\'') {
        quote = t;
      } else if (t == '>') {
        break;
      }
      previous = t;
    }
    if (i >= text.size()) return syntaxError(text, tagStart, "unexpected EOF in element tag");
    ++i;  // past '>'
    if (endTag) {
      // The guard keeps the unsigned counter from wrapping when an end tag has no open element.
      if (depth > 0) --depth;
    } else if (previous != '/') {
      // Empty elements are not counted, so 512 open levels pass and the 513th start tag fails.
      if (++depth > kMaxXmlDepth) {
        return syntaxError(text, tagStart,
                           "elements nested deeper than " + std::to_string(kMaxXmlDepth) +
                               " levels");
      }
    }
  }
  return {};
}

}  // namespace

common::Result<std::string> readFileText(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Error("open " + path + ": " + systemReason(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int error = errno;
      ::close(fd);
      return common::Error("read " + path + ": " + systemReason(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

common::Result<std::unique_ptr<pugi::xml_document>> parseStrictXml(std::string_view text,
                                                                   bool allowEmpty) {
  // Steps over a UTF-8 byte order mark so that the declaration is found behind it. Offsets still
  // refer to the whole text, which keeps reported lines right.
  std::size_t start = startsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
  std::string encoding = declaredEncoding(text, start);
  // Comes before the character check, so a file that declares another encoding gets an error
  // naming it instead of one about bad bytes. The comparison ignores case.
  if (!encoding.empty() && toLower(encoding) != "utf-8") {
    return common::Error("xml: encoding \"" + encoding + "\" declared but only UTF-8 is read");
  }
  if (std::size_t bad = firstBadCharacter(text); bad != std::string_view::npos) {
    return syntaxError(text, bad, "invalid UTF-8 or illegal character");
  }
  if (auto status = checkMarkup(text, start); !status) return status.error();

  auto document = std::make_unique<pugi::xml_document>();
  // Attribute values keep their tabs and line breaks as written (no whitespace-to-space
  // conversion).
  constexpr unsigned kOptions = (pugi::parse_default & ~pugi::parse_wconv_attribute) |
                                pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_declaration;
  // pugixml parses a copy of its own, so `text` may be released once this returns; loadStrictXml
  // depends on that. Naming the encoding turns off its detection.
  pugi::xml_parse_result result =
      document->load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  // Tested before the general failure, because pugixml reports a text without elements as an error
  // although such a document is acceptable when `allowEmpty` is set.
  if (result.status == pugi::status_no_document_element) {
    if (allowEmpty) return document;
    return common::Error("EOF");
  }
  if (!result) {
    std::string what = result.description();
    if (!what.empty())
      what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return syntaxError(text, static_cast<std::size_t>(result.offset), what);
  }
  return document;
}

common::Result<std::unique_ptr<pugi::xml_document>> loadStrictXml(const std::string& path,
                                                                  bool allowEmpty) {
  auto text = readFileText(path);
  if (!text) return text.error();
  return parseStrictXml(*text, allowEmpty);
}

// "ns:item" gives "item". A name that starts or ends with its first colon, such as ":a" or "a:",
// is returned whole. The result is a view into `name` and must not outlive it.
std::string_view localName(std::string_view name) {
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > name.size() - 2) return name;
  return name.substr(colon + 1);
}

// Joins the pieces on either side of a comment or child element without trimming, whereas
// Flattener stores each piece as a separate trimmed text.
std::string ownText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

pugi::xml_node firstElement(const pugi::xml_document& document) {
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) return child;
  }
  return {};
}

void ValueStore::add(const std::string& key, const std::string& text) {
  // The zero byte keeps key and text apart: without it, "ab" with "c" and "a" with "bc" would
  // share one marker. XML text cannot contain that byte.
  std::string marker;
  marker.reserve(key.size() + 1 + text.size());
  marker.append(key).push_back('\0');
  marker.append(text);
  // A repeated text is dropped, so positions in two lists need not match: two elements with lang
  // "en" and texts "A" and "B" leave one lang and two texts.
  if (!seen_.insert(std::move(marker)).second) return;
  values_[key].push_back(text);
}

// The pointer leads into the store itself, so it must not outlive it, and a later add under the
// same key can change the list.
const std::vector<std::string>* ValueStore::get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &it->second;
}

// With root "bundle", the key "bundle/name" is also stored as "name". The root's own key and
// "bundles/name" get no alias, as a slash must follow the root. The length test comes first so
// that key[root.size()] exists.
void setPathAliases(ValueStore& values, std::string_view root, std::string_view key,
                    const std::string& text) {
  if (root.empty() || key.size() <= root.size() || key.substr(0, root.size()) != root ||
      key[root.size()] != '/') {
    return;
  }
  values.add(std::string(key.substr(root.size() + 1)), text);
}

namespace {

// Walks the elements depth first and writes what it finds into the XMLInfo it was given, which
// must outlive it.
class Flattener {
 public:
  explicit Flattener(XMLInfo& info) : info_(info) {}

  void element(const pugi::xml_node& node, const std::string& parentKey) {
    std::string name(localName(node.name()));
    // Set by the first element visited, before any value is added, because setPathAliases needs
    // it. Later elements leave it alone.
    if (info_.Root.empty()) info_.Root = name;
    std::string key = parentKey.empty() ? name : parentKey + "/" + name;
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      std::string attributeKey = key + "/@" + std::string(localName(attribute.name()));
      // Attribute values are stored as written, blank ones included, unlike element text, which is
      // trimmed and dropped when blank.
      std::string value = attribute.value();
      info_.Values.add(attributeKey, value);
      setPathAliases(info_.Values, info_.Root, attributeKey, value);
      ++info_.AttributeCount;
    }
    ++info_.ElementCount;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      switch (child.type()) {
      case pugi::node_element: element(child, key); break;
      case pugi::node_pcdata:
      case pugi::node_cdata: text(child.value(), key); break;
      default: break;  // comments, processing instructions
      }
    }
  }

 private:
  void text(std::string_view raw, const std::string& key) {
    std::string value = trim(raw);
    if (value.empty()) return;
    info_.Values.add(key, value);
    setPathAliases(info_.Values, info_.Root, key, value);
    // Matches a path that is "contents/package" or ends in "/contents/package", whose length is
    // 17. The leading slash keeps "mycontents/package" out.
    bool isPackage =
        key == "contents/package" ||
        (key.size() > 17 && key.compare(key.size() - 17, 17, "/contents/package") == 0);
    // The store separates texts by key, so the same package under two different paths would appear
    // twice without this set.
    if (isPackage && packages_.insert(value).second) info_.Packages.push_back(value);
  }

  XMLInfo& info_;
  std::unordered_set<std::string> packages_;
};

}  // namespace

common::Result<XMLInfo> parseXML(const std::string& path) {
  // A document without elements is accepted here and gives an empty Root, zero counts and no
  // values.
  auto document = loadStrictXml(path, /*allowEmpty=*/true);
  if (!document) return document.error();
  XMLInfo info;
  Flattener flattener(info);
  // Depth is capped at parse time, so this recursion stays shallow.
  for (pugi::xml_node node = (*document)->first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) flattener.element(node, "");
  }
  info.File = path;
  // Counts distinct keys, aliases included, not texts. For <bundle id="X1"/> the keys are
  // "bundle/@id" and "@id", so this is 2 with one element and one attribute.
  info.ValueCount = static_cast<long long>(info.Values.keyCount());
  return info;
}

}  // namespace quillmore
