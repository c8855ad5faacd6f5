// Operations of the application-token service: register a host application with the controller
// and keep its token in the TPM, recreate the token, check and compare both sides, remove it
// again, and open a password-less session with it. Every operation returns a status code
// (0 success, negative failure) and catches its own exceptions (-35).
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "apptoken/tpm_forms.hpp"
#include "apptoken/tpm_logger.hpp"
#include "redfish/client.hpp"
#include "serverlib/ustl_string.hpp"

namespace Morva::VNIC {

// How an operation logs in to the controller: with the stored application token and its salt, or
// with a controller user name and password.
struct LoginOptions {
  ustl::string salt;
  ustl::string userName;
  ustl::string password;
  ustl::string ownerAuth;  // handed to the TPM store when a login stores a newer token
  bool useAppToken = false;

  LoginOptions() = default;
  LoginOptions(const LoginOptions&) = default;
  LoginOptions& operator=(const LoginOptions&) = default;
  ~LoginOptions() {
    WipeText(password);
    WipeText(ownerAuth);
  }

  bool IsValid() const {
    return useAppToken ? !salt.empty() : !userName.empty() && !password.empty();
  }
};

// One row of the comparison of the TPM's ids with the controller's app accounts.
struct AppIdComparisonInfo {
  ustl::string appId;
  ustl::string appName;  // "NA" when the controller lists no account for the id
  bool inTPM = false;
  bool onController = false;
};

// The controller's app accounts: Id -> (HostAppId, HostAppName), ids in byte order.
using AppAccountMap = std::map<ustl::string, std::pair<ustl::string, ustl::string>>;
// (HostAppId, HostAppName) of the controller's app accounts.
using AppIdList = std::vector<std::pair<ustl::string, ustl::string>>;

// Whether an account's HostAppId names the application: the last four characters decide.
bool MatchesShortId(const ustl::string& hostAppId, const ustl::string& appId);

// ---- registration, existence, comparison ----

inline constexpr int kAppIdOnlyInTPM = -53;         // token in the TPM, no controller account
inline constexpr int kAppIdOnlyOnController = -54;  // controller account, no token in the TPM
inline constexpr int kAppIdAlreadyRegistered = -55;
inline constexpr int kNoAccountToReactivate = -68;

int GenerateAndSaveAppToken(const ustl::string& appId, const ustl::string& appName,
                            const ustl::string& salt, const ustl::string& userName,
                            const ustl::string& password);
int GenerateAndSaveAppToken(const ustl::string& appId, const ustl::string& appName,
                            const ustl::string& salt, const ustl::string& userName,
                            const ustl::string& password, const ustl::string& ownerAuth);
int ReactivateAppToken(const ustl::string& appId, const ustl::string& appName,
                       const ustl::string& salt, const ustl::string& userName,
                       const ustl::string& password);
int ReactivateAppToken(const ustl::string& appId, const ustl::string& appName,
                       const ustl::string& salt, const ustl::string& userName,
                       const ustl::string& password, const ustl::string& ownerAuth);
int IsHostAppRegisteredWithTPMAndMorva(const ustl::string& appId, const ustl::string& appName,
                                       const LoginOptions& options, bool& registered);
int AppIdExistsInTPM(const ustl::string& appId, bool& exists);
int AppIdExistsInMORVA(const ustl::string& appId, const ustl::string& appName,
                       const LoginOptions& options, bool& exists);
int CompareAppIds(const ustl::string& appId, const ustl::string& appName, const ustl::string& salt,
                  std::vector<AppIdComparisonInfo>& list);

// Thin wrappers of the TPM store.
int SaveAppToken(const ustl::string& appId, const ustl::string& appToken, const ustl::string& salt,
                 const ustl::string& ownerAuth);
int GetAppIdsInTPM(const ustl::string& appId, std::vector<ustl::string>& ids);
int RetrieveAppToken(const ustl::string& appId, const ustl::string& salt, ustl::string& appToken);
int Sign(const ustl::string& appId, const ustl::string& data, ustl::string& signature,
         bool& keyPresent);

// ---- the controller's app accounts and removal ----

int RedfishLogin(const ustl::string& appId, const LoginOptions& options, redfish::Client& client);
int RedfishLogin(const ustl::string& appId, const ustl::string& appName,
                 const LoginOptions& options, redfish::Client& client);
int IsValidRedfishResponse(const ustl::string& appId, const redfish::Response& response);
int FetchAndParseAppAccounts(const ustl::string& appId, redfish::Client& client,
                             const TPMLogger& logger, AppAccountMap& accounts);
int GetAppAccountIdsFromMORVA(const ustl::string& appId, const LoginOptions& options,
                              AppAccountMap& accounts);
int GetAppAccountIdsFromMORVA(const ustl::string& appId, const ustl::string& appName,
                              const LoginOptions& options, redfish::Client& client,
                              AppAccountMap& accounts);
int GetAppIdsFromMORVA(const ustl::string& appId, const ustl::string& appName,
                       const LoginOptions& options, AppIdList& list);
int FindAndDeleteAppAccountInMORVA(const ustl::string& appId, const ustl::string& appName,
                                   const AppAccountMap& accounts, redfish::Client& client,
                                   const TPMLogger& logger);
int RemoveAppTokenMORVA(const ustl::string& appId, const LoginOptions& options);
int RemoveAppTokenMORVA(const ustl::string& appId, const ustl::string& appName,
                        const LoginOptions& options);
int RemoveAppTokenTPM(const ustl::string& appId);
int RemoveAppToken(const ustl::string& appId, const LoginOptions& options);
int RemoveAppToken(const ustl::string& appId, const ustl::string& appName,
                   const LoginOptions& options);
int RemoveAppToken(const ustl::string& appId, const ustl::string& appName,
                   const ustl::string& salt);
int RemoveAppTokenWithCreds(const ustl::string& appId, const ustl::string& userName,
                            const ustl::string& password);

// ---- password-less session ----

inline constexpr int kSessionLoginException = 1;
inline constexpr int kSessionTokenInactive = 2;

// Opens a controller session over the virtual NIC with the application's computed token and
// leaves it open for the caller: `token` and `location` receive texts from `allocate` (the caller
// releases them with free()). The login's code is returned (1 when it threw, 2 for an inactive
// token); when an output cannot be allocated the session is closed again and -1 returned, both
// outputs null. `allocate` must hand out memory that free() releases.
// The standard allocator behind the session texts.
void* AllocateSessionText(size_t length);
int GetSessionID(const ustl::string& appId, const ustl::string& appName, const ustl::string& salt,
                 char** token, char** location, void* (*allocate)(size_t) = AllocateSessionText);

}  // namespace Morva::VNIC
