// Settings of `pendrall serve`: pendrall.yaml read over built-in defaults, then checked.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace pendrall::config {

struct ServiceConfig {
  std::string Address;
  int64_t Port = 0;
  std::string ForwardedUserHeader;
  std::string HALVODBPath;
  std::string LogDir;
  bool Verbose = false;
  int64_t MaxConcurrentBuilds = 0;
  std::string ComponentStoragePath;
  int64_t ZoltraPort = 0;
  std::string ComponentDownloadServer;
  std::string MasterDependencyPath;
  std::string OutputStoragePath;
  // The hub's depot: a build starts only from a base bundle inside it.
  std::string DepotPath;
  // Decompressed bytes the RPM and Debian readers may draw from a payload entry and a package.
  int64_t MaxPackageEntryBytes = int64_t{1} << 30;
  int64_t MaxPackageBytes = int64_t{2} << 30;
};

// The defaults; the paths follow OSTREL_HOME and PROGRAMDATA as they are set now.
ServiceConfig DefaultServiceConfig();

// <install folder>/config/pendrall.yaml.
std::string DefaultConfigPath();

// The defaults with the keys of the file's first YAML document laid over them. A missing file is
// not a failure.
common::Result<ServiceConfig> Load(const std::string& path);

// The first broken rule, if any.
common::Status ValidateService(const ServiceConfig& config);

}  // namespace pendrall::config
