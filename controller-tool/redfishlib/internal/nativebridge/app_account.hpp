// The only way the tool's own code reaches the native application-account functions: a provider
// interface, the native provider over the function table, and a wrapper that times and logs calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/logging/logger.hpp"

namespace morvarest::nativebridge {

// Stands for the tool's own entry of the host application table; the native side expands it.
inline constexpr std::string_view kOwnHostApp = "axbt_pszmbnpe";

extern const common::Error ErrNotAvailable;
extern const common::Error ErrVNICNotReady;
extern const common::Error ErrInvalidCredentials;
extern const common::Error ErrTokenInactive;
extern const common::Error ErrSavingInTPM;
extern const common::Error ErrSavingInMORVA;
extern const common::Error ErrAccountExists;
extern const common::Error ErrGenerateAndSave;
extern const common::Error ErrReactivate;
extern const common::Error ErrRemoveAccount;
extern const common::Error ErrDrellDriverMissing;
extern const common::Error ErrVnicNotEnabled;
extern const common::Error ErrInvalidCommandLine;
extern const common::Error ErrDetectMORVA;
extern const common::Error ErrVnicLogin;
extern const common::Error ErrAppIdList;
extern const common::Error ErrExpandAppId;
extern const common::Error ErrExistsCheck;

// Detail of a failed native call, reachable with error.as<QxsrvError>().
struct QxsrvError {
  std::string Func;
  int RC = 0;
  std::string text() const;  // "appaccount: <Func> failed with QXSRV_RC <RC>"
};

struct DetectMORVAResult {
  int MORVAType = 0;
  int SecurityState = 0;
};

struct SessionDetails {
  std::string SessionID;
  std::string SessionLocation;
};

struct AppAccountDetail {
  std::string ApplicationID;
  std::string ApplicationName;
  bool ExistsInTPM = false;
  bool ExistsInMORVA = false;
};

class AppAccountProvider {
 public:
  virtual ~AppAccountProvider() = default;
  virtual common::Result<bool> ReadyToUse() = 0;
  virtual common::Result<DetectMORVAResult> DetectMORVA() = 0;
  virtual common::Status GenerateAppToken() = 0;
  virtual common::Status ReactivateAppToken() = 0;
  virtual common::Result<bool> AppIdExistsInTPM() = 0;
  virtual common::Status DeleteAppToken() = 0;
  virtual common::Status DeleteAppTokenUsingCreds(const std::string& username,
                                                  const std::string& password) = 0;
  virtual common::Result<SessionDetails> GetSessionID() = 0;
  virtual common::Result<std::vector<AppAccountDetail>> ListAppAccounts() = 0;
  virtual common::Result<std::string> ExpandAppId(const std::string& shortId) = 0;
  virtual common::Status Close() = 0;
};

// Sees each native text buffer right before it is released (tests check secrets are wiped).
using ReleaseObserver = std::function<void(const char* buffer, size_t size, bool secret)>;

struct NativeFunctions;

// A provider over the `native` table; null: the process's table.
std::unique_ptr<AppAccountProvider> NewProvider(const NativeFunctions* native);
std::unique_ptr<AppAccountProvider>
NewProviderWithParams(std::string hostAppID, std::string hostAppName, std::string hostAppSalt,
                      std::string morvaUsername, std::string morvaPassword,
                      const NativeFunctions* native, ReleaseObserver observeRelease = {});

// Returns the logger the bridge writes to; replaceable, the process logger by default.
extern std::function<logging::StructuredLogger()> logger;

// Rotates rest.debug.log and turns the native debug log on when the file level is debug.
void PrepareNativeDebug(const logging::LevelController* levels, const std::string& logDir,
                        const logging::StructuredLogger& commandLogger,
                        const NativeFunctions* native);
void EnableNativeDebugOutput(const std::string& logDir, const NativeFunctions* native);

}  // namespace morvarest::nativebridge
