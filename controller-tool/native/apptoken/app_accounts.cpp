// The controller side of the application-token service: logins over the virtual NIC, the reply
// check, the app-account collection, and removing an application's token from both places.
#include <string>

#include "apptoken/app_token_service.hpp"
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

// The login both RedfishLogin forms share; `appName` null selects the stored-token login.
int login(const ustl::string& appId, const ustl::string* appName, const LoginOptions& options,
          redfish::Client& client, const TPMLogger& logger) {
  int rc = ReadyToUse(false);
  if (rc != 0) {
    logger.LogMessage(TPM_ERROR, "ReadyToUse failed");
    return rc;
  }
  rc = client.SetServerName(VNIC_SERVER);
  if (rc != 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::RedfishLogin: SetServerName failed, %hs (%d)\n",
                     redfish::GetErrorMessage(rc), rc);
    return rc;
  }
  if (options.useAppToken) {
    if (appName != nullptr) {
      logger.LogMessage(TPM_INFO, "Login with Salt ownerauth");
      rc = client.Login(plain(appId), plain(*appName), plain(options.salt),
                        plain(options.ownerAuth));
    } else {
      rc = client.Login(plain(appId), plain(options.salt));
    }
    if (rc != 0) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::RedfishLogin with salt: Redfish login failed: %hs (%d)\n",
                       redfish::GetErrorMessage(rc), rc);
      return rc;
    }
  } else {
    if (appName != nullptr) logger.LogMessage(TPM_INFO, "Login with Morva Credentials");
    rc = client.Login(options.userName.c_str(), options.password.c_str());
    if (rc != 0) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::RedfishLogin with UID and PWD: Redfish login failed: %hs (%d)\n",
                       redfish::GetErrorMessage(rc), rc);
      return rc;
    }
  }
  logger.LogMessage(TPM_INFO, "End");
  return 0;
}

}  // namespace

bool MatchesShortId(const ustl::string& hostAppId, const ustl::string& appId) {
  if (hostAppId.length() < 4 || appId.length() < 4) return false;
  const char* ours = appId.c_str() + appId.length() - 4;
  const char* theirs = hostAppId.c_str() + hostAppId.length() - 4;
  return std::char_traits<char>::compare(ours, theirs, 4) == 0;
}

int RedfishLogin(const ustl::string& appId, const LoginOptions& options, redfish::Client& client) {
  TPMLogger logger = started(appId, "RedfishLogin with creds");
  return guarded(logger, [&] { return login(appId, nullptr, options, client, logger); });
}

int RedfishLogin(const ustl::string& appId, const ustl::string& appName,
                 const LoginOptions& options, redfish::Client& client) {
  TPMLogger logger = started(appId, "RedfishLogin");
  return guarded(logger, [&] { return login(appId, &appName, options, client, logger); });
}

int IsValidRedfishResponse(const ustl::string& appId, const redfish::Response& response) {
  TPMLogger logger = started(appId, "IsValidRedfishResponse");
  return guarded(logger, [&] {
    // The content type is judged first: a success without JSON is not a valid answer.
    if (!response.IsJSON()) {
      logger.LogMessage(TPM_ERROR, "Response is not JSON Format");
      return QXSRV_RC_InvalidDataFormat;
    }
    if (response.status < 200 || response.status > 206) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::IsValidRedfishResponse: hostAppId:%hs ERROR: Response not OK, %d\n",
                       shortId(appId).c_str(), response.status);
      return QXSRV_RC_HttpErrorStatus;
    }
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  });
}

int FetchAndParseAppAccounts(const ustl::string& appId, redfish::Client& client,
                             const TPMLogger& logger, AppAccountMap& accounts) {
  return guarded(logger, [&] {
    const std::string path = std::string(APP_ACCOUNTS_MORVA_PATH) + "?$expand=.";
    redfish::Response response;
    int rc = client.Transaction("GET", path.c_str(), nullptr, nullptr, 0, response);
    if (rc != 0) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::FetchAndParseAppAccounts : ERROR: Get %hs failed: %hs (%d)\n",
                       path.c_str(), redfish::GetErrorMessage(rc), rc);
      return rc;
    }
    common::json::Document document;
    rc = parsedReply(appId, response, logger, document);
    if (rc != 0) return rc;
    common::json::View members = document.root().member("Members");
    if (!members.isArray()) {
      logger.LogMessage(TPM_ERROR, "\"Members\" not found or is not an array in the response.");
      return QXSRV_RC_InvalidData;
    }
    for (size_t i = 0; i < members.size(); ++i) {
      common::json::View entry = members.element(i);
      auto id = entry.member("Id").string();
      auto hostAppId = entry.member("HostAppId").string();
      auto hostAppName = entry.member("HostAppName").string();
      if (!id || !hostAppId || !hostAppName) continue;
      ustl::string key, first, second;
      key.assign(id->data(), static_cast<uint32_t>(id->size()));
      first.assign(hostAppId->data(), static_cast<uint32_t>(hostAppId->size()));
      second.assign(hostAppName->data(), static_cast<uint32_t>(hostAppName->size()));
      accounts[key] = {first, second};
    }
    return 0;
  });
}

namespace {

// The accounts both GetAppAccountIdsFromMORVA forms read, on a session of the RedfishLogin form
// `appName` selects (null: the one without the application name).
int accountsAfterLogin(const ustl::string& appId, const ustl::string* appName,
                       const LoginOptions& options, redfish::Client& client,
                       const TPMLogger& logger, AppAccountMap& accounts) {
  int rc = appName != nullptr ? RedfishLogin(appId, *appName, options, client)
                              : RedfishLogin(appId, options, client);
  if (rc != 0) {
    logger.LogMessage(TPM_ERROR, "RedfishLogin failed");
    return rc;
  }
  rc = FetchAndParseAppAccounts(appId, client, logger, accounts);
  if (rc == 0) logger.LogMessage(TPM_INFO, "End");
  return rc;
}

}  // namespace

int GetAppAccountIdsFromMORVA(const ustl::string& appId, const LoginOptions& options,
                              AppAccountMap& accounts) {
  TPMLogger logger = started(appId, "GetAppAccountIdsFromMORVA with creds");
  return guarded(logger, [&] {
    redfish::Client client;
    return accountsAfterLogin(appId, nullptr, options, client, logger, accounts);
  });
}

int GetAppAccountIdsFromMORVA(const ustl::string& appId, const ustl::string& appName,
                              const LoginOptions& options, redfish::Client& client,
                              AppAccountMap& accounts) {
  TPMLogger logger = started(appId, "GetAppAccountIdsFromMORVA");
  return guarded(logger, [&] {
    return accountsAfterLogin(appId, &appName, options, client, logger, accounts);
  });
}

int GetAppIdsFromMORVA(const ustl::string& appId, const ustl::string& appName,
                       const LoginOptions& options, AppIdList& list) {
  TPMLogger logger = started(appId, "GetAppIdsFromMORVA");
  return guarded(logger, [&] {
    redfish::Client client;
    AppAccountMap accounts;
    int rc = GetAppAccountIdsFromMORVA(appId, appName, options, client, accounts);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppAccountsFromMORVA failed");
      return rc;
    }
    for (const auto& [id, account] : accounts) list.push_back(account);
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  });
}

int FindAndDeleteAppAccountInMORVA(const ustl::string& appId, const ustl::string& appName,
                                   const AppAccountMap& accounts, redfish::Client& client,
                                   const TPMLogger& logger) {
  return guarded(logger, [&] {
    const ustl::string* found = nullptr;
    for (const auto& [id, account] : accounts) {
      if (!MatchesShortId(account.first, appId)) continue;
      if (!appName.empty() && !(account.second == appName)) continue;
      found = &id;
      break;
    }
    if (found == nullptr) {
      // Nothing to delete is not a failure of the deletion.
      logger.LogMessage(TPM_ERROR, "AppId not present in Morva");
      return 0;
    }
    const std::string path = std::string(APP_ACCOUNTS_MORVA_PATH) + found->c_str() + "/";
    redfish::Response response;
    int rc = client.Transaction("DELETE", path.c_str(), nullptr, nullptr, 0, response);
    if (rc != 0) {
      _DebugPrintLevel(
          qxsrv::kDebugError,
          L"VNIC::FindAndDeleteAppAccountInMORVA : hostAppId:%hs, ERROR: Delete %hs failed: %hs (%d)\n",
          shortId(appId).c_str(), path.c_str(), redfish::GetErrorMessage(rc), rc);
      return rc;
    }
    return checkedReply(appId, response, logger);
  });
}

int RemoveAppTokenMORVA(const ustl::string& appId, const LoginOptions& options) {
  TPMLogger logger = started(appId, "RemoveAppTokenMORVA with creds");
  return guarded(logger, [&] {
    AppAccountMap accounts;
    int rc = GetAppAccountIdsFromMORVA(appId, options, accounts);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppAccountsFromMORVA failed");
      return rc;
    }
    redfish::Client client;
    rc = RedfishLogin(appId, options, client);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "RedfishLogin failed");
      return rc;
    }
    rc = FindAndDeleteAppAccountInMORVA(appId, ustl::string(), accounts, client, logger);
    if (rc == 0) logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

int RemoveAppTokenMORVA(const ustl::string& appId, const ustl::string& appName,
                        const LoginOptions& options) {
  TPMLogger logger = started(appId, "RemoveAppTokenMORVA");
  return guarded(logger, [&] {
    redfish::Client client;
    AppAccountMap accounts;
    int rc = GetAppAccountIdsFromMORVA(appId, appName, options, client, accounts);
    if (rc != 0) {
      logger.LogMessage(TPM_ERROR, "GetAppAccountsFromMORVA failed");
      return rc;
    }
    rc = FindAndDeleteAppAccountInMORVA(appId, appName, accounts, client, logger);
    if (rc == 0) logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

int RemoveAppTokenTPM(const ustl::string& appId) {
  TPMLogger logger = started(appId, "RemoveAppTokenTPM");
  return guarded(logger, [&] {
    int rc = TPMRequestHandler().RemoveAppToken(appId);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

namespace {

// The controller's account goes first; whatever happens there, the TPM slot is cleared and its
// result is the removal's.
int removeBoth(const ustl::string& appId, const ustl::string* appName, const LoginOptions& options,
               const TPMLogger& logger) {
  if (appId.empty() || (appName != nullptr && appName->empty()) || !options.IsValid() ||
      appId.length() != 36) {
    logger.LogMessage(TPM_ERROR, "InvalidParameter");
    return QXSRV_RC_InvalidParameter;
  }
  int rc = appName != nullptr ? RemoveAppTokenMORVA(appId, *appName, options)
                              : RemoveAppTokenMORVA(appId, options);
  if (rc != 0) logger.LogMessage(TPM_WARNING, "RemoveAppTokenMORVA failed");
  rc = RemoveAppTokenTPM(appId);
  if (rc != 0) {
    logger.LogMessage(TPM_ERROR, "RemoveAppTokenTPM failed");
  } else {
    logger.LogMessage(TPM_INFO, "End");
  }
  return rc;
}

}  // namespace

int RemoveAppToken(const ustl::string& appId, const LoginOptions& options) {
  TPMLogger logger = started(appId, "RemoveAppToken with creds");
  return guarded(logger, [&] { return removeBoth(appId, nullptr, options, logger); });
}

int RemoveAppToken(const ustl::string& appId, const ustl::string& appName,
                   const LoginOptions& options) {
  TPMLogger logger = started(appId, "RemoveAppToken");
  return guarded(logger, [&] { return removeBoth(appId, &appName, options, logger); });
}

int RemoveAppToken(const ustl::string& appId, const ustl::string& appName,
                   const ustl::string& salt) {
  TPMLogger logger = started(appId, "RemoveAppToken(salt)");
  return guarded(logger, [&] {
    LoginOptions options;
    options.useAppToken = true;
    options.salt = salt;
    int rc = RemoveAppToken(appId, appName, options);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

int RemoveAppTokenWithCreds(const ustl::string& appId, const ustl::string& userName,
                            const ustl::string& password) {
  TPMLogger logger = started(appId, "RemoveAppToken with Morva credentials");
  return guarded(logger, [&] {
    LoginOptions options;
    options.userName = userName;
    options.password = password;
    int rc = RemoveAppToken(appId, options);
    logger.LogMessage(TPM_INFO, "End");
    return rc;
  });
}

}  // namespace Morva::VNIC
