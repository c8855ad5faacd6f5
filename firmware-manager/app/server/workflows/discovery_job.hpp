// The Server Discovery job and the probe of one controller address through the discovery tool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"

namespace fm::workflows {

struct DiscoveredServer {
  std::string IP, FQDN, HostName, MorvaVersion, Morva, Model, ExternalManager, ExternalManagerURI,
      Vendor, CertificateFingerprint;
};
std::string normalizeDiscoveryErrorMessage(std::string_view text);
// Path of the discovery tool; replaceable in tests.
std::string& discoveryToolPath();
common::Result<std::filesystem::path> discoverBinaryPath();
common::Result<DiscoveredServer> DiscoverServerBasicInfo(const std::string& address);
// The Server Discovery job's runner.
common::Status executeDiscoverJob(WorkflowDeps& deps, const common::Context& ctx,
                                  const std::string& jobID, const std::string& params);

}  // namespace fm::workflows
