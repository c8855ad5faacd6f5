// Start-up steps owned by other parts of the server. Each part adds its entry here when it lands:
// route groups of the API, the internal API, local-server onboarding, stale-job reconciliation
// and the automatic bundle add.
#include "app/server/api/activity.hpp"
#include "app/server/api/analyze.hpp"
#include "app/server/api/baseline_forward.hpp"
#include "app/server/api/bundles.hpp"
#include "app/server/api/component_packages.hpp"
#include "app/server/api/custom_baseline.hpp"
#include "app/server/workflows/custom_build.hpp"
#include "app/server/api/disk_space.hpp"
#include "app/server/api/internal.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/workflows/localhost_onboard.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/fwupdate/aborted_sessions.hpp"
#include "app/server/fwupdate/install.hpp"
#include "app/server/fwupdate/job.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/localhost/service_deps.hpp"
#include "app/server/logger/logger.hpp"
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
  steps.routeGroups.push_back(api::componentPackagesRouteGroup());
  steps.reconcileStaleJobs = [](const std::stop_token& stop, api::Services& services) {
    // Read before they are marked: the servers whose jobs the restart ends keep a session open.
    auto servers = fwupdate::serversOfUnfinishedJobs(services);
    auto reconciled = jobs::ReconcileStaleJobs(services);
    if (!servers) {
      logger::Warn("Cannot log out the sessions of aborted jobs: {}", servers.error().text());
    } else if (reconciled && !servers->empty()) {
      fwupdate::logoutAbortedSessions(stop, services, *servers,
                                      fwupdate::defaultSessionAdapterFactory());
    }
    return reconciled;
  };
  steps.autoAddBundle = [](std::stop_token ctx, api::Services& services) {
    api::TriggerAutoAddTRESKBaseline(
        ctx, &services, [](std::stop_token stop, const std::string& path, bool persist) {
          return api::defaultBaselineForwarder().forwardMountLocationBundle(
              jobs::JobContext(stop, std::chrono::steady_clock::time_point::max(), nullptr, ""),
              path, persist);
        });
  };
  return steps;
}

void installJobRunners(jobs::Engine& engine, api::Services& services) {
  api::Services* svc = &services;
  auto updateDeps = std::make_shared<fwupdate::UpdateDeps>(fwupdate::defaultUpdateDeps(services));
  engine.setRunner(jobs::kTemplateFirmwareUpdate,
                   [updateDeps](const jobs::JobContext& ctx, const std::string& jobID,
                                const std::string& params) {
                     return fwupdate::FirmwareUpdateHandler(ctx, jobID, params, *updateDeps);
                   });
  api::installFirmwareWorkflowRunners(engine);
  engine.setRunner(jobs::kTemplateDiscovery, api::executeDiscoverJob);
  engine.setRunner(
      jobs::kTemplateLocalhostOnboard,
      [svc](const jobs::JobContext& ctx, const std::string& jobID, const std::string&) {
        return api::executeLocalhostOnboardJob(ctx, jobID, localhost::DepsFromServices(*svc, true));
      });
  engine.setRunner(
      jobs::kTemplateApplyFilters,
      [svc](const jobs::JobContext& ctx, const std::string& jobID, const std::string& params) {
        return api::executeApplyFiltersJob(*svc, ctx, jobID, params);
      });
  engine.setRunner(
      jobs::kTemplateResolveDependencies,
      [svc](const jobs::JobContext& ctx, const std::string& jobID, const std::string& params) {
        return api::executeResolveDependenciesJob(*svc, ctx, jobID, params);
      });
  engine.setRunner(
      jobs::kTemplateCustomTRESKBuild,
      [svc](const jobs::JobContext& ctx, const std::string& jobID, const std::string& params) {
        return api::executeCustomTRESKBuildJob(*svc, ctx, jobID, params);
      });
}

}  // namespace fm::server
