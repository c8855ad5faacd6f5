#include <string>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/login/login.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::login {

ProviderFunc newProviderFunc =
    [](const std::string& id, const std::string& name, const std::string& salt,
       const std::string& username, const std::string& password,
       const nativebridge::NativeFunctions* native) -> common::Result<ProviderPtr> {
  return ProviderPtr(
      nativebridge::NewProviderWithParams(id, name, salt, username, password, native));
};

DefaultProviderFunc newDefaultProviderFunc =
    [](const nativebridge::NativeFunctions* native) -> common::Result<ProviderPtr> {
  return ProviderPtr(nativebridge::NewProvider(native));
};

namespace {

using logging::Field;

constexpr const char* kManagerPath = "/redfish/v1/Managers/1/";
constexpr const char* kNotAvailableReason =
    "An error occurred while retrieving appaccount. Please ensure that the virtual NIC is enabled for Morva7 based "
    "servers. Otherwise, try with --no_app_account option.\n";
constexpr const char* kProviderFailedReason =
    "Error occurred while performing login using app account. Check if application account exists using "
    "'appaccount details' command. Otherwise, try with --no_app_account option.";
constexpr const char* kVnicUnusableReason =
    "Unable to access Morva using virtual NIC. Please ensure virtual NIC is enabled in Morva. Ensure that virtual "
    "NIC in the host OS is configured properly. Refer to documentation for more information.\n";
constexpr const char* kExistsCheckReason = "Error occurred while checking if app account exists.\n";
constexpr const char* kNoAccountMessage =
    "ERROR   : The app account is not available for this host application. Please retry using the "
    "--no_app_account option or generate an application account using the appaccount create command.\n";
constexpr const char* kInactiveTokenMessage =
    "Login failed due to an inactive or expired App Account token.\n";
constexpr const char* kVnicLoginMessage =
    "ERROR   : Error occurred while performing login using app account.\n"
    "                Check if application account exists using 'appaccount details' command.\n"
    "                Otherwise, try with --no_app_account option.\n";

struct AppAccountArgs {
  std::string hostAppID;
  std::string hostAppName;
  std::string salt;
  std::string username;  // never given in this flow
  std::string password;
};

AppAccountArgs parseAppAccountArgs(const model::CommandContext& context) {
  AppAccountArgs parsed;
  if (!context.Command) return parsed;
  parsed.hostAppID = helpers::TrimmedStringArg(context.Command->args, "hostappid");
  parsed.hostAppName = helpers::TrimmedStringArg(context.Command->args, "hostappname");
  parsed.salt = helpers::TrimmedStringArg(context.Command->args, "salt");
  return parsed;
}

// A failure that prints only its reason: the message stays empty.
model::CommandOutcome failedWithReason(int code, const std::string& reason, common::Error error) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code, reason);
  outcome.error = std::move(error);
  return outcome;
}

model::CommandOutcome handleVnicLoginError(const common::Error& error) {
  const char* text =
      error.is(nativebridge::ErrTokenInactive) ? kInactiveTokenMessage : kVnicLoginMessage;
  int code = error.is(nativebridge::ErrTokenInactive) ? output::RCInactiveAppAccountToken
                                                      : output::RCVnicLoginError;
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code, text);
  outcome.message = text;
  outcome.error = error;
  return outcome;
}

// Expands a four-character id to the full id of the host application table; a failure is the
// finished outcome.
std::optional<model::CommandOutcome> expandShortAppID(const model::CommandContext& context,
                                                      AppAccountArgs& args) {
  std::string shortID = args.hostAppID;
  common::Result<std::string> expanded = common::Error();
  auto provider =
      newProviderFunc(args.hostAppID, args.hostAppName, args.salt, "", "", context.Native);
  if (!provider.ok()) {
    expanded = provider.error();
  } else {
    expanded = (*provider)->ExpandAppId(shortID);
    (void)(*provider)->Close();
  }
  if (!expanded.ok()) {
    const common::Error& error = expanded.error();
    context.Logger().Warn("failed to expand short app ID",
                          {Field::String("hostappid", shortID), Field::Err(error)});
    std::string reason = "ERROR   : Failed to expand App ID " + shortID;
    if (const auto* native = error.as<nativebridge::QxsrvError>()) {
      reason += " (Return code: " + std::to_string(native->RC) + ")";
    }
    reason += "\n";
    return failedWithReason(output::RCGeneralError, reason, error);
  }
  if (!expanded->empty()) {
    context.Logger().Debug("expanded short app ID", {Field::String("shortID", shortID)});
    args.hostAppID = *expanded;
  }
  return std::nullopt;
}

common::Result<ProviderPtr> buildAppAccountProvider(const AppAccountArgs& args,
                                                    const nativebridge::NativeFunctions* native) {
  if (!args.hostAppID.empty() || !args.hostAppName.empty() || !args.salt.empty()) {
    return newProviderFunc(args.hostAppID, args.hostAppName, args.salt, args.username,
                           args.password, native);
  }
  return newDefaultProviderFunc(native);
}

// Proves the new session works by reading the manager with it.
common::Status validateAppAccountSession(const model::CommandContext& context,
                                         const std::string& token) {
  context.Host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  auto data = restclient::NewRequestData(context.Host);
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, kManagerPath, data);
  restclient::VerbResult read = request.DoGet(restclient::Context::Background(context.Waits));
  if (!read.Err.ok())
    return common::Error::wrap("session validation request failed", read.Err.error());
  return common::okStatus();
}

model::CommandOutcome loginWithProvider(const model::CommandContext& context,
                                        nativebridge::AppAccountProvider& provider) {
  auto ready = provider.ReadyToUse();
  if (!ready.ok()) {
    context.Logger().Warn("VNIC readiness check failed", {Field::Err(ready.error())});
    return failedWithReason(output::RCVnicDoesNotExist, kVnicUnusableReason, ready.error());
  }
  if (!*ready) {
    return failedWithReason(output::RCVnicDoesNotExist, kVnicUnusableReason,
                            common::Error(kVnicUnusableReason));
  }

  auto exists = provider.AppIdExistsInTPM();
  if (!exists.ok()) {
    context.Logger().Warn("app account existence check failed", {Field::Err(exists.error())});
    return failedWithReason(output::RCAccountExistsCheckError, kExistsCheckReason, exists.error());
  }
  if (!*exists) {
    return helpers::FailureOutcomeWithMessage(output::RCAccountDoesNotExist, kNoAccountMessage,
                                              kNoAccountMessage);
  }

  auto session = provider.GetSessionID();
  if (!session.ok()) return handleVnicLoginError(session.error());

  if (auto valid = validateAppAccountSession(context, session->SessionID); !valid.ok()) {
    context.Logger().Warn("app account session validation failed", {Field::Err(valid.error())});
    return handleVnicLoginError(valid.error());
  }
  if (auto persisted = persistSession(context, session->SessionID, session->SessionLocation);
      !persisted.ok()) {
    return helpers::ErrorOutcome(persisted.error());
  }
  return buildSessionResult(context, session->SessionID, session->SessionLocation);
}

}  // namespace

model::CommandOutcome executeAppAccountLogin(const model::CommandContext& context) {
  AppAccountArgs args = parseAppAccountArgs(context);
  const logging::LevelController* levels =
      context.LevelController.File ? &context.LevelController : nullptr;
  nativebridge::PrepareNativeDebug(levels, context.LogDir, context.Logger(), context.Native);

  if (args.hostAppID.size() == 4) {
    if (auto failed = expandShortAppID(context, args)) return std::move(*failed);
  }

  auto provider = buildAppAccountProvider(args, context.Native);
  if (!provider.ok() || !*provider) {
    common::Error error =
        provider.ok() ? common::Error("app account provider is missing") : provider.error();
    if (error.is(nativebridge::ErrNotAvailable)) {
      context.Logger().Warn("native provider not available", {Field::Err(error)});
      return failedWithReason(output::RCVnicDoesNotExist, kNotAvailableReason, error);
    }
    return failedWithReason(output::RCVnicLoginError, kProviderFailedReason, error);
  }
  model::CommandOutcome outcome = loginWithProvider(context, **provider);
  (void)(*provider)->Close();
  return outcome;
}

}  // namespace morvarest::commands::login
