// Boot override (one-time, continuous, disabled) and the secure-boot key actions.
#include <map>

#include "common/text.hpp"
#include "redfishlib/internal/commands/bootorder/boot_internal.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::bootorder::detail {
namespace {

namespace ja = helpers::json_access;

constexpr const char* kSystemPath = "/redfish/v1/Systems/1/";
constexpr const char* kInvalidOverride =
    "Invalid entry passed for one time boot. Please run boot \n       order without arguments to view available "
    "options.\n";

// Members of the boot patch in the order they are reported.
const std::vector<std::string>& patchKeyOrder() {
  static const std::vector<std::string> kOrder = {
      "BootSourceOverrideTarget", "UefiTargetBootSourceOverride", "BootSourceOverrideEnabled"};
  return kOrder;
}

std::string searchCaseString(const std::string& text, const std::vector<std::string>& list) {
  const std::string wanted = common::text::asciiUpper(text);
  for (const auto& member : list) {
    if (common::text::asciiUpper(member) == wanted) return member;
  }
  return {};
}

std::string formatFlatBootPatch(const std::vector<std::pair<std::string, std::string>>& patch) {
  std::string out;
  for (const auto& key : patchKeyOrder()) {
    for (const auto& [name, value] : patch) {
      if (name != key) continue;
      json::Value piece = json::Value::Object();
      piece.Set("Boot/" + name, json::Value::String(value));
      if (!out.empty()) out += "\n";
      out += "Added the following patch:\n" + json::EncodeIndent(piece.get());
    }
  }
  return out.empty() ? out : out + "\n";
}

std::string overridePrefix(const BootFacts& facts) {
  if (!facts.verbose) return {};
  std::string prefix;
  if (!facts.biosType.empty()) prefix += "Selected option(s): " + facts.biosType + "\n";
  if (!facts.systemType.empty()) prefix += "Selected option(s): " + facts.systemType + "\n";
  return prefix;
}

using BootPatch = std::vector<std::pair<std::string, std::string>>;

model::CommandOutcome sendBootPatch(const model::CommandContext& context, const BootPatch& patch,
                                    const BootFacts& facts, const std::string& prefix) {
  json::Value boot = json::Value::Object();
  for (const auto& [name, value] : patch) boot.Set(name, json::Value::String(value));
  json::Value body = json::Value::Object();
  body.Set("Boot", boot);
  WriteResult written = patchResource(context, kSystemPath, body.get());
  if (!written.err.ok()) return failure(13, written.err.error().text());
  std::string text = prefix;
  if (facts.verbose && !facts.systemType.empty())
    text += "Selected option(s): " + facts.systemType + "\n";
  text += formatFlatBootPatch(patch) + commitMessage(facts.verbose, kSystemPath, written.status);
  return finishChange(context, std::move(text));
}

model::CommandOutcome unchanged(bool lineFeed, const std::string& prefix) {
  const std::string text =
      std::string("Entry is the current boot setting.") + (lineFeed ? "\n" : "");
  return failure(40, "Error: " + text, text, prefix);
}

std::string resolveUefiDevicePath(const std::string& option, const BootFacts& facts) {
  std::vector<std::string> allowed;
  if (const rapidjson::Value* list = ja::member(
          &facts.bootSection.get(), "UefiTargetBootSourceOverride@Redfish.AllowableValues");
      list != nullptr && list->IsArray()) {
    for (const auto& element : list->GetArray()) {
      if (element.IsString()) allowed.emplace_back(element.GetString(), element.GetStringLength());
    }
  }
  for (const auto& source : facts.bootSources) {
    if (!common::text::equalsIgnoreCase(textMember(source.get(), "StructuredBootString"), option))
      continue;
    const std::string devicePath = textMember(source.get(), "UEFIDevicePath");
    if (devicePath.empty()) return option;
    for (const auto& target : allowed) {
      if (devicePath.size() >= target.size() &&
          devicePath.compare(devicePath.size() - target.size(), target.size(), target) == 0) {
        return target;
      }
    }
    return devicePath;
  }
  return option;
}

}  // namespace

model::CommandOutcome handleBootOverride(const model::CommandContext& context,
                                         const BootFacts& facts) {
  helpers::SetAndSaveSelector("ComputerSystem.", context);
  const std::string prefix = overridePrefix(facts);
  const model::Args& args = helpers::ArgsOf(context);
  auto textArg = [&](const char* key) { return model::StringArg(args, key); };
  std::string requested = textArg("onetimeboot");
  BootPatch enabled;
  if (!requested.empty()) {
    if (facts.overrideStatus != "Once") enabled.emplace_back("BootSourceOverrideEnabled", "Once");
  } else if (requested = textArg("continuousboot"); !requested.empty()) {
    if (facts.overrideStatus != "Continuous")
      enabled.emplace_back("BootSourceOverrideEnabled", "Continuous");
  } else {
    if (facts.overrideTarget == "None") return unchanged(true, prefix);
    return sendBootPatch(context, {{"BootSourceOverrideTarget", "None"}}, facts, prefix);
  }

  if (std::string target = searchCaseString(requested, facts.allowableTargets); !target.empty()) {
    BootPatch patch;
    if (target != facts.overrideTarget) patch.emplace_back("BootSourceOverrideTarget", target);
    patch.insert(patch.end(), enabled.begin(), enabled.end());
    if (patch.empty()) return unchanged(false, prefix);
    return sendBootPatch(context, patch, facts, prefix);
  }
  if (std::string option = searchCaseString(requested, facts.uefiOptions); !option.empty()) {
    const std::string value = resolveUefiDevicePath(option, facts);
    BootPatch patch;
    if (value != textMember(facts.bootSection.get(), "UefiTargetBootSourceOverride")) {
      patch.emplace_back("UefiTargetBootSourceOverride", value);
    } else if (facts.overrideTarget != "UefiTarget") {
      patch.emplace_back("BootSourceOverrideTarget", "UefiTarget");
    }
    patch.insert(patch.end(), enabled.begin(), enabled.end());
    if (patch.empty()) return unchanged(true, prefix);
    return sendBootPatch(context, patch, facts, prefix);
  }
  return failure(3, kInvalidOverride);
}

model::CommandOutcome secureBootHelper(const std::string& option, bool verbose,
                                       const model::CommandContext& context) {
  static const std::map<std::string, std::string> kActions = {
      {"defaultkeys", "ResetAllKeysToDefault"},
      {"deletekeys", "DeleteAllKeys"},
      {"deletepk", "DeletePK"}};
  auto action = kActions.find(common::text::asciiLower(option));
  if (action == kActions.end())
    return failure(3, "Error: " + option + " is not a valid option for the securebootkeys flag.");
  helpers::JSONOutcome read = helpers::DoGetJSON("/redfish/v1/Systems/1/SecureBoot/", context);
  if (!read.Err.ok()) return failure(13, read.Err.error().text());
  helpers::SetAndSaveSelector("SecureBoot.", context);
  std::string target;
  if (const rapidjson::Value* actions = ja::member(&read.Body.get(), "Actions");
      actions != nullptr && actions->IsObject()) {
    for (auto it = actions->MemberBegin(); it != actions->MemberEnd() && target.empty(); ++it) {
      std::string_view name(it->name.GetString(), it->name.GetStringLength());
      if (name.find("ResetKeys") != std::string_view::npos)
        target = textMember(it->value, "target");
    }
  }
  if (target.empty()) return failure(13, "ResetKeys action not found in SecureBoot resource");
  json::Value body = json::Value::Object();
  body.Set("ResetKeysType", json::Value::String(action->second));
  WriteResult posted = postAction(context, target, body.get());
  if (!posted.err.ok()) return failure(13, posted.err.error().text());
  return helpers::SuccessOutcome({}, verbose ? "[" + std::to_string(posted.status) +
                                                   "] The operation completed successfully."
                                             : std::string());
}

}  // namespace morvarest::commands::bootorder::detail
