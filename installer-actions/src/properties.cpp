#include "properties.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "serverlib/wide_text.hpp"

namespace setwick {

namespace {

InstallerSession* sessionOf(InstallHandle install) {
  return reinterpret_cast<InstallerSession*>(install);
}

}  // namespace

uint32_t GetPropertyText(InstallHandle install, const char* name, char* buffer, uint32_t* size) {
  InstallerSession* session = sessionOf(install);
  if (session == nullptr) return kStatusInvalidHandle;
  if (name == nullptr || size == nullptr || (buffer == nullptr && *size != 0))
    return kStatusInvalidParameter;
  std::string value;
  if (!session->getProperty(name, value)) return kStatusInvalidHandle;
  uint32_t capacity = *size;
  uint32_t status = kStatusSuccess;
  if (value.size() >= capacity) {
    // Like the installer, fill what fits so a caller that ignores the status still has text.
    if (capacity > 0) {
      std::memcpy(buffer, value.data(), capacity - 1);
      buffer[capacity - 1] = 0;
    }
    status = kStatusMoreData;
  } else {
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = 0;
  }
  *size = static_cast<uint32_t>(value.size());
  OPENSSL_cleanse(value.data(), value.size());
  return status;
}

uint32_t SetPropertyText(InstallHandle install, const char* name, const char* value) {
  InstallerSession* session = sessionOf(install);
  if (session == nullptr) return kStatusInvalidHandle;
  if (name == nullptr || *name == 0) return kStatusInvalidParameter;
  return session->setProperty(name, value != nullptr ? value : "") ? kStatusSuccess
                                                                   : kStatusInvalidHandle;
}

uint32_t SetPropertyWide(InstallHandle install, const char* name, const wchar_t* value) {
  std::string text = qxsrv::WideToUtf8(value != nullptr ? value : L"");
  uint32_t status = SetPropertyText(install, name, text.c_str());
  OPENSSL_cleanse(text.data(), text.size());
  return status;
}

}  // namespace setwick
