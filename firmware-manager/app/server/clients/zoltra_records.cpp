#include "app/server/clients/zoltra_records.hpp"

#include "common/text.hpp"

common::Status common::json::Codec<fm::clients::ExtendedInfoMessages>::read(
    const rapidjson::Value& value, fm::clients::ExtendedInfoMessages& out) {
  out.clear();
  if (!value.IsArray()) return common::okStatus();
  for (const auto& element : value.GetArray()) {
    if (!element.IsObject()) continue;
    fm::clients::ExtendedInfoMessage message;
    for (const auto& member : element.GetObject()) {
      if (!member.name.IsString() || !member.value.IsString()) continue;
      const std::string_view name(member.name.GetString(), member.name.GetStringLength());
      std::string text(member.value.GetString(), member.value.GetStringLength());
      if (common::text::equalsIgnoreCase(name, "MessageId")) {
        message.MessageId = std::move(text);
      } else if (common::text::equalsIgnoreCase(name, "Description")) {
        message.Description = std::move(text);
      } else if (common::text::equalsIgnoreCase(name, "Severity")) {
        message.Severity = std::move(text);
      } else if (common::text::equalsIgnoreCase(name, "Resolution")) {
        message.Resolution = std::move(text);
      }
    }
    out.push_back(std::move(message));
  }
  return common::okStatus();
}
