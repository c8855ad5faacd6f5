#include "json_support.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>

namespace redfish_sim {
namespace {

// Forwards SAX events to the document while counting depth.
class DepthLimitedHandler {
 public:
  DepthLimitedHandler(JsonDocument& document, int max_depth)
      : document_(document), max_depth_(max_depth) {}
  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned u) { return document_.Uint(u); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t u) { return document_.Uint64(u); }
  bool Double(double d) { return document_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return document_.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return document_.String(s, n, copy);
  }
  bool StartObject() { return ++depth_ <= max_depth_ && document_.StartObject(); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document_.Key(s, n, copy); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return document_.EndObject(n);
  }
  bool StartArray() { return ++depth_ <= max_depth_ && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return document_.EndArray(n);
  }
  bool tooDeep() const { return depth_ > max_depth_; }

 private:
  JsonDocument& document_;
  int max_depth_;
  int depth_ = 0;
};

struct LimitedGenerator {
  std::string_view text;
  int max_depth;
  common::Status* status;
  bool operator()(JsonDocument& document) {
    DepthLimitedHandler handler(document, max_depth);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    auto result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    if (result.IsError()) {
      *status = common::Error(handler.tooDeep()
                                  ? std::string("JSON nested too deeply")
                                  : std::string(rapidjson::GetParseError_En(result.Code())) +
                                        " at offset " + std::to_string(result.Offset()));
      return false;
    }
    return true;
  }
};

}  // namespace

common::Status parseJson(std::string_view text, JsonDocument& out, int max_depth) {
  common::Status status;
  LimitedGenerator generator{text, max_depth, &status};
  out.Populate(generator);
  if (!status.ok()) {
    out.SetNull();
    return status;
  }
  if (out.HasParseError()) return common::Error("invalid JSON");
  return status;
}

std::string toJson(const Json& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(Json(rapidjson::StringRef(name.data(), name.size())));
  return found == object.MemberEnd() ? nullptr : &found->value;
}

Json* member(Json& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(Json(rapidjson::StringRef(name.data(), name.size())));
  return found == object.MemberEnd() ? nullptr : &found->value;
}

const Json* path(const Json& object, std::initializer_list<std::string_view> names) {
  const Json* current = &object;
  for (auto name : names) {
    current = member(*current, name);
    if (current == nullptr) return nullptr;
  }
  return current;
}

Json& ensureObject(Json& object, std::initializer_list<std::string_view> names,
                   JsonAllocator& alloc) {
  Json* current = &object;
  if (!current->IsObject()) current->SetObject();
  for (auto name : names) {
    Json* next = member(*current, name);
    if (next == nullptr) {
      current->AddMember(Json(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc),
                         Json(rapidjson::kObjectType), alloc);
      next = member(*current, name);
    } else if (!next->IsObject()) {
      next->SetObject();
    }
    current = next;
  }
  return *current;
}

std::string text(const Json* value) {
  if (value == nullptr || !value->IsString()) return {};
  return std::string(value->GetString(), value->GetStringLength());
}

bool flag(const Json* value) { return value != nullptr && value->IsBool() && value->GetBool(); }

void setMember(Json& object, std::string_view name, Json value, JsonAllocator& alloc) {
  if (!object.IsObject()) object.SetObject();
  if (Json* existing = member(object, name)) {
    *existing = std::move(value);
    return;
  }
  object.AddMember(Json(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc), value,
                   alloc);
}

void setString(Json& object, std::string_view name, std::string_view value, JsonAllocator& alloc) {
  setMember(object, name, Json(value.data(), static_cast<rapidjson::SizeType>(value.size()), alloc),
            alloc);
}

void removeMember(Json& object, std::string_view name) {
  if (!object.IsObject()) return;
  object.RemoveMember(Json(rapidjson::StringRef(name.data(), name.size())));
}

void mergePatch(Json& target, const Json& patch, JsonAllocator& alloc) {
  if (!patch.IsObject()) {
    target.CopyFrom(patch, alloc);
    return;
  }
  if (!target.IsObject()) target.SetObject();
  for (auto it = patch.MemberBegin(); it != patch.MemberEnd(); ++it) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    if (it->value.IsNull()) {
      removeMember(target, name);
      continue;
    }
    Json* existing = member(target, name);
    if (existing != nullptr && existing->IsObject() && it->value.IsObject()) {
      mergePatch(*existing, it->value, alloc);
    } else {
      Json copy(it->value, alloc);
      setMember(target, name, std::move(copy), alloc);
    }
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace redfish_sim
