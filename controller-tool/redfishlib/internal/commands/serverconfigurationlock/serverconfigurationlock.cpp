#include "redfishlib/internal/commands/serverconfigurationlock/serverconfigurationlock.hpp"

#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::serverconfigurationlock {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
namespace text = common::text;
constexpr int kInput = output::RCInvalidCommandLineError;
constexpr const char* kHelpLine =
    "Help: System Reboot is required after changing the serverconfiglock settings";

std::string trimmed(std::string_view value) { return std::string(text::trimSpace(value)); }

std::string parseSubcommand(const model::Args& args) {
  auto found = args.find("cmdOptions");
  if (found == args.end() || !found->second.IsArray() || found->second.get().Empty()) return {};
  const rapidjson::Value& first = found->second.get()[0];
  return first.IsString() ? text::asciiLower(text::trimSpace(ja::textOf(&first))) : std::string();
}

common::Result<std::string> normalizeBoolString(const std::string& value) {
  std::string word = text::asciiLower(text::trimSpace(value));
  if (word == "true") return std::string("True");
  if (word == "false") return std::string("False");
  return MakeValidationError("value must be either true or false", kInput);
}

common::Status validateSubcommandArgs(const model::Args& args) {
  auto refuse = [](const std::string& message) { return MakeValidationError(message, kInput); };
  const std::string sub = parseSubcommand(args);
  if (sub.empty()) return refuse("Please provide either enable, disable and display subcommand.");
  if (sub == "display") return common::okStatus();
  if (sub != "enable" && sub != "disable")
    return refuse(sub + " is not a valid option for this command.");
  std::string password = trimmed(model::StringArg(args, "serverconfiglockpassword"));
  if (password.empty()) return refuse("serverconfiglockpassword is required");
  if (password.size() < 16 || password.size() > 31)
    return refuse("Length of password requires min of 16 and max of 31 characters");
  if (sub == "enable" &&
      !normalizeBoolString(model::StringArg(args, "serverconfiglockexcludefwrevs")).ok()) {
    return refuse("ServerConfigLockExcludeFwRevs value invalid set only true or false");
  }
  if (sub == "disable" &&
      !normalizeBoolString(model::StringArg(args, "serverconfiglockdisable")).ok()) {
    return refuse("ServerConfigLockDisable value invalid set only true or false");
  }
  return common::okStatus();
}

json::Value pruneOData(const rapidjson::Value& value) {
  if (value.IsObject()) {
    json::Value out = json::Value::Object();
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      std::string name(it->name.GetString(), it->name.GetStringLength());
      if (name.find("@odata") == std::string::npos) out.Set(name, pruneOData(it->value));
    }
    return out;
  }
  if (value.IsArray()) {
    json::Value out = json::Value::Array();
    for (const auto& item : value.GetArray()) {
      json::Value pruned = pruneOData(item);
      rapidjson::Value copy(pruned.get(), out.allocator());
      out.doc().PushBack(copy, out.allocator());
    }
    return out;
  }
  return json::Value(value);
}

std::string formatDisplayValue(const rapidjson::Value& value) {
  if (value.IsNull()) return "None";
  if (value.IsBool()) return value.GetBool() ? "True" : "False";
  if (value.IsString()) return value.GetStringLength() == 0 ? "None" : ja::textOf(&value);
  return output::ValueText(value);
}

struct Request {
  std::shared_ptr<model::Host> host;
  bool noAuth = false;
};

common::Result<std::shared_ptr<restclient::RequestData>> newReqData(const Request& target,
                                                                    const json::Value* body) {
  std::shared_ptr<restclient::RequestData> data;
  if (body != nullptr) {
    auto built = restclient::NewRequestData(target.host, body->get());
    if (!built.ok()) return built.error();
    data = *built;
  } else {
    data = restclient::NewRequestData(target.host);
  }
  data->IsNoAuthRequest = target.noAuth;
  return data;
}

common::Result<json::Value> send(const std::string& method, const Request& target,
                                 const std::string& path, const json::Value* body,
                                 const model::CommandContext& context) {
  auto data = newReqData(target, body);
  if (!data.ok()) return data.error();
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, *data);
  auto deadline = restclient::Context::WithTimeout(restclient::Context::Background(context.Waits),
                                                   helpers::kRequestDeadline);
  restclient::VerbResult result =
      method == "GET" ? request.DoGet(deadline) : request.DoPatch(deadline);
  if (!result.Err.ok()) {
    return common::Error(method + " " + path + " failed with code " +
                             std::to_string(result.Response.ResponseCode),
                         result.Response.ResponseCode);
  }
  return result.Response.ResponseBody ? std::move(*result.Response.ResponseBody) : json::Value();
}

// Request failures get a return code so a failed lock change never reads as success.
model::CommandOutcome failed(int code, const std::string& reason, const common::Error& error) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code, reason);
  outcome.error = error;
  return outcome;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"cmdOptions", {"stringslice", "Subcommand options"}},
      {"serverconfiglockpassword", {"string", "Server configuration lock password"}},
      {"serverconfiglockexcludefwrevs",
       {"string", "Exclude firmware revisions flag for enable flow"}},
      {"serverconfiglockdisable", {"string", "Disable flag for disable flow"}},
      {"no_auth", {"bool", "Send the request without authentication"}},
  };
  return kArgs;
}

void Register(Registry& registry) {
  registry.Register(std::make_shared<ServerconfigurationlockCommand>());
}

std::string fetchSettingsPath(const std::string& biosPath, const rapidjson::Value* bios) {
  const rapidjson::Value* link =
      ja::member(ja::member(ja::member(ja::member(ja::member(bios, "Oem"), "Qvx"), "Links"),
                            "ServerConfigLock"),
                 "@odata.id");
  std::string value = trimmed(ja::textOf(link));
  std::string suffix = text::asciiLower(value).find("oem") != std::string::npos
                           ? "oem/qvx/serverconfiglock/settings/"
                           : "serverconfiglock/settings/";
  std::string base = biosPath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + suffix;
}

std::string formatDisplayOutput(const rapidjson::Value* settings) {
  std::string out = "Server Configuration Lock setting details ...";
  if (settings == nullptr || !settings->IsObject()) return out;
  std::set<std::string> names;
  for (auto it = settings->MemberBegin(); it != settings->MemberEnd(); ++it)
    names.emplace(it->name.GetString(), it->name.GetStringLength());
  for (const std::string& name : names) {
    const rapidjson::Value& value = (*settings)[name.c_str()];
    // A password the controller echoes is never shown.
    bool secret = text::asciiLower(name).find("password") != std::string::npos &&
                  value.IsString() && value.GetStringLength() > 0;
    out += "\n" + name + ":" + (secret ? std::string("******") : formatDisplayValue(value));
  }
  return out;
}

common::Status ServerconfigurationlockCommand::Validate(model::CommandContext context) {
  if (auto standard = helpers::StandardValidate(context, ValidArgs(), kCheckName,
                                                helpers::AuthVariant::kBasicOrSession);
      !standard.ok()) {
    return standard;
  }
  return validateSubcommandArgs(helpers::ArgsOf(context));
}

model::CommandOutcome ServerconfigurationlockCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  const model::Args& args = helpers::ArgsOf(context);
  Request target;
  target.noAuth = context.Command && context.Command->BoolArg("no_auth");
  helpers::NormalizeHostInPlace(context);
  target.host = context.Host;
  if (!target.host || target.host->URL.empty()) {
    target.host = std::make_shared<model::Host>();
    target.host->URL = helpers::VnicHostURL(context);
  }
  const std::string sub = parseSubcommand(args);
  if (sub.empty()) {
    return failed(
        kInput,
        "Please provide either enable, disable and display subcommand. For help or usage related information, use -h or --help",
        common::Error("missing subcommand"));
  }
  if (sub != "enable" && sub != "disable" && sub != "display") {
    return failed(kInput, sub + " is not a valid option for this command.",
                  common::Error("invalid subcommand"));
  }
  const bool old =
      context.MORVAVersion && context.MORVAVersion->Gen > 0 && context.MORVAVersion->Gen < 5;
  const std::string biosPath = old ? "/rest/v1/systems/1/bios" : "/redfish/v1/systems/1/bios/";
  auto bios = send("GET", target, biosPath, nullptr, context);
  if (!bios.ok()) {
    logger.Error("failed to fetch BIOS information", {Field::Err(bios.error())});
    return failed(output::RCGeneralError, "failed to fetch BIOS information", bios.error());
  }
  const std::string settingsPath = fetchSettingsPath(biosPath, &bios->get());

  if (sub == "display") {
    auto settings = send("GET", target, settingsPath, nullptr, context);
    if (!settings.ok()) {
      logger.Error("failed to display server configuration lock settings",
                   {Field::Err(settings.error())});
      return failed(output::RCGeneralError, "failed to display server configuration lock settings",
                    settings.error());
    }
    json::Value pruned = pruneOData(settings->get());
    std::string message = formatDisplayOutput(settings->IsObject() ? &pruned.get() : nullptr);
    return helpers::SuccessOutcome(helpers::MessageData(message), message);
  }

  const bool enable = sub == "enable";
  const char* flagOption = enable ? "serverconfiglockexcludefwrevs" : "serverconfiglockdisable";
  const char* flagMember = enable ? "ServerConfigLockExcludeFwRevs" : "ServerConfigLockDisable";
  auto flagValue = normalizeBoolString(model::StringArg(args, flagOption));
  if (!flagValue.ok()) return failed(kInput, flagValue.error().text(), flagValue.error());
  std::string password = trimmed(model::StringArg(args, "serverconfiglockpassword"));
  json::Value body = json::Value::Object();
  body.Set("ServerConfigLockPassword", json::Value::String(password));
  body.Set(flagMember, json::Value::String(*flagValue));
  auto patched = send("PATCH", target, settingsPath, &body, context);
  body = json::Value();
  password.assign(password.size(), '\0');
  if (!patched.ok()) {
    const int* status = patched.error().as<int>();
    if (status != nullptr && *status == 404) {
      logger.Error("Morva FW version on this server doesnt support SCS",
                   {Field::Err(patched.error())});
      return failed(
          output::RCIncompatibleMORVAVersion, "Morva FW version on this server doesnt support SCS",
          common::Error(
              "morva fw version on this server does not support server configuration lock"));
    }
    const std::string reason = enable ? "failed to enable server configuration lock"
                                      : "failed to disable server configuration lock";
    logger.Error(reason, {Field::Err(patched.error())});
    return failed(output::RCGeneralError, reason, patched.error());
  }
  std::string echo = std::string("{'") + flagMember + "':'" + *flagValue +
                     "','ServerConfigLockPassword':'******'}";
  std::string message =
      "payload: " + echo +
      (enable ? "\nSCS enabled successfully\n" : "\nSCS disabled successfully\n") + kHelpLine;
  logger.Info(message);
  return helpers::SuccessOutcome(helpers::MessageData(message), message);
}

}  // namespace morvarest::commands::serverconfigurationlock
