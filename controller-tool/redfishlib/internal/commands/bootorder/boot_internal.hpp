// What the parts of bootorder share: the facts gathered once per run, the PATCH and POST with
// their error texts, and the finishing of a change.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::bootorder::detail {

struct BootFacts {
  std::string settingsPath;
  json::Value settingsBody;
  std::vector<json::Value> bootSources;
  std::string bootMode = "Uefi";
  std::string biosType;
  json::Value systemBody;
  json::Value bootSection;
  std::vector<std::string> allowableTargets;
  std::string overrideStatus;
  std::string overrideTarget;
  std::vector<std::string> uefiOptions;
  std::string systemType;
  std::string settingsType;
  bool verbose = false;
};

// A member's text; "" when absent or not a text.
std::string textMember(const rapidjson::Value& object, const char* key);

// Failed result: `reason` as reason and data message, `errorText` as the returned error.
model::CommandOutcome failure(int rc, const std::string& reason, const std::string& errorText,
                              std::string message = {});
inline model::CommandOutcome failure(int rc, const std::string& reason) {
  return failure(rc, reason, reason);
}

struct WriteResult {
  int status = 0;
  common::Status err;
};
// PATCH with a 30-second deadline; the error text is the reply's extended information when it
// has any, else the client's description.
WriteResult patchResource(const model::CommandContext& context, const std::string& path,
                          const rapidjson::Value& body);
// POST with a 30-second deadline; a refusal reads "[<status>] action failed[: <messages>]".
WriteResult postAction(const model::CommandContext& context, const std::string& path,
                       const rapidjson::Value& body);
// The non-empty Message texts of @Message.ExtendedInfo (inside "error", else top level), "; ".

// "Committing changes..." and, with verbose, the path and status lines.
std::string commitMessage(bool verbose, const std::string& path, int status);
// Success with `text`, or, with a reboot asked for, the text printed and the reboot run.
model::CommandOutcome finishChange(const model::CommandContext& context, std::string text);

// The reboot argument when it is a non-empty text.
std::string rebootArg(const model::CommandContext& context);

model::CommandOutcome handleBootOverride(const model::CommandContext& context,
                                         const BootFacts& facts);
model::CommandOutcome secureBootHelper(const std::string& option, bool verbose,
                                       const model::CommandContext& context);
model::CommandOutcome numericReorder(const model::CommandContext& context,
                                     const std::string& argument,
                                     const std::vector<std::string>& current,
                                     const BootFacts& facts);
model::CommandOutcome patternReorder(const model::CommandContext& context,
                                     const std::vector<std::string>& patterns,
                                     const std::vector<std::string>& current,
                                     const BootFacts& facts);

}  // namespace morvarest::commands::bootorder::detail
