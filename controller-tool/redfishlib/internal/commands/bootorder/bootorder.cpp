#include "redfishlib/internal/commands/bootorder/bootorder.hpp"

#include <variant>

#include "common/text.hpp"
#include "redfishlib/internal/commands/bootorder/boot_internal.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::bootorder {
namespace detail {

namespace ja = helpers::json_access;
using logging::Field;

std::string textMember(const rapidjson::Value& object, const char* key) {
  return ja::textOf(ja::member(&object, key));
}

model::CommandOutcome failure(int rc, const std::string& reason, const std::string& errorText,
                              std::string message) {
  model::CommandOutcome outcome = helpers::FailureOutcome(rc, reason);
  outcome.error = common::Error(errorText);
  outcome.message = std::move(message);
  return outcome;
}

namespace {

enum class Verb { kPatch, kPost };

WriteResult send(const model::CommandContext& context, Verb verb, const std::string& path,
                 const rapidjson::Value& body) {
  auto data = restclient::NewRequestData(context.Host, body);
  if (!data.ok()) return {0, std::move(data).error()};
  restclient::RequestContext request = restclient::NewRequestContext(path, *data, context.Logger());
  auto deadline = restclient::Context::WithTimeout(restclient::Context::Background(context.Waits),
                                                   std::chrono::seconds(30));
  restclient::VerbResult result =
      verb == Verb::kPatch ? request.DoPatch(deadline) : request.DoPost(deadline);
  const restclient::ResponseData& response = result.Response;
  if (result.Err.ok()) return {response.ResponseCode, {}};
  const std::string messages = helpers::JoinExtendedInfo(response.Body(), {"Message"});
  if (verb == Verb::kPost && response.ResponseCode >= 400) {
    std::string text = "[" + std::to_string(response.ResponseCode) + "] action failed";
    if (!messages.empty()) text += ": " + messages;
    return {response.ResponseCode, common::Error(text)};
  }
  if (verb == Verb::kPatch && response.ResponseCode > 0 && !messages.empty()) {
    return {response.ResponseCode, common::Error(messages)};
  }
  // The client's description says more than its bare error kind.
  std::string description = response.Description(result.Err.error());
  if (!description.empty()) return {response.ResponseCode, common::Error(description)};
  return {response.ResponseCode, result.Err};
}

}  // namespace

WriteResult patchResource(const model::CommandContext& context, const std::string& path,
                          const rapidjson::Value& body) {
  return send(context, Verb::kPatch, path, body);
}

WriteResult postAction(const model::CommandContext& context, const std::string& path,
                       const rapidjson::Value& body) {
  return send(context, Verb::kPost, path, body);
}

std::string commitMessage(bool verbose, const std::string& path, int status) {
  std::string text = "Committing changes...";
  if (verbose) {
    text += "\nChanges are being made to path: " + path + "\n[" + std::to_string(status) +
            "] The operation completed successfully.";
  }
  return text;
}

std::string rebootArg(const model::CommandContext& context) {
  return model::StringArg(helpers::ArgsOf(context), "reboot");
}

model::CommandOutcome finishChange(const model::CommandContext& context, std::string text) {
  const std::string reboot = rebootArg(context);
  if (reboot.empty()) return helpers::SuccessOutcome({}, std::move(text));
  auto [code, status] = helpers::DispatchRebootWithFlags(reboot, context, text);
  if (code != 0 || !status.ok()) {
    const std::string reason = status.ok() ? std::string() : status.error().text();
    return failure(code != 0 ? code : 255, reason);
  }
  return helpers::SuccessOutcome({}, std::move(text));
}

namespace {

common::Result<std::string> discoverBootSettingsPath(const model::CommandContext& context) {
  auto instances = helpers::ResolveInstances("qvxserverbootsettings", context);
  if (!instances.ok())
    return common::Error("unable to find boot settings: " + instances.error().text());
  if (instances->empty())
    return common::Error("Unable to locate instance for qvxserverbootsettings.");
  for (const auto& instance : *instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, context);
    if (!read.Err.ok()) continue;
    std::string name = common::text::asciiLower(textMember(read.Body.get(), "Name"));
    if (name.find("current") != std::string::npos || name.find("pending") != std::string::npos)
      return instance.Path;
  }
  return instances->front().Path;
}

std::vector<std::string> textList(const rapidjson::Value* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& element : list->GetArray()) {
    if (element.IsString()) out.emplace_back(element.GetString(), element.GetStringLength());
  }
  return out;
}

std::string descriptionOf(const std::string& entry, const std::vector<json::Value>& sources) {
  for (const auto& source : sources) {
    if (textMember(source.get(), "StructuredBootString") == entry)
      return textMember(source.get(), "BootString");
  }
  return {};
}

std::string numbered(size_t number, const std::string& entry, const std::string& description) {
  std::string line = "\t" + std::to_string(number) + ". " + entry;
  if (!description.empty()) line += " (" + description + ")";
  return line;
}

std::string formatBootOrderDisplay(const std::vector<std::string>& order, const BootFacts& facts) {
  std::string text = "Current Persistent Boot Order:";
  for (size_t i = 0; i < order.size(); ++i)
    text += "\n" + numbered(i + 1, order[i], descriptionOf(order[i], facts.bootSources));
  text += "\n\n";
  if (facts.overrideStatus == "Continuous")
    text += "Current continuous boot: " + facts.overrideTarget + "\n\n";
  else if (facts.overrideStatus == "Once")
    text += "Current one time boot: " + facts.overrideTarget + "\n\n";
  text += "Continuous and one time boot options:";
  for (size_t i = 0; i < facts.allowableTargets.size(); ++i)
    text += "\n" + numbered(i + 1, facts.allowableTargets[i], "");
  text += "\n";
  if (facts.bootMode == "Uefi") {
    if (!facts.uefiOptions.empty()) {
      text += "\nContinuous and one time boot uefi options:";
      for (size_t i = 0; i < facts.uefiOptions.size(); ++i) {
        text += "\n" + numbered(i + 1, facts.uefiOptions[i],
                                descriptionOf(facts.uefiOptions[i], facts.bootSources));
      }
    } else {
      text +=
          "Continuous and one time boot uefi options:\nNo entries found for one-time UEFI options or boot source "
          "mode is not set to UEFI.";
    }
    text += "\n";
  }
  return text;
}

std::string buildVerboseSelectedLines(const BootFacts& facts) {
  std::string lines;
  for (const std::string* type : {&facts.biosType, &facts.systemType, &facts.settingsType}) {
    if (type->empty()) continue;
    lines += (lines.empty() ? "" : "\n") + std::string("Selected option(s): ") + *type;
  }
  return lines.empty() ? lines : lines + "\n\n";
}

std::vector<std::string> positionalArgs(const model::Args& args) {
  std::vector<std::string> out;
  auto found = args.find("cmdOptions");
  if (found == args.end() || !found->second.IsArray()) return out;
  for (const auto& element : found->second.get().GetArray()) {
    if (!element.IsString()) continue;
    std::string text(element.GetString(), element.GetStringLength());
    if (!common::text::trimSpace(text).empty()) out.push_back(std::move(text));
  }
  return out;
}

model::CommandOutcome handlePersistentBootOrder(const model::CommandContext& context,
                                                const BootFacts& facts) {
  const rapidjson::Value* order =
      ja::member(&facts.settingsBody.get(), "PersistentBootConfigOrder");
  if (order == nullptr || !order->IsArray())
    return failure(13, "No entries found in current boot order.\n\n");
  const std::vector<std::string> current = textList(order);
  helpers::SetAndSaveSelector("QvxServerBootSettings.", context);
  const std::vector<std::string> positional = positionalArgs(helpers::ArgsOf(context));
  if (positional.size() == 1 && positional.front().size() >= 2 &&
      positional.front().front() == '[' && positional.front().back() == ']') {
    return numericReorder(context, positional.front(), current, facts);
  }
  if (!positional.empty()) return patternReorder(context, positional, current, facts);

  std::string lines = facts.verbose ? buildVerboseSelectedLines(facts) : std::string();
  const model::Args& args = helpers::ArgsOf(context);
  auto outputType = args.find("outputType");
  if (outputType != args.end() && outputType->second.AsString() == "json") {
    json::Value wrapper = json::Value::Object();
    wrapper.Set("PersistentBootConfigOrder", json::Value::Strings(current));
    json::Value list = json::Value::Array();
    list.doc().PushBack(rapidjson::Value(wrapper.get(), list.allocator()), list.allocator());
    return helpers::SuccessOutcome({}, lines + json::EncodeIndent(list.get()));
  }
  return helpers::SuccessOutcome({}, lines + formatBootOrderDisplay(current, facts));
}

// The facts every display and change starts from; a failure is the run's outcome.
std::variant<BootFacts, model::CommandOutcome> gatherFacts(const model::CommandContext& context,
                                                           bool verbose) {
  const logging::StructuredLogger logger = context.Logger();
  BootFacts facts;
  facts.verbose = verbose;
  auto path = discoverBootSettingsPath(context);
  if (!path.ok()) {
    logger.Warn("bootorder failed: discover boot settings path", {Field::Err(path.error())});
    const std::string text = path.error().text();
    return failure(text.rfind("Unable to locate instance for ", 0) == 0 ? 23 : 13, text);
  }
  facts.settingsPath = *path;
  helpers::JSONOutcome settings = helpers::DoGetJSON(facts.settingsPath, context);
  if (!settings.Err.ok()) {
    logger.Warn("bootorder failed: get boot settings",
                {Field::String("path", facts.settingsPath), Field::Err(settings.Err.error())});
    return failure(13, settings.Err.error().text());
  }
  facts.settingsBody = std::move(settings.Body);
  if (const rapidjson::Value* sources = ja::member(&facts.settingsBody.get(), "BootSources");
      sources != nullptr && sources->IsArray()) {
    for (const auto& source : sources->GetArray()) {
      if (source.IsObject()) facts.bootSources.emplace_back(source);
    }
  }
  helpers::JSONOutcome bios = helpers::DoGetJSON("/redfish/v1/Systems/1/Bios/", context);
  if (bios.Err.ok()) {
    facts.biosType = textMember(bios.Body.get(), "@odata.type");
    std::string mode =
        ja::textOf(ja::member(ja::member(&bios.Body.get(), "Attributes"), "BootMode"));
    if (mode.empty()) mode = textMember(bios.Body.get(), "BootMode");
    if (!mode.empty()) facts.bootMode = mode;
  }
  helpers::JSONOutcome system = helpers::DoGetJSON("/redfish/v1/Systems/1/", context);
  if (!system.Err.ok()) {
    logger.Warn("bootorder failed: get system resource",
                {Field::String("path", "/redfish/v1/Systems/1/"), Field::Err(system.Err.error())});
    return failure(13, system.Err.error().text());
  }
  facts.systemBody = std::move(system.Body);
  const rapidjson::Value* boot = ja::member(&facts.systemBody.get(), "Boot");
  facts.bootSection =
      boot != nullptr && boot->IsObject() ? json::Value(*boot) : json::Value::Object();
  const rapidjson::Value& section = facts.bootSection.get();
  facts.allowableTargets =
      textList(ja::member(&section, "BootSourceOverrideTarget@Redfish.AllowableValues"));
  facts.overrideStatus = textMember(section, "BootSourceOverrideEnabled");
  facts.overrideTarget = textMember(section, "BootSourceOverrideTarget");
  if (facts.bootMode == "Uefi") {
    for (const auto& allowed :
         textList(ja::member(&section, "UefiTargetBootSourceOverride@Redfish.AllowableValues"))) {
      for (const auto& source : facts.bootSources) {
        std::string devicePath = textMember(source.get(), "UEFIDevicePath");
        std::string structured = textMember(source.get(), "StructuredBootString");
        if (devicePath.empty() || structured.empty() || devicePath.size() < allowed.size())
          continue;
        if (devicePath.compare(devicePath.size() - allowed.size(), allowed.size(), allowed) == 0) {
          facts.uefiOptions.push_back(structured);
        }
      }
    }
  }
  facts.systemType = textMember(facts.systemBody.get(), "@odata.type");
  facts.settingsType = textMember(facts.settingsBody.get(), "@odata.type");
  return facts;
}

bool succeeded(const model::CommandOutcome& outcome) {
  return !outcome.error && outcome.result.Status == "success";
}

}  // namespace
}  // namespace detail

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"onetimeboot", {"string", "Configure a one-time boot option"}},
      {"continuousboot", {"string", "Enable continuous boot to a device"}},
      {"disablebootflag", {"bool", "Disable continuous or one-time boot modes"}},
      {"securebootkeys",
       {"string", "Perform secure boot key actions (defaultkeys|deletekeys|deletepk)"}},
      {"commit", {"bool", "Commit pending changes"}},
      {"reboot", {"string", "Reboot after the operation"}},
      {"json", {"bool", "Display output in JSON format"}},
      {"outputType", {"string", "Output format (json)"}},
      {"ignorematcherror", {"bool", "Suppress errors for unmatched patterns"}},
      {"cmdOptions", {"stringslice", "Boot order entries or patterns"}},
  };
  return kArgs;
}

void Register(Registry& registry) {
  registry.RegisterAs("bootorder", std::make_shared<BootOrderCommand>());
}

common::Status BootOrderCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), "bootorder",
                                   helpers::AuthVariant::kExplicitOob);
}

model::CommandOutcome BootOrderCommand::Execute(model::CommandContext context) {
  using namespace detail;
  const logging::StructuredLogger logger = context.Logger();
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);
  auto textArg = [&](const char* key) { return model::StringArg(args, key); };
  const bool verbose = model::BoolArg(args, "verbose");

  if (const std::string keys = textArg("securebootkeys"); !keys.empty()) {
    model::CommandOutcome outcome = secureBootHelper(keys, verbose, context);
    if (!succeeded(outcome)) {
      logger.Warn("bootorder failed: secureboot helper",
                  {Field::String("securebootkeys", keys),
                   Field::Err(outcome.error.value_or(common::Error("failed")))});
      return outcome;
    }
    if (!rebootArg(context).empty()) {
      outcome = finishChange(context, outcome.message);
      if (!succeeded(outcome)) {
        logger.Warn("bootorder failed: reboot after secureboot",
                    {Field::String("reboot", rebootArg(context)),
                     Field::Err(outcome.error.value_or(common::Error("failed")))});
        return outcome;
      }
    }
    logger.Debug("bootorder completed successfully: secureboot action",
                 {Field::String("securebootkeys", keys)});
    return outcome;
  }

  auto gathered = gatherFacts(context, verbose);
  if (auto* failed = std::get_if<model::CommandOutcome>(&gathered)) return std::move(*failed);
  const BootFacts& facts = std::get<BootFacts>(gathered);

  const std::string onetime = textArg("onetimeboot");
  const std::string continuous = textArg("continuousboot");
  const bool disable = model::BoolArg(args, "disablebootflag");
  if (!onetime.empty() || !continuous.empty() || disable) {
    model::CommandOutcome outcome = handleBootOverride(context, facts);
    if (succeeded(outcome)) {
      logger.Debug("bootorder completed successfully: override path",
                   {Field::String("onetimeboot", onetime),
                    Field::String("continuousboot", continuous),
                    Field::Bool("disablebootflag", disable)});
    }
    return outcome;
  }
  model::CommandOutcome outcome = handlePersistentBootOrder(context, facts);
  if (succeeded(outcome)) {
    logger.Debug("bootorder completed successfully: persistent order path",
                 {Field::String("settingsPath", facts.settingsPath)});
  }
  return outcome;
}

}  // namespace morvarest::commands::bootorder
