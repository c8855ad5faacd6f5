// The application-token actions: create the tool's controller app account and its token in the
// TPM at install time (from the environment's or the dialog's credentials), and remove both at
// uninstall time.
#include <openssl/crypto.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apptoken/app_token_service.hpp"
#include "host.hpp"
#include "identity.hpp"
#include "kit.hpp"
#include "properties.hpp"
#include "redfish/client.hpp"
#include "serverlib/wide_text.hpp"
#include "vnic/readiness.hpp"

using namespace setwick;

namespace {

inline constexpr uint32_t kPropertyBufferSize = 512;
inline constexpr uint32_t kEventTextSize = 2048;

const char kAutoProvisionedText[] =
    "Application account created successfully. NOTE: Windows TPM Auto-Provisioning is enabled on "
    "this system. The TPM Owner Authorization value you entered was not validated or used \u2014 "
    "Windows manages the TPM owner hierarchy automatically. To test TPM owner auth enforcement "
    "(RC 153/154), disable auto-provisioning first.";
const char kOwnerAuthNotCheckedText[] =
    "Successfully created the application account on this system. NOTE: The TPM Owner "
    "Authorization value may not have been validated. If a TPM NV index from a prior installation "
    "or another application already existed, the owner authorization is not required and was not "
    "checked by the TPM. To verify your TPM owner authorization is correct, use the TPM management "
    "console or run \"tpm2_changeauth owner\" on the command line.";
const char kCreatedText[] = "Successfully created the application account on this system.";
const char kFailedText[] =
    "Unable to create application account on this system. Note that the application account can "
    "be created by running \"morvarest appaccount create --self -u username -p password\" command "
    "post installation. Click Install to continue.";

// A buffer for a property that may hold a secret; wiped when it goes.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size) : bytes_(size, 0) {}
  ~SecretBuffer() { wipe(); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  char* data() { return bytes_.data(); }
  const char* c_str() const { return bytes_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty() || bytes_[0] == 0; }
  void wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // A new cleared buffer of `size` bytes; the old one is wiped first.
  void reset(size_t size) {
    wipe();
    bytes_.assign(size, 0);
  }

 private:
  std::vector<char> bytes_;
};

// A read into the whole buffer; a value that does not fit is a failed read, leaving it empty.
bool readInto(InstallHandle install, const char* name, SecretBuffer& buffer) {
  uint32_t size = buffer.size();
  bool ok = GetPropertyText(install, name, buffer.data(), &size) == kStatusSuccess;
  if (!ok) buffer.wipe();
  return ok;
}

// The value's length without reading it; 0 for an empty property or a failed query.
uint32_t propertyLength(InstallHandle install, const char* name) {
  uint32_t size = 0;
  uint32_t status = GetPropertyText(install, name, nullptr, &size);
  return status == kStatusSuccess || status == kStatusMoreData ? size : 0;
}

struct Creation {
  bool success = false;
  bool autoProvisioned = false;
};

// Texts are borrowed by the native strings, so the caller's buffers are the only copies here.
Creation createToken(const char* user, const char* password, const char* morvaType,
                     const char* ownerAuth) {
  Creation outcome;
  std::string type = morvaType;
  bool eligible = type.starts_with("MORVA") && type != "MORVA5" && type != "MORVA6";
  if (!eligible || Morva::VNIC::ReadyToUse(false) != 0) return outcome;
  ustl::string appId = ToolAppId();
  bool exists = false;
  if (Morva::VNIC::AppIdExistsInTPM(appId, exists) != 0) return outcome;
  if (!exists) {
    ustl::string userText(user);
    ustl::string passwordText(password);
    int rc = *ownerAuth != 0
                 ? Morva::VNIC::GenerateAndSaveAppToken(appId, ToolAppName(), ToolSalt(), userText,
                                                        passwordText, ustl::string(ownerAuth))
                 : Morva::VNIC::GenerateAndSaveAppToken(appId, ToolAppName(), ToolSalt(), userText,
                                                        passwordText);
    if (rc == 1) {
      outcome.success = true;
      outcome.autoProvisioned = true;
      return outcome;
    }
    if (rc != 0) return outcome;
  }
  // The token serves only when the tool can reach the controller over the virtual NIC.
  redfish::Client client;
  outcome.success = client.SetServerName(Morva::VNIC::VNIC_SERVER) == 0;
  return outcome;
}

const char* outcomeText(const Creation& outcome, bool ownerAuthGiven) {
  if (!outcome.success) return kFailedText;
  if (!ownerAuthGiven) return kCreatedText;
  return outcome.autoProvisioned ? kAutoProvisionedText : kOwnerAuthNotCheckedText;
}

void reportEvent(InstallHandle install, bool success) {
  std::unique_ptr<EventSource> source = CurrentHostSettings().registerEventSource(kEventSourceName);
  if (!source) return;
  std::vector<char> text(kEventTextSize, 0);
  uint32_t size = kEventTextSize;
  (void)GetPropertyText(install, "APPTOKEN", text.data(), &size);
  source->report(success ? EventType::kInformation : EventType::kWarning, text.data());
}

// 8-bit text of a wide value in the current locale; false when a character has no 8-bit form.
bool toNarrow(const std::wstring& wide, SecretBuffer& out) {
  size_t length = std::wcstombs(nullptr, wide.c_str(), 0);
  if (length == static_cast<size_t>(-1)) return false;
  out.reset(length + 1);
  return std::wcstombs(out.data(), wide.c_str(), length + 1) == length;
}

void wipe(std::wstring& text) {
  OPENSSL_cleanse(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

}  // namespace

SETWICK_EXPORT uint32_t AppToken(InstallHandle install) {
  SecretBuffer env(kPropertyBufferSize);
  SecretBuffer morvaType(kPropertyBufferSize);
  SecretBuffer ownerAuth(kPropertyBufferSize);
  bool envRead = readInto(install, "ENV", env);
  bool typeRead = readInto(install, "MORVATYPE", morvaType);
  (void)readInto(install, "TPM_OWNERAUTH", ownerAuth);

  bool credentials = false;
  SecretBuffer user(kPropertyBufferSize);
  SecretBuffer password(kPropertyBufferSize);
  if (envRead && std::strcmp(env.c_str(), "YES") == 0 && typeRead) {
    credentials =
        readInto(install, "MORVA_USERNAME", user) && readInto(install, "MORVA_PASSWORD", password);
  } else {
    uint32_t userLength = propertyLength(install, "USER_NAME");
    uint32_t passwordLength = propertyLength(install, "PASSWORD");
    if (userLength != 0 && passwordLength != 0) {
      user.reset(userLength + 1);
      password.reset(passwordLength + 1);
      credentials = readInto(install, "USER_NAME", user) &&
                    readInto(install, "PASSWORD", password) && typeRead;
    }
  }

  Creation outcome;
  if (credentials)
    outcome = createToken(user.c_str(), password.c_str(), morvaType.c_str(), ownerAuth.c_str());
  user.wipe();
  password.wipe();
  bool ownerAuthGiven = !ownerAuth.empty();
  SetPropertyText(install, "APPTOKEN", outcomeText(outcome, ownerAuthGiven));
  ownerAuth.wipe();
  reportEvent(install, outcome.success);
  return kStatusSuccess;
}

SETWICK_EXPORT uint32_t Generate_CustomAction1(InstallHandle install) {
  Kit kit;
  if (kit.Initialize(install, "Generate_CustomAction1") != kStatusSuccess) {
    kit.LogError(kStatusInstallFailure, "Failed to initialize");
    return kit.Finish(kStatusInstallFailure);
  }
  kit.Log("Initialized.");
  Morva::UTIL::MORVA_TYPE type = Morva::UTIL::kTypeUnknown;
  int securityState = 0;
  int rc = Morva::UTIL::DetectMORVA(ToolAppId(), type, securityState);
  if (rc != 0) {
    kit.Log("DetectMORVA failed, errorCode: %d", rc);
    return kit.Finish(kStatusSuccess);
  }
  if (Morva::VNIC::ReadyToUse(false) != 0 || type < kFirstVnicGeneration)
    return kit.Finish(kStatusSuccess);
  kit.SetProperty("SKIP_DIALOG", "0");

  std::wstring user;
  std::wstring password;
  uint32_t status = kit.GetProperty("MORVA_USERNAME", user);
  if (status != kStatusSuccess) {
    kit.LogError(status, "Failed to retrieve MORVA_USERNAME property");
    return kit.Finish(kStatusInstallFailure);
  }
  kit.Log("MORVA_USERNAME: '%s'", qxsrv::WideToUtf8(user).c_str());
  status = kit.GetProperty("MORVA_PASSWORD", password);
  if (status != kStatusSuccess) {
    wipe(user);
    kit.LogError(status, "Failed to retrieve PASSWORD property");
    return kit.Finish(kStatusInstallFailure);
  }

  ustl::string appId = ToolAppId();
  bool exists = false;
  rc = Morva::VNIC::AppIdExistsInTPM(appId, exists);
  if (rc != 0 || exists) {
    wipe(user);
    wipe(password);
    if (rc != 0)
      kit.Log("AppIdExistsInTPM failed, errorCode: %d", rc);
    else
      kit.Log("AppId already exists in TPM. Skipping token generation.");
    return kit.Finish(kStatusSuccess);
  }

  // A value without an 8-bit form is not sent at all: a stand-in text would reach the
  // controller as the credential.
  SecretBuffer userText(1);
  SecretBuffer passwordText(1);
  bool converted = toNarrow(user, userText) && toNarrow(password, passwordText);
  wipe(user);
  wipe(password);
  if (!converted) {
    kit.LogError(kStatusInvalidParameter,
                 "The user name or password has characters the current locale cannot convert");
  } else {
    rc = Morva::VNIC::GenerateAndSaveAppToken(appId, ToolAppName(), ToolSalt(),
                                              ustl::string(userText.c_str()),
                                              ustl::string(passwordText.c_str()));
  }
  userText.wipe();
  passwordText.wipe();
  if (!converted || rc != 0) {
    if (converted) kit.Log("GenerateAndSaveAppToken failed, errorCode: %d", rc);
    kit.Log("WARNING: Application account was NOT created. User can create it post-install via: "
            "morvarest appaccount create --self -u <user> -p <pass> --owner_auth <auth>");
  } else {
    kit.Log("AppToken successfully generated and saved.");
  }
  return kit.Finish(kStatusSuccess);
}

SETWICK_EXPORT uint32_t Remove_CustomAction2(InstallHandle install) {
  Kit kit;
  if (kit.Initialize(install, "Remove_CustomAction2") != kStatusSuccess) {
    kit.LogError(kStatusInstallFailure, "Failed to initialize");
    return kit.Finish(kStatusInstallFailure);
  }
  kit.Log("Custom action initialized.");
  Morva::UTIL::MORVA_TYPE type = Morva::UTIL::kTypeUnknown;
  int securityState = 0;
  int rc = Morva::UTIL::DetectMORVA(ToolAppId(), type, securityState);
  if (rc != 0) {
    kit.Log("DetectMORVA failed. ErrorCode: %d", rc);
    return kit.Finish(kStatusSuccess);
  }
  if (type < kFirstVnicGeneration || Morva::VNIC::ReadyToUse(false) != 0) {
    kit.Log("VNIC is not ready or Morva type is not Morva7+.");
    return kit.Finish(kStatusSuccess);
  }
  ustl::string appId = ToolAppId();
  bool exists = false;
  rc = Morva::VNIC::AppIdExistsInTPM(appId, exists);
  if (rc != 0) {
    kit.Log("AppIdExistsInTPM failed. ErrorCode: %d", rc);
    return kit.Finish(kStatusSuccess);
  }
  if (!exists) {
    kit.Log("AppId does not exist. Skipping token removal.");
    return kit.Finish(kStatusSuccess);
  }
  rc = Morva::VNIC::RemoveAppToken(appId, ToolAppName(), ToolSalt());
  if (rc != 0)
    kit.Log("RemoveAppToken failed. ErrorCode: %d", rc);
  else
    kit.Log("AppToken removed successfully.");
  return kit.Finish(kStatusSuccess);
}
