#include "app/server/fwupdate/job.hpp"

#include <filesystem>

#include "app/server/activity/activity.hpp"
#include "app/server/api/services.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/fwupdate/installset_file.hpp"
#include "app/server/fwupdate/prereq.hpp"
#include "app/server/fwupdate/refresh.hpp"
#include "app/server/localhost/monitor.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

namespace fs = std::filesystem;
using morvaadapter::models::AdapterConfig;

UpdateParams parseUpdateParams(const std::string& paramsJSON) {
  UpdateParams params;
  auto doc = common::json::Document::parse(paramsJSON);
  if (!doc || !doc->root().isObject()) return params;
  auto root = doc->root();
  params.bundleID = std::string(root.member("bundle_id").string().value_or(""));
  params.installSwDrivers = root.member("install_sw_drivers").boolean().value_or(false);
  params.downgrade = root.member("downgrade").boolean().value_or(false);
  params.powerOff = root.member("power_off").boolean().value_or(false);
  params.manualRebootRequired = root.member("manual_reboot_required").boolean().value_or(false);
  return params;
}

namespace {

bool isLocalAddress(const std::optional<std::string>& address) {
  return address && (*address == "localhost" || *address == "127.0.0.1");
}

bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }

class UpdateRun {
 public:
  UpdateRun(const jobs::JobContext& ctx, const std::string& jobID, const UpdateDeps& deps)
      : ctx_(ctx), jobID_(jobID), deps_(deps), job_{ctx, deps.services, "", "", jobID} {}

  common::Status steps(const std::string& paramsJSON);
  void finish(const common::Status& result);

 private:
  std::chrono::system_clock::time_point now() const {
    return deps_.wallNow ? deps_.wallNow() : std::chrono::system_clock::now();
  }
  // A checkpoint: the job's end (deadline or shutdown) stops the run with the context's own error.
  std::optional<common::Error> checkpoint(std::string_view line) const;
  void failure(const std::string& reason, const std::vector<ArgMap>& extra = {}) {
    createActivityProgress(job_, 0, reason, extra);
  }
  void fingerprintActivity();
  common::Status storeReport(std::stop_token ctx);
  void disconnect();

  const jobs::JobContext& ctx_;
  const std::string& jobID_;
  const UpdateDeps& deps_;
  JobCtx job_;
  UpdateParams params_;
  FirmwareReportInput report_;
  std::string serverID_;
  std::string address_;
  bool exitArmed_ = false;
  std::unique_ptr<morvaadapter::MORVAAdapter> adapter_;
};

std::optional<common::Error> UpdateRun::checkpoint(std::string_view line) const {
  auto ended = ctx_.err();
  if (!ended) return std::nullopt;
  logger::Info("{}", fmt::format(fmt::runtime(std::string(line)), serverID_, ended->text()));
  return *ended;
}

void UpdateRun::fingerprintActivity() {
  api::ActivityParams params;
  params.ResourceName = job_.serverName;
  params.AssociatedServerURI = serverURI(serverID_);
  params.JobURI = jobURI(jobID_);
  params.ActivityKey = "firmware.update.fingerprint_mismatch";
  if (auto created = api::CreateActivity(deps_.services, params); !created) {
    logger::Warn("Failed to create fingerprint mismatch activity: {}", created.error().text());
  }
}

common::Status UpdateRun::storeReport(std::stop_token) {
  report_.CompletedAt = now();
  return updateServerFirmwareMetadata(deps_.services, serverID_, params_.bundleID,
                                      report_.BundleDisplayName, buildFirmwareUpdateReport(report_),
                                      now());
}

common::Status UpdateRun::steps(const std::string& paramsJSON) {
  api::Services* services = deps_.services;
  report_.AttemptedAt = now();

  params_ = parseUpdateParams(paramsJSON);
  if (params_.bundleID.empty()) {
    logger::Error("bundle_id is required");
    return common::Error("bundle_id is required");
  }
  logger::Info(
      "Firmware update options: installSoftware={}, allowDowngrade={}, poweroff={}, manualRebootRequired={}",
      params_.installSwDrivers, params_.downgrade, params_.powerOff, params_.manualRebootRequired);
  report_.BundleID = params_.bundleID;
  report_.InstallSwDrivers = params_.installSwDrivers;
  report_.Downgrade = params_.downgrade;
  report_.PowerOff = params_.powerOff;

  if (services == nullptr || services->Jobs == nullptr || services->Servers == nullptr) {
    return common::Error("failed to fetch job record: services not initialised");
  }
  auto jobRecord = services->Jobs->GetByID({}, jobID_);
  if (!jobRecord) {
    logger::Error("Failed to fetch job record {}: {}", jobID_, jobRecord.error().text());
    return jobRecord.error().wrap("failed to fetch job record");
  }
  if (!filled(jobRecord->ResourceID)) {
    logger::Error("No resource_id found in job record {}", jobID_);
    return common::Error("no resource_id found in job record");
  }
  serverID_ = *jobRecord->ResourceID;
  auto server = services->Servers->GetByID({}, serverID_);
  if (!server) {
    logger::Error("Failed to fetch server record {}: {}", serverID_, server.error().text());
    return server.error().wrap("failed to fetch server record");
  }
  job_.serverID = serverID_;
  job_.serverName = server->Name;
  const bool local = isLocalAddress(server->MorvaIP);
  if (local && server->CredentialsRequired.value_or(0) != 0) {
    logger::Error(
        "Localhost server is not onboarded: To update firmware, provide Morva credentials and try again.");
    return common::Error(
        "localhost server is not onboarded: To update firmware, provide Morva credentials and try again.");
  }
  const std::string fingerprint = server->CertificateFingerprint.value_or("");
  if (deps_.checkExternalManager) {
    auto managed = deps_.checkExternalManager(ctx_, server->MorvaIP.value_or(""), fingerprint);
    if (!managed) {
      logger::Warn("[Server: {}] External manager (BRANTIS) check failed for {}: {}", serverID_,
                   server->MorvaIP.value_or(""), managed.error().text());
    } else if (*managed) {
      logger::Error(
          "[Server: {}] Server is managed by another platform (BRANTIS/Wendro); firmware update blocked",
          serverID_);
      failure("FIRMWARE_UPDATE_MANAGED_BY_OTHER_PLATFORM");
      return common::Error("server is managed by another platform (QVX Brantis or QVX Wendro)");
    }
  }

  // From here every way out stores the report and marks a job cut short.
  exitArmed_ = true;
  auto running = jobs::markJobRunning(*services->Jobs, jobID_, "Firmware update started");
  if (!running) {
    logger::Warn("Failed to update job state to RUNNING: {}", running.error().text());
  } else if (!*running) {
    // Cancelled (or otherwise moved on) while it waited for its slot: the job is not run.
    exitArmed_ = false;
    logger::Info("[Server: {}] Job {} is no longer PENDING - firmware update not started",
                 serverID_, jobID_);
    return common::okStatus();
  }
  {
    api::ActivityParams start;
    start.ResourceName = server->Name;
    start.AssociatedServerURI = serverURI(serverID_);
    start.JobURI = jobURI(jobID_);
    start.Title = "Firmware update";
    start.Message = "Firmware update started";
    if (auto created = api::CreateActivity(services, start); !created) {
      logger::Warn("Failed to create firmware update started activity: {}", created.error().text());
    }
  }
  createActivityProgress(job_, 1, "");

  if (!filled(server->MorvaIP)) {
    logger::Error("No Morva IP address found in server record {}", serverID_);
    return common::Error("no Morva IP address found in server record");
  }
  address_ = *server->MorvaIP;
  logger::Info("Using server {} (IP: {}) for firmware update", server->Name, address_);
  if (local)
    logger::Info(
        "Detected localhost server \xE2\x80\x94 reboot handling enabled to prevent job interruption");

  std::string username, password;
  if (filled(server->MorvaUname) && filled(server->MorvaPassword)) {
    auto user = crypto::DecryptCredential(*server->MorvaUname, services->DEK);
    if (!user) {
      logger::Error("Failed to decrypt username for server {}: {}", serverID_, user.error().text());
      return user.error().wrap("failed to decrypt username");
    }
    auto pass = crypto::DecryptCredential(*server->MorvaPassword, services->DEK);
    if (!pass) {
      logger::Error("Failed to decrypt password for server {}: {}", serverID_, pass.error().text());
      return pass.error().wrap("failed to decrypt password");
    }
    username = std::move(*user);
    password = std::move(*pass);
  } else {
    const std::string security = common::text::asciiLower(server->SecurityState.value_or(""));
    const bool strict = security == "cnsa" || security == "fips" || security == "suiteb" ||
                        security == "highsecurity";
    if (!local ||
        (strict && !morvaadapter::MORVATypeSupportsAppToken(server->MorvaType.value_or("")))) {
      logger::Error("No credentials found in server record {} (localhost={}, securityState={})",
                    serverID_, local, common::text::quote(server->SecurityState.value_or("")));
      return common::Error("no credentials found in server record");
    }
  }
  logger::Info("[Server: {}] Using server {} (IP: {}) for firmware update", serverID_, server->Name,
               address_);
  logger::Info("[Server: {}] [ZOLTRA] Fetching complete server inventory from Morva: {}", serverID_,
               address_);

  morvaadapter::Target target{address_, username, password, server->MorvaType.value_or(""),
                              fingerprint};
  common::Result<morvaadapter::FullInventory> inventory =
      deps_.readInventory ? deps_.readInventory(ctx_, target, params_.installSwDrivers, serverID_)
                          : common::Result<morvaadapter::FullInventory>(
                                common::Error("inventory reader not configured"));
  if (auto ended = checkpoint("[Server: {}] Firmware update aborted during inventory fetch: {}"))
    return *ended;
  if (!inventory) {
    const bool mismatch = inventory.error().is(morvaadapter::ErrCertificateFingerprintMismatch);
    logger::Error(
        "[Server: {}] Failed to fetch Morva inventory for {}: {} (fingerprintMismatch={}, "
        "fingerprintConfigured={})",
        serverID_, address_, inventory.error().text(), mismatch, !fingerprint.empty());
    if (mismatch) {
      fingerprintActivity();
    } else {
      failure("FIRMWARE_UPDATE_INVENTORY_FAILED");
    }
    return inventory.error().wrap("failed to fetch Morva inventory");
  }
  logger::Info(
      "[Server: {}] [ZOLTRA] Complete inventory fetched: {} firmware items, {} software items, model: {}",
      serverID_, inventory->firmwareMembers.size(), inventory->softwareMembers.size(),
      inventory->system.root().member("Model").string().value_or(""));
  if (deps_.ensureKeldAutoDeploy) {
    if (auto keld = deps_.ensureKeldAutoDeploy(ctx_, target, params_.installSwDrivers, serverID_,
                                               *inventory);
        !keld) {
      logger::Error("[Server: {}] Failed to ensure KELD AutoDeploy mode for {}: {}", serverID_,
                    address_, keld.error().text());
      failure("FIRMWARE_UPDATE_INVENTORY_FAILED");
      return keld.error().wrap("failed to update KELD mode");
    }
  }
  createActivityProgress(job_, 5, "");

  logger::Info("[Server: {}] [ZOLTRA] Fetching firmware bundle details for: {}", serverID_,
               params_.bundleID);
  if (services->FirmwareBundles == nullptr) {
    logger::Error("[Server: {}] Firmware bundle repository not initialized", serverID_);
    return common::Error("firmware bundle repository not initialized");
  }
  auto bundle = services->FirmwareBundles->GetByID({}, params_.bundleID);
  if (!bundle) {
    logger::Error("[Server: {}] Failed to fetch firmware bundle {}: {}", serverID_,
                  params_.bundleID, bundle.error().text());
    failure("FIRMWARE_UPDATE_BUNDLE_NOT_FOUND");
    return bundle.error().wrap("failed to fetch firmware bundle");
  }
  std::string releaseVersion;
  if (bundle->ReleaseVersion) {
    releaseVersion = *bundle->ReleaseVersion;
    logger::Info("[Server: {}] [ZOLTRA] Using release_version: {} for bundle {}", serverID_,
                 releaseVersion, params_.bundleID);
  } else {
    releaseVersion = params_.bundleID;
    logger::Warn(
        "[Server: {}] [ZOLTRA] Bundle {} has no release_version, using bundle_id as fallback",
        serverID_, params_.bundleID);
  }
  report_.BundleDisplayName = bundle->DisplayName.value_or("");

  if (!deps_.solver)
    return common::Error("ZOLTRA calculation failed: solver client not configured");
  Solver& solver = *deps_.solver;
  const std::string depot = services->DepotPath;
  logger::Info("[Server: {}] [ZOLTRA] Getting PkgJsonPath for bundle: {}", serverID_,
               params_.bundleID);
  auto pkgPath = solver.loadPackagesInfo(params_.bundleID, depot);
  if (!pkgPath) {
    logger::Info(
        "[Server: {}] [ZOLTRA] pkg_details.json absent for bundle {}, generating via ZOLTRA: {}",
        serverID_, params_.bundleID, pkgPath.error().text());
    pkgPath = solver.generatePkgDetails(ctx_, params_.bundleID, depot);
    if (!pkgPath) {
      return pkgPath.error().wrap("failed to generate pkg_details.json for bundle " +
                                  params_.bundleID);
    }
  }
  logger::Info(
      "[Server: {}] [ZOLTRA] Building ZOLTRA payload with complete inventory and system data",
      serverID_);
  auto request =
      solver.buildPayload(*inventory, params_.bundleID, releaseVersion, *pkgPath,
                          {params_.installSwDrivers, params_.downgrade, params_.powerOff});
  if (!request) {
    failure("FIRMWARE_UPDATE_CALCULATE_FAILED");
    return request.error().wrap("ZOLTRA calculation failed");
  }
  std::string artifactDir;
  if (deps_.artifactDir) {
    auto dir = deps_.artifactDir(local ? "localhost" : serverID_);
    if (!dir) {
      logger::Warn("Failed to resolve artifact directory for server {}: {}", serverID_,
                   dir.error().text());
    } else {
      artifactDir = *dir;
    }
  }
  logger::Info("[Server: {}] [ZOLTRA] Saving request payload to file", serverID_);
  if (auto saved = solver.saveArtifact(*request, artifactDir, "zoltra_calc_req"); !saved) {
    logger::Warn("[Server: {}] Failed to save ZOLTRA request to file (non-fatal): {}", serverID_,
                 saved.error().text());
  }
  logger::Info("[Server: {}] [ZOLTRA] Calling ZOLTRA calculate endpoint", serverID_);
  auto replyText = solver.calculate(ctx_, *request, std::chrono::seconds(300));
  if (auto ended = checkpoint("[Server: {}] Firmware update aborted after ZOLTRA calculation: {}"))
    return *ended;
  common::Result<CalculateResponse> reply =
      replyText ? common::json::decode<CalculateResponse>(*replyText)
                : common::Result<CalculateResponse>(replyText.error());
  if (!reply) {
    logger::Error("[Server: {}] ZOLTRA calculation failed: {}", serverID_, reply.error().text());
    failure("FIRMWARE_UPDATE_CALCULATE_FAILED");
    return reply.error().wrap("ZOLTRA calculation failed");
  }
  logger::Info("[Server: {}] [ZOLTRA] ZOLTRA calculation succeeded: ReturnCode={}", serverID_,
               reply->ReturnCode);
  report_.SequenceDetails = reply->SequenceDetails;
  if (auto checked = checkZOLTRAResponseForErrors(*reply); !checked) {
    logger::Error("[Server: {}] ZOLTRA response contains critical errors: {}", serverID_,
                  checked.error().text());
    failure(checked.error().text());
    return checked.error().wrap("ZOLTRA response validation failed");
  }
  if (auto saved = solver.saveArtifact(*replyText, artifactDir, "zoltra_calc_rsp"); !saved) {
    logger::Warn("[Server: {}] Failed to save ZOLTRA response to file (non-fatal): {}", serverID_,
                 saved.error().text());
  }

  std::optional<InstallSet> mainSet;
  if (reply->InstallSet.sent) mainSet = reply->InstallSet;
  bool hasReset = false;
  if (local || params_.manualRebootRequired) {
    auto [removed, filtered] = localhost::FilterResetTasksFromInstallSet(mainSet);
    mainSet = std::move(filtered);
    hasReset = removed;
    if (hasReset) {
      logger::Info(
          "{}",
          params_.manualRebootRequired
              ? "Removed ResetServer task(s) from installset \xE2\x80\x94 manual reboot is required "
                "after firmware staging"
              : "Removed ResetServer task(s) from installset \xE2\x80\x94 OS-level reboot will be used "
                "after staging");
    }
  } else if (mainSet) {
    for (const auto& step : mainSet->Sequence) hasReset = hasReset || step.Command == "ResetServer";
  }
  if (mainSet) report_.InstallSequence = mainSet->Sequence;
  if (auto written = createInstallSetFile(mainSet, artifactDir, "installset.json"); !written) {
    logger::Error("Failed to create installset.json: {}", written.error().text());
    failure("FIRMWARE_UPDATE_PLAN_FAILED");
    return written.error().wrap("failed to create installset.json");
  }

  AdapterConfig config;
  config.MORVAIPAddress = address_;
  config.Mode =
      local ? morvaadapter::models::NodeMode::kLocal : morvaadapter::models::NodeMode::kRemote;
  config.CertificateFingerprint = fingerprint;
  config.Username = username;
  config.Password = password;
  config.MORVASupportsAppToken =
      local && morvaadapter::MORVATypeSupportsAppToken(server->MorvaType.value_or(""));
  config.NoAppToken = !config.MORVASupportsAppToken;
  config.MORVAType = server->MorvaType.value_or("");
  config.LogLevel = deps_.logLevel;
  auto adapter = deps_.makeAdapter ? deps_.makeAdapter(config, serverID_)
                                   : common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>>(
                                         common::Error("no adapter factory configured"));
  if (!adapter) {
    logger::Error("[Server: {}] Failed to create morvaadapter for Morva {}: {}", serverID_,
                  address_, adapter.error().text());
    return adapter.error().wrap("failed to create morvaadapter");
  }
  logger::Info("[Server: {}] Connecting to Morva: {}", serverID_, address_);
  auto login = (*adapter)->ConnectNode(ctx_.stopToken());
  if (login.StatusCode != 0) {
    logger::Error("[Server: {}] Failed to connect to Morva {} (status={}): {}", serverID_, address_,
                  login.StatusCode, login.Message);
    if (login.StatusCode == 12) {
      fingerprintActivity();
      return morvaadapter::ErrCertificateFingerprintMismatch.withMessage(
          morvaadapter::ErrCertificateFingerprintMismatch.message() + ": server " + serverID_);
    }
    return common::Error(
        fmt::format("failed to connect to Morva (status={}): {}", login.StatusCode, login.Message));
  }
  // From here every way out logs out of the controller first.
  adapter_ = std::move(*adapter);
  morvaadapter::MORVAAdapter& morva = *adapter_;

  const std::string componentDir =
      (fs::path(depot) / "volume" / "pub" / "computeUpdate" / params_.bundleID / "packages")
          .string();
  logger::Info("[Server: {}] Using component directory: {}", serverID_, componentDir);

  PrerequisiteRequest prereq;
  prereq.isLocalhost = local;
  prereq.adapter = &morva;
  prereq.componentDir = componentDir;
  prereq.fileFolder = artifactDir;
  prereq.prerequisites = reply->Prerequisites;
  prereq.manualRebootRequired = params_.manualRebootRequired;
  prereq.taskStates = &report_.TaskStates;
  prereq.validate = deps_.validate;
  prereq.localMonitor = deps_.localMonitor;
  if (auto ran = runPrerequisiteInstallSets(job_, prereq); !ran) {
    reportFirmwareUploadFailure(job_, ran.error());
    return ran.error().wrap("run prerequisite installsets");
  }

  std::set<std::string> prerequisiteFiles;
  for (const auto& set : reply->Prerequisites) {
    for (const auto& step : set.Sequence) {
      if (!step.Filename.empty()) prerequisiteFiles.insert(step.Filename);
    }
  }
  std::vector<SequenceDetail> mainDetails;
  for (const auto& detail : reply->SequenceDetails) {
    if (prerequisiteFiles.count(detail.Filename) == 0) mainDetails.push_back(detail);
  }
  const ProgressMilestones milestones =
      reply->Prerequisites.empty() ? kDefaultMilestones : kMainAfterPrerequisites;
  const std::string installSetPath = (fs::path(artifactDir) / "installset.json").string();
  if (auto ended = checkpoint("[Server: {}] Firmware update aborted before component upload: {}"))
    return *ended;

  UploadRequest upload;
  upload.adapter = &morva;
  upload.componentDir = componentDir;
  upload.installSetPath = installSetPath;
  upload.details = std::move(mainDetails);
  upload.isLocalhost = local;
  upload.manualRebootRequired = params_.manualRebootRequired;
  upload.preCleanup = reply->Prerequisites.empty();
  upload.milestones = milestones;
  upload.validate = deps_.validate;
  if (auto uploaded = uploadToMORVA(job_, upload); !uploaded) {
    if (uploaded.error().is(errNoComponentsSelected)) {
      logger::Info(
          "[Server: {}] No firmware components need updating - server is already up to date",
          serverID_);
      report_.Skipped = true;
      if (auto w =
              jobs::updateJobState(*services->Jobs, jobID_, jobs::kStateComplete, "Complete",
                                   std::string(R"({"componentsUpdated":0,"notRequired":true})"));
          !w) {
        logger::Warn("Failed to mark job as completed: {}", w.error().text());
      }
      createActivityProgress(job_, 100, "FIRMWARE_UPDATE_ALREADY_CURRENT");
      return common::okStatus();
    }
    if (auto ended = checkpoint("[Server: {}] Firmware update aborted during component upload: {}"))
      return *ended;
    logger::Error("[Server: {}] Failed to upload to Morva {}: {}", serverID_, address_,
                  uploaded.error().text());
    reportFirmwareUploadFailure(job_, uploaded.error());
    return uploaded.error().wrap("failed to upload to Morva");
  }

  const bool refreshSoftware = params_.installSwDrivers;
  auto finalizer = [this, &morva,
                    refreshSoftware](const jobs::JobContext& given) -> common::Status {
    refreshFirmwareInventory(deps_.services, given.stopToken(), serverID_, morva);
    if (refreshSoftware)
      refreshSoftwareInventory(deps_.services, given.stopToken(), serverID_, morva);
    return storeReport(given.stopToken());
  };
  InvokeRequest invoke;
  invoke.adapter = &morva;
  invoke.installSetPath = installSetPath;
  invoke.sequence = report_.InstallSequence;
  invoke.isLocalhost = local;
  invoke.resetTasksRemoved = hasReset;
  invoke.manualRebootRequired = params_.manualRebootRequired;
  invoke.isMainSet = true;
  invoke.taskStates = &report_.TaskStates;
  invoke.report = &report_;
  invoke.onComplete = finalizer;
  invoke.milestones = milestones;
  invoke.localMonitor = deps_.localMonitor;
  if (auto ran = invokeAndMonitorInstallSet(job_, invoke); !ran) {
    if (auto ended =
            checkpoint("[Server: {}] Firmware update aborted during install monitoring: {}"))
      return *ended;
    logger::Error("[Server: {}] Failed to invoke or monitor installset on Morva {}: {}", serverID_,
                  address_, ran.error().text());
    if (auto list = componentFailureList(ran.error())) {
      failure("FIRMWARE_UPDATE_COMPONENTS_FAILED", {{{"components", *list}}});
    } else {
      failure(ran.error().text());
    }
    return ran.error().wrap("failed to invoke or monitor installset");
  }

  const bool skipFinal = params_.manualRebootRequired || (local && hasReset);
  if (skipFinal) {
    logger::Info(
        "[Server: {}] Skipping final updates \xE2\x80\x94 localhost monitoring already completed job before "
        "reboot or deferred reboot state",
        serverID_);
  } else {
    refreshFirmwareInventory(services, ctx_.stopToken(), serverID_, morva);
    if (params_.installSwDrivers)
      refreshSoftwareInventory(services, ctx_.stopToken(), serverID_, morva);
    if (auto stored = storeReport(ctx_.stopToken()); !stored) {
      logger::Warn("Failed to update server firmware metadata: {}", stored.error().text());
    }
  }
  bool poweredOff = false;
  if (params_.powerOff) {
    if (skipFinal) {
      logger::Info(
          "Skipping power-off \xE2\x80\x94 reboot handling was completed by the specialized monitor");
    } else {
      logger::Info("[Server: {}] Powering off server after firmware update", serverID_);
      auto off = deps_.powerOff ? deps_.powerOff(ctx_, morva, serverID_)
                                : common::Status(common::Error("power-off not configured"));
      if (!off) {
        logger::Warn(
            "[Server: {}] Failed to power off server after firmware update: {} - firmware update succeeded",
            serverID_, off.error().text());
      } else {
        logger::Info("[Server: {}] Server powered off successfully", serverID_);
        poweredOff = true;
      }
    }
  }
  // Logged out before the job reads as ended and before the compliance job starts: that job logs in
  // through the same cached session folder, so a later logout would end its session or leave ours
  // open.
  disconnect();
  if (!skipFinal) {
    if (auto w = jobs::updateJobState(*services->Jobs, jobID_, jobs::kStateComplete, "Complete");
        !w) {
      logger::Warn("Failed to update job state to COMPLETE: {}", w.error().text());
    }
    createActivityProgress(job_, 100, "FIRMWARE_UPDATE_SUCCESSFUL");
  }
  if (!(local && hasReset) && deps_.triggerCompliance) {
    ComplianceRequest compliance;
    compliance.serverID = serverID_;
    compliance.bundleID = params_.bundleID;
    compliance.downgrade = params_.downgrade;
    compliance.rebootRequired =
        reply->ServerNeedsRebootForInstall || reply->ServerNeedsRebootForActivation;
    compliance.hasResetTask = hasReset;
    compliance.manualRebootRequired = params_.manualRebootRequired;
    compliance.installSwDrivers = params_.installSwDrivers;
    compliance.poweredOff = poweredOff;
    compliance.inventory = &*inventory;
    compliance.requestID = ctx_.requestID();
    deps_.triggerCompliance(compliance);
  }
  return common::okStatus();
}

void UpdateRun::disconnect() {
  if (!adapter_) return;
  logger::Info("[Server: {}] Disconnecting from Morva: {}", serverID_, address_);
  (void)adapter_->DisconnectNode(std::stop_token{});
  adapter_.reset();
}

void UpdateRun::finish(const common::Status& result) {
  disconnect();
  if (!exitArmed_) return;
  auto ended = ctx_.err();
  if (!ended || !ended->is(jobs::kErrCanceled)) {
    report_.Err = result.ok() ? std::nullopt : std::optional<common::Error>(result.error());
    if (auto stored = storeReport(std::stop_token{}); !stored) {
      logger::Warn("[Server: {}] Failed to record firmware update report: {}", serverID_,
                   stored.error().text());
    }
  }
  if (!ended) return;
  auto outcome =
      markFirmwareUpdateInterrupted(deps_.services, jobID_, *ended, deps_.timeoutMinutes);
  if (outcome.error)
    logger::Warn("Failed to mark interrupted firmware update job: {}", outcome.error->text());
  if (outcome.key.empty() || deps_.services == nullptr || deps_.services->Activities == nullptr)
    return;
  if (auto hidden = deps_.services->Activities->HideProgressByJobURI({}, jobURI(jobID_)); !hidden) {
    logger::Warn("Failed to hide previous progress activities for job {}: {}", jobID_,
                 hidden.error().text());
  }
  api::ActivityParams params;
  params.ResourceName = job_.serverName;
  params.AssociatedServerURI = serverURI(serverID_);
  params.JobURI = jobURI(jobID_);
  params.ActivityKey = outcome.key;
  if (auto created = api::CreateActivity(deps_.services, params); !created) {
    logger::Warn("Failed to create activity: {}", created.error().text());
  }
}

}  // namespace

common::Status FirmwareUpdateHandler(const jobs::JobContext& ctx, const std::string& jobID,
                                     const std::string& paramsJSON, const UpdateDeps& deps) {
  UpdateRun run(ctx, jobID, deps);
  // The logout, the report and the exit marks run on every way out, a step that throws included;
  // the exception then goes on to the engine, which marks the job ERROR.
  struct Exit {
    UpdateRun& run;
    std::optional<common::Status> result;
    ~Exit() {
      try {
        run.finish(result ? *result
                          : common::Status(common::Error("firmware update stopped unexpectedly")));
      } catch (const std::exception& error) {
        logger::Error("Firmware update exit handling failed: {}", error.what());
      } catch (...) {
        logger::Error("Firmware update exit handling failed: unknown exception");
      }
    }
  } exit{run, std::nullopt};
  exit.result = run.steps(paramsJSON);
  return *exit.result;
}

}  // namespace fm::fwupdate
