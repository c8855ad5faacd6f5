#include "common/solver_records_json.hpp"

#include "common/text.hpp"

namespace common::zoltra {

void WriteSequenceItem(common::json::Writer& writer, const SequenceItem& item) {
  writer.startObject();
  writer.key("Command");
  writer.string(item.Command);
  // A wait has no time-out of its own: the controller only waits WaitTimeSeconds.
  if (item.Command != "Wait") {
    writer.key("ExecutionTimeoutMinutes");
    writer.int64(item.ExecutionTimeoutMinutes);
  }
  if (!item.Filename.empty()) {
    writer.key("Filename");
    writer.string(item.Filename);
  }
  writer.key("Name");
  writer.string(item.Name);
  writer.key("UpdatableBy");
  writer.write(item.UpdatableBy);
  writer.key("WaitTimeSeconds");
  writer.int64(item.WaitTimeSeconds);
  writer.endObject();
}

namespace {

struct SequenceItemReadable : SequenceItem {};
OSTREL_JSON_FIELDS(SequenceItemReadable, field("Command", &SequenceItem::Command),
                   field("ExecutionTimeoutMinutes", &SequenceItem::ExecutionTimeoutMinutes),
                   field("Filename", &SequenceItem::Filename), field("Name", &SequenceItem::Name),
                   field("UpdatableBy", &SequenceItem::UpdatableBy),
                   field("WaitTimeSeconds", &SequenceItem::WaitTimeSeconds))

}  // namespace
}  // namespace common::zoltra

common::Status
common::json::Codec<common::zoltra::SequenceItem>::read(const rapidjson::Value& value,
                                                        common::zoltra::SequenceItem& out) {
  common::zoltra::SequenceItemReadable readable;
  static_cast<common::zoltra::SequenceItem&>(readable) = out;
  common::Status status = common::json::decodeValue(value, readable);
  if (!status.ok()) return status;
  out = readable;
  return common::okStatus();
}

common::Status common::json::Codec<common::zoltra::ExtendedInfoMessages>::read(
    const rapidjson::Value& value, common::zoltra::ExtendedInfoMessages& out) {
  out.clear();
  if (!value.IsArray()) return common::okStatus();
  for (const auto& element : value.GetArray()) {
    if (!element.IsObject()) continue;
    common::zoltra::ExtendedInfoMessage message;
    for (const auto& member : element.GetObject()) {
      if (!member.name.IsString() || !member.value.IsString()) continue;
      const std::string_view name(member.name.GetString(), member.name.GetStringLength());
      std::string text(member.value.GetString(), member.value.GetStringLength());
      if (common::text::equalsIgnoreCase(name, "MessageId")) {
        message.MessageID = std::move(text);
      } else if (common::text::equalsIgnoreCase(name, "Description")) {
        message.Description = std::move(text);
      } else if (common::text::equalsIgnoreCase(name, "Type")) {
        message.MessageType = std::move(text);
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

OSTREL_JSON_INSTANTIATE(common::zoltra::Response)
OSTREL_JSON_INSTANTIATE(common::zoltra::PreflightAPIResponse)
OSTREL_JSON_INSTANTIATE(common::zoltra::ErrorResponse)
OSTREL_JSON_INSTANTIATE(common::zoltra::InstallSet)
OSTREL_JSON_INSTANTIATE(common::zoltra::AuthenticationDetails)
