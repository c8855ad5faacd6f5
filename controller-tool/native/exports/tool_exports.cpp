#include "exports/tool_exports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apptoken/app_token_service.hpp"
#include "apptoken/constants.hpp"
#include "apptoken/detection.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/native_services.hpp"
#include "serverlib/status_codes.hpp"
#include "serverlib/wide_text.hpp"
#include "vnic/readiness.hpp"

namespace {

// The self rule: an argument starting with "self" or with the marker's first four characters
// selects the built-in value.
const char* selfOr(const char* text, const char* builtIn) {
  if (text == nullptr) return "";
  bool self =
      std::strncmp(text, "self", 4) == 0 || std::strncmp(text, Morva::VNIC::self_var, 4) == 0;
  return self ? builtIn : text;
}

// The stricter rule of the comparison: only the whole marker selects the built-in value.
std::string markerOr(const char* text, const char* builtIn) {
  if (text == nullptr) return std::string();
  size_t length = sizeof(Morva::VNIC::self_var) - 1;
  return std::strncmp(text, Morva::VNIC::self_var, length) == 0 ? builtIn : text;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

void errorLine(const wchar_t* format, int code) {
  if (_DebugPrintEnabled(qxsrv::kDebugError)) _DebugPrint(format, code);
}

constexpr int32_t kOutputsNotAllocated = 2;

using TokenOperation5 = int (*)(const ustl::string&, const ustl::string&, const ustl::string&,
                                const ustl::string&, const ustl::string&);
using TokenOperation6 = int (*)(const ustl::string&, const ustl::string&, const ustl::string&,
                                const ustl::string&, const ustl::string&, const ustl::string&);

// Generation and reactivation: the self rule on id, name and salt; the owner authorisation only
// when one is given. The texts are borrowed, never copied, so no copy of the password is left.
int tokenOperation(TokenOperation5 withoutOwnerAuth, TokenOperation6 withOwnerAuth,
                   const char* appId, const char* appName, const char* salt, const char* user,
                   const char* password, const char* ownerAuth) {
  ustl::string id(selfOr(appId, Morva::VNIC::HOSTAPP_ID));
  ustl::string name(selfOr(appName, Morva::VNIC::HOSTAPP_NAME));
  ustl::string secret(selfOr(salt, Morva::VNIC::SALT));
  ustl::string userName(orEmpty(user));
  ustl::string pass(orEmpty(password));
  if (ownerAuth != nullptr && *ownerAuth != '\0')
    return withOwnerAuth(id, name, secret, userName, pass, ustl::string(ownerAuth));
  return withoutOwnerAuth(id, name, secret, userName, pass);
}

// The comparison's texts in arrays of the caller's own (released by FreeCompareAppIds only).
struct ComparisonArrays {
  char** ids = nullptr;
  char** names = nullptr;
  uint8_t* inTPM = nullptr;
  uint8_t* onController = nullptr;
  int32_t count = 0;

  ComparisonArrays() = default;
  ComparisonArrays(const ComparisonArrays&) = delete;
  ComparisonArrays& operator=(const ComparisonArrays&) = delete;
  ~ComparisonArrays() { FreeCompareAppIds(ids, names, inTPM, onController, count); }

  static char* copy(const ustl::string& text) {
    auto* out = new char[text.length() + 1];
    std::memcpy(out, text.c_str(), text.length());
    out[text.length()] = '\0';
    return out;
  }

  void fill(const std::vector<Morva::VNIC::AppIdComparisonInfo>& records) {
    auto size = static_cast<size_t>(records.size());
    count = static_cast<int32_t>(size);
    ids = new char*[size]();
    names = new char*[size]();
    inTPM = new uint8_t[size]();
    onController = new uint8_t[size]();
    for (size_t i = 0; i < size; ++i) {
      ids[i] = copy(records[i].appId);
      names[i] = copy(records[i].appName);
      inTPM[i] = records[i].inTPM ? 1 : 0;
      onController[i] = records[i].onController ? 1 : 0;
    }
  }
};

}  // namespace

extern "C" const char MorvaRestNativeBuild[] = "MorvaRest native 4.1.0";

extern "C" int32_t ReadyToUse() {
  int rc = Morva::VNIC::ReadyToUse(false);
  if (rc != 0) errorLine(L"VNIC is NOT Ready to use, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t DetectMORVA(const char* appId, int32_t* morvaType, int32_t* securityState) {
  int rc = QXSRV_RC_InvalidParameter;
  if (morvaType != nullptr && securityState != nullptr) {
    Morva::UTIL::MORVA_TYPE type = *morvaType;
    int security = *securityState;
    rc = Morva::UTIL::DetectMORVA(ustl::string(selfOr(appId, Morva::VNIC::HOSTAPP_ID)), type,
                                  security);
    *morvaType = type;
    *securityState = security;
  }
  if (rc != 0) errorLine(L"DetectMORVA Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t GenerateAppToken(const char* appId, const char* appName, const char* salt,
                                    const char* user, const char* password, const char* ownerAuth) {
  int rc =
      tokenOperation(Morva::VNIC::GenerateAndSaveAppToken, Morva::VNIC::GenerateAndSaveAppToken,
                     appId, appName, salt, user, password, ownerAuth);
  if (rc != 0) errorLine(L"GenerateAndSaveAppToken Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t ReactivateAppToken(const char* appId, const char* appName, const char* salt,
                                      const char* user, const char* password,
                                      const char* ownerAuth) {
  int rc = tokenOperation(Morva::VNIC::ReactivateAppToken, Morva::VNIC::ReactivateAppToken, appId,
                          appName, salt, user, password, ownerAuth);
  if (rc != 0) errorLine(L"ReactivateAppToken Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t AppIdExistsinTPM(const char* appId, uint8_t* exists) {
  bool found = false;
  ustl::string id(selfOr(appId, Morva::VNIC::HOSTAPP_ID));
  int rc = Morva::VNIC::AppIdExistsInTPM(id, found);
  if (exists != nullptr) *exists = found ? 1 : 0;
  if (rc != 0) errorLine(L"AppIdExistsinTPM Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t ExpandAppid(const char* alias, const char** fullId) {
  if (fullId == nullptr) return 1;
  *fullId = nullptr;
  if (alias == nullptr) return 1;
  for (const auto& row : Morva::VNIC::hashTable) {
    if (std::strncmp(alias, row.id + 32, 4) == 0) {
      *fullId = row.id;
      return 0;
    }
  }
  return 1;
}

extern "C" int32_t DeleteAppToken(const char* appId, const char* appName, const char* salt) {
  int rc = Morva::VNIC::RemoveAppToken(ustl::string(selfOr(appId, Morva::VNIC::HOSTAPP_ID)),
                                       ustl::string(selfOr(appName, Morva::VNIC::HOSTAPP_NAME)),
                                       ustl::string(selfOr(salt, Morva::VNIC::SALT)));
  if (rc != 0) errorLine(L"DeleteAppToken Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t DeleteAppTokenUsingCreds(const char* appId, const char* user,
                                            const char* password) {
  int rc = Morva::VNIC::RemoveAppTokenWithCreds(
      ustl::string(selfOr(appId, Morva::VNIC::HOSTAPP_ID)), ustl::string(orEmpty(user)),
      ustl::string(orEmpty(password)));
  if (rc != 0) errorLine(L"DeleteAppToken with creds Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t CompareAppIds(const char* appId, const char* appName, const char* salt,
                                 char*** ids, char*** names, int32_t* count, uint8_t** inTPM,
                                 uint8_t** onController) {
  if (ids == nullptr || names == nullptr || count == nullptr || inTPM == nullptr ||
      onController == nullptr)
    return QXSRV_RC_InvalidParameter;
  *count = 0;
  *ids = nullptr;
  *names = nullptr;
  *inTPM = nullptr;
  *onController = nullptr;
  try {
    std::string id = markerOr(appId, Morva::VNIC::HOSTAPP_ID);
    std::string name = markerOr(appName, Morva::VNIC::HOSTAPP_NAME);
    std::string secret = markerOr(salt, Morva::VNIC::SALT);
    std::vector<Morva::VNIC::AppIdComparisonInfo> records;
    int rc = Morva::VNIC::CompareAppIds(ustl::string(id.c_str()), ustl::string(name.c_str()),
                                        ustl::string(secret.c_str()), records);
    if (rc != 0 || records.empty()) return rc;
    ComparisonArrays arrays;
    arrays.fill(records);
    // Published: the caller owns them now.
    *ids = std::exchange(arrays.ids, nullptr);
    *names = std::exchange(arrays.names, nullptr);
    *inTPM = std::exchange(arrays.inTPM, nullptr);
    *onController = std::exchange(arrays.onController, nullptr);
    *count = std::exchange(arrays.count, 0);
    return 0;
  } catch (const std::bad_alloc&) {
    return kOutputsNotAllocated;
  }
}

// The comparison arrays come from new[], so a release with free() is caught as a mismatch.
extern "C" void FreeCompareAppIds(char** ids, char** names, uint8_t* inTPM, uint8_t* onController,
                                  int32_t count) {
  for (char** texts : {ids, names}) {
    if (texts == nullptr) continue;
    for (int32_t i = 0; i < count; ++i) delete[] texts[i];
    delete[] texts;
  }
  delete[] inTPM;
  delete[] onController;
}

extern "C" int32_t GetSessionID(const char* appId, const char* appName, const char* salt,
                                char** sessionToken, char** sessionLocation) {
  // The service writes the error lines of the login.
  return Morva::VNIC::GetSessionID(ustl::string(selfOr(appId, Morva::VNIC::HOSTAPP_ID)),
                                   ustl::string(selfOr(appName, Morva::VNIC::HOSTAPP_NAME)),
                                   ustl::string(selfOr(salt, Morva::VNIC::SALT)), sessionToken,
                                   sessionLocation, qxsrv::SessionTextAllocator());
}

extern "C" int32_t isFwpkg20(const uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length < 30) return 0;
  for (int32_t p = 0; p + 30 <= length; ++p) {
    if (std::memcmp(buffer + p, "QXIMAGE\0", 8) == 0) return (buffer[p + 29] >> 7) & 1;
  }
  return 0;
}

void printDebug(const char* text) {
  const char* narrow = text != nullptr ? text : "";
  std::mbstate_t state{};
  const char* source = narrow;
  size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<size_t>(-1)) return;
  std::wstring wide(length, L'\0');
  source = narrow;
  state = std::mbstate_t{};
  std::mbsrtowcs(wide.data(), &source, length, &state);
  std::string out = qxsrv::WideToUtf8(wide);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}
