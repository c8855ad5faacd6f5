// Records that hold one list member, written by some producers as a bare list when there is
// nothing to hold: {"<member>": [...]} reads normally, any list in its place reads as empty, and
// every other kind of value is refused. For the custom codecs of such records.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace common::json {

template <class List>
Status readListMemberOrList(const rapidjson::Value& value, std::string_view member, List& out) {
  if (value.IsArray()) {
    out = {};
    return {};
  }
  if (!value.IsObject())
    return Error("expected object or array, got " + detail::describe(value, ""));
  const auto found = value.FindMember(
      rapidjson::Value(member.data(), static_cast<rapidjson::SizeType>(member.size())));
  if (found == value.MemberEnd()) return {};
  Status status = decodeValue(found->value, out);
  if (status.ok()) return {};
  // Keep the member in the path the decoder reports around this value.
  const std::string inner = status.error().text();
  return Error(std::string(member) + (inner.starts_with('[') ? "" : ": ") + inner);
}

template <class List>
void writeListMember(Writer& writer, std::string_view member, const List& list) {
  writer.startObject();
  writer.key(member);
  writer.write(list);
  writer.endObject();
}

}  // namespace common::json
