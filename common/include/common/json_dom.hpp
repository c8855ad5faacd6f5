// Ad-hoc JSON: a parsed or hand-built document, null-safe views with typed getters that never
// throw or assert, and encoding with the same rules as records.
//
//   auto doc = common::json::Document::parse(body);          // same limits as decode()
//   if (!doc.ok()) return doc.error();
//   common::json::View root = doc->root();
//   std::optional<std::string_view> state = root.at("Status.State").string();
//   auto id = root.at("Members[0]").member("@odata.id").string();  // keys holding a dot
//   int64_t count = root.at({"Members@odata.count"}).int64().value_or(0);
//
//   auto out = common::json::Document::object();
//   out.set(out.value(), "Name", out.make(std::string("x")));
//   out.set(out.value(), "Nested", out.make(record));          // any encodable value
//   std::string text = common::json::encode(out.root(), {.indent = "  ", .sortKeys = true});
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace common::json {

// A read-only, null-safe view of a value inside a document. A missing value (a failed look-up) is
// an empty view: every getter on it returns nullopt and every look-up another empty view.
class View {
 public:
  View() = default;
  explicit View(const rapidjson::Value* value) : value_(value) {}

  bool exists() const { return value_ != nullptr; }
  bool isNull() const { return value_ != nullptr && value_->IsNull(); }
  bool isObject() const { return value_ != nullptr && value_->IsObject(); }
  bool isArray() const { return value_ != nullptr && value_->IsArray(); }
  bool isString() const { return value_ != nullptr && value_->IsString(); }
  bool isNumber() const { return value_ != nullptr && value_->IsNumber(); }
  bool isBool() const { return value_ != nullptr && value_->IsBool(); }

  // Member by exact key (the last one when a key repeats); empty view when absent or not an object.
  View member(std::string_view key) const;
  // Member matched like record fields: exact key first, else ignoring ASCII case.
  View memberFold(std::string_view key) const;
  // Array element; empty view when out of range or not an array.
  View element(size_t index) const;
  // Path look-up: keys separated by '.', array indexes as "[n]", e.g. "a.b[2].c". A key holding
  // '.' or '[' cannot be written this way; use the list form.
  View at(std::string_view path) const;
  // Path look-up by a list of exact keys (each applied with member()).
  View at(std::initializer_list<std::string_view> keys) const;

  // Typed getters: nullopt when absent or of another type. int64()/uint64() accept only integral
  // numbers in range; number() accepts any number.
  std::optional<std::string_view> string() const;  // points into the document
  std::optional<int64_t> int64() const;
  std::optional<uint64_t> uint64() const;
  std::optional<double> number() const;
  std::optional<bool> boolean() const;

  // Members (objects) or elements (arrays); 0 otherwise.
  size_t size() const;
  // The keys of an object in document order; empty otherwise.
  std::vector<std::string_view> keys() const;

  // Decodes this value into a record or any decodable type.
  template <class T> Status decode(T& out) const {
    if (value_ == nullptr) return okStatus();
    return decodeValue(*value_, out);
  }

  // The underlying RapidJSON value, or null for an empty view.
  const rapidjson::Value* get() const { return value_; }

 private:
  const rapidjson::Value* value_ = nullptr;
};

// Owns a RapidJSON document. Views and values taken from it stay valid while it lives, also
// across moves of the Document.
class Document {
 public:
  Document();  // holds null
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  // Parses with the same limits as decode(); invalid UTF-8 in strings reads as U+FFFD.
  static Result<Document> parse(std::string_view text, const DecodeOptions& options = {});
  // Like parse(), but a root other than an object fails with `notObject` as the message.
  static Result<Document> parseObject(std::string_view text,
                                      std::string_view notObject = "not a JSON object");
  static Document object();
  static Document array();

  View root() const { return View(&storage_->doc); }
  rapidjson::Value& value() { return storage_->doc; }
  rapidjson::Document::AllocatorType& allocator() { return storage_->doc.GetAllocator(); }

  // Builds a value of this document from anything encodable (string, number, record, map, ...).
  template <class T> rapidjson::Value make(const T& value) {
    return makeFromJson(
        encode(value, EncodeOptions{.indent = {}, .escapeHtml = false, .sortKeys = false}));
  }
  // Sets `key` on `object` (replacing an existing member), ignoring non-objects.
  void set(rapidjson::Value& object, std::string_view key, rapidjson::Value value);
  // Appends to `array`, ignoring non-arrays.
  void push(rapidjson::Value& array, rapidjson::Value value);

 private:
  rapidjson::Value makeFromJson(const std::string& text);

  struct Storage {
    std::string text;  // parsed in situ: string values point into it
    rapidjson::Document doc;
  };
  std::unique_ptr<Storage> storage_;
};

// Encodes a DOM value with the record rules (options.sortKeys sorts object keys).
std::string encode(View view, const EncodeOptions& options = {});

}  // namespace common::json
