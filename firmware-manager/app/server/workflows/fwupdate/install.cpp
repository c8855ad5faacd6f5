#include "app/server/workflows/fwupdate/install.hpp"

#include <filesystem>

#include "app/server/workflows/poweroff.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/config/config.hpp"
#include "app/server/localhost/monitor.hpp"
#include "app/server/logger/server_logs.hpp"
#include "common/platform_paths.hpp"
#include "signature/component.hpp"
#include "signature/trust_folder.hpp"

namespace fm::fwupdate {

UpdateDeps defaultUpdateDeps(WorkflowDeps& services) {
  UpdateDeps deps;
  deps.services = &services;
  deps.makeAdapter = [env = &services.Adapter](morvaadapter::models::AdapterConfig& config,
                                               const std::string& serverID) {
    morvaadapter::ApplyServerLogDir(env->settings, config, serverID, config.MORVAIPAddress);
    return env->makeAdapter(config);
  };
  deps.powerOff = [](const common::Context& ctx, morvaadapter::MORVAAdapter& adapter,
                     const std::string& id) {
    return workflows::executeServerPowerOff(ctx, adapter, id);
  };
  // The install's one trust folder, the same one the bundle manager and the driver check read.
  signature::Settings sig = signature::trustFolderSettings(signature::Flavor::kFirmwareManager,
                                                           common::installRoot() / "keys");
  auto verifier = std::make_shared<signature::ComponentVerifier>(sig);
  deps.validate = [verifier](const std::string& path, const std::string& folder,
                             const std::string& id) {
    return verifier->ValidateComponent(path, folder, id);
  };
  deps.localMonitor = [](const JobCtx& job, bool resetTasksRemoved,
                         const LocalMonitorOptions& given) {
    localhost::LocalhostMonitorOptions options;
    options.Adapter = given.adapter;
    options.Sequence = given.sequence;
    options.ManualReboot = given.manualRebootRequired;
    options.FinalizeJob = given.isMainSet;
    options.TaskStates = given.taskStates;
    if (given.setJobState) {
      options.UpdateJobState = [set = given.setJobState](const std::string& id,
                                                         const std::string& state,
                                                         const std::string& message) {
        set(id, state, message);
        return common::Status{};
      };
    }
    if (given.progress) {
      options.ReportProgress =
          [progress = given.progress](const std::string&, const std::string&, const std::string&,
                                      int percent, const std::string& key,
                                      const localhost::ProgressParams& params) {
            progress(percent, key, params);
          };
    }
    if (given.onComplete) {
      // The metadata refresh runs on a context of its own, so the job's ending does not cut it.
      options.UpdateFirmwareMetadata = [complete = given.onComplete]() {
        return complete(common::Context());
      };
    }
    options.ProgressStart = given.startPercent;
    options.ProgressEnd = given.endPercent;
    return localhost::MonitorTaskQueueForLocalhost(job.ctx, job.serverName, job.serverID, job.jobID,
                                                   resetTasksRemoved, options);
  };
  useSolverAndComplianceJobs(deps);
  deps.timeoutMinutes = services.Settings.Jobs.FirmwareUpdateJobTimeoutMinutes;
  deps.logLevel = services.Settings.Logging.Level;
  return deps;
}

}  // namespace fm::fwupdate
