// Registration of a host application: the token the controller hands out is kept in the TPM;
// recreation, the existence checks on both sides, their comparison, and the session login.
#include "apptoken/app_token_service.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "apptoken/service_guard.hpp"
#include "apptoken/tpm_request_handler.hpp"
#include "common/json_dom.hpp"

namespace Morva::VNIC {

using service::checkedReply;
using service::guarded;
using service::parsedReply;
using service::plain;
using service::shortId;
using service::started;

namespace {

// {"HostAppName": ..., "HostAppId": ...}, the body of the app-account requests.
std::string appAccountBody(const ustl::string& appId, const ustl::string& appName) {
  return "{\"HostAppName\":" + redfish::JsonString(plain(appName)) +
         ",\"HostAppId\":" + redfish::JsonString(plain(appId)) + "}";
}

bool validIdentity(const ustl::string& appId, const ustl::string& appName,
                   const ustl::string& salt) {
  return !appId.empty() && !appName.empty() && !salt.empty() && appId.length() == 36;
}

// Deletes the account the controller has just created for the application, on the session of
// the request that created it; the outcome is not reported.
void deleteNewAccount(const ustl::string& appId, const ustl::string& appName,
                      redfish::Client& client, const TPMLogger& logger) {
  AppAccountMap accounts;
  if (FetchAndParseAppAccounts(appId, client, logger, accounts) == 0)
    FindAndDeleteAppAccountInMORVA(appId, appName, accounts, client, logger);
}

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// ---- TPM wrappers ----

int SaveAppToken(const ustl::string& appId, const ustl::string& appToken, const ustl::string& salt,
                 const ustl::string& ownerAuth) {
  TPMLogger logger = started(appId, "SaveAppToken");
  return guarded(logger, [&] {
    int rc = TPMRequestHandler().SaveAppToken(appId, appToken, salt, ownerAuth);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

int GetAppIdsInTPM(const ustl::string& appId, std::vector<ustl::string>& ids) {
  TPMLogger logger = started(appId, "GetAppIdsInTPM");
  return guarded(logger, [&] {
    int rc = TPMRequestHandler().GetAppIdsInBlob(appId, ids);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

int RetrieveAppToken(const ustl::string& appId, const ustl::string& salt, ustl::string& appToken) {
  TPMLogger logger = started(appId, "RetrieveAppToken");
  return guarded(logger, [&] {
    int rc = TPMRequestHandler().RetrieveAppToken(appId, salt, appToken);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

int Sign(const ustl::string& appId, const ustl::string& data, ustl::string& signature,
         bool& keyPresent) {
  TPMLogger logger = started(appId, "Sign");
  return guarded(logger, [&] {
    int rc = TPMRequestHandler().Sign(appId, data, signature, keyPresent);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

// ---- existence checks ----

int AppIdExistsInTPM(const ustl::string& appId, bool& exists) {
  TPMLogger logger = started(appId, "AppIdExistsInTPM");
  return guarded(logger, [&] {
    if (appId.length() != 36) {
      logger.LogMessage(TPM_ERROR, "InvalidParameter");
      return QXSRV_RC_InvalidParameter;
    }
    exists = false;
    std::vector<ustl::string> ids;
    int rc = GetAppIdsInTPM(appId, ids);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppIdsInTPM failed");
      return rc;
    }
    for (const auto& id : ids) {
      if (id == appId) {  // exactly, letter case included
        exists = true;
        logger.LogMessage(TPM_INFO, "AppId Present");
        break;
      }
    }
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  });
}

int AppIdExistsInMORVA(const ustl::string& appId, const ustl::string& appName,
                       const LoginOptions& options, bool& exists) {
  TPMLogger logger = started(appId, "AppIdExistsInMORVA");
  return guarded(logger, [&] {
    AppIdList list;
    int rc = GetAppIdsFromMORVA(appId, appName, options, list);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppIdsFromMORVA failed");
      return rc;
    }
    exists = false;
    for (const auto& account : list) {
      if (MatchesShortId(account.first, appId)) exists = true;
    }
    logger.LogMessage(TPM_INFO, exists ? "Success : AppId Present in MORVA"
                                       : "Success : AppId not Present in MORVA");
    return 0;
  });
}

int IsHostAppRegisteredWithTPMAndMorva(const ustl::string& appId, const ustl::string& appName,
                                       const LoginOptions& options, bool& registered) {
  TPMLogger logger = started(appId, "IsHostAppRegisteredWithTPMAndMorva");
  return guarded(logger, [&] {
    if (appId.empty() || appName.empty() || !options.IsValid() || appId.length() != 36) {
      logger.LogMessage(TPM_ERROR, "InvalidParameter");
      return QXSRV_RC_InvalidParameter;
    }
    bool inTpm = false;
    int rc = AppIdExistsInTPM(appId, inTpm);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "AppIdExistsInTPM failed");
      return rc;
    }
    bool onController = false;
    rc = AppIdExistsInMORVA(appId, appName, options, onController);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "appIdExistsInMORVA failed");
      return rc;
    }
    if (inTpm && onController) {
      logger.LogMessage(TPM_INFO, "Success : AppId Present in both MORVA and TPM");
      registered = true;
      return 0;
    }
    if (!inTpm && !onController) {
      logger.LogMessage(TPM_INFO, "Success : AppId not Present in both MORVA and TPM");
      registered = false;
      return 0;
    }
    if (onController) {
      logger.LogMessage(TPM_ERROR, "AppId Present in Morva but not in TPM");
      return kAppIdOnlyOnController;
    }
    logger.LogMessage(TPM_ERROR, "AppId Present in TPM but not in MORVA");
    return kAppIdOnlyInTPM;
  });
}

// ---- generation and recreation ----

int GenerateAndSaveAppToken(const ustl::string& appId, const ustl::string& appName,
                            const ustl::string& salt, const ustl::string& userName,
                            const ustl::string& password) {
  _DebugPrintLevel(qxsrv::kDebugInfo, L"GenerateAndSaveAppToken without ownerauth\n");
  return GenerateAndSaveAppToken(appId, appName, salt, userName, password, ustl::string());
}

int GenerateAndSaveAppToken(const ustl::string& appId, const ustl::string& appName,
                            const ustl::string& salt, const ustl::string& userName,
                            const ustl::string& password, const ustl::string& ownerAuth) {
  TPMLogger logger = started(appId, "GenerateAndSaveAppToken");
  return guarded(logger, [&] {
    if (!validIdentity(appId, appName, salt) || userName.empty() || password.empty()) {
      logger.LogMessage(TPM_ERROR, "InvalidParameter");
      return QXSRV_RC_InvalidParameter;
    }
    LoginOptions options;
    options.userName = userName;
    options.password = password;
    options.ownerAuth = ownerAuth;
    bool registered = false;
    int rc = IsHostAppRegisteredWithTPMAndMorva(appId, appName, options, registered);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "IsHostAppRegisteredWithTPMAndMorva failed");
      return rc;
    }
    if (registered) {
      logger.LogMessage(TPM_ERROR, "AppId already registered! Cannot Proceed");
      return kAppIdAlreadyRegistered;
    }
    redfish::Client client;
    rc = RedfishLogin(appId, appName, options, client);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "RedfishLogin failed");
      return rc;
    }
    redfish::Response response;
    rc = client.Post(APP_ACCOUNTS_MORVA_PATH, appAccountBody(appId, appName), response);
    if (rc != 0) {
      _DebugPrintLevel(
          qxsrv::kDebugError,
          L"VNIC::GenerateAndSaveAppToken :hostAppId:%hs Redfish Post failed: %hs (%d)\n",
          shortId(appId).c_str(), redfish::GetErrorMessage(rc), rc);
      return rc;
    }
    rc = checkedReply(appId, response, logger);
    if (rc != 0) return rc;
    std::string header = response.headers.GetHeader(APP_TOKEN_RESPONSE_HEADER);
    if (header.empty()) {
      // The controller made the account but its token is lost: the account would block every
      // later registration, so it goes again.
      logger.LogMessage(TPM_ERROR, "App Token not found in Morva Reponse");
      deleteNewAccount(appId, appName, client, logger);
      return QXSRV_RC_NotFound;
    }
    ustl::string token;
    token.assign(header.c_str(), static_cast<uint32_t>(header.size()));
    wipe(header);
    rc = SaveAppToken(appId, token, salt, ownerAuth);
    WipeText(token);
    if (rc >= 0) {
      logger.LogMessage(TPM_INFO, "End");
      return rc;
    }
    logger.LogMessage(TPM_ERROR, "SaveAppToken failed for TPM, deleting apptoken from Morva.");
    deleteNewAccount(appId, appName, client, logger);
    return rc;
  });
}

int ReactivateAppToken(const ustl::string& appId, const ustl::string& appName,
                       const ustl::string& salt, const ustl::string& userName,
                       const ustl::string& password) {
  _DebugPrintLevel(qxsrv::kDebugInfo, L"ReactivateAppToken without ownerauth\n");
  return ReactivateAppToken(appId, appName, salt, userName, password, ustl::string());
}

namespace {

// The recreated account's token: every 32-character text among the "MessageArgs" of the
// entries of "error"."@Message.ExtendedInfo"; the last one wins.
int recreatedToken(const common::json::View& root, const TPMLogger& logger, ustl::string& token) {
  common::json::View error = root.member(sERROR);
  if (!error.isObject()) {
    logger.LogMessage(TPM_ERROR, "\"error\" not found in the response.");
    return QXSRV_RC_InvalidData;
  }
  common::json::View info = error.member(EXTENDEDINFO);
  if (!info.isArray()) {
    logger.LogMessage(TPM_ERROR, "\"Message.ExtendedInfo\" not found in the response.");
    return QXSRV_RC_InvalidData;
  }
  for (size_t i = 0; i < info.size(); ++i) {
    common::json::View args = info.element(i).member(MESSAGE_ARGS);
    if (!args.isArray()) continue;
    for (size_t j = 0; j < args.size(); ++j) {
      auto text = args.element(j).string();
      if (!text || text->size() != 32) continue;
      WipeText(token);
      token.assign(text->data(), 32);
      ustl::string shown("****************************");
      shown.append(text->data() + 28, 4);
      ustl::string line("Successfully received reactivated AppToken from Morva ");
      line += shown;
      logger.LogMessage(TPM_INFO, line);
    }
  }
  if (token.empty()) {
    logger.LogMessage(TPM_ERROR, "Reactivated AppToken not found in Morva Reponse");
    return QXSRV_RC_NotFound;
  }
  return 0;
}

}  // namespace

int ReactivateAppToken(const ustl::string& appId, const ustl::string& appName,
                       const ustl::string& salt, const ustl::string& userName,
                       const ustl::string& password, const ustl::string& ownerAuth) {
  TPMLogger logger = started(appId, "ReactivateAppToken");
  return guarded(logger, [&] {
    if (!validIdentity(appId, appName, salt) || userName.empty() || password.empty()) {
      logger.LogMessage(TPM_ERROR, "InvalidParameter");
      return QXSRV_RC_InvalidParameter;
    }
    LoginOptions options;
    options.salt = salt;
    options.userName = userName;
    options.password = password;
    options.ownerAuth = ownerAuth;
    redfish::Client client;
    AppAccountMap accounts;
    int rc = GetAppAccountIdsFromMORVA(appId, appName, options, client, accounts);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "ReactivateAppToken GetAppAccountsFromMORVA failed");
      return rc;
    }
    const ustl::string* accountId = nullptr;
    for (const auto& [id, account] : accounts) {
      if (MatchesShortId(account.first, appId) && account.second == appName) {
        accountId = &id;
        break;
      }
    }
    if (accountId == nullptr) {
      logger.LogMessage(TPM_ERROR, "AppId not present in Morva to regenerate token");
      return kNoAccountToReactivate;
    }
    logger.LogMessage(TPM_INFO, "App account id found");
    const std::string path =
        std::string(APP_ACCOUNTS_MORVA_PATH) + accountId->c_str() + APP_ACCOUNT_REACREATE;
    redfish::Response response;
    rc = client.Post(path.c_str(), appAccountBody(appId, appName), response);
    if (rc != 0) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::ReactivateAppToken :hostAppId:%hs Redfish Post failed: %hs (%d)\n",
                       shortId(appId).c_str(), redfish::GetErrorMessage(rc), rc);
      return rc;
    }
    common::json::Document document;
    rc = parsedReply(appId, response, logger, document, "VNIC::ReactivateAppToken ");
    if (rc != 0) return rc;
    ustl::string token;
    rc = recreatedToken(document.root(), logger, token);
    if (rc != 0) return rc;
    rc = SaveAppToken(appId, token, salt, ownerAuth);
    WipeText(token);
    // 1 means the record was saved on an index the TPM provisioned itself: a success.
    if (rc < 0) {
      logger.LogMessage(TPM_ERROR,
                        "ReactivateAppToken SaveAppToken failed for recreated app account");
      return rc;
    }
    _DebugPrintLevel(qxsrv::kDebugInfo, L"Recreated appToken saved successfully\n");
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

// ---- comparison ----

int CompareAppIds(const ustl::string& appId, const ustl::string& appName, const ustl::string& salt,
                  std::vector<AppIdComparisonInfo>& list) {
  TPMLogger logger = started(appId, "CompareAppIds");
  int rc = guarded(logger, [&] {
    if (!validIdentity(appId, appName, salt)) {
      logger.LogMessage(TPM_ERROR, "InvalidParameter");
      return QXSRV_RC_InvalidParameter;
    }
    list.clear();
    std::vector<ustl::string> tpmIds;
    int code = GetAppIdsInTPM(appId, tpmIds);
    if (code != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppIdsInTPM failed");
      return code;
    }
    LoginOptions options;
    options.useAppToken = true;
    options.salt = salt;
    AppIdList controller;
    code = GetAppIdsFromMORVA(appId, appName, options, controller);
    if (code != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppIdsInMORVA failed");
      return code;
    }
    std::vector<bool> matched(controller.size(), false);
    for (const auto& id : tpmIds) {
      AppIdComparisonInfo record;
      record.appId = id;
      record.appName = "NA";
      record.inTPM = true;
      for (size_t i = 0; i < controller.size(); ++i) {
        if (!MatchesShortId(controller[i].first, id)) continue;
        record.appName = controller[i].second;
        record.onController = true;
        matched[i] = true;
        break;
      }
      list.push_back(record);
    }
    for (size_t i = 0; i < controller.size(); ++i) {
      if (matched[i]) continue;
      AppIdComparisonInfo record;
      record.appId = controller[i].first;
      record.appName = controller[i].second;
      record.onController = true;
      list.push_back(record);
    }
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  });
  if (rc == QXSRV_RC_Exception) list.clear();
  return rc;
}

// ---- session ----

namespace {

char* copyText(const std::string& text, void* (*allocate)(size_t)) {
  auto* copy = static_cast<char*>(allocate(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

void* AllocateSessionText(size_t length) { return std::malloc(length); }

int GetSessionID(const ustl::string& appId, const ustl::string& appName, const ustl::string& salt,
                 char** token, char** location, void* (*allocate)(size_t)) {
  if (token == nullptr || location == nullptr || allocate == nullptr)
    return QXSRV_RC_InvalidParameter;
  std::lock_guard<std::recursive_mutex> serviceLock(ServiceLock());
  redfish::Client client;
  int rc = 0;
  try {
    client.SetServerName(VNIC_SERVER);
    rc = client.Login(plain(appId), plain(appName), plain(salt), std::string());
  } catch (...) {
    _DebugPrintLevel(qxsrv::kDebugError, L"GetSessionID Login threw exception\n");
    return kSessionLoginException;
  }
  if (rc == -62) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Apptoken is inactive, Kindly reactivate\n");
    return kSessionTokenInactive;
  }
  if (rc != 0) return rc;
  char* sessionToken = copyText(client.sessionAuthToken(), allocate);
  char* sessionLocation = copyText(client.sessionLocation(), allocate);
  if (sessionToken == nullptr || sessionLocation == nullptr) {
    // Without both texts the caller cannot use or end the session: it is closed here.
    std::free(sessionToken);
    std::free(sessionLocation);
    *token = nullptr;
    *location = nullptr;
    _DebugPrintLevel(qxsrv::kDebugError, L"GetSessionID could not hand over the session\n");
    return QXSRV_RC_GeneralFailure;  // the client logs the session out when released
  }
  client.SetLogoutOnDestroy(false);
  *token = sessionToken;
  *location = sessionLocation;
  return 0;
}

}  // namespace Morva::VNIC
