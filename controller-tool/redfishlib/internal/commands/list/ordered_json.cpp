#include "redfishlib/internal/commands/list/ordered_json.hpp"

#include <algorithm>

#include <rapidjson/reader.h>

#include "redfishlib/internal/commands/common/shaping/shaping.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"

namespace morvarest::commands::listcmd {
namespace {

using Kind = OrderedValue::Kind;

// Deep enough for any controller resource, shallow enough that the recursive renderer stays safe.
constexpr size_t kMaxDepth = 64;

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return add(OrderedValue{}); }
  bool Bool(bool flag) {
    OrderedValue value;
    value.kind = Kind::kBool;
    value.flag = flag;
    return add(std::move(value));
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return scalar(Kind::kNumber, text, length);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return scalar(Kind::kString, text, length);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    keys_.emplace_back(text, length);
    return true;
  }
  bool StartObject() { return open(Kind::kObject); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Kind::kArray); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  OrderedValue root;

 private:
  bool scalar(Kind kind, const char* text, rapidjson::SizeType length) {
    OrderedValue value;
    value.kind = kind;
    value.text.assign(text, length);
    return add(std::move(value));
  }
  bool open(Kind kind) {
    if (stack_.size() >= kMaxDepth) return false;
    OrderedValue value;
    value.kind = kind;
    stack_.push_back(std::move(value));
    return true;
  }
  bool close() {
    OrderedValue value = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(value));
  }
  bool add(OrderedValue value) {
    if (stack_.empty()) {
      root = std::move(value);
      return true;
    }
    OrderedValue& top = stack_.back();
    if (top.kind == Kind::kObject) {
      top.fields.emplace_back(std::move(keys_.back()), std::move(value));
      keys_.pop_back();
    } else {
      top.items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<OrderedValue> stack_;
  std::vector<std::string> keys_;
};

std::string listElementText(const OrderedValue& value);

std::string valueText(const OrderedValue& value) {
  switch (value.kind) {
  case Kind::kNull: return "None";
  case Kind::kBool: return value.flag ? "True" : "False";
  case Kind::kNumber: return value.text;
  case Kind::kString: return value.text.empty() ? "\"\"" : value.text;
  case Kind::kArray:
  case Kind::kObject: return listElementText(value);
  }
  return {};
}

// Values inside lists: Go-like default forms, "[a b]" and "map[k:v]".
std::string listElementText(const OrderedValue& value) {
  switch (value.kind) {
  case Kind::kNull: return "<nil>";
  case Kind::kBool: return value.flag ? "true" : "false";
  case Kind::kNumber:
  case Kind::kString: return value.text;
  case Kind::kArray: {
    std::string out = "[";
    for (size_t i = 0; i < value.items.size(); ++i)
      out += (i == 0 ? "" : " ") + listElementText(value.items[i]);
    return out + "]";
  }
  case Kind::kObject: {
    std::string out = "map[";
    for (size_t i = 0; i < value.fields.size(); ++i) {
      out += (i == 0 ? "" : " ") + value.fields[i].first + ":" +
             listElementText(value.fields[i].second);
    }
    return out + "]";
  }
  }
  return {};
}

void render(std::string& out, const OrderedValue& object, const std::string& indent) {
  for (const auto& [key, value] : object.fields) {
    out += indent + key + "=";
    const std::string deeper = indent + std::string(key.size() + 2, ' ');
    if (value.kind == Kind::kObject) {
      out += "\n";
      render(out, value, deeper);
    } else if (value.kind == Kind::kArray && value.items.empty()) {
      out += "\n";
    } else if (value.kind == Kind::kArray && value.items.front().kind == Kind::kObject) {
      out += "\n";
      for (const auto& element : value.items) {
        if (element.kind == Kind::kObject) render(out, element, deeper);
      }
    } else if (value.kind == Kind::kArray) {
      out += valueText(value.items.front()) + "\n";
      const std::string under(indent.size() + key.size() + 1, ' ');
      for (size_t i = 1; i < value.items.size(); ++i)
        out += under + valueText(value.items[i]) + "\n";
    } else {
      out += valueText(value) + "\n";
    }
  }
}

}  // namespace

common::Result<OrderedValue> parseOrderedJSONObject(std::string_view text) {
  Builder builder;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
  rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, builder);
  if (!parsed) return common::Error("invalid JSON at offset " + std::to_string(parsed.Offset()));
  if (builder.root.kind != Kind::kObject) return common::Error("root is not an object");
  return std::move(builder.root);
}

OrderedValue fromMap(const rapidjson::Value& value) {
  OrderedValue out;
  if (value.IsNull()) return out;
  if (value.IsBool()) {
    out.kind = Kind::kBool;
    out.flag = value.GetBool();
  } else if (value.IsNumber()) {
    out.kind = Kind::kNumber;
    out.text = shaping::formatMapNumber(value);
  } else if (value.IsString()) {
    out.kind = Kind::kString;
    out.text.assign(value.GetString(), value.GetStringLength());
  } else if (value.IsArray()) {
    out.kind = Kind::kArray;
    for (const auto& element : value.GetArray()) out.items.push_back(fromMap(element));
  } else if (value.IsObject()) {
    out.kind = Kind::kObject;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      out.fields.emplace_back(std::string(it->name.GetString(), it->name.GetStringLength()),
                              fromMap(it->value));
    }
    std::stable_sort(out.fields.begin(), out.fields.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return out;
}

std::string formatEntry(const OrderedValue& object) {
  std::string out;
  render(out, object, "");
  return out;
}

}  // namespace morvarest::commands::listcmd
