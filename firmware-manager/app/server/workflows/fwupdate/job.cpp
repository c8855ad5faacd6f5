#include "app/server/workflows/fwupdate/job.hpp"

#include <filesystem>

#include "app/server/activity/activity.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/workflows/steps.hpp"
#include "app/server/jobs/params.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/workflows/fwupdate/installset_file.hpp"
#include "app/server/workflows/fwupdate/prereq.hpp"
#include "app/server/workflows/fwupdate/refresh.hpp"
#include "app/server/localhost/monitor.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

namespace fs = std::filesystem;
using morvaadapter::models::AdapterConfig;

namespace {

using common::json::Lenient;

struct UpdateParamsRecord {
  Lenient<std::string> bundleID;
  Lenient<bool> installSwDrivers, downgrade, powerOff, manualRebootRequired;
};
OSTREL_JSON_FIELDS(UpdateParamsRecord, field("bundle_id", &UpdateParamsRecord::bundleID),
                   field("install_sw_drivers", &UpdateParamsRecord::installSwDrivers),
                   field("downgrade", &UpdateParamsRecord::downgrade),
                   field("power_off", &UpdateParamsRecord::powerOff),
                   field("manual_reboot_required", &UpdateParamsRecord::manualRebootRequired))

}  // namespace

UpdateParams parseUpdateParams(const std::string& jobID, const std::string& paramsJSON) {
  auto record = jobs::decodeJobParams<UpdateParamsRecord>(jobID, paramsJSON);
  return UpdateParams{record.bundleID.value, record.installSwDrivers.value, record.downgrade.value,
                      record.powerOff.value, record.manualRebootRequired.value};
}

namespace {

bool isLocalAddress(const std::optional<std::string>& address) {
  return address && (*address == "localhost" || *address == "127.0.0.1");
}

bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }

class UpdateRun {
 public:
  UpdateRun(const common::Context& ctx, const std::string& jobID, const UpdateDeps& deps)
      : ctx_(ctx), jobID_(jobID), deps_(deps), job_{ctx, deps.services, "", "", jobID} {}

  common::Status steps(const std::string& paramsJSON);
  void finish(const common::Status& result);

 private:
  // A step hands on to the next (nullopt) or ends the run with its status, success included.
  using StepEnd = workflows::StepEnd<common::Status>;
  using Step = workflows::Step<UpdateRun, common::Status>;
  static const Step kSteps[];

  StepEnd readParams();
  StepEnd loadServer();
  StepEnd checkExternalManager();
  StepEnd markRunning();
  StepEnd resolveCredentials();
  StepEnd readInventory();
  StepEnd loadBundle();
  StepEnd buildRequest();
  StepEnd calculate();
  StepEnd planInstallSet();
  StepEnd connect();
  StepEnd runPrerequisites();
  StepEnd uploadComponents();
  StepEnd installAndMonitor();
  StepEnd refreshAndPowerOff();
  StepEnd complete();
  StepEnd triggerCompliance();

  std::chrono::system_clock::time_point now() const { return ctx_.clock().wallTime(); }
  // A checkpoint: the job's end (deadline or shutdown) stops the run with the context's own error.
  std::optional<common::Error> checkpoint(std::string_view line) const;
  void failure(const std::string& reason, const std::vector<ArgMap>& extra = {}) {
    createActivityProgress(job_, 0, reason, extra);
  }
  void fingerprintActivity();
  common::Status storeReport(std::stop_token ctx);
  void disconnect();

  const common::Context& ctx_;
  const std::string& jobID_;
  const UpdateDeps& deps_;
  JobCtx job_;
  const std::string* paramsJSON_ = nullptr;
  UpdateParams params_;
  FirmwareReportInput report_;
  std::string serverID_;
  std::string address_;
  bool exitArmed_ = false;
  std::unique_ptr<morvaadapter::MORVAAdapter> adapter_;

  // What one step leaves for the ones after it.
  database::Server server_;
  bool local_ = false;
  std::string fingerprint_;
  std::string username_;
  std::string password_;
  std::optional<morvaadapter::FullInventory> inventory_;
  std::string releaseVersion_;
  std::string depot_;
  std::string pkgPath_;
  std::string request_;
  std::string artifactDir_;
  CalculateResponse reply_;
  bool hasReset_ = false;
  std::string componentDir_;
  std::string installSetPath_;
  ProgressMilestones milestones_ = kDefaultMilestones;
  bool skipFinal_ = false;
  bool poweredOff_ = false;
};

// The update in its order; the first step that ends the run stops the list.
const UpdateRun::Step UpdateRun::kSteps[] = {
    {"read parameters", &UpdateRun::readParams},
    {"load server", &UpdateRun::loadServer},
    {"check external manager", &UpdateRun::checkExternalManager},
    {"mark running", &UpdateRun::markRunning},
    {"resolve credentials", &UpdateRun::resolveCredentials},
    {"read inventory", &UpdateRun::readInventory},
    {"load bundle", &UpdateRun::loadBundle},
    {"build solver request", &UpdateRun::buildRequest},
    {"calculate install set", &UpdateRun::calculate},
    {"plan install set", &UpdateRun::planInstallSet},
    {"connect", &UpdateRun::connect},
    {"run prerequisites", &UpdateRun::runPrerequisites},
    {"upload components", &UpdateRun::uploadComponents},
    {"install and monitor", &UpdateRun::installAndMonitor},
    {"refresh and power off", &UpdateRun::refreshAndPowerOff},
    {"complete", &UpdateRun::complete},
    {"trigger compliance", &UpdateRun::triggerCompliance},
};

std::optional<common::Error> UpdateRun::checkpoint(std::string_view line) const {
  auto ended = ctx_.err();
  if (ended) return std::nullopt;
  logger::Info("{}", fmt::format(fmt::runtime(std::string(line)), serverID_, ended.error().text()));
  return ended.error();
}

void UpdateRun::fingerprintActivity() {
  activity::ActivityParams params;
  params.ResourceName = job_.serverName;
  params.AssociatedServerURI = serverURI(serverID_);
  params.JobURI = jobURI(jobID_);
  params.ActivityKey = "firmware.update.fingerprint_mismatch";
  if (auto created = activity::CreateActivity(deps_.services, params); !created) {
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
  paramsJSON_ = &paramsJSON;
  if (StepEnd end = workflows::runSteps(*this, kSteps)) return *end;
  return common::okStatus();
}

UpdateRun::StepEnd UpdateRun::readParams() {
  report_.AttemptedAt = now();
  params_ = parseUpdateParams(jobID_, *paramsJSON_);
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
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::loadServer() {
  WorkflowDeps* services = deps_.services;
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
  server_ = std::move(*server);
  job_.serverID = serverID_;
  job_.serverName = server_.Name;
  local_ = isLocalAddress(server_.MorvaIP);
  if (local_ && server_.CredentialsRequired.value_or(0) != 0) {
    logger::Error(
        "Localhost server is not onboarded: To update firmware, provide Morva credentials and try again.");
    return common::Error(
        "localhost server is not onboarded: To update firmware, provide Morva credentials and try again.");
  }
  fingerprint_ = server_.CertificateFingerprint.value_or("");
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::checkExternalManager() {
  if (!deps_.services->CheckExternalManager) return std::nullopt;
  auto managed =
      deps_.services->CheckExternalManager(ctx_, server_.MorvaIP.value_or(""), fingerprint_);
  if (!managed) {
    logger::Warn("[Server: {}] External manager (BRANTIS) check failed for {}: {}", serverID_,
                 server_.MorvaIP.value_or(""), managed.error().text());
  } else if (*managed) {
    logger::Error(
        "[Server: {}] Server is managed by another platform (BRANTIS/Wendro); firmware update blocked",
        serverID_);
    failure("FIRMWARE_UPDATE_MANAGED_BY_OTHER_PLATFORM");
    return common::Error("server is managed by another platform (QVX Brantis or QVX Wendro)");
  }
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::markRunning() {
  // From here every way out stores the report and marks a job cut short.
  exitArmed_ = true;
  auto running = jobs::markJobRunning(*deps_.services->Jobs, jobID_, "Firmware update started");
  if (!running) {
    logger::Warn("Failed to update job state to RUNNING: {}", running.error().text());
  } else if (!*running) {
    // Cancelled (or otherwise moved on) while it waited for its slot: the job is not run.
    exitArmed_ = false;
    logger::Info("[Server: {}] Job {} is no longer PENDING - firmware update not started",
                 serverID_, jobID_);
    return common::okStatus();
  }
  activity::ActivityParams start;
  start.ResourceName = server_.Name;
  start.AssociatedServerURI = serverURI(serverID_);
  start.JobURI = jobURI(jobID_);
  start.Title = "Firmware update";
  start.Message = "Firmware update started";
  if (auto created = activity::CreateActivity(deps_.services, start); !created) {
    logger::Warn("Failed to create firmware update started activity: {}", created.error().text());
  }
  createActivityProgress(job_, 1, "");
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::resolveCredentials() {
  if (!filled(server_.MorvaIP)) {
    logger::Error("No Morva IP address found in server record {}", serverID_);
    return common::Error("no Morva IP address found in server record");
  }
  address_ = *server_.MorvaIP;
  logger::Info("Using server {} (IP: {}) for firmware update", server_.Name, address_);
  if (local_)
    logger::Info(
        "Detected localhost server \xE2\x80\x94 reboot handling enabled to prevent job interruption");

  if (filled(server_.MorvaUname) && filled(server_.MorvaPassword)) {
    auto user = crypto::DecryptCredential(*server_.MorvaUname, deps_.services->DEK);
    if (!user) {
      logger::Error("Failed to decrypt username for server {}: {}", serverID_, user.error().text());
      return user.error().wrap("failed to decrypt username");
    }
    auto pass = crypto::DecryptCredential(*server_.MorvaPassword, deps_.services->DEK);
    if (!pass) {
      logger::Error("Failed to decrypt password for server {}: {}", serverID_, pass.error().text());
      return pass.error().wrap("failed to decrypt password");
    }
    username_ = std::move(*user);
    password_ = std::move(*pass);
  } else {
    const std::string security = common::text::asciiLower(server_.SecurityState.value_or(""));
    const bool strict = security == "cnsa" || security == "fips" || security == "suiteb" ||
                        security == "highsecurity";
    if (!local_ ||
        (strict && !morvaadapter::MORVATypeSupportsAppToken(server_.MorvaType.value_or("")))) {
      logger::Error("No credentials found in server record {} (localhost={}, securityState={})",
                    serverID_, local_, common::text::quote(server_.SecurityState.value_or("")));
      return common::Error("no credentials found in server record");
    }
  }
  logger::Info("[Server: {}] Using server {} (IP: {}) for firmware update", serverID_, server_.Name,
               address_);
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::readInventory() {
  logger::Info("[Server: {}] [ZOLTRA] Fetching complete server inventory from Morva: {}", serverID_,
               address_);
  morvaadapter::Target target{address_, username_, password_, server_.MorvaType.value_or(""),
                              fingerprint_};
  common::Result<morvaadapter::FullInventory> inventory =
      deps_.services->ReadInventory
          ? deps_.services->ReadInventory(ctx_, target, params_.installSwDrivers, serverID_)
          : common::Result<morvaadapter::FullInventory>(
                common::Error("inventory reader not configured"));
  if (auto ended = checkpoint("[Server: {}] Firmware update aborted during inventory fetch: {}"))
    return *ended;
  if (!inventory) {
    const bool mismatch = inventory.error().is(morvaadapter::ErrCertificateFingerprintMismatch);
    logger::Error(
        "[Server: {}] Failed to fetch Morva inventory for {}: {} (fingerprintMismatch={}, "
        "fingerprintConfigured={})",
        serverID_, address_, inventory.error().text(), mismatch, !fingerprint_.empty());
    if (mismatch) {
      fingerprintActivity();
    } else {
      failure("FIRMWARE_UPDATE_INVENTORY_FAILED");
    }
    return inventory.error().wrap("failed to fetch Morva inventory");
  }
  inventory_ = std::move(*inventory);
  logger::Info(
      "[Server: {}] [ZOLTRA] Complete inventory fetched: {} firmware items, {} software items, model: {}",
      serverID_, inventory_->firmwareMembers.size(), inventory_->softwareMembers.size(),
      inventory_->system.root().member("Model").string().value_or(""));
  if (deps_.services->EnsureKeldAutoDeploy) {
    if (auto keld = deps_.services->EnsureKeldAutoDeploy(ctx_, target, params_.installSwDrivers,
                                                         serverID_, *inventory_);
        !keld) {
      logger::Error("[Server: {}] Failed to ensure KELD AutoDeploy mode for {}: {}", serverID_,
                    address_, keld.error().text());
      failure("FIRMWARE_UPDATE_INVENTORY_FAILED");
      return keld.error().wrap("failed to update KELD mode");
    }
  }
  createActivityProgress(job_, 5, "");
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::loadBundle() {
  WorkflowDeps* services = deps_.services;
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
  if (bundle->ReleaseVersion) {
    releaseVersion_ = *bundle->ReleaseVersion;
    logger::Info("[Server: {}] [ZOLTRA] Using release_version: {} for bundle {}", serverID_,
                 releaseVersion_, params_.bundleID);
  } else {
    releaseVersion_ = params_.bundleID;
    logger::Warn(
        "[Server: {}] [ZOLTRA] Bundle {} has no release_version, using bundle_id as fallback",
        serverID_, params_.bundleID);
  }
  report_.BundleDisplayName = bundle->DisplayName.value_or("");
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::buildRequest() {
  if (!deps_.solver)
    return common::Error("ZOLTRA calculation failed: solver client not configured");
  Solver& solver = *deps_.solver;
  depot_ = deps_.services->DepotPath;
  logger::Info("[Server: {}] [ZOLTRA] Getting PkgJsonPath for bundle: {}", serverID_,
               params_.bundleID);
  auto pkgPath = solver.loadPackagesInfo(params_.bundleID, depot_);
  if (!pkgPath) {
    logger::Info(
        "[Server: {}] [ZOLTRA] pkg_details.json absent for bundle {}, generating via ZOLTRA: {}",
        serverID_, params_.bundleID, pkgPath.error().text());
    pkgPath = solver.generatePkgDetails(ctx_, params_.bundleID, depot_);
    if (!pkgPath) {
      return pkgPath.error().wrap("failed to generate pkg_details.json for bundle " +
                                  params_.bundleID);
    }
  }
  pkgPath_ = std::move(*pkgPath);
  logger::Info(
      "[Server: {}] [ZOLTRA] Building ZOLTRA payload with complete inventory and system data",
      serverID_);
  auto request =
      solver.buildPayload(*inventory_, params_.bundleID, releaseVersion_, pkgPath_,
                          {params_.installSwDrivers, params_.downgrade, params_.powerOff});
  if (!request) {
    failure("FIRMWARE_UPDATE_CALCULATE_FAILED");
    return request.error().wrap("ZOLTRA calculation failed");
  }
  request_ = std::move(*request);
  if (deps_.services->ArtifactDir) {
    auto dir = deps_.services->ArtifactDir(local_ ? "localhost" : serverID_);
    if (!dir) {
      logger::Warn("Failed to resolve artifact directory for server {}: {}", serverID_,
                   dir.error().text());
    } else {
      artifactDir_ = *dir;
    }
  }
  logger::Info("[Server: {}] [ZOLTRA] Saving request payload to file", serverID_);
  if (auto saved = solver.saveArtifact(request_, artifactDir_, "zoltra_calc_req"); !saved) {
    logger::Warn("[Server: {}] Failed to save ZOLTRA request to file (non-fatal): {}", serverID_,
                 saved.error().text());
  }
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::calculate() {
  Solver& solver = *deps_.solver;
  logger::Info("[Server: {}] [ZOLTRA] Calling ZOLTRA calculate endpoint", serverID_);
  auto replyText = solver.calculate(ctx_, request_, std::chrono::seconds(300));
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
  reply_ = std::move(*reply);
  logger::Info("[Server: {}] [ZOLTRA] ZOLTRA calculation succeeded: ReturnCode={}", serverID_,
               reply_.ReturnCode);
  report_.SequenceDetails = reply_.SequenceDetails;
  if (auto checked = checkZOLTRAResponseForErrors(reply_); !checked) {
    logger::Error("[Server: {}] ZOLTRA response contains critical errors: {}", serverID_,
                  checked.error().text());
    failure(checked.error().text());
    return checked.error().wrap("ZOLTRA response validation failed");
  }
  if (auto saved = solver.saveArtifact(*replyText, artifactDir_, "zoltra_calc_rsp"); !saved) {
    logger::Warn("[Server: {}] Failed to save ZOLTRA response to file (non-fatal): {}", serverID_,
                 saved.error().text());
  }
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::planInstallSet() {
  std::optional<InstallSet> mainSet;
  if (reply_.InstallSet.sent) mainSet = reply_.InstallSet;
  if (local_ || params_.manualRebootRequired) {
    auto [removed, filtered] = localhost::FilterResetTasksFromInstallSet(mainSet);
    mainSet = std::move(filtered);
    hasReset_ = removed;
    if (hasReset_) {
      logger::Info(
          "{}",
          params_.manualRebootRequired
              ? "Removed ResetServer task(s) from installset \xE2\x80\x94 manual reboot is required "
                "after firmware staging"
              : "Removed ResetServer task(s) from installset \xE2\x80\x94 OS-level reboot will be used "
                "after staging");
    }
  } else if (mainSet) {
    for (const auto& step : mainSet->Sequence)
      hasReset_ = hasReset_ || step.Command == "ResetServer";
  }
  if (mainSet) report_.InstallSequence = mainSet->Sequence;
  if (auto written = createInstallSetFile(mainSet, artifactDir_, "installset.json"); !written) {
    logger::Error("Failed to create installset.json: {}", written.error().text());
    failure("FIRMWARE_UPDATE_PLAN_FAILED");
    return written.error().wrap("failed to create installset.json");
  }
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::connect() {
  AdapterConfig config;
  config.MORVAIPAddress = address_;
  config.Mode =
      local_ ? morvaadapter::models::NodeMode::kLocal : morvaadapter::models::NodeMode::kRemote;
  config.CertificateFingerprint = fingerprint_;
  config.Username = username_;
  config.Password = password_;
  config.MORVASupportsAppToken =
      local_ && morvaadapter::MORVATypeSupportsAppToken(server_.MorvaType.value_or(""));
  config.NoAppToken = !config.MORVASupportsAppToken;
  config.MORVAType = server_.MorvaType.value_or("");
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
  auto login = (*adapter)->ConnectNode(ctx_);
  if (login.StatusCode != 0) {
    logger::Error("[Server: {}] Failed to connect to Morva {} (status={}): {}", serverID_, address_,
                  login.StatusCode, login.Message);
    if (login.is(morvaadapter::models::AdapterStatus::kFingerprintMismatch)) {
      fingerprintActivity();
      return morvaadapter::ErrCertificateFingerprintMismatch.withMessage(
          morvaadapter::ErrCertificateFingerprintMismatch.message() + ": server " + serverID_);
    }
    return common::Error(
        fmt::format("failed to connect to Morva (status={}): {}", login.StatusCode, login.Message));
  }
  // From here every way out logs out of the controller first.
  adapter_ = std::move(*adapter);
  componentDir_ =
      (fs::path(depot_) / "volume" / "pub" / "computeUpdate" / params_.bundleID / "packages")
          .string();
  logger::Info("[Server: {}] Using component directory: {}", serverID_, componentDir_);
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::runPrerequisites() {
  PrerequisiteRequest prereq;
  prereq.isLocalhost = local_;
  prereq.adapter = adapter_.get();
  prereq.componentDir = componentDir_;
  prereq.fileFolder = artifactDir_;
  prereq.prerequisites = reply_.Prerequisites;
  prereq.manualRebootRequired = params_.manualRebootRequired;
  prereq.taskStates = &report_.TaskStates;
  prereq.validate = deps_.validate;
  prereq.localMonitor = deps_.localMonitor;
  if (auto ran = runPrerequisiteInstallSets(job_, prereq); !ran) {
    reportFirmwareUploadFailure(job_, ran.error());
    return ran.error().wrap("run prerequisite installsets");
  }
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::uploadComponents() {
  std::set<std::string> prerequisiteFiles;
  for (const auto& set : reply_.Prerequisites) {
    for (const auto& step : set.Sequence) {
      if (!step.Filename.empty()) prerequisiteFiles.insert(step.Filename);
    }
  }
  std::vector<SequenceDetail> mainDetails;
  for (const auto& detail : reply_.SequenceDetails) {
    if (prerequisiteFiles.count(detail.Filename) == 0) mainDetails.push_back(detail);
  }
  milestones_ = reply_.Prerequisites.empty() ? kDefaultMilestones : kMainAfterPrerequisites;
  installSetPath_ = (fs::path(artifactDir_) / "installset.json").string();
  if (auto ended = checkpoint("[Server: {}] Firmware update aborted before component upload: {}"))
    return *ended;

  UploadRequest upload;
  upload.adapter = adapter_.get();
  upload.componentDir = componentDir_;
  upload.installSetPath = installSetPath_;
  upload.details = std::move(mainDetails);
  upload.isLocalhost = local_;
  upload.manualRebootRequired = params_.manualRebootRequired;
  upload.preCleanup = reply_.Prerequisites.empty();
  upload.milestones = milestones_;
  upload.validate = deps_.validate;
  if (auto uploaded = uploadToMORVA(job_, upload); !uploaded) {
    if (uploaded.error().is(errNoComponentsSelected)) {
      logger::Info(
          "[Server: {}] No firmware components need updating - server is already up to date",
          serverID_);
      report_.Skipped = true;
      if (auto w =
              jobs::updateJobState(*deps_.services->Jobs, jobID_, jobs::kStateComplete, "Complete",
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
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::installAndMonitor() {
  morvaadapter::MORVAAdapter& morva = *adapter_;
  const bool refreshSoftware = params_.installSwDrivers;
  auto finalizer = [this, &morva, refreshSoftware](const common::Context& given) -> common::Status {
    refreshFirmwareInventory(deps_.services, given, serverID_, morva);
    if (refreshSoftware) refreshSoftwareInventory(deps_.services, given, serverID_, morva);
    return storeReport(given.stopToken());
  };
  InvokeRequest invoke;
  invoke.adapter = &morva;
  invoke.installSetPath = installSetPath_;
  invoke.sequence = report_.InstallSequence;
  invoke.isLocalhost = local_;
  invoke.resetTasksRemoved = hasReset_;
  invoke.manualRebootRequired = params_.manualRebootRequired;
  invoke.isMainSet = true;
  invoke.taskStates = &report_.TaskStates;
  invoke.report = &report_;
  invoke.onComplete = finalizer;
  invoke.milestones = milestones_;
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
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::refreshAndPowerOff() {
  morvaadapter::MORVAAdapter& morva = *adapter_;
  skipFinal_ = params_.manualRebootRequired || (local_ && hasReset_);
  if (skipFinal_) {
    logger::Info(
        "[Server: {}] Skipping final updates \xE2\x80\x94 localhost monitoring already completed job before "
        "reboot or deferred reboot state",
        serverID_);
  } else {
    refreshFirmwareInventory(deps_.services, ctx_, serverID_, morva);
    if (params_.installSwDrivers) refreshSoftwareInventory(deps_.services, ctx_, serverID_, morva);
    if (auto stored = storeReport(ctx_.stopToken()); !stored) {
      logger::Warn("Failed to update server firmware metadata: {}", stored.error().text());
    }
  }
  if (!params_.powerOff) return std::nullopt;
  if (skipFinal_) {
    logger::Info(
        "Skipping power-off \xE2\x80\x94 reboot handling was completed by the specialized monitor");
    return std::nullopt;
  }
  logger::Info("[Server: {}] Powering off server after firmware update", serverID_);
  auto off = deps_.powerOff ? deps_.powerOff(ctx_, morva, serverID_)
                            : common::Status(common::Error("power-off not configured"));
  if (!off) {
    logger::Warn(
        "[Server: {}] Failed to power off server after firmware update: {} - firmware update succeeded",
        serverID_, off.error().text());
  } else {
    logger::Info("[Server: {}] Server powered off successfully", serverID_);
    poweredOff_ = true;
  }
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::complete() {
  // Logged out before the job reads as ended and before the compliance job starts: that job logs in
  // through the same cached session folder, so a later logout would end its session or leave ours
  // open.
  disconnect();
  if (skipFinal_) return std::nullopt;
  if (auto w =
          jobs::updateJobState(*deps_.services->Jobs, jobID_, jobs::kStateComplete, "Complete");
      !w) {
    logger::Warn("Failed to update job state to COMPLETE: {}", w.error().text());
  }
  createActivityProgress(job_, 100, "FIRMWARE_UPDATE_SUCCESSFUL");
  return std::nullopt;
}

UpdateRun::StepEnd UpdateRun::triggerCompliance() {
  if ((local_ && hasReset_) || !deps_.triggerCompliance) return std::nullopt;
  ComplianceRequest compliance;
  compliance.serverID = serverID_;
  compliance.bundleID = params_.bundleID;
  compliance.downgrade = params_.downgrade;
  compliance.rebootRequired =
      reply_.ServerNeedsRebootForInstall || reply_.ServerNeedsRebootForActivation;
  compliance.hasResetTask = hasReset_;
  compliance.manualRebootRequired = params_.manualRebootRequired;
  compliance.installSwDrivers = params_.installSwDrivers;
  compliance.poweredOff = poweredOff_;
  compliance.inventory = &*inventory_;
  compliance.requestID = ctx_.requestID();
  deps_.triggerCompliance(compliance);
  return std::nullopt;
}

void UpdateRun::disconnect() {
  if (!adapter_) return;
  logger::Info("[Server: {}] Disconnecting from Morva: {}", serverID_, address_);
  // The session is closed also when the job was stopped or ran out of time.
  (void)adapter_->DisconnectNode(common::Context({}, ctx_.clock()));
  adapter_.reset();
}

void UpdateRun::finish(const common::Status& result) {
  disconnect();
  if (!exitArmed_) return;
  auto ended = ctx_.err();
  if (ended || !ended.error().is(jobs::kErrCanceled)) {
    report_.Err = result.ok() ? std::nullopt : std::optional<common::Error>(result.error());
    if (auto stored = storeReport(std::stop_token{}); !stored) {
      logger::Warn("[Server: {}] Failed to record firmware update report: {}", serverID_,
                   stored.error().text());
    }
  }
  if (ended) return;
  auto outcome =
      markFirmwareUpdateInterrupted(deps_.services, jobID_, ended.error(), deps_.timeoutMinutes);
  if (outcome.error)
    logger::Warn("Failed to mark interrupted firmware update job: {}", outcome.error->text());
  if (outcome.key.empty() || deps_.services == nullptr || deps_.services->Activities == nullptr)
    return;
  if (auto hidden = deps_.services->Activities->HideProgressByJobURI({}, jobURI(jobID_)); !hidden) {
    logger::Warn("Failed to hide previous progress activities for job {}: {}", jobID_,
                 hidden.error().text());
  }
  activity::ActivityParams params;
  params.ResourceName = job_.serverName;
  params.AssociatedServerURI = serverURI(serverID_);
  params.JobURI = jobURI(jobID_);
  params.ActivityKey = outcome.key;
  if (auto created = activity::CreateActivity(deps_.services, params); !created) {
    logger::Warn("Failed to create activity: {}", created.error().text());
  }
}

}  // namespace

common::Status FirmwareUpdateHandler(const common::Context& ctx, const std::string& jobID,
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
