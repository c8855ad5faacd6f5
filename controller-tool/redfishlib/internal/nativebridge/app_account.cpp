#include "redfishlib/internal/nativebridge/app_account.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "redfishlib/internal/logging/rotation.hpp"
#include "redfishlib/internal/nativebridge/native_functions.hpp"

namespace morvarest::nativebridge {

using common::Error;
using common::Result;
using common::Status;
using logging::Field;

const Error ErrNotAvailable = Error::sentinel("appaccount: provider not available");
const Error ErrVNICNotReady = Error::sentinel("appaccount: VNIC not ready");
const Error ErrInvalidCredentials = Error::sentinel("appaccount: invalid credentials");
const Error ErrTokenInactive = Error::sentinel("appaccount: token inactive");
const Error ErrSavingInTPM = Error::sentinel("appaccount: failed to save account in TPM");
const Error ErrSavingInMORVA = Error::sentinel("appaccount: failed to save account in Morva");
const Error ErrAccountExists = Error::sentinel("appaccount: application account already exists");
const Error ErrGenerateAndSave =
    Error::sentinel("appaccount: error generating and saving app account");
const Error ErrReactivate = Error::sentinel("appaccount: error reactivating app account token");
const Error ErrRemoveAccount = Error::sentinel("appaccount: error removing app account");
const Error ErrDrellDriverMissing =
    Error::sentinel("appaccount: Drell driver missing or not found");
const Error ErrVnicNotEnabled = Error::sentinel("appaccount: VNIC not enabled");
const Error ErrInvalidCommandLine = Error::sentinel("appaccount: invalid command line parameters");
const Error ErrDetectMORVA = Error::sentinel("appaccount: failed to detect Morva version");
const Error ErrVnicLogin = Error::sentinel("appaccount: VNIC login failed");
const Error ErrAppIdList = Error::sentinel("appaccount: error retrieving app ID list");
const Error ErrExpandAppId = Error::sentinel("appaccount: failed to expand app ID");
const Error ErrExistsCheck = Error::sentinel("appaccount: error checking app account existence");

std::function<logging::StructuredLogger()> logger = [] { return logging::Logger(); };

std::string QxsrvError::text() const {
  return "appaccount: " + Func + " failed with QXSRV_RC " + std::to_string(RC);
}

namespace {

Error nativeFailure(const Error& kind, const char* func, int rc) {
  QxsrvError detail{func, rc};
  return kind.withCause(Error(detail.text(), detail));
}

// A text copied into a native-side buffer for one call; secrets are wiped before release.
class NativeText {
 public:
  NativeText(const std::string& text, bool secret, const ReleaseObserver* observe = nullptr)
      : size_(text.size() + 1), secret_(secret), observe_(observe) {
    buffer_ = static_cast<char*>(std::malloc(size_));
    if (buffer_ != nullptr) std::memcpy(buffer_, text.c_str(), size_);
  }
  ~NativeText() {
    if (buffer_ == nullptr) return;
    if (secret_) OPENSSL_cleanse(buffer_, size_);  // a wipe the compiler cannot drop
    if (observe_ != nullptr && *observe_) (*observe_)(buffer_, size_, secret_);
    std::free(buffer_);
  }
  NativeText(const NativeText&) = delete;
  NativeText& operator=(const NativeText&) = delete;
  const char* get() const { return buffer_ != nullptr ? buffer_ : ""; }

 private:
  char* buffer_ = nullptr;
  size_t size_;
  bool secret_;
  const ReleaseObserver* observe_;
};

std::string takeNativeText(const NativeFunctions& native, char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  native.release(text);
  return copy;
}

class NativeProvider final : public AppAccountProvider {
 public:
  NativeProvider(std::string id, std::string name, std::string salt, std::string username,
                 std::string password, const NativeFunctions& native,
                 ReleaseObserver observeRelease)
      : native_(native), hostAppID_(std::move(id)), hostAppName_(std::move(name)),
        hostAppSalt_(std::move(salt)), morvaUsername_(std::move(username)),
        morvaPassword_(std::move(password)), observeRelease_(std::move(observeRelease)) {}

  Result<bool> ReadyToUse() override {
    int rc = native_.ReadyToUse();
    logger().Info("[DEBUG] ReadyToUse native rc", {Field::Int("rc", rc)});
    if (rc == 0) return true;
    logger().Error("VNIC is NOT Ready to use", {Field::Int("errorCode", rc)});
    return nativeFailure(ErrVNICNotReady, "ReadyToUse", rc);
  }

  Result<DetectMORVAResult> DetectMORVA() override {
    NativeText id(hostAppID_, false, &observeRelease_);
    int morvaType = 0;
    int securityState = 0;
    int rc = native_.DetectMORVA(id.get(), &morvaType, &securityState);
    logger().Info("[DEBUG] DetectMORVA native result",
                  {Field::Int("rc", rc), Field::Int("morvaType", morvaType),
                   Field::Int("securityState", securityState)});
    if (rc == 0) return DetectMORVAResult{morvaType, securityState};
    logger().Error("DetectMORVA Failed", {Field::Int("errorCode", rc)});
    const Error* kind = &ErrDetectMORVA;
    if (rc == -1 && morvaType == 100) {
      kind = &ErrDrellDriverMissing;
    } else if (rc == -50) {
      kind = &ErrVnicNotEnabled;
    } else if (rc == -2) {
      kind = &ErrInvalidCommandLine;
    }
    return nativeFailure(*kind, "DetectMORVA", rc);
  }

  Status GenerateAppToken() override {
    int rc = withIdentityAndCredentials(native_.GenerateAppToken);
    if (rc == 0) return {};
    logger().Warn("GenerateAndSaveAppToken Failed", {Field::Int("errorCode", rc)});
    const Error* kind = &ErrGenerateAndSave;
    switch (rc) {
    case -55: kind = &ErrAccountExists; break;
    case -54: kind = &ErrSavingInTPM; break;
    case -53: kind = &ErrSavingInMORVA; break;
    case -8: kind = &ErrInvalidCredentials; break;
    default: break;
    }
    return nativeFailure(*kind, "GenerateAppToken", rc);
  }

  Status ReactivateAppToken() override {
    int rc = withIdentityAndCredentials(native_.ReactivateAppToken);
    if (rc == 0) return {};
    logger().Warn("ReactivateAppToken Failed", {Field::Int("errorCode", rc)});
    return nativeFailure(rc == -8 ? ErrInvalidCredentials : ErrReactivate, "ReactivateAppToken",
                         rc);
  }

  Result<bool> AppIdExistsInTPM() override {
    NativeText id(hostAppID_, false, &observeRelease_);
    unsigned char exists = 0;
    int rc = native_.AppIdExistsinTPM(id.get(), &exists);
    if (rc == 0) {
      logger().Debug("AppIdExistsinTPM native result",
                     {Field::Int("rc", rc), Field::Bool("exists", exists != 0)});
      return exists != 0;
    }
    logger().Warn("AppIdExistsinTPM Failed", {Field::Int("errorCode", rc)});
    return nativeFailure(ErrExistsCheck, "AppIdExistsinTPM", rc);
  }

  Status DeleteAppToken() override {
    NativeText id(hostAppID_, false, &observeRelease_);
    NativeText name(hostAppName_, false, &observeRelease_);
    NativeText salt(hostAppSalt_, true, &observeRelease_);
    int rc = native_.DeleteAppToken(id.get(), name.get(), salt.get());
    if (rc == 0) return {};
    logger().Error("DeleteAppToken Failed", {Field::Int("errorCode", rc)});
    return nativeFailure(rc == -8 ? ErrInvalidCredentials : ErrRemoveAccount, "DeleteAppToken", rc);
  }

  Status DeleteAppTokenUsingCreds(const std::string& username,
                                  const std::string& password) override {
    NativeText id(hostAppID_, false, &observeRelease_);
    NativeText user(username, true, &observeRelease_);
    NativeText secret(password, true, &observeRelease_);
    int rc = native_.DeleteAppTokenUsingCreds(id.get(), user.get(), secret.get());
    if (rc == 0) return {};
    logger().Error("DeleteAppToken with creds Failed", {Field::Int("errorCode", rc)});
    return nativeFailure(rc == -8 ? ErrInvalidCredentials : ErrRemoveAccount,
                         "DeleteAppTokenUsingCreds", rc);
  }

  Result<SessionDetails> GetSessionID() override {
    NativeText id(hostAppID_, false, &observeRelease_);
    NativeText name(hostAppName_, false, &observeRelease_);
    NativeText salt(hostAppSalt_, true, &observeRelease_);
    char* token = nullptr;
    char* location = nullptr;
    int rc = native_.GetSessionID(id.get(), name.get(), salt.get(), &token, &location);
    if (rc == 2) {
      logger().Error("Apptoken is inactive, Kindly reactivate");
      return nativeFailure(ErrTokenInactive, "GetSessionID", rc);
    }
    if (rc != 0) {
      logger().Error("GetSessionID Login failed", {Field::Int("errorCode", rc)});
      return nativeFailure(ErrVnicLogin, "GetSessionID", rc);
    }
    logger().Debug("GetSessionID native result code", {Field::Int("rc", rc)});
    SessionDetails details;
    details.SessionID = takeNativeText(native_, token);
    details.SessionLocation = takeNativeText(native_, location);
    return details;
  }

  Result<std::vector<AppAccountDetail>> ListAppAccounts() override {
    NativeText id(hostAppID_, false, &observeRelease_);
    NativeText name(hostAppName_, false, &observeRelease_);
    NativeText salt(hostAppSalt_, true, &observeRelease_);
    char** ids = nullptr;
    char** names = nullptr;
    int count = 0;
    unsigned char* inTpm = nullptr;
    unsigned char* inMorva = nullptr;
    int rc = native_.CompareAppIds(id.get(), name.get(), salt.get(), &ids, &names, &count, &inTpm,
                                   &inMorva);
    if (rc == 0) {
      std::vector<AppAccountDetail> accounts;
      if (count <= 0) return accounts;
      accounts.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        AppAccountDetail detail;
        if (ids != nullptr && ids[i] != nullptr) detail.ApplicationID = ids[i];
        if (names != nullptr && names[i] != nullptr) detail.ApplicationName = names[i];
        detail.ExistsInTPM = inTpm != nullptr && inTpm[i] != 0;
        detail.ExistsInMORVA = inMorva != nullptr && inMorva[i] != 0;
        accounts.push_back(std::move(detail));
      }
      native_.FreeCompareAppIds(ids, names, inTpm, inMorva, count);
      return accounts;
    }
    if (rc == -37 || rc == -8) return std::vector<AppAccountDetail>{};
    return nativeFailure(rc == -62 ? ErrTokenInactive : ErrAppIdList, "CompareAppIds", rc);
  }

  Result<std::string> ExpandAppId(const std::string& shortId) override {
    NativeText text(shortId, false, &observeRelease_);
    const char* full = nullptr;
    int rc = native_.ExpandAppid(text.get(), &full);
    if (rc != 0) {
      logger().Warn("ExpandAppid Failed", {Field::Int("errorCode", rc)});
      return nativeFailure(ErrExpandAppId, "ExpandAppid", rc);
    }
    if (full == nullptr) return Error("appaccount: ExpandAppid returned empty output");
    return std::string(full);  // the table's own storage: copied, never released
  }

  Status Close() override { return {}; }

 private:
  using TokenCall = int (*)(const char*, const char*, const char*, const char*, const char*,
                            const char*);

  int withIdentityAndCredentials(TokenCall call) {
    NativeText id(hostAppID_, false, &observeRelease_);
    NativeText name(hostAppName_, false, &observeRelease_);
    NativeText salt(hostAppSalt_, true, &observeRelease_);
    NativeText user(morvaUsername_, true, &observeRelease_);
    NativeText password(morvaPassword_, true, &observeRelease_);
    return call(id.get(), name.get(), salt.get(), user.get(), password.get(), nullptr);
  }

  const NativeFunctions& native_;
  std::string hostAppID_;
  std::string hostAppName_;
  std::string hostAppSalt_;
  std::string morvaUsername_;
  std::string morvaPassword_;
  ReleaseObserver observeRelease_;
};

// Times every call and logs its outcome; results pass through unchanged.
class AppAccountService final : public AppAccountProvider {
 public:
  explicit AppAccountService(std::unique_ptr<AppAccountProvider> provider)
      : appprovider_(std::move(provider)) {}

  template <class Call> auto timed(const char* op, Call call) {
    auto start = std::chrono::steady_clock::now();
    auto result = call();
    auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    if (!result.ok()) {
      logger().Warn("native call failed",
                    {Field::String("op", op), Field::Int("duration", duration.count()),
                     Field::Err(result.error())});
    } else {
      logger().Debug("native call completed",
                     {Field::String("op", op), Field::Int("duration", duration.count())});
    }
    return result;
  }

  Result<bool> ReadyToUse() override {
    return timed("ReadyToUse", [&] { return appprovider_->ReadyToUse(); });
  }
  Result<DetectMORVAResult> DetectMORVA() override {
    return timed("DetectMORVA", [&] { return appprovider_->DetectMORVA(); });
  }
  Status GenerateAppToken() override {
    return timed("GenerateAppToken", [&] { return appprovider_->GenerateAppToken(); });
  }
  Status ReactivateAppToken() override {
    return timed("ReactivateAppToken", [&] { return appprovider_->ReactivateAppToken(); });
  }
  Result<bool> AppIdExistsInTPM() override {
    return timed("AppIdExistsInTPM", [&] { return appprovider_->AppIdExistsInTPM(); });
  }
  Status DeleteAppToken() override {
    return timed("DeleteAppToken", [&] { return appprovider_->DeleteAppToken(); });
  }
  Status DeleteAppTokenUsingCreds(const std::string& username,
                                  const std::string& password) override {
    return timed("DeleteAppTokenUsingCreds",
                 [&] { return appprovider_->DeleteAppTokenUsingCreds(username, password); });
  }
  Result<SessionDetails> GetSessionID() override {
    return timed("GetSessionID", [&] { return appprovider_->GetSessionID(); });
  }
  Result<std::vector<AppAccountDetail>> ListAppAccounts() override {
    return timed("ListAppAccounts", [&] { return appprovider_->ListAppAccounts(); });
  }
  Result<std::string> ExpandAppId(const std::string& shortId) override {
    return timed("ExpandAppId", [&] { return appprovider_->ExpandAppId(shortId); });
  }
  Status Close() override { return appprovider_->Close(); }

 private:
  std::unique_ptr<AppAccountProvider> appprovider_;
};

std::string orOwnApp(std::string text) { return text.empty() ? std::string(kOwnHostApp) : text; }

}  // namespace

std::unique_ptr<AppAccountProvider> NewProvider(const NativeFunctions* native) {
  return NewProviderWithParams("", "", "", "", "", native);
}

std::unique_ptr<AppAccountProvider>
NewProviderWithParams(std::string hostAppID, std::string hostAppName, std::string hostAppSalt,
                      std::string morvaUsername, std::string morvaPassword,
                      const NativeFunctions* native, ReleaseObserver observeRelease) {
  return std::make_unique<AppAccountService>(std::make_unique<NativeProvider>(
      orOwnApp(std::move(hostAppID)), orOwnApp(std::move(hostAppName)),
      orOwnApp(std::move(hostAppSalt)), std::move(morvaUsername), std::move(morvaPassword),
      functionsOr(native), std::move(observeRelease)));
}

void EnableNativeDebugOutput(const std::string& logDir, const NativeFunctions* native) {
  size_t first = logDir.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return;
  size_t last = logDir.find_last_not_of(" \t\r\n\v\f");
  NativeText directory(logDir.substr(first, last - first + 1), false);
  functionsOr(native).enabledebugoutput(directory.get());
}

void PrepareNativeDebug(const logging::LevelController* levels, const std::string& logDir,
                        const logging::StructuredLogger& commandLogger,
                        const NativeFunctions* native) {
  if (levels == nullptr || !levels->File || levels->File->Get() != logging::Level::kDebug) return;
  logging::RotateRestDebugLog(logDir, 2.0, 3, commandLogger);
  EnableNativeDebugOutput(logDir, native);
}

}  // namespace morvarest::nativebridge
