#include "redfishlib/internal/commands/appaccount/appaccount.hpp"

#include <unistd.h>

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"

namespace morvarest::commands::appaccount {
namespace {

using logging::Field;

const std::set<std::string> kValidSubcommands{"create", "delete", "exists", "details",
                                              "reactivate"};

std::string lower(std::string_view text) { return common::text::asciiLower(text); }
std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

std::pair<std::string, std::string> resolveCredentials(const model::Host* host) {
  return helpers::SentBasicCredentials(host);
}

const char* kSelfConflict =
    "ERROR  : The parameters provided in the command are invalid. You may include either the --self tag or the "
    "combination of --hostappid, --hostappname, and --salt tags, but not both.\n";
const char* kMissingHostAppInfo =
    "Please provide all the required host application information.\nTo proceed without entering host application "
    "details, include --self in the command.\n";

// The host part of a URL without its port, or none when it does not parse.
std::optional<std::string> hostOnly(const std::string& url) {
  auto parsed = common::parseUrl(url);
  if (!parsed.ok() || parsed->host.empty()) return std::nullopt;
  return parsed->hostname();
}

const nativebridge::QxsrvError* qxsrv(const common::Error& error) {
  for (const common::Error* at = &error; at != nullptr; at = at->cause()) {
    if (const auto* found = at->as<nativebridge::QxsrvError>()) return found;
  }
  return nullptr;
}

// Closes a provider on every way out.
struct ProviderCloser {
  nativebridge::AppAccountProvider* provider;
  ~ProviderCloser() {
    if (provider != nullptr) (void)provider->Close();
  }
};

}  // namespace

std::string selfAppIDSuffix() { return lower(kSelfHostAppID.substr(kSelfHostAppID.size() - 4)); }

bool namesSelf(std::string_view id) {
  return lower(id).find(selfAppIDSuffix()) != std::string::npos;
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs{
      {"help", {"bool", "Show command help"}},
      {"cmdOptions", {"stringslice", "Subcommand: create, delete, exists, details, reactivate"}},
      {"self", {"bool", "Use self-registered identity (no host application information)"}},
      {"hostappid", {"string", "Host application ID (full UUID or last 4 chars)"}},
      {"hostappname", {"string", "Host application name"}},
      {"salt", {"string", "Application-owned salt"}},
      {"only_token", {"bool", "Show only TPM existence info (details only)"}},
      {"only_account", {"bool", "Show only Morva existence info (details only)"}},
      {"json", {"bool", "Output in JSON format (details only)"}},
      {"outputType", {"string", "Output format produced by the CLI normalizer (details only)"}},
  };
  return kArgs;
}

ArgTable validArgsFor(const std::string& subcommand) {
  static const std::map<std::string, std::vector<std::string>> kExtra{
      {"create", {"hostappname", "salt"}},
      {"delete", {"hostappname", "salt"}},
      {"exists", {}},
      {"details", {"hostappname", "salt", "only_token", "only_account", "json", "outputType"}},
      {"reactivate", {"hostappname", "salt"}},
  };
  ArgTable table;
  std::vector<std::string> names{"help", "cmdOptions", "self", "hostappid"};
  if (auto extra = kExtra.find(subcommand); extra != kExtra.end()) {
    names.insert(names.end(), extra->second.begin(), extra->second.end());
  }
  for (const std::string& name : names) {
    if (auto rule = ValidArgs().find(name); rule != ValidArgs().end())
      table.emplace(name, rule->second);
  }
  return table;
}

std::string cmdOptionsSubcommandRaw(const model::Args& args) {
  auto found = args.find("cmdOptions");
  if (found == args.end() || !found->second.IsArray() || found->second.get().Empty()) return {};
  const rapidjson::Value& first = found->second.get()[0];
  if (!first.IsString()) return {};
  return trimmed(std::string_view(first.GetString(), first.GetStringLength()));
}

std::string cmdOptionsSubcommand(const model::Args& args) {
  return trimmed(lower(cmdOptionsSubcommandRaw(args)));
}

model::CommandOutcome successResult(const std::string& message) {
  model::CommandOutcome outcome;
  outcome.result.Status = output::kStatusSuccess;
  outcome.result.Data = json::Value::Object();
  outcome.result.Data.Set("message", json::Value::String(message));
  outcome.message = message;
  return outcome;
}

model::CommandOutcome errorResult(const std::string& message, int code,
                                  std::optional<common::Error> error) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code, message);
  outcome.result.Data = json::Value::Object();
  outcome.result.Data.Set("message", json::Value::String(message));
  outcome.error = std::move(error);
  return outcome;
}

std::string maskForLog(std::string_view value) {
  if (value.size() > 4) return "******" + std::string(value.substr(value.size() - 4));
  return std::string(value);
}

std::string maskAppID(std::string_view id) {
  if (id.size() > 4) return "**" + std::string(id.substr(id.size() - 4));
  return "**" + std::string(id);
}

bool isAdmin(const model::CommandContext& context) {
  if (context.IsAdministrator) return context.IsAdministrator();
  return ::geteuid() == 0;
}

std::string AppAccountCommand::Help() const {
  return "Manage application accounts for virtual NIC authentication on Morva 7 based servers.\n"
         "\n"
         "Subcommands:\n"
         "  create       Create an application account and save its token in the TPM\n"
         "  delete       Delete an application account from the TPM and Morva\n"
         "  exists       Check whether an application account exists\n"
         "  details      Show application accounts in the TPM and on Morva\n"
         "  reactivate   Reactivate an inactive application account\n"
         "\n"
         "Flags:\n"
         "  --self                Use the tool's own host application identity\n"
         "  --hostappid <id>      Host application ID (full ID or its last 4 characters)\n"
         "  --hostappname <name>  Host application name\n"
         "  --salt <salt>         Host application salt\n"
         "  -v, --verbose         Verbose output\n"
         "  -u, --username        Morva user name\n"
         "  -p, --password        Morva password\n"
         "\n"
         "Details flags:\n"
         "  --only_token          Show only whether the token exists in the TPM\n"
         "  --only_account        Show only whether the account exists on Morva\n"
         "  -j, --json            Output in JSON format\n"
         "  --hostappid all       Show all application accounts\n"
         "\n"
         "Examples:\n"
         "  appaccount create --self -u <user> -p <password>\n"
         "  appaccount create --hostappid <id> --hostappname <name> --salt <salt> -u <user> -p <password>\n"
         "  appaccount exists --self\n"
         "  appaccount details --hostappid all -j\n"
         "  appaccount details --self\n"
         "  appaccount delete --self -u <user> -p <password>\n"
         "  appaccount reactivate --self -u <user> -p <password>\n";
}

common::Status AppAccountCommand::Validate(model::CommandContext context) {
  const model::Args& args = context.Command->args;
  if (model::BoolArg(args, "help")) return common::okStatus();
  std::string subcommand = cmdOptionsSubcommand(args);
  if (subcommand.empty() || kValidSubcommands.count(subcommand) == 0) {
    return MakeValidationError(
        fmt::format(
            "usage: appaccount\nappaccount: error: argument command: invalid choice: '{}' (choose from "
            "'create', 'delete', 'exists', 'details', 'reactivate')\nError:\n",
            cmdOptionsSubcommandRaw(args)),
        output::RCInvalidCommandLineError);
  }
  if (auto known = ValidateKnownArgs(args, validArgsFor(subcommand), "appaccount " + subcommand);
      !known.ok()) {
    return known;
  }
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;

  bool self = model::BoolArg(args, "self");
  std::string id = model::StringArg(args, "hostappid");
  std::string name = model::StringArg(args, "hostappname");
  std::string salt = model::StringArg(args, "salt");
  auto [user, password] = resolveCredentials(context.Host.get());
  if (self && (!id.empty() || !name.empty() || !salt.empty())) {
    return MakeValidationError(kSelfConflict, output::RCInvalidCommandLineError);
  }
  bool fullIdentity = !id.empty() && !name.empty() && !salt.empty();
  bool credentials = !user.empty() && !password.empty();
  if (subcommand == "create") {
    if (!credentials) {
      return MakeValidationError("ERROR  : Please enter Username and Password.\n",
                                 output::RCUserNamePasswordRequired);
    }
    if (!self && !fullIdentity) {
      return MakeValidationError(std::string("ERROR: ") + kMissingHostAppInfo,
                                 output::RCInvalidCommandLineError);
    }
  } else if (subcommand == "delete") {
    if (id.empty() && !self) {
      return MakeValidationError(
          "ERROR: --hostappid is a required parameter for the appaccount delete command.\n",
          output::RCInvalidCommandLineError);
    }
    if (!credentials) {
      if (self || namesSelf(id)) {
        return MakeValidationError("ERROR  : Please provide username and password.\n",
                                   output::RCUserNamePasswordRequired);
      }
      return MakeValidationError(
          "ERROR  : Morva Administrator credentials are required to delete another application's account.\nPlease "
          "provide username and password using -u and -p flags.\n",
          output::RCInvalidCommandLineError);
    }
  } else if (subcommand == "exists") {
    if (id.empty() && !self) {
      return MakeValidationError(
          "ERROR  : Please provide hostappid. To proceed without entering the ID, include --self in the command.\n",
          output::RCInvalidCommandLineError);
    }
  } else if (subcommand == "details") {
    if (id.empty() && !self) {
      return MakeValidationError(
          "ERROR  : Please provide hostappid using --hostappid <id> or --hostappid all. To view self-registered "
          "account, use --self.\n",
          output::RCInvalidCommandLineError);
    }
  } else if (subcommand == "reactivate") {
    if (!credentials) {
      return MakeValidationError("ERROR  : Please provide both username and password.\n",
                                 output::RCUserNamePasswordRequired);
    }
    if (!self && !fullIdentity) {
      return MakeValidationError(std::string("ERROR  : ") + kMissingHostAppInfo + "\n" +
                                     "Error: " + kMissingHostAppInfo,
                                 output::RCInvalidCommandLineError);
    }
  }
  return common::okStatus();
}

common::Result<std::string> expandShortAppId(const std::string& shortId, const std::string& name,
                                             const std::string& salt, const std::string& username,
                                             const std::string& password,
                                             const nativebridge::NativeFunctions* native) {
  std::string own(nativebridge::kOwnHostApp);
  auto provider = nativebridge::NewProviderWithParams(
      shortId.empty() ? own : shortId, name.empty() ? own : name, salt.empty() ? own : salt,
      username, password, native);
  ProviderCloser closer{provider.get()};
  auto expanded = provider->ExpandAppId(shortId);
  if (!expanded.ok()) return expanded.error();
  if (expanded->empty()) return common::Error("appaccount: ExpandAppid returned empty output");
  return expanded;
}

common::Result<bool> checkTokenExists(const logging::StructuredLogger& logger,
                                      nativebridge::AppAccountProvider& provider,
                                      const std::string& idArg, const std::string& subcommand) {
  if (idArg.size() == 4 && (subcommand == "delete" || subcommand == "exists")) {
    auto listed = provider.ListAppAccounts();
    if (listed.ok()) {
      std::string wanted = lower(idArg);
      for (const auto& entry : *listed) {
        if (entry.ApplicationID.size() >= 4 &&
            lower(entry.ApplicationID.substr(entry.ApplicationID.size() - 4)) == wanted) {
          return true;
        }
      }
      return false;
    }
    logger.Debug("ListAppAccounts failed for short ID check, falling back to AppIdExistsInTPM",
                 {Field::Err(listed.error())});
  }
  return provider.AppIdExistsInTPM();
}

model::CommandOutcome handleDetectMORVAError(const common::Error& error) {
  if (error.is(nativebridge::ErrDrellDriverMissing)) {
    return errorResult("ERROR  : This feature is only available for Morva 7 or higher.\n",
                       output::RCDrellDriverMissing, error);
  }
  if (error.is(nativebridge::ErrVnicNotEnabled) || error.is(nativebridge::ErrVNICNotReady)) {
    return errorResult(
        "ERROR  : Unable to access Morva using virtual NIC. Please ensure virtual NIC is enabled in Morva. Ensure "
        "that virtual NIC in the host OS is configured properly. Refer to documentation for more information.\n",
        output::RCVnicDoesNotExist, error);
  }
  if (error.is(nativebridge::ErrInvalidCommandLine)) {
    return errorResult(
        "ERROR  : There is no app account present for the given hostappid. Please recheck the entered "
        "value.\n",
        output::RCAccountDoesNotExist, error);
  }
  return errorResult(
      "ERROR  : An error occurred while retrieving the Morva generation. Please ensure that the virtual NIC is "
      "enabled for Morva7 based servers, or that the Drell driver is installed for Morva5 and Morva6 based "
      "servers.\nNote: appaccount command can only be executed from the host OS of a VNIC-enabled Morva7 server.\n",
      output::RCVnicDoesNotExist, error);
}

model::CommandOutcome AppAccountCommand::Execute(model::CommandContext context) {
  const model::Args& args = context.Command->args;
  logging::StructuredLogger logger = context.Logger();
  if (model::BoolArg(args, "help")) return successResult(Help());

  if (!isAdmin(context)) {
    return errorResult(
        "ERROR  : You should be an administrator or a root privileged user to run appaccount command.\n",
        output::RCUserNotAdmin, common::Error("user does not have admin privileges"));
  }

  std::string rawURL = context.Host ? context.Host->URL : std::string();
  std::string normalized = helpers::NormalizeHostURL(rawURL);
  if (!trimmed(rawURL).empty() && !normalized.empty() && normalized != "https://") {
    std::optional<std::string> host = hostOnly(normalized);
    std::optional<std::string> vnic = hostOnly(helpers::VnicHostURL(context));
    if (!host || !vnic || lower(*host) != lower(*vnic)) {
      return errorResult(
          "ERROR  : Appaccount command can only be executed from the host OS of a VNIC-enabled "
          "Morva7 based server.\n",
          output::RCVnicDoesNotExist,
          common::Error("appaccount requires local VNIC endpoint, got host URL: " + rawURL));
    }
  }

  std::string subcommand = cmdOptionsSubcommand(args);
  subCmdParams params;
  params.args = args;
  params.waits = context.Waits;
  params.vnicURL = helpers::VnicHostURL(context);
  params.native = context.Native;
  params.selfFlag = model::BoolArg(args, "self");
  params.hostappid = model::StringArg(args, "hostappid");
  params.hostappname = model::StringArg(args, "hostappname");
  params.salt = model::StringArg(args, "salt");
  std::tie(params.username, params.password) = resolveCredentials(context.Host.get());
  // A short salt is never written whole.
  std::string saltForLog = params.salt.size() > 4 ? maskForLog(params.salt) : "******";
  logger.Info("User provided parameters for subcommand",
              {Field::String("subcommand", subcommand),
               Field::String("hostappid", maskForLog(params.hostappid)),
               Field::String("hostappname", maskForLog(params.hostappname)),
               Field::String("salt", saltForLog)});

  bool details = subcommand == "details";
  std::string id = details || params.selfFlag ? std::string() : params.hostappid;
  std::string name = details || params.selfFlag ? std::string() : params.hostappname;
  std::string salt = details || params.selfFlag ? std::string() : params.salt;
  std::string user = details ? std::string() : params.username;
  std::string password = details ? std::string() : params.password;

  nativebridge::PrepareNativeDebug(&context.LevelController, context.LogDir, logger,
                                   context.Native);

  if (id.size() == 4) {
    auto expanded = expandShortAppId(id, name, salt, user, password, context.Native);
    if (!expanded.ok() || expanded->empty()) {
      std::string first = fmt::format("ERROR  : Failed to expand App ID {}", id);
      if (!expanded.ok()) {
        if (const auto* native = qxsrv(expanded.error())) {
          first =
              fmt::format("ERROR  : Failed to expand App ID {} (Return code: {})", id, native->RC);
        }
      }
      return errorResult(
          first + "\nERROR  : Error occured while locating application account. Please recheck the "
                  "entered inputs.\n",
          output::RCAccountDoesNotExist);
    }
    id = *expanded;
  }

  auto provider =
      nativebridge::NewProviderWithParams(id, name, salt, user, password, context.Native);
  ProviderCloser closer{provider.get()};

  int generation = 0;
  if (context.MORVAVersion) {
    generation = context.MORVAVersion->Gen;
    logging::Logger().Debug("Morva generation from context",
                            {Field::Int("generation", generation)});
  } else {
    auto detected = provider->DetectMORVA();
    if (!detected.ok()) return handleDetectMORVAError(detected.error());
    generation = detected->MORVAType;
    logging::Logger().Debug("Morva generation from native DetectMORVA",
                            {Field::Int("generation", generation)});
  }
  if (generation < 7) {
    return errorResult("ERROR  : This feature is only available for Morva 7 or higher.\n",
                       output::RCIncompatibleMORVAVersion,
                       common::Error(fmt::format("incompatible Morva version: {}", generation)));
  }

  if (!details) {
    auto exists = checkTokenExists(logger, *provider, params.hostappid, subcommand);
    if (!exists.ok()) {
      logger.Warn(
          "Provided token %s does not exist",
          {Field::String("hostappid", maskForLog(params.hostappid)), Field::Err(exists.error())});
      return errorResult(
          "Error: There is no app account present for the given hostappid. Please recheck the entered value.\n",
          output::RCInvalidCommandLineError, exists.error());
    }
    params.alreadyExists = *exists;
  }

  model::CommandOutcome outcome;
  if (subcommand == "create") {
    executeCreate(logger, *provider, params, outcome);
  } else if (subcommand == "delete") {
    executeDelete(logger, *provider, params, outcome);
  } else if (subcommand == "exists") {
    executeExists(logger, *provider, params, outcome);
  } else if (subcommand == "details") {
    executeDetails(logger, *provider, params, outcome);
  } else if (subcommand == "reactivate") {
    executeReactivate(logger, *provider, params, outcome);
  } else {
    return errorResult("The command you have entered is invalid.",
                       output::RCInvalidCommandLineError,
                       common::Error("unknown subcommand: " + subcommand));
  }
  return outcome;
}

void Register(Registry& registry) { registry.Register(std::make_shared<AppAccountCommand>()); }

}  // namespace morvarest::commands::appaccount
