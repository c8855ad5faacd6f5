/*
 * Condenses a solver reply's validation messages into one error and picks the name to show for a
 * component, working only from the record passed in.
 */
#include "app/server/clients/zoltra_answer_rules.hpp"

#include <vector>

#include "app/server/logger/logger.hpp"
#include "common/text.hpp"

namespace fm::clients {

common::Status checkZOLTRAResponseForErrors(const CalculateResponse& reply) {
  std::vector<std::string> texts;
  for (const auto& message : reply.ExtendedInfo.Messages) {
    if (message.Description.empty() && message.Resolution.empty()) continue;
    // Description "Old ROM" with resolution "Update it" gives "Old ROM. Update it"; a part that
    // stands alone gets no separator.
    std::string line = message.Description;
    if (!message.Description.empty() && !message.Resolution.empty()) line += ". ";
    line += message.Resolution;
    logger::Error("ZOLTRA validation error [{}]: {}", message.MessageID, line);
    texts.push_back(std::move(line));
  }
  if (texts.empty()) return common::okStatus();
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? "" : "; ") + texts[i];
  return common::Error("ZOLTRA validation failed: " + joined);
}

std::string ComponentDisplayName(const SequenceDetail& detail) {
  const bool software = common::text::equalsIgnoreCase(detail.ComponentCategory, "Software");
  const std::string* const order[] = {software ? &detail.DeviceDescription : &detail.DeviceName,
                                      &detail.DeviceDescription, &detail.ComponentName,
                                      &detail.Filename};
  // The first non-empty text wins. Software never falls back to DeviceName, and its repeated
  // DeviceDescription entry changes nothing. With all of them empty the result is empty.
  for (const std::string* candidate : order) {
    if (!candidate->empty()) return *candidate;
  }
  return {};
}

}  // namespace fm::clients
