// Start-up steps owned by other parts of the server. Each part adds its entry here when it lands:
// route groups of the API, the internal API, local-server onboarding, stale-job reconciliation
// and the automatic bundle add.
#include "app/server/api/activity.hpp"
#include "app/server/api/analyze.hpp"
#include "app/server/api/bundles.hpp"
#include "app/server/api/internal.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/localhost_onboard.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/fwupdate/install.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/localhost/service_deps.hpp"
#include "app/server/startup.hpp"

namespace fm::server {

LaterSteps laterSteps() {
  LaterSteps steps;
  steps.routeGroups.push_back(api::jobsRouteGroup());
  steps.routeGroups.push_back({"/activities", api::registerActivityRoutes});
  steps.routeGroups.push_back({"/servers", api::registerServerRoutes});
  steps.routeGroups.push_back({"/discovered-servers", api::registerDiscoveredServerRoutes});
  steps.routeGroups.push_back(api::analyzeRouteGroup());
  steps.registerInternalRoutes = api::RegisterInternalRoutes;
  steps.addLocalhost = localhost::AddLocalhostAtStartup;
  steps.routeGroups.push_back(api::firmwareBundlesRouteGroup());
  steps.reconcileStaleJobs = [](std::stop_token, api::Services& services) {
    return jobs::ReconcileStaleJobs(services);
  };
  steps.jobRunners.push_back(fwupdate::installFirmwareUpdateRunner);
  steps.jobRunners.push_back(api::installLocalhostOnboardRunner);
  return steps;
}

}  // namespace fm::server
