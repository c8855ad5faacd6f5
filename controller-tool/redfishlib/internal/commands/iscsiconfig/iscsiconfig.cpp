#include "redfishlib/internal/commands/iscsiconfig/iscsiconfig.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/shaping/shaping.hpp"
#include "redfishlib/internal/commands/iscsiconfig/iscsi_internal.hpp"

namespace morvarest::commands::iscsiconfig {
namespace detail {

namespace ja = helpers::json_access;
namespace text = common::text;
using logging::Field;

std::string getString(const rapidjson::Value* value) {
  if (value == nullptr || value->IsNull()) return {};
  if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
  return shaping::defaultText(*value);
}

double getFloat(const rapidjson::Value* value) {
  if (value == nullptr) return 0;
  if (value->IsNumber()) return value->GetDouble();
  if (value->IsString()) return text::parseDouble(text::trimSpace(getString(value))).value_or(0);
  return 0;
}

std::vector<std::string> toStringSlice(const rapidjson::Value* associations) {
  std::vector<std::string> out;
  if (associations == nullptr || !associations->IsArray()) return out;
  for (const auto& element : associations->GetArray()) {
    if (element.IsString()) {
      out.emplace_back(element.GetString(), element.GetStringLength());
    } else if (element.IsObject()) {
      for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it) {
        if (it->value.IsString())
          out.emplace_back(it->value.GetString(), it->value.GetStringLength());
      }
    }
  }
  return out;
}

std::string getNICSourceFromDevice(const rapidjson::Value& entry) {
  const rapidjson::Value* list = ja::member(&entry, "Associations");
  if (list == nullptr || !list->IsArray() || list->Empty()) return {};
  const rapidjson::Value& first = (*list)[0];
  if (list->Size() >= 2 && (*list)[1].IsString() &&
      (first.IsObject() ||
       (first.IsString() && getString(&first).find("PreBootNetwork") != std::string::npos))) {
    return getString(&(*list)[1]);
  }
  return first.IsString() ? getString(&first) : std::string();
}

std::vector<json::Value> objectElements(const rapidjson::Value* list) {
  std::vector<json::Value> out;
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& element : list->GetArray()) {
    if (element.IsObject()) out.emplace_back(element);
  }
  return out;
}

std::string selectedLines(const std::vector<std::string>& types) {
  std::string lines;
  for (const auto& type : types) {
    if (!type.empty()) lines += "Selected option(s): " + type + "\n";
  }
  return lines;
}

model::CommandOutcome failureAs(int rc, const std::string& reason, const std::string& errorText,
                                std::string message) {
  model::CommandOutcome outcome = helpers::FailureOutcome(rc, reason);
  outcome.error = common::Error(errorText);
  outcome.message = std::move(message);
  return outcome;
}

model::CommandOutcome tabbedFailure(int rc, const std::string& reason, std::string message) {
  return failureAs(rc, "ERROR\t: " + reason, reason, std::move(message));
}

namespace {

bool containsCurrentOrPending(const rapidjson::Value& body) {
  std::string name = text::asciiLower(getString(ja::member(&body, "Name")));
  return name.find("current") != std::string::npos || name.find("pending") != std::string::npos;
}

// The first instance named current or pending, else the first.
std::string choosePath(const Run& run, const std::vector<helpers::InstanceRef>& instances) {
  for (const auto& instance : instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
    if (read.Err.ok() && containsCurrentOrPending(read.Body.get())) return instance.Path;
  }
  return instances.front().Path;
}

common::Result<std::string> discoverISCSIPath(const Run& run) {
  helpers::SetAndSaveSelector("QvxiSCSISoftwareInitiator.", run.context);
  auto instances = helpers::ResolveInstances("qvxiscsisoftwareinitiator", run.context);
  if (!instances.ok()) return std::move(instances).error();
  if (instances->empty())
    return common::Error("Unable to locate instance for qvxiscsisoftwareinitiator");
  return choosePath(run, *instances);
}

common::Result<std::string> discoverBootSettingsPath(const Run& run) {
  helpers::SetAndSaveSelector("QvxServerBootSettings.", run.context);
  auto instances = helpers::ResolveInstances("qvxserverbootsettings", run.context);
  if (!instances.ok())
    return common::Error("unable to find boot settings: " + instances.error().text());
  if (instances->empty()) return common::Error("unable to find boot settings path");
  return choosePath(run, *instances);
}

bool isPortMapping(const rapidjson::Value& mapping) {
  static const RE2 kFlexLom("FlexLom[0-9]+Enable");
  static const RE2 kPciSlot("PciSlot[0-9]+Enable");
  static const RE2 kSlotNic("Slot[0-9]+NicBoot[0-9]+");
  for (const auto& association : toStringSlice(ja::member(&mapping, "Associations"))) {
    if (association == "EmbNicEnable" || association == "EmbNicConfig" ||
        association == "OcpAEnable")
      return true;
    if (RE2::PartialMatch(association, kFlexLom) || RE2::PartialMatch(association, kPciSlot) ||
        RE2::PartialMatch(association, kSlotNic)) {
      return true;
    }
  }
  return false;
}

std::string pathPrefix(const std::string& path) {
  size_t comma = path.rfind(',');
  return comma == std::string::npos ? path : path.substr(0, comma);
}

std::string portLabel(const rapidjson::Value& device, const rapidjson::Value& entry) {
  return getString(ja::member(&device, "DeviceType")) + " " +
         std::to_string(
             static_cast<int64_t>(std::trunc(getFloat(ja::member(&device, "DeviceInstance"))))) +
         " Port " +
         std::to_string(
             static_cast<int64_t>(std::trunc(getFloat(ja::member(&entry, "Subinstance")))));
}

std::string deviceName(const rapidjson::Value& device) {
  std::string name(text::trimSpace(getString(ja::member(&device, "Name"))));
  if (name.empty())
    name = std::string(text::trimSpace(getString(ja::member(&device, "StructuredName"))));
  return name;
}

bool isStorage(const rapidjson::Value& device) {
  return text::asciiLower(getString(ja::member(&device, "DeviceType"))).find("storage") !=
         std::string::npos;
}

bool namedIn(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& one) { return text::equalsIgnoreCase(one, name); });
}

std::string buildNICListOutput(const std::vector<json::Value>& entries,
                               const std::vector<json::Value>& devices, bool disabled,
                               const std::vector<std::string>& enabled) {
  std::vector<const json::Value*> candidates;
  for (const auto& entry : entries) {
    auto associations = toStringSlice(ja::member(&entry.get(), "Associations"));
    if (associations.size() != 2) continue;
    if (!disabled && !enabled.empty() && !namedIn(associations[1], enabled)) continue;
    candidates.push_back(&entry);
  }
  std::string lines;
  std::set<std::string> listed;
  for (const auto& device : devices) {
    if (isStorage(device.get())) continue;
    const std::string devicePrefix =
        pathPrefix(getString(ja::member(&device.get(), "UEFIDevicePath")));
    for (const auto* entry : candidates) {
      if (pathPrefix(getString(ja::member(&entry->get(), "CorrelatableID"))) != devicePrefix)
        continue;
      std::string label = portLabel(device.get(), entry->get());
      if (!listed.insert(label).second) continue;
      lines += "[" + std::to_string(listed.size()) + "] " + label + " : " +
               deviceName(device.get()) + "\n";
    }
  }
  if (lines.empty()) return lines;
  return std::string("\n") + (disabled ? "Disabled" : "Available") +
         " iSCSI Boot Network Interfaces: \n" + lines + "\n";
}

json::Value buildStructuredList(const std::vector<json::Value>& attempts,
                                const std::vector<json::Value>& entries,
                                const std::vector<json::Value>& devices) {
  json::Value list = json::Value::Array();
  auto push = [&](const std::string& key, json::Value inner) {
    json::Value element = json::Value::Object();
    element.Set(key, inner);
    list.doc().PushBack(rapidjson::Value(element.get(), list.allocator()), list.allocator());
  };
  std::set<int64_t> used;
  for (const auto& attempt : attempts) {
    const std::string source = getString(ja::member(&attempt.get(), "iSCSINicSource"));
    if (source.empty()) {
      push("Not Added", json::Value::Object());
      continue;
    }
    const int64_t number = static_cast<int64_t>(
        std::trunc(getFloat(ja::member(&attempt.get(), "iSCSIAttemptInstance"))));
    json::Value inner = json::Value::Object();
    inner.Set("Attempt " + std::to_string(number), attempt);
    bool labelled = false;
    for (const auto& entry : entries) {
      if (labelled || getNICSourceFromDevice(entry.get()) != source) continue;
      const std::string correlatable = getString(ja::member(&entry.get(), "CorrelatableID"));
      for (const auto& device : devices) {
        if (isStorage(device.get())) continue;
        const std::string devicePath = getString(ja::member(&device.get(), "UEFIDevicePath"));
        const std::string type = getString(ja::member(&device.get(), "DeviceType"));
        const bool matches = devicePath == correlatable ||
                             (!type.empty() && type.find("Embedded") == std::string::npos &&
                              pathPrefix(devicePath) == pathPrefix(correlatable));
        if (!matches || used.count(number) != 0) continue;
        used.insert(number);
        push(portLabel(device.get(), entry.get()) + " : " + deviceName(device.get()), inner);
        labelled = true;
        break;
      }
    }
    if (!labelled) push(source, inner);
  }
  return list;
}

// One read counts when it raised no error and its body holds no "error" member.
struct SettingsRead {
  std::optional<json::Value> body;
  bool lastWasError = false;
  std::string cause;
  std::string retryText;
};

SettingsRead readSettings(const Run& run, const std::string& path) {
  SettingsRead outcome;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    helpers::JSONOutcome read = helpers::DoGetJSON(path, run.context);
    if (read.Err.ok() && ja::member(&read.Body.get(), "error") == nullptr) {
      outcome.body = std::move(read.Body);
      return outcome;
    }
    outcome.lastWasError = !read.Err.ok();
    outcome.cause = read.Err.ok() ? std::string() : read.Err.error().text();
    if (attempt < 4) {
      outcome.retryText += "Retrying ...\n\n";
      (void)run.context.Waits.sleep(std::chrono::seconds(10));
    }
  }
  return outcome;
}

}  // namespace

common::Result<json::Value> getISCSISettingsWithRetry(const Run& run, const std::string& path) {
  SettingsRead read = readSettings(run, path);
  if (read.body) return std::move(*read.body);
  if (read.lastWasError)
    return common::Error("iSCSI settings URI not reachable after 4 retry attempts: " + read.cause);
  return common::Error("iSCSI settings URI returned error after 4 retry attempts");
}

common::Result<Typed> getDeviceAlloc(const Run& run) {
  helpers::SetAndSaveSelector("QvxBiosMapping.", run.context);
  auto instances = helpers::ResolveInstances("qvxbiosmapping", run.context);
  if (!instances.ok())
    return common::Error("unable to find BIOS mapping: " + instances.error().text());
  Typed out;
  if (!instances->empty()) out.type = instances->front().Type;
  for (const auto& instance : *instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
    if (!read.Err.ok()) continue;
    const rapidjson::Value* mappings = ja::member(&read.Body.get(), "BiosPciSettingsMappings");
    if (mappings == nullptr || !mappings->IsArray()) continue;
    for (const auto& mapping : mappings->GetArray()) {
      if (!isPortMapping(mapping)) continue;
      for (auto& entry : objectElements(ja::member(&mapping, "Subinstances")))
        out.items.push_back(std::move(entry));
    }
    return out;
  }
  return common::Error("unable to find BiosPciSettingsMappings");
}

common::Result<Typed> getPCIDevices(const Run& run) {
  helpers::SetAndSaveSelector("QvxServerPciDeviceCollection", run.context);
  auto instances = helpers::ResolveInstances("qvxserverpcidevicecollection", run.context);
  if (!instances.ok())
    return common::Error("unable to find PCI device collection: " + instances.error().text());
  Typed out;
  if (!instances->empty()) out.type = instances->front().Type;
  for (const auto& instance : *instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
    if (!read.Err.ok()) continue;
    const rapidjson::Value* members = ja::member(&read.Body.get(), "Members");
    if (members == nullptr || !members->IsArray()) continue;
    for (const auto& member : members->GetArray()) {
      const std::string path = getString(ja::member(&member, "@odata.id"));
      if (!member.IsObject() || path.empty()) continue;
      helpers::JSONOutcome device = helpers::DoGetJSON(path, run.context);
      if (device.Err.ok()) out.items.push_back(std::move(device.Body));
    }
    break;
  }
  if (out.items.empty()) return common::Error("unable to find PCI devices");
  return out;
}

common::Result<Initiator> getInitiatorName(const Run& run) {
  helpers::SetAndSaveSelector("QvxiSCSISoftwareInitiator.", run.context);
  auto instances = helpers::ResolveInstances("qvxiscsisoftwareinitiator", run.context);
  if (!instances.ok()) return std::move(instances).error();
  Initiator out;
  if (!instances->empty()) out.type = instances->front().Type;
  for (const auto& instance : *instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
    const rapidjson::Value* name =
        read.Err.ok() ? ja::member(&read.Body.get(), "iSCSIInitiatorName") : nullptr;
    if (name != nullptr && name->IsString()) {
      out.name = getString(name);
      break;
    }
  }
  return out;
}

std::vector<std::string> getEnabledNICs(const Run& run) {
  helpers::JSONOutcome read = helpers::DoGetJSON("/redfish/v1/Systems/1/Bios/", run.context);
  std::vector<std::string> names;
  if (!read.Err.ok()) return names;
  const rapidjson::Value* attributes = ja::member(&read.Body.get(), "Attributes");
  if (attributes == nullptr || !attributes->IsObject()) attributes = &read.Body.get();
  for (auto it = attributes->MemberBegin(); it != attributes->MemberEnd(); ++it) {
    if (it->value.IsString() && getString(&it->value).find("NetworkBoot") != std::string::npos) {
      names.emplace_back(it->name.GetString(), it->name.GetStringLength());
    }
  }
  return names;
}

std::vector<json::Value> filterDisabledDevices(const Run& run, std::vector<json::Value>& entries,
                                               const std::string& bootPath) {
  std::vector<json::Value> disabled;
  helpers::JSONOutcome read = helpers::DoGetJSON(bootPath, run.context);
  if (!read.Err.ok()) return disabled;
  std::vector<json::Value> kept;
  for (auto& entry : entries) {
    auto associations = toStringSlice(ja::member(&entry.get(), "Associations"));
    const rapidjson::Value* state =
        associations.empty() ? nullptr : ja::member(&read.Body.get(), associations.front().c_str());
    if (state != nullptr && state->IsString() && getString(state) == "Disabled") {
      disabled.push_back(std::move(entry));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  entries = std::move(kept);
  std::reverse(disabled.begin(), disabled.end());
  return disabled;
}

std::vector<json::Value> filterToEnabledNonStorage(const std::vector<json::Value>& entries,
                                                   const std::vector<std::string>& enabled) {
  std::vector<json::Value> out;
  for (const auto& entry : entries) {
    auto associations = toStringSlice(ja::member(&entry.get(), "Associations"));
    if (associations.size() == 2 && namedIn(associations[1], enabled)) out.push_back(entry);
  }
  return out;
}

namespace {

model::CommandOutcome defaultView(const Run& run, const std::string& bootPath) {
  auto ports = getDeviceAlloc(run);
  if (!ports.ok()) return failure(13, ports.error().text());
  auto devices = getPCIDevices(run);
  if (!devices.ok()) return failure(13, devices.error().text());
  auto initiator = getInitiatorName(run);
  if (!initiator.ok()) return failure(13, initiator.error().text());
  std::vector<json::Value> disabled = filterDisabledDevices(run, ports->items, bootPath);
  std::string out =
      run.verbose ? selectedLines({ports->type, devices->type, initiator->type}) : std::string();
  if (!initiator->name.empty()) {
    out += "\nIscsi Initiator Name: " + json::Encode(json::Value::String(initiator->name).get()) +
           "\n\n\n";
  }
  const std::string available =
      buildNICListOutput(ports->items, devices->items, false, getEnabledNICs(run));
  if (available.empty())
    return failure(13, "No entries found for iscsi configurations devices.\n", out);
  out += available;
  if (!disabled.empty()) out += buildNICListOutput(disabled, devices->items, true, {});
  return helpers::SuccessOutcome({}, out);
}

model::CommandOutcome listOption(const Run& run, const std::string& settingsPath,
                                 const std::string& bootPath) {
  auto ports = getDeviceAlloc(run);
  if (!ports.ok()) return failure(13, ports.error().text());
  auto devices = getPCIDevices(run);
  if (!devices.ok()) return failure(13, devices.error().text());
  filterDisabledDevices(run, ports->items, bootPath);
  SettingsRead read = readSettings(run, settingsPath);
  if (!read.body) {
    return failure(
        13,
        read.lastWasError
            ? "No entries found for iscsi boot sources \n\n"
            : "/redfish/v1/systems/1/bios/oem/qvx/iscsi/settings URI seems to be not reachable "
              "even after 4 retry attempts , kindly retry the command after some time \n\n",
        read.retryText);
  }
  std::string head;
  if (run.verbose) {
    auto initiator = getInitiatorName(run);
    head = selectedLines(
        {ports->type, devices->type, initiator.ok() ? initiator->type : std::string()});
  }
  head += read.retryText;
  std::vector<json::Value> attempts = objectElements(ja::member(&read.body->get(), "iSCSISources"));
  if (attempts.empty()) return failure(13, "No entries found for iscsi boot sources.\n\n", head);
  const std::string listing =
      json::EncodeIndent(buildStructuredList(attempts, ports->items, devices->items).get());
  const model::Args& args = helpers::ArgsOf(run.context);
  std::string file;
  for (const char* key : {"filename", "f"}) {
    auto found = args.find(key);
    if (file.empty() && found != args.end()) file = found->second.AsString();
  }
  if (file.empty())
    return helpers::SuccessOutcome({}, head + "Current iSCSI Attempts: \n" + listing + "\n");
  if (auto written = common::replaceFileAtomically(file, listing, {.mode = 0644}); !written.ok()) {
    return failure(13, written.error().text(), head);
  }
  return helpers::SuccessOutcome({}, head + "Results written out to '" + file + "'");
}

std::vector<std::string> cmdOptions(const model::Args& args) {
  std::vector<std::string> out;
  auto found = args.find("cmdOptions");
  if (found == args.end() || !found->second.IsArray()) return out;
  for (const auto& element : found->second.get().GetArray()) {
    if (element.IsString() && !text::trimSpace(getString(&element)).empty())
      out.push_back(getString(&element));
  }
  return out;
}

}  // namespace
}  // namespace detail

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"list", {"bool", "List the details of the different iSCSI configurations"}},
      {"add", {"string", "Add an iSCSI configuration option by NIC source index"}},
      {"cmdOptions", {"stringslice", "Positional arguments"}},
      {"delete", {"string", "Delete an iSCSI configuration option by attempt instance"}},
      {"modify", {"string", "Modify an iSCSI configuration from a JSON file"}},
      {"filename", {"string", "File to save or load iSCSI configuration"}},
      {"f", {"string", "Short form of --filename"}},
      {"reboot", {"string", "Reboot type after operation (e.g. ForceRestart)"}},
      {"biospassword", {"string", "BIOS password for iSCSI settings"}},
  };
  return kArgs;
}

void Register(Registry& registry) {
  registry.RegisterAs("iscsiconfig", std::make_shared<IscsiConfigCommand>());
}

common::Status IscsiConfigCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), "iscsiconfig",
                                   helpers::AuthVariant::kExplicitOob);
}

model::CommandOutcome IscsiConfigCommand::Execute(model::CommandContext context) {
  using namespace detail;
  const logging::StructuredLogger logger = context.Logger();
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);
  auto textArg = [&](const char* key) { return model::StringArg(args, key); };
  Run run{context, model::BoolArg(args, "verbose")};

  auto resourcePath = discoverISCSIPath(run);
  if (!resourcePath.ok()) {
    logger.Warn("iscsiconfig failed: discover iSCSI path", {Field::Err(resourcePath.error())});
    const std::string reason = resourcePath.error().text();
    return failure(reason.rfind("Unable to locate instance for ", 0) == 0 ? 23 : 13, reason);
  }
  std::string settingsPath = *resourcePath;
  if (!settingsPath.ends_with("/settings") && !settingsPath.ends_with("/settings/")) {
    while (!settingsPath.empty() && settingsPath.back() == '/') settingsPath.pop_back();
    settingsPath += "/settings";
  }
  auto bootSettings = discoverBootSettingsPath(run);
  if (!bootSettings.ok()) {
    logger.Warn("iscsiconfig failed: discover boot settings path",
                {Field::Err(bootSettings.error())});
    return failure(13, bootSettings.error().text());
  }
  std::string bootPath = *bootSettings;
  if (size_t at = bootPath.find("/settings"); at != std::string::npos) bootPath.erase(at, 9);

  const bool list = model::BoolArg(args, "list");
  const std::string modify = textArg("modify");
  const std::string add = textArg("add");
  const std::string remove = textArg("delete");
  model::CommandOutcome outcome;
  if (list) {
    outcome = listOption(run, settingsPath, bootPath);
  } else if (!modify.empty()) {
    outcome = modifyOption(run, modify, settingsPath);
  } else if (!add.empty()) {
    outcome = addOption(run, add, *resourcePath, settingsPath, bootPath);
  } else if (!remove.empty()) {
    outcome = deleteOption(run, remove, settingsPath);
  } else {
    const std::vector<std::string> positional = cmdOptions(args);
    if (positional.size() > 1) {
      outcome = failureAs(
          3,
          "Error: Invalid number of parameters. Iscsi configuration takes a maximum of 1 parameter.",
          "Invalid number of parameters. Iscsi configuration takes a maximum of 1 parameter.");
    } else if (positional.size() == 1) {
      outcome = helpers::SuccessOutcome();
    } else {
      outcome = defaultView(run, bootPath);
    }
  }
  if (outcome.error) {
    logger.Warn("iscsiconfig failed: operation execution", {Field::Err(*outcome.error)});
    return outcome;
  }
  if (const std::string reboot = textArg("reboot"); !reboot.empty()) {
    auto [code, status] = helpers::DispatchRebootWithFlags(reboot, context, outcome.message);
    if (code != 0 || !status.ok()) {
      const std::string reason = status.ok() ? std::string() : status.error().text();
      logger.Warn("iscsiconfig failed: reboot after operation",
                  {Field::String("reboot", reboot), Field::String("error", reason)});
      return failure(code != 0 ? code : 255, reason);
    }
  }
  logger.Debug("iscsiconfig completed successfully",
               {Field::Bool("list", list), Field::String("modify", modify),
                Field::String("add", add), Field::String("delete", remove)});
  return outcome;
}

}  // namespace morvarest::commands::iscsiconfig
