/*
 * Gives read access to parsed JSON through View, a pointer to a value that may be null, and builds
 * or edits trees through Document, which owns the values. A failed lookup gives an empty View and
 * a lookup on an empty View gives another, so calls can be chained and only the final typed read
 * needs a check. Document keeps its tree behind a unique_ptr, so moving a Document does not move
 * the root that a View points to. Text comes in through parse or makeFromJson and goes out through
 * encode.
 */
#include "common/json_dom.hpp"

#include "common/text.hpp"

namespace common::json {

View View::member(std::string_view key) const {
  if (value_ == nullptr || !value_->IsObject()) return {};
  const rapidjson::Value* found = nullptr;
  // The loop runs on after a match, so the last of several equal keys wins: {"a":1,"a":2} gives 2.
  for (auto it = value_->MemberBegin(); it != value_->MemberEnd(); ++it) {
    if (detail::textOf(it->name) == key) found = &it->value;
  }
  return View(found);
}

View View::memberFold(std::string_view key) const {
  if (value_ == nullptr || !value_->IsObject()) return {};
  const rapidjson::Value* folded = nullptr;
  for (auto it = value_->MemberBegin(); it != value_->MemberEnd(); ++it) {
    const std::string_view name = detail::textOf(it->name);
    // An exact match ends the search at once, even when a folded match came earlier; otherwise the
    // first folded match is used.
    if (name == key) return View(&it->value);
    if (folded == nullptr && detail::foldEquals(name, key)) folded = &it->value;
  }
  return View(folded);
}

View View::element(size_t index) const {
  if (value_ == nullptr || !value_->IsArray() || index >= value_->Size()) return {};
  return View(value_->Begin() + index);
}

View View::at(std::string_view path) const {
  View current = *this;
  size_t i = 0;
  // A missing step ends the walk, so the rest of the path is not looked at. For "a.b[2]" the steps
  // are member a, member b, element 2. An empty path gives this view itself.
  while (i < path.size() && current.exists()) {
    if (path[i] == '.') {
      ++i;
      continue;
    }
    if (path[i] == '[') {
      const size_t close = path.find(']', i);
      // An unclosed bracket or an index that does not parse gives an empty view, the same as a
      // value that is not there.
      if (close == std::string_view::npos) return {};
      auto index = text::parseUint64(path.substr(i + 1, close - i - 1));
      if (!index) return {};
      current = current.element(static_cast<size_t>(*index));
      i = close + 1;
      continue;
    }
    const size_t end = path.find_first_of(".[", i);
    const std::string_view key =
        path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    current = current.member(key);
    i = end == std::string_view::npos ? path.size() : end;
  }
  return current;
}

View View::at(std::initializer_list<std::string_view> keys) const {
  View current = *this;
  // Keys are taken whole, so this overload reaches names that contain a full stop or a bracket,
  // which the path form would split.
  for (std::string_view key : keys) current = current.member(key);
  return current;
}

std::optional<std::string_view> View::string() const {
  if (value_ == nullptr || !value_->IsString()) return std::nullopt;
  // The stored length is used because a JSON string may hold a NUL character. The view borrows the
  // document's text and must not outlive it.
  return std::string_view(value_->GetString(), value_->GetStringLength());
}

std::optional<int64_t> View::int64() const {
  // Only integers within range pass: 1.0 is held as a double and gives nothing.
  if (value_ == nullptr || !value_->IsInt64()) return std::nullopt;
  return value_->GetInt64();
}

std::optional<uint64_t> View::uint64() const {
  if (value_ == nullptr || !value_->IsUint64()) return std::nullopt;
  return value_->GetUint64();
}

std::optional<double> View::number() const {
  if (value_ == nullptr || !value_->IsNumber()) return std::nullopt;
  // Integers are converted too; those beyond 2^53 may lose their lowest digits.
  return value_->GetDouble();
}

std::optional<bool> View::boolean() const {
  if (value_ == nullptr || !value_->IsBool()) return std::nullopt;
  return value_->GetBool();
}

size_t View::size() const {
  if (value_ == nullptr) return 0;
  if (value_->IsObject()) return value_->MemberCount();
  if (value_->IsArray()) return value_->Size();
  return 0;
}

std::vector<std::string_view> View::keys() const {
  std::vector<std::string_view> out;
  if (value_ == nullptr || !value_->IsObject()) return out;
  out.reserve(value_->MemberCount());
  for (auto it = value_->MemberBegin(); it != value_->MemberEnd(); ++it) {
    out.push_back(detail::textOf(it->name));
  }
  return out;
}

Document::Document() : storage_(std::make_unique<Storage>()) {}

Result<Document> Document::parse(std::string_view text, const DecodeOptions& options) {
  Document out;
  Status status = detail::parse(text, options, out.storage_->doc, &out.storage_->text);
  if (!status.ok()) return std::move(status).error();
  return out;
}

Result<Document> Document::parseObject(std::string_view text, std::string_view notObject) {
  // A parse failure keeps its own error; notObject is used only for text that parsed to something
  // else.
  auto doc = parse(text);
  if (doc.ok() && !doc->root().isObject()) return Error(std::string(notObject));
  return doc;
}

Document Document::object() {
  Document out;
  out.storage_->doc.SetObject();
  return out;
}

Document Document::array() {
  Document out;
  out.storage_->doc.SetArray();
  return out;
}

void Document::set(rapidjson::Value& object, std::string_view key, rapidjson::Value value) {
  if (!object.IsObject()) return;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (detail::textOf(it->name) == key) {
      // Replacing the value in place keeps the member's position in the object.
      it->value = std::move(value);
      return;
    }
  }
  // This constructor copies the key into the document's allocator, so the caller's text may go
  // away afterwards. The value is moved in, not copied.
  rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator());
  object.AddMember(name, value, allocator());
}

void Document::push(rapidjson::Value& array, rapidjson::Value value) {
  if (!array.IsArray()) return;
  array.PushBack(value, allocator());
}

rapidjson::Value Document::makeFromJson(const std::string& text) {
  // Parsing straight into this document's allocator lets the result be attached by set or push
  // without a deep copy. Text that does not parse gives a null value.
  rapidjson::Document parsed(&allocator());
  DecodeOptions unlimited;
  unlimited.maxDepth = std::numeric_limits<size_t>::max();
  if (!detail::parse(text, unlimited, parsed, nullptr).ok()) return rapidjson::Value();
  rapidjson::Value out;
  out.Swap(parsed);  // the values live in this document's allocator
  return out;
}

std::string encode(View view, const EncodeOptions& options) {
  std::string out;
  Writer writer(out, options);
  if (view.get() == nullptr) {
    writer.null();
  } else {
    writer.value(*view.get());
  }
  return out;
}

}  // namespace common::json
