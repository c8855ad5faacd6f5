// Controller credentials handed to an unattended install through the environment.
#include <openssl/crypto.h>

#include <chrono>
#include <optional>
#include <string>

#include "host.hpp"
#include "properties.hpp"

using namespace setwick;

namespace {

inline constexpr int kEnvironmentAttempts = 3;
inline constexpr uint32_t kEnvironmentPauseMs = 500;

// A variable set only a moment before the installer started may not be visible yet: three looks,
// each missing one followed by a pause.
std::optional<std::string> waitForVariable(const HostSettings& host, const std::string& name) {
  for (int attempt = 0; attempt < kEnvironmentAttempts; ++attempt) {
    std::optional<std::string> value = host.environment(name);
    if (value) return value;
    host.clock->sleepFor(std::chrono::milliseconds(kEnvironmentPauseMs));
  }
  return std::nullopt;
}

// Copies a non-empty variable into the property of the same name; true when it was set.
bool copyVariable(InstallHandle install, const HostSettings& host, const char* name) {
  std::optional<std::string> value = waitForVariable(host, name);
  if (!value) return false;
  bool set = !value->empty() && SetPropertyText(install, name, value->c_str()) == kStatusSuccess;
  OPENSSL_cleanse(value->data(), value->size());
  return set;
}

}  // namespace

SETWICK_EXPORT uint32_t EnvironmentVariable(InstallHandle install) {
  const HostSettings& host = CurrentHostSettings();
  bool user = copyVariable(install, host, "MORVA_USERNAME");
  bool password = copyVariable(install, host, "MORVA_PASSWORD");
  SetPropertyText(install, "ENV", user && password ? "YES" : "NO");
  return kStatusSuccess;
}
