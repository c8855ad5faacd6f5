#include <set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/appaccount/appaccount.hpp"

namespace morvarest::commands::appaccount {
namespace {

using logging::Field;
using nativebridge::AppAccountDetail;

std::string lower(std::string_view text) { return common::text::asciiLower(text); }

std::string lastFour(const std::string& id) { return lower(id.substr(id.size() - 4)); }

const nativebridge::QxsrvError* qxsrv(const common::Error& error) {
  for (const common::Error* at = &error; at != nullptr; at = at->cause()) {
    if (const auto* found = at->as<nativebridge::QxsrvError>()) return found;
  }
  return nullptr;
}

const char* kGeneralCreateFailure =
    "Error occurred while generating and saving app account. Please retry after sometime.\nAlternatively, you can "
    "use the --no_app_account option in the Login Command to log in using your Morva user account credentials.\n";
const char* kNoAccountForId =
    "There is no application account exists for the given hostappid. Please recheck the entered value.\n";
const char* kOwn = "axbt_pszmbnpe";

}  // namespace

void AppAccountCommand::executeCreate(const logging::StructuredLogger& logger,
                                      nativebridge::AppAccountProvider& provider,
                                      const subCmdParams& params, model::CommandOutcome& outcome) {
  std::optional<morvaAppAccount> account = checkExistsInMORVA(logger, params);
  if (account && !params.alreadyExists) {
    logger.Info(
        "Detected orphaned Morva account without corresponding TPM token. Attempting cleanup via delete "
        "subcommand using REST.",
        {Field::String("hostappid", maskForLog(params.hostappid))});
    (void)cleanupOrphanedMORVAAccount(logger, account, params.username, params.password,
                                      params.waits, params.vnicURL);
  }
  bool otherApplication =
      !params.selfFlag && !params.hostappid.empty() && !namesSelf(params.hostappid);
  if (otherApplication && !params.alreadyExists) {
    // A stale token of that application would make the new registration fail.
    logger.Debug("Pre-deleting app token from TPM for non-self account",
                 {Field::String("hostappid", maskForLog(params.hostappid))});
    if (!params.username.empty() && !params.password.empty()) {
      (void)provider.DeleteAppTokenUsingCreds(params.username, params.password);
    } else {
      (void)provider.DeleteAppToken();
    }
  }
  common::Status generated = provider.GenerateAppToken();
  if (generated.ok()) {
    outcome = successResult("Application account has been generated and saved successfully.");
    return;
  }
  const nativebridge::QxsrvError* native = qxsrv(generated.error());
  if (native == nullptr) {
    outcome = errorResult(kGeneralCreateFailure, output::RCGeneralAccountGenerateSave);
    return;
  }
  switch (native->RC) {
  case -55:
    outcome =
        successResult("Application account already exists for the specified host application.");
    return;
  case -54:
    outcome = errorResult(
        "ERROR  : Failed to save the app account in TPM. Please execute the appaccount delete command with the same "
        "host application information and attempt to create the app account again.\nAlternatively, you can use "
        "the --no_app_account option in the Login Command to log in using your Morva user account credentials.\n",
        output::RCAccountSaveErrorTPM);
    return;
  case -53:
    outcome = errorResult(
        "ERROR  : Failed to save the app account in Morva.\nERROR  : Failed to save app account in Morva. Please "
        "execute the appaccount delete command with the same host application information and attempt to create "
        "the app account again.\nAlternatively, you can use the --no_app_account option in the Login Command to log "
        "in using your Morva user account credentials.\n",
        output::RCAccountSaveErrorMORVA);
    return;
  case -8:
    outcome = errorResult(
        "Authenticating to Morva...\nInvalid credentials. Unable to authenticate to Morva.\nPlease ensure to specify "
        "correct username and password.",
        output::RCInvalidCredentials);
    return;
  default:
    outcome = errorResult(fmt::format("CRITICAL        : Unknown return code: {}\nERROR   : {}",
                                      native->RC, kGeneralCreateFailure),
                          output::RCGeneralAccountGenerateSave);
  }
}

void AppAccountCommand::executeReactivate(const logging::StructuredLogger& logger,
                                          nativebridge::AppAccountProvider& provider,
                                          const subCmdParams& params,
                                          model::CommandOutcome& outcome) {
  std::optional<morvaAppAccount> account = checkExistsInMORVA(logger, params);
  if (params.alreadyExists) {
    common::Status renewed = provider.ReactivateAppToken();
    if (renewed.ok()) {
      outcome = successResult("Application account has been reactivated successfully.");
      return;
    }
    const nativebridge::QxsrvError* native = qxsrv(renewed.error());
    if (native != nullptr && native->RC == -8) {
      logger.Warn("reactivation failed: invalid credentials");
      outcome = errorResult(
          "ERROR   : Please enter valid credentials.\nERROR   : Please enter valid credentials.\nAuthenticating to "
          "Morva...\nInvalid credentials. Unable to authenticate to Morva.\nPlease ensure to specify correct username "
          "and password.",
          output::RCInvalidCredentials, renewed.error());
      return;
    }
    outcome = errorResult("Error occurred while reactivating application account.",
                          output::RCReactivateAppAccountError, renewed.error());
    return;
  }
  if (account) {
    (void)cleanupOrphanedMORVAAccount(logger, account, params.username, params.password,
                                      params.waits, params.vnicURL);
    common::Status generated = provider.GenerateAppToken();
    if (generated.ok()) {
      outcome = successResult("Application account has been recreated successfully.");
      return;
    }
    logger.Warn("failed to recreate app account after orphan cleanup",
                {Field::Err(generated.error())});
    outcome = errorResult("Error occurred while reactivating application account.",
                          output::RCReactivateAppAccountError, generated.error());
    return;
  }
  outcome = errorResult("The application account you are trying to reactivate does not exist.",
                        output::RCAccountDoesNotExist,
                        common::Error("app account does not exist for reactivation"));
}

void AppAccountCommand::executeExists(const logging::StructuredLogger& logger,
                                      nativebridge::AppAccountProvider&, const subCmdParams& params,
                                      model::CommandOutcome& outcome) {
  std::optional<morvaAppAccount> account = checkExistsInMORVA(logger, params);
  if (params.alreadyExists || account) {
    outcome = successResult("Application account exists for this host application.");
    return;
  }
  outcome = errorResult("Application account does not exist for this hostapp.",
                        output::RCAccountDoesNotExist);
}

void AppAccountCommand::executeDetails(const logging::StructuredLogger& logger,
                                       nativebridge::AppAccountProvider& provider,
                                       const subCmdParams& params, model::CommandOutcome& outcome) {
  logger.Info("executeDetails called", {Field::String("hostappid", maskAppID(params.hostappid)),
                                        Field::Bool("selfFlag", params.selfFlag),
                                        Field::Bool("hasUsername", !params.username.empty()),
                                        Field::Bool("hasPassword", !params.password.empty())});
  std::vector<AppAccountDetail> entries;
  bool inactive = false;
  auto listed = provider.ListAppAccounts();
  if (listed.ok()) {
    entries = *listed;
    logger.Info("ListAppAccounts result",
                {Field::Int("count", static_cast<std::int64_t>(entries.size()))});
  } else {
    inactive = listed.error().is(nativebridge::ErrTokenInactive);
    logger.Debug("ListAppAccounts failed in details (TPM may have been cleared)",
                 {Field::Err(listed.error())});
    logger.Info("ListAppAccounts result", {Field::Int("count", 0), Field::Err(listed.error())});
  }

  std::vector<morvaAppAccount> controller =
      fetchMORVAAppAccounts(logger, params.username, params.password, params.waits, params.vnicURL);
  logger.Info("fetchMORVAAppAccounts result",
              {Field::Int("count", static_cast<std::int64_t>(controller.size()))});
  if (!controller.empty()) {
    std::set<std::string> suffixes;
    for (const auto& entry : entries) {
      if (entry.ApplicationID.size() >= 4) suffixes.insert(lastFour(entry.ApplicationID));
    }
    for (const auto& account : controller) {
      if (account.ApplicationID.size() < 4 ||
          suffixes.count(lastFour(account.ApplicationID)) == 0) {
        entries.push_back(
            AppAccountDetail{account.ApplicationID, account.ApplicationName, false, true});
      }
    }
  }

  bool all = lower(params.hostappid) == "all";
  if (entries.empty()) {
    logger.Info("no accounts found after merge — returning early",
                {Field::Bool("selfFlag", params.selfFlag),
                 Field::String("hostappid", maskAppID(params.hostappid))});
    if (inactive) {
      outcome = errorResult("AppAccount is inactive. Please run the appaccount reactivate command.",
                            output::RCInactiveAppAccountToken);
    } else if (params.selfFlag || all) {
      outcome = successResult("There are no application accounts.");
    } else {
      outcome = errorResult(std::string("ERROR   : ") + kNoAccountForId,
                            output::RCAccountExistsCheckError);
    }
    return;
  }
  logger.Info("accounts available after merge",
              {Field::Int("totalCount", static_cast<std::int64_t>(entries.size()))});
  bool onlyToken = model::BoolArg(params.args, "only_token");
  bool onlyAccount = model::BoolArg(params.args, "only_account");
  bool asJSON = model::BoolArg(params.args, "json") ||
                lower(model::StringArg(params.args, "outputType")) == "json";

  std::vector<AppAccountDetail> selection;
  if (params.selfFlag) {
    for (const auto& entry : entries) {
      if (namesSelf(entry.ApplicationID)) selection.push_back(entry);
    }
    if (selection.empty()) {
      outcome = successResult(
          "No self-registered MorvaRest app account found.\nUse 'appaccount details --hostappid "
          "all' to see all app accounts.");
      return;
    }
  } else if (all) {
    selection = entries;
  } else {
    const std::string& id = params.hostappid;
    std::string target = id;
    std::string expansionError;
    if (id.size() == 4) {
      std::string name = params.hostappname.empty() ? kOwn : params.hostappname;
      std::string salt = params.salt.empty() ? kOwn : params.salt;
      logger.Info("calling expandShortAppId",
                  {Field::String("shortID", id), Field::String("hostappname", maskForLog(name)),
                   Field::Bool("hasUser", !params.username.empty()),
                   Field::Bool("hasPass", !params.password.empty())});
      auto expanded =
          expandShortAppId(id, name, salt, params.username, params.password, params.native);
      if (expanded.ok()) {
        logger.Info("expandShortAppId result", {Field::String("expanded", maskAppID(*expanded))});
        if (!expanded->empty()) target = *expanded;
      } else {
        logger.Info("expandShortAppId result",
                    {Field::String("expanded", ""), Field::Err(expanded.error())});
        const nativebridge::QxsrvError* native = qxsrv(expanded.error());
        expansionError = native != nullptr
                             ? fmt::format("ERROR  : Failed to expand App ID {} (Return code: {})",
                                           id, native->RC)
                             : fmt::format("ERROR  : Failed to expand App ID {}", id);
        logger.Error(expansionError, {Field::Err(expanded.error())});
      }
    } else {
      logger.Info("skipping ExpandAppId — hostappid is not 4 chars",
                  {Field::String("hostappid", maskAppID(id)),
                   Field::Int("len", static_cast<std::int64_t>(id.size()))});
    }
    logger.Info("matching hostappid against accounts",
                {Field::String("targetAppID", maskAppID(target)),
                 Field::String("originalHostappid", maskAppID(id)),
                 Field::Int("accountsToSearch", static_cast<std::int64_t>(entries.size()))});
    for (const auto& entry : entries) {
      if (lower(entry.ApplicationID) == lower(target)) {
        logger.Info("exact match found",
                    {Field::String("matchedID", maskAppID(entry.ApplicationID))});
        selection.push_back(entry);
        break;
      }
      if (id.size() == 4 && entry.ApplicationID.size() >= 4 &&
          lastFour(entry.ApplicationID) == lower(id)) {
        logger.Info("suffix match found",
                    {Field::String("matchedID", maskAppID(entry.ApplicationID)),
                     Field::String("suffix", id)});
        selection.push_back(entry);
        break;
      }
    }
    if (selection.empty()) {
      logger.Info("no match found for hostappid in any account",
                  {Field::String("targetAppID", maskAppID(target)),
                   Field::String("hostappid", maskAppID(id))});
      std::string message = std::string("ERROR  : ") + kNoAccountForId;
      if (!expansionError.empty()) message = expansionError + "\n" + message + "\n";
      outcome = errorResult(message, output::RCAccountExistsCheckError,
                            common::Error("no matching app account found for hostappid: " + id));
      return;
    }
  }
  if (asJSON) {
    formatDetailsJSON(selection, onlyToken, onlyAccount, outcome);
  } else {
    formatDetailsText(selection, onlyToken, onlyAccount, outcome);
  }
}

void AppAccountCommand::formatDetailsText(const std::vector<AppAccountDetail>& entries,
                                          bool onlyToken, bool onlyAccount,
                                          model::CommandOutcome& outcome) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += "\n";
    text += "Application Name: " + entries[i].ApplicationName + "\n";
    text += "Application Id: " + maskAppID(entries[i].ApplicationID) + "\n";
    if (!onlyAccount)
      text +=
          std::string("App account exists in TPM: ") + boolToYesNo(entries[i].ExistsInTPM) + "\n";
    if (!onlyToken)
      text += std::string("App account exists in Morva: ") + boolToYesNo(entries[i].ExistsInMORVA) +
              "\n";
  }
  outcome = successResult(text);
}

void AppAccountCommand::formatDetailsJSON(const std::vector<AppAccountDetail>& entries,
                                          bool onlyToken, bool onlyAccount,
                                          model::CommandOutcome& outcome) {
  json::Value list = json::Value::Array();
  for (const auto& entry : entries) {
    rapidjson::Value item(rapidjson::kObjectType);
    auto& alloc = list.allocator();
    item.AddMember("ApplicationName", rapidjson::Value(entry.ApplicationName.c_str(), alloc),
                   alloc);
    std::string masked = maskAppID(entry.ApplicationID);
    item.AddMember("ApplicationId", rapidjson::Value(masked.c_str(), alloc), alloc);
    if (!onlyAccount) item.AddMember("ExistsInTPM", entry.ExistsInTPM, alloc);
    if (!onlyToken) item.AddMember("ExistsInMORVA", entry.ExistsInMORVA, alloc);
    list.doc().PushBack(item, alloc);
  }
  outcome = successResult(json::EncodeIndentInOrder(list.get()));
}

void AppAccountCommand::executeDelete(const logging::StructuredLogger& logger,
                                      nativebridge::AppAccountProvider& provider,
                                      const subCmdParams& params, model::CommandOutcome& outcome) {
  std::optional<morvaAppAccount> account = checkExistsInMORVA(logger, params);
  nativebridge::AppAccountProvider* target = &provider;
  std::unique_ptr<nativebridge::AppAccountProvider> expandedProvider;
  if (params.hostappid.size() == 4) {
    std::string name = params.hostappname.empty() ? kOwn : params.hostappname;
    std::string salt = params.salt.empty() ? kOwn : params.salt;
    auto expanded = expandShortAppId(params.hostappid, name, salt, params.username, params.password,
                                     params.native);
    if (expanded.ok() && !expanded->empty()) {
      expandedProvider = nativebridge::NewProviderWithParams(*expanded, name, salt, params.username,
                                                             params.password, params.native);
      target = expandedProvider.get();
    } else {
      logger.Debug("Failed to expand short app ID for TPM deletion",
                   {Field::String("hostappid", maskForLog(params.hostappid))});
    }
  }
  common::Status deleted = !params.username.empty() && !params.password.empty()
                               ? target->DeleteAppTokenUsingCreds(params.username, params.password)
                               : target->DeleteAppToken();
  if (expandedProvider) (void)expandedProvider->Close();
  bool done = deleted.ok();
  if (!done) {
    logger.Warn("TPM deletion failed", {Field::Err(deleted.error())});
    if (account) {
      logger.Info("Attempting to delete orphaned Morva account via delete subcommand using REST",
                  {Field::String("hostappid", maskForLog(params.hostappid))});
      done = cleanupOrphanedMORVAAccount(logger, account, params.username, params.password,
                                         params.waits, params.vnicURL);
    }
  }
  if (done) {
    outcome = successResult("Application account has been deleted successfully.");
    return;
  }
  outcome =
      errorResult("The application account you are trying to delete does not exist.",
                  output::RCAccountDoesNotExist, common::Error("no app account found to delete"));
}

}  // namespace morvarest::commands::appaccount
