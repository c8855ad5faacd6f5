// Where Sweepkit looks on this host, taken from the environment once at start.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sweepkit {

struct KeldSource {
  std::string folder;
  std::string prefix;  // archive prefix, ending in "/"
};

struct Paths {
  std::string homeEnv;             // OSTREL_HOME, empty when unset
  std::string defaultInstallRoot;  // the packaged install root
  std::string dataRoot;            // product data: version folders, installer logs, depot
  std::string logDirEnv;           // OSTREL_LOG_DIR, empty when unset
  std::vector<KeldSource> keldSources;
  std::string kivraLogs;
  std::vector<std::string> environment;  // "NAME=value" entries in the system's order

  static Paths fromEnvironment();
  // The product paths of the table, with the agents' folders placed under `root`.
  static Paths under(const std::string& root);
  void setAgentFolders(const std::string& systemRoot, const std::string& localAppData,
                       const std::string& serviceAppData, const std::string& systemTemp,
                       const std::string& userTemp);
};

}  // namespace sweepkit
