#include "common/json.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <fmt/format.h>

#include "common/text.hpp"

namespace common::json {
namespace {

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Nesting up to which the recursive reader is used: it is faster than the iterative one, and the
// depth check in the handler stops it before its stack use grows past a few hundred frames.
constexpr size_t kRecursiveDepth = 512;

bool isIntegerLiteral(std::string_view text) {
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

// SAX handler between the reader and the document: enforces the limits while parsing (so an
// over-deep tree never exists), turns number literals into exact values and records spans.
enum class Failure { kNone, kTooDeep, kTooMany, kNumber };

template <class Stream>
class Builder {
 public:
  Builder(rapidjson::Document& doc, Stream& in, std::string_view text, const DecodeOptions& options,
          std::vector<detail::Span>* spans)
      : doc_(doc), in_(in), text_(text), options_(options), spans_(spans) {}

  Failure failure() const { return failure_; }

  bool Null() { return scalar() && doc_.Null(); }
  bool Bool(bool value) { return scalar() && doc_.Bool(value); }
  bool Int(int value) { return scalar() && doc_.Int(value); }
  bool Uint(unsigned value) { return scalar() && doc_.Uint(value); }
  bool Int64(int64_t value) { return scalar() && doc_.Int64(value); }
  bool Uint64(uint64_t value) { return scalar() && doc_.Uint64(value); }
  bool Double(double value) { return scalar() && doc_.Double(value); }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return scalar() && doc_.String(text, length, copy);
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (!scalar()) return false;
    const std::string_view literal(text, length);
    const char* end = text + length;
    if (isIntegerLiteral(literal)) {
      if (literal.front() == '-') {
        int64_t value = 0;
        auto result = std::from_chars(text, end, value);
        if (result.ec == std::errc() && result.ptr == end) {
          return doc_.Int64(value);
        }
      } else {
        uint64_t value = 0;
        auto result = std::from_chars(text, end, value);
        if (result.ec == std::errc() && result.ptr == end) return doc_.Uint64(value);
      }
    }
    double value = 0;
    auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow cannot be held.
      const size_t exponent = literal.find_first_of("eE");
      const bool tiny = exponent != std::string_view::npos && exponent + 1 < literal.size() &&
                        literal[exponent + 1] == '-';
      if (!tiny) {
        failure_ = Failure::kNumber;
        return false;
      }
      return doc_.Double(literal.front() == '-' ? -0.0 : 0.0);
    }
    if (result.ec != std::errc() || result.ptr != end) {
      failure_ = Failure::kNumber;
      return false;
    }
    return doc_.Double(value);
  }
  bool StartObject() { return open() && doc_.StartObject(); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    if (spans_ != nullptr) last_ = in_.Tell();
    return doc_.Key(text, length, copy);
  }
  bool EndObject(rapidjson::SizeType count) {
    close();
    return doc_.EndObject(count);
  }
  bool StartArray() { return open() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    close();
    return doc_.EndArray(count);
  }

 private:
  bool count() {
    if (options_.maxValues != 0 && ++values_ > options_.maxValues) {
      failure_ = Failure::kTooMany;
      return false;
    }
    return true;
  }
  bool scalar() {
    if (!count()) return false;
    if (spans_ != nullptr) {
      // Between the previous event and this value lie only blanks and one ',' or ':'.
      const char* text = text_.data();  // the original: an in-situ parse rewrites strings
      size_t begin = last_;
      while (begin < in_.Tell()) {
        const char c = text[begin];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') break;
        ++begin;
      }
      const auto index = static_cast<uint32_t>(spans_->size());
      spans_->push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(in_.Tell()), index + 1});
      last_ = in_.Tell();
    }
    return true;
  }
  bool open() {
    if (!count()) return false;
    if (++depth_ > options_.maxDepth) {
      failure_ = Failure::kTooDeep;
      return false;
    }
    // The iterative reader reports brackets before consuming them.
    if (spans_ != nullptr) {
      open_.push_back(static_cast<uint32_t>(spans_->size()));
      spans_->push_back({static_cast<uint32_t>(in_.Tell()), 0, 0});
      last_ = in_.Tell() + 1;
    }
    return true;
  }
  void close() {
    --depth_;
    if (spans_ != nullptr) {
      last_ = in_.Tell() + 1;
      detail::Span& span = (*spans_)[open_.back()];
      open_.pop_back();
      span.end = static_cast<uint32_t>(in_.Tell() + 1);
      span.next = static_cast<uint32_t>(spans_->size());
    }
  }

  rapidjson::Document& doc_;
  Stream& in_;
  std::string_view text_;
  const DecodeOptions& options_;
  std::vector<detail::Span>* spans_;
  std::vector<uint32_t> open_;
  size_t depth_ = 0;
  size_t values_ = 0;
  size_t last_ = 0;
  Failure failure_ = Failure::kNone;
};

// Runs the reader into the document; in situ when given a buffer (strings then point into it),
// except when recording spans: the reader works on a local copy of a string stream, so handlers
// would see a stale position.
struct Generator {
  std::string_view text;
  std::string* buffer;
  const DecodeOptions& options;
  std::vector<detail::Span>* spans;
  rapidjson::ParseResult result;
  Failure failure = Failure::kNone;

  bool operator()(rapidjson::Document& doc) {
    rapidjson::Reader reader;
    if (buffer != nullptr && spans == nullptr) {
      buffer->assign(text);
      rapidjson::InsituStringStream in(buffer->data());
      // Spans rely on the iterative reader's event positions, so only this path may recurse.
      if (options.maxDepth <= kRecursiveDepth) {
        run<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag>(doc, reader, in);
      } else {
        run<kParseFlags | rapidjson::kParseInsituFlag>(doc, reader, in);
      }
    } else {
      rapidjson::MemoryStream in(text.data(), text.size());
      run<kParseFlags>(doc, reader, in);
    }
    return !result.IsError();
  }

  template <unsigned kFlags, class Stream>
  void run(rapidjson::Document& doc, rapidjson::Reader& reader, Stream& in) {
    Builder<Stream> builder(doc, in, text, options, spans);
    result = reader.Parse<kFlags>(in, builder);
    failure = builder.failure();
  }
};

// Writes Go's shortest float form: exponent notation from 1e21 up and below 1e-6, "e-7" not "e-07".
template <class F>
void appendFloat(std::string& out, F value) {
  const F magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < F(1e-6) || magnitude >= F(1e21));
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t length = static_cast<size_t>(result.ptr - buffer);
  if (exponent && length >= 4 && buffer[length - 4] == 'e' && buffer[length - 3] == '-' &&
      buffer[length - 2] == '0') {
    buffer[length - 2] = buffer[length - 1];
    --length;
  }
  out.append(buffer, length);
}

enum class Scan { kClean, kNul, kBadUtf8 };

// One pass over the input for NUL bytes and invalid UTF-8, eight ASCII bytes at a time.
Scan scanInput(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  bool valid = true;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, 8);
      if (((chunk | ((chunk - kOnes) & ~chunk)) & kHighs) == 0) {  // no high bit, no zero byte
        i += 8;
        continue;
      }
    }
    const char c = text[i];
    if (c == '\0') return Scan::kNul;
    if (static_cast<unsigned char>(c) < 0x80) {
      ++i;
      continue;
    }
    const text::Rune rune = text::decodeRune(text.substr(i));
    if (!rune.valid) valid = false;
    i += rune.width;
  }
  return valid ? Scan::kClean : Scan::kBadUtf8;
}

bool isJsonNumber(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  auto digits = [&] {
    const size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && text[i] == '-') ++i;
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Re-emits a JSON text through a Writer (for RawJson).
struct Forwarder {
  Writer& writer;
  bool Null() { return writer.null(), true; }
  bool Bool(bool value) { return writer.boolean(value), true; }
  bool Int(int value) { return writer.int64(value), true; }
  bool Uint(unsigned value) { return writer.uint64(value), true; }
  bool Int64(int64_t value) { return writer.int64(value), true; }
  bool Uint64(uint64_t value) { return writer.uint64(value), true; }
  bool Double(double value) { return writer.number(value), true; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return writer.rawNumber(std::string_view(text, length)), true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return writer.string(std::string_view(text, length)), true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return writer.key(std::string_view(text, length)), true;
  }
  bool StartObject() { return writer.startObject(), true; }
  bool EndObject(rapidjson::SizeType) { return writer.endObject(), true; }
  bool StartArray() { return writer.startArray(), true; }
  bool EndArray(rapidjson::SizeType) { return writer.endArray(), true; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

namespace detail {

Status parse(std::string_view text, const DecodeOptions& options, rapidjson::Document& doc, std::string* buffer,
             Source* source) {
  if ((options.maxBytes != 0 && text.size() > options.maxBytes) ||
      text.size() >= std::numeric_limits<uint32_t>::max()) {
    return kTooLarge.withMessage(fmt::format("JSON input of {} bytes is over the limit", text.size()));
  }
  std::string repaired;
  switch (scanInput(text)) {
    case Scan::kNul:
      // JSON has no place for a NUL byte, and the reader would take one for the end of the input.
      return kSyntaxError.withMessage(
          fmt::format("invalid JSON: NUL byte at offset {}", text.find('\0')));
    case Scan::kBadUtf8:
      repaired = text::toValidUtf8(text);
      text = repaired;
      break;
    case Scan::kClean:
      break;
  }
  Generator generator{text, buffer, options, source != nullptr ? &source->spans : nullptr, {}};
  if (source != nullptr) source->spans.reserve(text.size() / 32);
  doc.Populate(generator);
  if (generator.result.IsError()) {
    switch (generator.failure) {
      case Failure::kTooDeep:
        return kTooDeep.withMessage(fmt::format("JSON nested deeper than {} levels", options.maxDepth));
      case Failure::kTooMany:
        return kTooLarge.withMessage(fmt::format("JSON holds more than {} values", options.maxValues));
      case Failure::kNumber:
        return kSyntaxError.withMessage(
            fmt::format("invalid JSON: number out of range at offset {}", generator.result.Offset()));
      case Failure::kNone:
        break;
    }
    return kSyntaxError.withMessage(fmt::format("invalid JSON: {} at offset {}",
                                                rapidjson::GetParseError_En(generator.result.Code()),
                                                generator.result.Offset()));
  }
  if (source != nullptr) {
    source->owned = std::move(repaired);
    source->text = source->owned.empty() ? text : std::string_view(source->owned);
  }
  return okStatus();
}

std::string numberText(const rapidjson::Value& value) {
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  std::string out;
  if (value.IsNumber()) appendFloat(out, value.GetDouble());
  return out;
}

std::string describe(const rapidjson::Value& value, std::string_view literal) {
  if (value.IsString()) return "string";
  if (value.IsObject()) return "object";
  if (value.IsArray()) return "array";
  if (value.IsBool()) return "bool";
  if (value.IsNull()) return "null";
  return "number " + (literal.empty() ? numberText(value) : std::string(literal));
}

std::string compactText(const rapidjson::Value& value) {
  std::string out;
  EncodeOptions options;
  options.escapeHtml = false;
  Writer writer(out, options);
  writer.value(value);
  return out;
}

bool foldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error DecodeState::error() const {
  DecodeError payload;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (!payload.path.empty() && step->front() != '[') payload.path += '.';
    payload.path += *step;
  }
  payload.expected = expected_;
  payload.actual = actual_;
  payload.reason = reason_;
  std::string message = payload.path.empty() ? reason_ : payload.path + ": " + reason_;
  return Error(std::move(message), std::move(payload));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Number

std::optional<int64_t> Number::toInt64() const { return text::parseInt64(text); }
std::optional<uint64_t> Number::toUint64() const { return text::parseUint64(text); }
std::optional<double> Number::toDouble() const {
  if (!isJsonNumber(text)) return std::nullopt;
  return text::parseDouble(text);
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(std::string& out, const EncodeOptions& options) : out_(out), options_(options) {}

void Writer::newline(size_t depth) {
  if (options_.indent.empty()) return;
  out_ += '\n';
  for (size_t i = 0; i < depth; ++i) out_ += options_.indent;
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  newline(counts_.size());
}

void Writer::startObject() {
  beforeValue();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::endObject() {
  const bool empty = counts_.empty() || counts_.back() == 0;
  if (!counts_.empty()) counts_.pop_back();
  if (!empty) newline(counts_.size());
  out_ += '}';
}

void Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(name);
  out_ += options_.indent.empty() ? ":" : ": ";
  afterKey_ = true;
}

void Writer::startArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::endArray() {
  const bool empty = counts_.empty() || counts_.back() == 0;
  if (!counts_.empty()) counts_.pop_back();
  if (!empty) newline(counts_.size());
  out_ += ']';
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::int64(int64_t value) {
  beforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::uint64(uint64_t value) {
  beforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) return null();
  beforeValue();
  appendFloat(out_, value);
}

void Writer::number32(float value) {
  if (!std::isfinite(value)) return null();
  beforeValue();
  appendFloat(out_, value);
}

void Writer::rawNumber(std::string_view text) {
  if (text.empty()) return uint64(0);
  if (!isJsonNumber(text)) return null();
  beforeValue();
  out_ += text;
}

void Writer::string(std::string_view value) {
  beforeValue();
  appendQuoted(value);
}

void Writer::appendQuoted(std::string_view value) {
  appendQuotedJson(out_, value, {.escapeHtml = options_.escapeHtml, .shortControls = true});
}

void appendQuotedJson(std::string& out, std::string_view value, QuoteOptions options) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  const size_t n = value.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80 &&
        (!options.escapeHtml || (c != '<' && c != '>' && c != '&'))) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(value.data() + start, i - start);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += options.shortControls ? "\\b" : "\\u0008"; break;
        case '\f': out += options.shortControls ? "\\f" : "\\u000c"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    const text::Rune rune = text::decodeRune(value.substr(i));
    if (!rune.valid) {
      out.append(value.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (rune.value == 0x2028 || rune.value == 0x2029) {
      out.append(value.data() + start, i - start);
      out += rune.value == 0x2028 ? "\\u2028" : "\\u2029";
      i += rune.width;
      start = i;
      continue;
    }
    i += rune.width;
  }
  out.append(value.data() + start, n - start);
  out += '"';
}

void Writer::rawJson(std::string_view text) {
  if (text.empty()) return null();
  const size_t size = out_.size();
  const std::vector<uint32_t> counts = counts_;
  const bool afterKey = afterKey_;
  rapidjson::MemoryStream in(text.data(), text.size());
  Forwarder forwarder{*this};
  rapidjson::Reader reader;
  if (reader.Parse<kParseFlags>(in, forwarder).IsError()) {
    out_.resize(size);
    counts_ = counts;
    afterKey_ = afterKey;
    null();
  }
}

void Writer::value(const rapidjson::Value& root) {
  struct Frame {
    const rapidjson::Value* node;
    rapidjson::SizeType next;
    std::vector<const rapidjson::Value::Member*> order;  // only when sorting keys
  };
  std::vector<Frame> stack;
  auto emit = [this, &stack](const rapidjson::Value& node) {
    switch (node.GetType()) {
      case rapidjson::kNullType: null(); break;
      case rapidjson::kFalseType: boolean(false); break;
      case rapidjson::kTrueType: boolean(true); break;
      case rapidjson::kStringType: string(std::string_view(node.GetString(), node.GetStringLength())); break;
      case rapidjson::kNumberType:
        if (node.IsInt64()) int64(node.GetInt64());
        else if (node.IsUint64()) uint64(node.GetUint64());
        else number(node.GetDouble());
        break;
      case rapidjson::kObjectType: {
        startObject();
        Frame frame{&node, 0, {}};
        if (options_.sortKeys) {
          for (auto it = node.MemberBegin(); it != node.MemberEnd(); ++it) frame.order.push_back(&*it);
          std::stable_sort(frame.order.begin(), frame.order.end(), [](const auto* a, const auto* b) {
            return detail::textOf(a->name) <
                   detail::textOf(b->name);
          });
        }
        stack.push_back(std::move(frame));
        break;
      }
      case rapidjson::kArrayType:
        startArray();
        stack.push_back(Frame{&node, 0, {}});
        break;
    }
  };
  emit(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.node->IsObject()) {
      if (frame.next == frame.node->MemberCount()) {
        stack.pop_back();
        endObject();
        continue;
      }
      const rapidjson::Value::Member& member =
          frame.order.empty() ? *(frame.node->MemberBegin() + frame.next) : *frame.order[frame.next];
      ++frame.next;
      key(detail::textOf(member.name));
      emit(member.value);  // may grow the stack; `frame` is not used after this
    } else {
      if (frame.next == frame.node->Size()) {
        stack.pop_back();
        endArray();
        continue;
      }
      const rapidjson::Value& element = *(frame.node->Begin() + frame.next);
      ++frame.next;
      emit(element);
    }
  }
}

}  // namespace common::json
