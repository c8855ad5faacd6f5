/*
 * Turns a filter expression into an SQL condition with ? placeholders and the list of values to
 * bind to them. parseODataFilter trims the text and gives it to a recursive-descent Parser, which
 * descends from or to and to not, and then to a parenthesised group, contains() or a comparison.
 * The methods return SQL text and pass one argument list along, so terms must be parsed left to
 * right for values and placeholders to line up. Column names come from the caller's property map,
 * and literals travel as bound values.
 */
#include "app/server/api/filter.hpp"

#include <charconv>
#include <fmt/format.h>

#include "common/text.hpp"

namespace fm::api {

namespace {

using common::Error;
using common::text::quote;

// Works on a single byte, so 0x85 and 0xA0 are matched by their Latin-1 values; multi-byte white
// space is handled by leadingUnicodeSpace.
bool isSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 ||
         c == 0xA0;
}

// Bytes above ASCII are judged as Latin-1 letters; the gaps at 0xD7 and 0xF7 are the
// multiplication and division signs.
bool isLetter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

// The slash lets a path such as a/b be read as one property name. The same set decides where a
// keyword ends.
bool isNameChar(unsigned char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '/';
}

// Length of a Unicode white-space character encoded at the start (or end) of `text`, 0 if none.
size_t leadingUnicodeSpace(std::string_view text) {
  if (text.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(text[0]);
  if (c0 == '\t' || c0 == '\n' || c0 == '\v' || c0 == '\f' || c0 == '\r' || c0 == ' ') return 1;
  // C2 85 is U+0085 and C2 A0 is U+00A0.
  if (text.size() >= 2 && c0 == 0xC2 &&
      (static_cast<unsigned char>(text[1]) == 0x85 ||
       static_cast<unsigned char>(text[1]) == 0xA0)) {
    return 2;
  }
  if (text.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(text[1]);
    const auto c2 = static_cast<unsigned char>(text[2]);
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    // E2 80 80 to E2 80 8A are U+2000 to U+200A; the other three last bytes give U+2028, U+2029
    // and U+202F.
    if (c0 == 0xE2 && c1 == 0x80 &&
        ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
      return 3;
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The front is easy to strip, but the end has to be probed with suffixes of one, two and three
// bytes. A suffix goes only if the white space fills all of it: for text ending in " b" the
// two-byte suffix starts with a space of length 1, not 2, so the b stays.
std::string_view trimUnicode(std::string_view text) {
  while (size_t n = leadingUnicodeSpace(text)) text.remove_prefix(n);
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
      if (text.size() >= n && leadingUnicodeSpace(text.substr(text.size() - n)) == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

// A parsed literal. isNull selects IS NULL over a bound value, and isText is what contains()
// requires; numbers and booleans set neither flag.
struct Value {
  database::Value value;
  bool isNull = false;
  bool isText = false;
};

// Serves one expression: the position and the counters are not reset between calls. It holds a
// view of the text and a reference to the properties, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const FilterProperties& properties)
      : text_(text), properties_(properties) {}

  common::Result<FilterCondition> parse() {
    FilterCondition out;
    auto where = parseOr(out.args);
    if (!where) return where.error();
    skipSpace();
    // A complete condition may still be followed by leftovers, as in "a eq 1 b", which must fail
    // instead of being dropped.
    if (pos_ < text_.size()) {
      return Error(
          fmt::format("unexpected token at position {}: {}", pos_, quote(text_.substr(pos_))));
    }
    out.where = std::move(*where);
    return out;
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // Skips white space but leaves the word itself unread. The word must be given in lower case, as
  // only the input is lowered. The check of the following character keeps a property called order
  // from being read as "or".
  bool peekKeyword(std::string_view word) {
    skipSpace();
    if (text_.size() - pos_ < word.size()) return false;
    if (common::text::asciiLower(text_.substr(pos_, word.size())) != word) return false;
    const size_t after = pos_ + word.size();
    return after >= text_.size() || !isNameChar(static_cast<unsigned char>(text_[after]));
  }

  // Call only after peekKeyword has matched the same word, because the position moves on without a
  // check.
  void consumeKeyword(std::string_view word) {
    skipSpace();
    pos_ += word.size();
  }

  bool consume(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Or sits above and, so and binds tighter: "a eq 1 or b eq 2 and c eq 3" becomes "(a = ? OR (b =
  // ? AND c = ?))" when the columns bear the same names.
  common::Result<std::string> parseOr(database::Args& args) {
    return parseList(args, "or", " OR ", &Parser::parseAnd);
  }

  common::Result<std::string> parseAnd(database::Args& args) {
    return parseList(args, "and", " AND ", &Parser::parseNot);
  }

  // One flat list per run of the same operator: "(a AND b AND c)", not "((a AND b) AND c)", so
  // only the filter's own parentheses nest in the SQL text.
  common::Result<std::string>
  parseList(database::Args& args, std::string_view keyword, std::string_view joiner,
            common::Result<std::string> (Parser::*term)(database::Args&)) {
    auto first = (this->*term)(args);
    if (!first) return first;
    // A single term goes back as it is, without parentheses of its own.
    if (!peekKeyword(keyword)) return first;
    std::string joined = "(" + *first;
    while (peekKeyword(keyword)) {
      consumeKeyword(keyword);
      auto next = (this->*term)(args);
      if (!next) return next;
      joined += joiner;
      joined += *next;
    }
    return joined + ")";
  }

  // Negates just the next primary: "not a eq 1 and b eq 2" gives "(NOT (a = ?) AND b = ?)".
  // Negating a longer condition takes parentheses in the filter.
  common::Result<std::string> parseNot(database::Args& args) {
    if (peekKeyword("not")) {
      consumeKeyword("not");
      auto inner = parsePrimary(args);
      if (!inner) return inner;
      return "NOT (" + *inner + ")";
    }
    return parsePrimary(args);
  }

  common::Result<std::string> parsePrimary(database::Args& args) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      // Tested before descending, since each open parenthesis adds another round of recursion to
      // the call stack.
      if (depth_ >= kMaxFilterDepth) {
        return database::kErrFilterTooLarge.withMessage(fmt::format(
            "filter nests deeper than {} levels at position {}", kMaxFilterDepth, pos_));
      }
      ++pos_;
      ++depth_;
      auto inner = parseOr(args);
      // Lowered before the error checks, so the limit counts nesting and not groups: "(a eq 1) and
      // (b eq 2)" never goes deeper than 1.
      --depth_;
      if (!inner) return inner;
      if (!consume(')')) return Error(fmt::format("expected closing ')' at position {}", pos_));
      return "(" + *inner + ")";
    }
    if (peekKeyword("contains")) return parseContains(args);
    return parseComparison(args);
  }

  common::Result<std::string> parseContains(database::Args& args) {
    if (auto counted = countCondition(); !counted) return counted.error();
    consumeKeyword("contains");
    if (!consume('('))
      return Error(fmt::format("expected '(' after 'contains' at position {}", pos_));
    auto name = parsePropertyPath();
    if (!name) return name;
    auto column = resolveProperty(*name);
    if (!column) return column;
    if (!consume(',')) return Error(fmt::format("expected ',' in contains() at position {}", pos_));
    auto value = parseValue();
    if (!value) return value.error();
    if (!consume(')'))
      return Error(fmt::format("expected ')' to close contains() at position {}", pos_));
    // std::get below throws unless the value holds a string, so null, numbers and booleans have to
    // be turned away first.
    if (!value->isText) return Error("contains() requires a string value");
    const auto& text = std::get<std::string>(value->value.storage());
    std::string pattern = "%";
    for (char c : text) {
      // Escapes the LIKE wildcards and the escape character so that they match literally: the text
      // 50%_a becomes the pattern %50\%\_a%.
      if (c == '\\' || c == '%' || c == '_') pattern += '\\';
      pattern += c;
    }
    pattern += '%';
    args.emplace_back(std::move(pattern));
    return *column + " LIKE ? ESCAPE '\\'";
  }

  common::Result<std::string> parseComparison(database::Args& args) {
    if (auto counted = countCondition(); !counted) return counted.error();
    auto name = parsePropertyPath();
    if (!name) return name;
    auto column = resolveProperty(*name);
    if (!column) return column;
    skipSpace();
    // "in" has no SQL operator here because parseInClause builds its own text. The order of
    // entries does not matter, as peekKeyword matches whole words only.
    static constexpr std::pair<std::string_view, std::string_view> kOperators[] = {
        {"ne", "!="}, {"ge", ">="}, {"gt", ">"}, {"le", "<="},
        {"lt", "<"},  {"eq", "="},  {"in", ""}};
    const std::pair<std::string_view, std::string_view>* op = nullptr;
    for (const auto& candidate : kOperators) {
      if (peekKeyword(candidate.first)) {
        consumeKeyword(candidate.first);
        op = &candidate;
        break;
      }
    }
    if (op == nullptr) {
      return Error(fmt::format(
          "expected comparison operator (eq, ne, gt, ge, lt, le, in) at position {}", pos_));
    }
    skipSpace();
    if (op->first == "in") return parseInClause(*column, args);
    auto value = parseValue();
    if (!value) return value.error();
    // In SQL a comparison with NULL by = or != is never true, so eq and ne become IS NULL and IS
    // NOT NULL. Neither adds an argument, as neither holds a placeholder.
    if (value->isNull) {
      if (op->first == "eq") return *column + " IS NULL";
      if (op->first == "ne") return *column + " IS NOT NULL";
      return Error(fmt::format("operator {} is not valid with null", quote(op->first)));
    }
    args.push_back(std::move(value->value));
    return fmt::format("{} {} ?", *column, op->second);
  }

  // Adds one placeholder per value: "id in (1, 2)" gives "id IN (?,?)" and two arguments. An empty
  // list or a trailing comma fails in parseValue, which finds ')' where a value should start.
  common::Result<std::string> parseInClause(const std::string& column, database::Args& args) {
    if (!consume('(')) return Error(fmt::format("expected '(' after 'in' at position {}", pos_));
    std::string marks;
    while (true) {
      skipSpace();
      auto value = parseValue();
      if (!value) return value.error();
      args.push_back(std::move(value->value));
      marks += marks.empty() ? "?" : ",?";
      skipSpace();
      if (pos_ >= text_.size()) return Error("unexpected end of input inside 'in' value list");
      if (text_[pos_] == ')') {
        ++pos_;
        break;
      }
      if (text_[pos_] != ',')
        return Error(fmt::format("expected ',' or ')' in 'in' list at position {}", pos_));
      ++pos_;
    }
    return column + " IN (" + marks + ")";
  }

  // Called before a condition is parsed, so the limit stops the work early. Exactly
  // kMaxFilterConditions pass and the next one fails; skipping white space first makes the
  // reported position point at that condition.
  common::Status countCondition() {
    skipSpace();
    if (++conditions_ > database::kMaxFilterConditions) {
      return database::kErrFilterTooLarge.withMessage(
          fmt::format("filter holds more than {} conditions at position {}",
                      database::kMaxFilterConditions, pos_));
    }
    return common::okStatus();
  }

  common::Result<std::string> parsePropertyPath() {
    skipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == start) return Error(fmt::format("expected property name at position {}", pos_));
    return std::string(text_.substr(start, pos_ - start));
  }

  // The map's keys must be lower case, which makes property names case-insensitive. Only the
  // mapped column reaches the SQL, while the client's spelling appears just in the error message.
  common::Result<std::string> resolveProperty(const std::string& name) const {
    auto found = properties_.find(common::text::asciiLower(name));
    if (found == properties_.end())
      return Error(fmt::format("unknown or unsupported filter property {}", quote(name)));
    return found->second;
  }

  common::Result<Value> parseValue() {
    skipSpace();
    if (pos_ >= text_.size()) return Error(fmt::format("expected value at position {}", pos_));
    // Counts literals across the whole filter, so the values of several in lists add up towards
    // one limit.
    if (++values_ > database::kMaxFilterValues) {
      return database::kErrFilterTooLarge.withMessage(fmt::format(
          "filter holds more than {} values at position {}", database::kMaxFilterValues, pos_));
    }
    if (peekKeyword("null")) {
      consumeKeyword("null");
      return Value{nullptr, true, false};
    }
    // Booleans are bound as the integers 1 and 0.
    if (peekKeyword("true")) {
      consumeKeyword("true");
      return Value{int64_t{1}, false, false};
    }
    if (peekKeyword("false")) {
      consumeKeyword("false");
      return Value{int64_t{0}, false, false};
    }
    const char c = text_[pos_];
    if (c == '\'') return parseStringLiteral();
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
    return Error(
        fmt::format("unexpected value token at position {}: {}", pos_, quote(text_.substr(pos_))));
  }

  // Expects the position on the opening quote. A doubled quote stands for one quote, so 'it''s'
  // yields it's; a backslash has no special meaning.
  common::Result<Value> parseStringLiteral() {
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c != '\'') {
        out += c;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '\'') {
        out += '\'';
        ++pos_;
        continue;
      }
      return Value{std::move(out), false, true};
    }
    return Error("unterminated string literal");
  }

  // Reads an optional minus, digits and an optional fraction, but no exponent: in "a eq 1e5" the
  // number ends at 1 and parse() rejects the remaining e5.
  common::Result<Value> parseNumber() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    bool real = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      real = true;
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    const char* first = number.data();
    const char* last = number.data() + number.size();
    std::from_chars_result result{};
    Value value;
    if (real) {
      double d = 0;
      result = std::from_chars(first, last, d);
      value.value = d;
    } else {
      int64_t i = 0;
      result = std::from_chars(first, last, i);
      value.value = i;
    }
    // A lone minus fails as invalid syntax, and 9223372036854775808 as out of range because it is
    // one above the largest int64_t.
    if (result.ec == std::errc() && result.ptr == last) return value;
    const char* reason =
        result.ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return Error(fmt::format("invalid number {}: {}", quote(number), reason));
  }

  std::string_view text_;
  const FilterProperties& properties_;
  // Byte offset into the trimmed text, never past its end; error messages report it.
  size_t pos_ = 0;
  int depth_ = 0;
  size_t conditions_ = 0;
  size_t values_ = 0;
};

}  // namespace

common::Result<FilterCondition> parseODataFilter(std::string_view expression,
                                                 const FilterProperties& properties) {
  const std::string_view text = trimUnicode(expression);
  // A blank filter is no error: it gives an empty condition without arguments.
  if (text.empty()) return FilterCondition{};
  return Parser(text, properties).parse();
}

}  // namespace fm::api
