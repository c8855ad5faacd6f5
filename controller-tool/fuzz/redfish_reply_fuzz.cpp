// A controller's reply body read as the tool reads it, then shaped and printed as get and list do.
// An accepted reply must print in a form that reads back to the same print. (Only the first print
// may differ from the second: "-0.0" prints as -0, which reads back as the integer 0.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "redfishlib/internal/commands/common/shaping/shaping.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/output/writers.hpp"

namespace {

using namespace morvarest;

// Each value's texts, and a walk down the member names seen on the way.
void texts(const rapidjson::Value& value, const rapidjson::Value& root, std::string path) {
  (void)output::ValueText(value);
  (void)shaping::defaultText(value);
  (void)shaping::valueToString(value);
  if (value.IsNumber()) (void)shaping::formatMapNumber(value);
  if (value.IsArray()) {
    for (const auto& item : value.GetArray()) texts(item, root, path);
  } else if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      const std::string name(member.name.GetString(), member.name.GetStringLength());
      const std::string next = path.empty() ? name : path + "/" + name;
      (void)shaping::navigate(root, next);
      (void)shaping::caseInsensitiveLookup(value, name);
      shaping::Filter filter{next, shaping::valueToString(member.value)};
      (void)shaping::matchesFilter(root, filter);
      (void)shaping::matchesScalarFilter(root, filter);
      texts(member.value, root, next);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = json::Value::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  const json::Value reply = std::move(parsed).value();
  auto again = json::Value::Parse(json::Encode(reply.get()));
  if (!again.ok()) __builtin_trap();
  const std::string encoded = json::Encode(again->get());
  auto third = json::Value::Parse(encoded);
  if (!third.ok() || json::Encode(third->get()) != encoded) __builtin_trap();
  (void)json::EncodeIndent(reply.get());
  (void)json::EncodeIndentInOrder(reply.get());
  (void)json::KindName(reply.get());
  if (!reply.IsObject()) return 0;  // the verbs refuse any other body

  texts(reply.get(), reply.get(), "");
  std::vector<std::string> properties;
  for (const auto& member : reply.get().GetObject())
    properties.emplace_back(member.name.GetString(), member.name.GetStringLength());
  (void)shaping::filterProps(reply.get(), properties);

  json::Value bios = reply;
  shaping::flattenBiosAttributes(bios);
  json::Value shown = bios;
  shaping::removeReserved(shown.doc());
  json::Value extended = reply;
  shaping::removeReadOnlyExtended(extended.doc());
  std::vector<json::Value> objects{reply, shown, extended};
  if (reply.get().HasMember("Members") && reply.get()["Members"].IsArray()) {
    for (const auto& member : reply.get()["Members"].GetArray()) objects.emplace_back(member);
  }
  for (size_t index : shaping::deduplicateByID(objects)) {
    if (index >= objects.size()) __builtin_trap();
  }
  return 0;
}
