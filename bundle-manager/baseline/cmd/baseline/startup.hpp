// Turning the command line, the two host configuration files and the environment into one set of
// service settings. Every precedence question is decided by which flags were named at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace baseline::startup {

struct Flags {
  int64_t port = 63005;
  std::string depotPath, callbackUrl, callbackCaCert;
  bool callbackInsecureSkipVerify = false;
  std::string zoltraUrl, metadataGenerator, logDir;
  std::string logLevel = "info";
  std::string systemConfig, userConfig;
  // Loopback unless widened: every known caller runs on the same host.
  std::string listenAddress;
  // Names of the flags the command line named, even with an empty value.
  std::set<std::string> given;
  bool help = false;
};

// Parses the command line (without the program name). Errors carry the parser's message; the
// caller prints it with the usage and exits with status 2.
common::Result<Flags> parseFlags(const std::vector<std::string>& args);
std::string usage();

struct SystemYAML {
  int64_t maxBaselines = 0;
  int64_t maxConcurrentUpload = 0;
  int64_t maxConcurrentDelete = 0;
  int64_t port = 0;
  std::string callbackUrl;
};

struct UserYAML {
  std::string depotPath, mode;
  std::string logDir, logLevel;
};

common::Result<SystemYAML> parseSystemYAML(const std::string& text);
common::Result<UserYAML> loadUserYAML(const std::string& path);
// Verifies "<path>.sig" over the archive and reads system.yaml out of it.
common::Result<SystemYAML> loadSignedSystemYAML(const std::string& path);

using Env = std::function<std::optional<std::string>(const std::string& name)>;
Env processEnv();

std::string installDir(const Env& env);
std::string defaultSystemTarPath(const Env& env);
std::string defaultUserYAMLPath(const Env& env);
std::string defaultDepotDir(const Env& env);
std::string defaultLogDir(const Env& env);

struct Settings {
  int64_t port = 63005;
  std::string callbackUrl, depotPath, logDir, logLevel, zoltraUrl, metadataGenerator;
  int maxBaselines = 30, maxConcurrentUpload = 2, maxConcurrentDelete = 2;
  std::vector<std::string> listenAddresses;
};

// Resolves every setting whose flag was not given; warnings are lines for standard error.
Settings resolve(const Flags& flags, const std::optional<SystemYAML>& system,
                 const std::optional<UserYAML>& user, const Env& env,
                 std::vector<std::string>& warnings);

// Steps 2 and 3 of start-up: load both files as the flags direct, with the messages for
// standard output (`notes`) and standard error (`warnings`).
void loadConfigFiles(const Flags& flags, const Env& env, std::optional<SystemYAML>& system,
                     std::optional<UserYAML>& user, std::vector<std::string>& notes,
                     std::vector<std::string>& warnings);

}  // namespace baseline::startup
