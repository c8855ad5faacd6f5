#include "kit.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdarg>
#include <vector>

#include "properties.hpp"
#include "serverlib/wide_text.hpp"

namespace setwick {

namespace {

std::atomic<int>& moduleCount() {
  static std::atomic<int> count{0};
  return count;
}

std::string formatted(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace

void KitModuleInitialize() { ++moduleCount(); }

void KitModuleFinalize() {
  int count = moduleCount().load();
  while (count > 0 && !moduleCount().compare_exchange_weak(count, count - 1)) {}
}

uint32_t Kit::Initialize(InstallHandle install, const char* actionName) {
  session_ = reinterpret_cast<InstallerSession*>(install);
  action_ = actionName != nullptr ? actionName : "";
  cancelled_ = false;
  if (session_ == nullptr) return kStatusInvalidHandle;
  if (moduleCount().load() == 0) return kStatusInstallFailure;
  return kStatusSuccess;
}

void Kit::write(MessageKind kind, const std::string& line) {
  if (session_ == nullptr) return;
  if (session_->logMessage(kind, action_ + ":  " + line) == MessageAnswer::kCancel)
    cancelled_ = true;
}

void Kit::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = formatted(format, args);
  va_end(args);
  write(MessageKind::kInfo, line);
}

void Kit::LogError(uint32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  char head[32];
  std::snprintf(head, sizeof(head), "Error 0x%x: ", status);
  write(MessageKind::kError, head + text);
}

uint32_t Kit::GetProperty(const char* name, std::wstring& value) {
  value.clear();
  if (session_ == nullptr) return kStatusInvalidHandle;
  if (name == nullptr) return kStatusInvalidParameter;
  std::string text;
  if (!session_->getProperty(name, text)) return kStatusInvalidHandle;
  bool decoded = qxsrv::Utf8ToWide(text, value);
  OPENSSL_cleanse(text.data(), text.size());
  if (!decoded) {
    OPENSSL_cleanse(value.data(), value.size() * sizeof(wchar_t));
    value.clear();
    return kStatusInvalidParameter;
  }
  return kStatusSuccess;
}

uint32_t Kit::SetProperty(const char* name, const char* value) {
  return SetPropertyText(reinterpret_cast<InstallHandle>(session_), name, value);
}

uint32_t Kit::Finish(uint32_t status) {
  uint32_t result = cancelled_ ? kStatusUserExit : status;
  session_ = nullptr;
  action_.clear();
  cancelled_ = false;
  return result;
}

}  // namespace setwick
