// What the iscsiconfig modes share: the discovery of its resources, the port and attempt readers,
// the settings reads with their retries, and the result shapes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/iscsiconfig/iscsiconfig.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::iscsiconfig::detail {

struct Run {
  const model::CommandContext& context;
  bool verbose = false;
};

// --- Readers ------------------------------------------------------------------------------------
std::string getString(const rapidjson::Value* value);
double getFloat(const rapidjson::Value* value);
std::vector<std::string> toStringSlice(const rapidjson::Value* associations);
std::string getNICSourceFromDevice(const rapidjson::Value& entry);
// The object elements of a list member.
std::vector<json::Value> objectElements(const rapidjson::Value* list);

// --- Discovery ----------------------------------------------------------------------------------
struct Typed {
  std::vector<json::Value> items;
  std::string type;
};
common::Result<Typed> getDeviceAlloc(const Run& run);
common::Result<Typed> getPCIDevices(const Run& run);
struct Initiator {
  std::string name;
  std::string type;
};
common::Result<Initiator> getInitiatorName(const Run& run);
std::vector<std::string> getEnabledNICs(const Run& run);
// Takes the disabled entries out of `entries`; returns them last first.
std::vector<json::Value> filterDisabledDevices(const Run& run, std::vector<json::Value>& entries,
                                               const std::string& bootPath);
std::vector<json::Value> filterToEnabledNonStorage(const std::vector<json::Value>& entries,
                                                   const std::vector<std::string>& enabled);

// --- Settings reads -----------------------------------------------------------------------------
common::Result<json::Value> getISCSISettingsWithRetry(const Run& run, const std::string& path);

// "Selected option(s): <type>\n" for each non-empty type.
std::string selectedLines(const std::vector<std::string>& types);

// Failed result: reason and data message `reason`, returned error `errorText`.
model::CommandOutcome failureAs(int rc, const std::string& reason, const std::string& errorText,
                                std::string message = {});
inline model::CommandOutcome failure(int rc, const std::string& reason, std::string message = {}) {
  return failureAs(rc, reason, reason, std::move(message));
}
// "ERROR\t: <text>" as reason, the bare text as error.
model::CommandOutcome tabbedFailure(int rc, const std::string& text, std::string message = {});

// --- Modes of changes ---------------------------------------------------------------------------
model::CommandOutcome addOption(const Run& run, const std::string& index,
                                const std::string& resourcePath, const std::string& settingsPath,
                                const std::string& bootPath);
model::CommandOutcome deleteOption(const Run& run, const std::string& number,
                                   const std::string& settingsPath);
model::CommandOutcome modifyOption(const Run& run, const std::string& file,
                                   const std::string& settingsPath);

}  // namespace morvarest::commands::iscsiconfig::detail
