#include "app/server/localhost/service_deps.hpp"

#include "app/server/activity/activity.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/database/handle.hpp"

namespace fm::localhost {

LocalhostDeps DepsFromServices(WorkflowDeps& services, bool sealCredentials) {
  LocalhostDeps deps;
  deps.Servers = services.Servers;
  deps.DiscoveredMORVAs = services.DiscoveredMORVAs;
  deps.FirmwareInventory = services.FirmwareInventory;
  deps.SoftwareInventory = services.SoftwareInventory;
  deps.RecordActivity = [&services](const common::Context&, const std::string& key,
                                    const ActivityParams& params) {
    activity::ActivityParams activity;
    activity.ResourceName = "localhost";
    activity.AssociatedServerURI = "/brantis/v1/servers/localhost";
    activity.ActivityKey = key;
    if (params) activity.ActivityArgs = *params;
    (void)activity::CreateActivity(&services, activity);
  };
  if (sealCredentials) {
    deps.EncryptCredential = [dek = services.DEK](const std::string& plain) {
      return crypto::Encrypt(plain, dek);
    };
  }
  if (auto db = database::GetDB()) deps.Store = *db;
  deps.steps = DefaultSteps(services.Adapter);
  return deps;
}

common::Status AddLocalhostAtStartup(std::stop_token stop, WorkflowDeps& services) {
  return AddLocalhost(common::Context(std::move(stop)), DepsFromServices(services, false));
}

}  // namespace fm::localhost
