#include "exports/tool_exports.h"

#include <cstring>

#include "apptoken/app_token_service.hpp"
#include "apptoken/constants.hpp"
#include "serverlib/debug_log.hpp"

namespace {

// The self rule: an argument starting with "self" or with the marker's first four characters
// selects the built-in value.
const char* selfOr(const char* text, const char* builtIn) {
  if (text == nullptr) return "";
  bool self =
      std::strncmp(text, "self", 4) == 0 || std::strncmp(text, Morva::VNIC::self_var, 4) == 0;
  return self ? builtIn : text;
}

void errorLine(const wchar_t* format, int code) {
  if (_DebugPrintEnabled(qxsrv::kDebugError)) _DebugPrint(format, code);
}

}  // namespace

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

extern "C" int32_t AppIdExistsinTPM(const char* appId, uint8_t* exists) {
  bool found = false;
  ustl::string id(selfOr(appId, Morva::VNIC::HOSTAPP_ID));
  int rc = Morva::VNIC::AppIdExistsInTPM(id, found);
  if (exists != nullptr) *exists = found ? 1 : 0;
  if (rc != 0) errorLine(L"AppIdExistsinTPM Failed, errorCode: %d\n", rc);
  return rc;
}

extern "C" int32_t isFwpkg20(const uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length < 30) return 0;
  for (int32_t p = 0; p + 30 <= length; ++p) {
    if (std::memcmp(buffer + p, "QXIMAGE\0", 8) == 0) return (buffer[p + 29] >> 7) & 1;
  }
  return 0;
}
