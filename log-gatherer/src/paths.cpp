#include "paths.hpp"

#include <cstdlib>
#include <unistd.h>

#include "common/platform_paths.hpp"

extern char** environ;  // NOLINT: the process environment in the system's order

namespace sweepkit {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

void Paths::setAgentFolders(const std::string& systemRoot, const std::string& localAppData,
                            const std::string& serviceAppData, const std::string& systemTemp,
                            const std::string& userTemp) {
  keldSources = {
      {systemRoot + "/cvksystem/keld", "keld/installer/"},
      {localAppData + "/keld", "keld/ondemand/"},
      {localAppData + "/qxkeld", "keld/old_ondemand/"},
      {serviceAppData + "/keld", "keld/service/"},
      {serviceAppData + "/qxkeld", "keld/old_service/"},
      {serviceAppData + "/keld/localhost", "keld/service_components/"},
      {localAppData + "/keld/localhost", "keld/ondemand_components/"},
      {systemTemp + "/keld/ostrel", "keld/service_ostrel/"},
      // An empty temporary-folder setting leaves this relative to the working folder.
      {userTemp.empty() ? std::string("keld/ostrel") : userTemp + "/keld/ostrel",
       "keld/ondemand_ostrel/"},
  };
  kivraLogs = systemRoot + "/opt/OEM/KIVRA/Logs";
}

Paths Paths::fromEnvironment() {
  Paths paths;
  paths.homeEnv = env("OSTREL_HOME");
  paths.defaultInstallRoot = "/opt/ostrel";
  paths.dataRoot = common::dataRoot().string();
  paths.logDirEnv = env("OSTREL_LOG_DIR");
  // The per-user application data folder of the XDG layout; the services run as root.
  std::string localAppData = env("XDG_DATA_HOME");
  if (localAppData.empty()) {
    auto home = common::homeFolder();
    localAppData = (home ? home->string() : std::string()) + "/.local/share";
  }
  paths.setAgentFolders("", localAppData, "/root/.local/share", "/var/tmp", env("TMPDIR"));
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    paths.environment.emplace_back(*entry);
  }
  return paths;
}

Paths Paths::under(const std::string& root) {
  Paths paths;
  paths.defaultInstallRoot = root + "/opt/ostrel";
  paths.dataRoot = root + "/var/lib/ostrel";
  paths.setAgentFolders(root, root + "/home/.local/share", root + "/root/.local/share",
                        root + "/var/tmp", root + "/tmp");
  return paths;
}

}  // namespace sweepkit
