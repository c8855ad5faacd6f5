#include "app/server/workflows/analyze_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/server/activity/activity.hpp"
#include "app/server/clients/cbl_client.hpp"
#include "app/server/workflows/custom_baseline.hpp"
#include "app/server/workflows/zoltra_payload.hpp"
#include "app/server/workflows/steps.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/workflows/process_reads.hpp"
#include "app/server/clients/zoltra_files.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/jobs/params.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/logger/server_logs.hpp"
#include "common/crypto.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"
#include "common/tls_peer.hpp"

namespace fm::workflows {
namespace {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using common::Status;
namespace text = common::text;

constexpr auto kSolverCallTimeout = std::chrono::seconds(300);
constexpr auto kExternalManagerTimeout = std::chrono::seconds(5);

bool isLocalAddress(const std::string& address) {
  return address == "localhost" || address == "127.0.0.1";
}

void setStatus(WorkflowDeps& svc, const std::string& jobID, std::string_view status) {
  if (Status updated = jobs::updateJobState(*svc.Jobs, jobID, jobs::kStateRunning, status);
      !updated.ok()) {
    logger::Warn("Failed to update job state: {}", updated.error().text());
  }
}

std::string utcNow() { return text::formatRfc3339(std::chrono::system_clock::now()); }

// Job parameters as read: a value of another JSON type counts as absent.
struct AnalyzeParams {
  std::string bundleID;
  bool downgrade = false;
  bool installSoftware = false;
};

struct AnalyzeParamsRecord {
  common::json::Lenient<std::string> bundleID;
  common::json::Lenient<bool> downgrade, installSoftware;
};
OSTREL_JSON_FIELDS(AnalyzeParamsRecord, field("bundle_id", &AnalyzeParamsRecord::bundleID),
                   field("downgrade", &AnalyzeParamsRecord::downgrade),
                   field("install_software", &AnalyzeParamsRecord::installSoftware))

AnalyzeParams parseParams(const std::string& jobID, const std::string& paramsJSON) {
  auto record = jobs::decodeJobParams<AnalyzeParamsRecord>(jobID, paramsJSON);
  return AnalyzeParams{record.bundleID.value, record.downgrade.value, record.installSoftware.value};
}

bool highSecurity(const std::optional<std::string>& state) {
  std::string lower = text::asciiLower(state.value_or(""));
  return lower == "cnsa" || lower == "fips" || lower == "suiteb" || lower == "highsecurity";
}

void reportFingerprintMismatch(WorkflowDeps& svc, const std::string& jobID,
                               const std::string& serverID, const std::string& serverName) {
  if (Status updated = jobs::updateJobState(*svc.Jobs, jobID, jobs::kStateError,
                                            "Analyze failed: Certificate fingerprint mismatch");
      !updated.ok()) {
    logger::Warn("Failed to update job state: {}", updated.error().text());
  }
  activity::ActivityParams params;
  params.ActivityKey = "firmware.analyze.fingerprint_mismatch";
  params.ResourceName = serverName;
  params.AssociatedServerURI = "/brantis/v1/servers/" + serverID;
  params.JobURI = "/brantis/v1/jobs/" + jobID;
  if (auto created = activity::CreateActivity(&svc, params); !created.ok()) {
    logger::Warn("Failed to create fingerprint mismatch activity: {}", created.error().text());
  }
}

struct ServiceRootManager {
  std::string ExternalManager;
};
OSTREL_JSON_FIELDS(ServiceRootManager,
                   field("ExternalManager", &ServiceRootManager::ExternalManager))
struct ServiceRootQvx {
  std::vector<ServiceRootManager> Manager;
};
OSTREL_JSON_FIELDS(ServiceRootQvx, field("Manager", &ServiceRootQvx::Manager))
struct ServiceRootOem {
  ServiceRootQvx Qvx;
};
OSTREL_JSON_FIELDS(ServiceRootOem, field("Qvx", &ServiceRootOem::Qvx))
struct ServiceRoot {
  ServiceRootOem Oem;
};
OSTREL_JSON_FIELDS(ServiceRoot, field("Oem", &ServiceRoot::Oem))

}  // namespace

void useProcessWorkflowReads(WorkflowDeps& deps) {
  if (!deps.MakeZoltraClient) {
    deps.MakeZoltraClient =
        [settings = clients::ZoltraStartSettings{deps.Settings.DepotPath, deps.Settings.Logging.Dir,
                                                 clients::pendrallComponentFolder()}] {
          return clients::ZoltraClient::NewZoltraClient(settings);
        };
  }
  if (!deps.ReadInventory) {
    deps.ReadInventory = [env = &deps.Adapter](const common::Context& ctx,
                                               const morvaadapter::Target& target, bool keld,
                                               const std::string& serverKey) {
      return morvaadapter::GetFullInventoryFromMORVA(ctx, *env, target, keld, serverKey);
    };
  }
  if (!deps.EnsureKeldAutoDeploy) {
    deps.EnsureKeldAutoDeploy = [env = &deps.Adapter](const common::Context& ctx,
                                                      const morvaadapter::Target& target, bool keld,
                                                      const std::string& serverKey,
                                                      morvaadapter::FullInventory& inventory) {
      return morvaadapter::EnsureKELDAutoDeployMode(ctx, *env, target, keld, serverKey, inventory);
    };
  }
  if (!deps.IsServerPostComplete) {
    deps.IsServerPostComplete = [env = &deps.Adapter](const common::Context& ctx,
                                                      const morvaadapter::Target& target) {
      return morvaadapter::IsServerPostComplete(ctx, *env, target);
    };
  }
  if (!deps.ArtifactDir) {
    deps.ArtifactDir = [](const std::string& serverID) {
      return logger::EnsureServerLogDir(serverID);
    };
  }
  if (!deps.CheckExternalManager) deps.CheckExternalManager = checkExternalManagerBRANTIS;
}

Result<bool> checkExternalManagerBRANTIS(const common::Context& ctx, const std::string& address,
                                         const std::string& fingerprint) {
  if (address.empty() || isLocalAddress(address)) return false;
  const std::string url = fmt::format("https://{}/redfish/v1/", address);
  common::http::ClientOptions options;
  options.timeout = kExternalManagerTimeout;
  options.connectTimeout = kExternalManagerTimeout;
  options.maxBodyBytes = 1024 * 1024;
  // The chain is not checked by a CA: only the pinned fingerprint below decides, before the answer
  // is read.
  options.insecureSkipVerify = true;
  common::http::Client client(options);
  common::http::ClientRequest request;
  request.url = url;
  request.cancelled = [&ctx] { return ctx.done(); };
  auto response = client.send(request);
  if (!response.ok()) {
    if (common::http::isInvalidRequest(response.error())) {
      return Error::wrap(fmt::format("build redfish/v1 request for {}", address), response.error());
    }
    return Error::wrap(fmt::format("GET {}", url), response.error());
  }
  const std::string presented = common::sha256Hex(
      std::string_view(reinterpret_cast<const char*>(response->peerCertificate.data()),
                       response->peerCertificate.size()));
  const std::string stored = common::tls::normalizeFingerprint(fingerprint);
  if (stored.empty() || response->peerCertificate.empty() || presented != stored) {
    return Error::wrap(fmt::format("GET {}", url), Error("certificate fingerprint mismatch"));
  }
  if (response->status != 200)
    return Error(fmt::format("GET {}: unexpected status {}", url, response->status));
  auto root = common::json::decode<ServiceRoot>(response->body);
  if (!root.ok())
    return Error::wrap(fmt::format("decode redfish/v1 response from {}", address), root.error());
  if (root->Oem.Qvx.Manager.empty()) return false;
  const std::string& manager = root->Oem.Qvx.Manager.front().ExternalManager;
  return manager == "QVX Pellira for Brantis" || manager == "QVX Brantis" ||
         manager == "QVX Wendro";
}

std::string artifactTimestamp() {
  auto now = std::chrono::system_clock::now();
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:%Y%m%d_%H%M%S}.{:03d}", local, static_cast<int>(millis));
}

std::pair<std::string, Status> saveZOLTRAArtifact(const std::string& documentJSON,
                                                  const std::string& folder,
                                                  const std::string& name) {
  const std::string fileName = fmt::format("{}_{}.json", name, artifactTimestamp());
  const std::string path = (fs::path(folder) / fileName).string();
  if (folder.empty()) return {path, Error("artifact directory is empty")};
  auto document = common::json::Document::parse(documentJSON);
  if (!document.ok())
    return {path, Error::wrap(fmt::format("failed to marshal {}", name), document.error())};
  // Credentials the solver echoes never reach the disk.
  auto masked = common::json::Document::parse(clients::maskSecrets(documentJSON));
  std::string body = common::json::encode((masked.ok() ? *masked : *document).root(),
                                          {.indent = "  ", .escapeHtml = false}) +
                     "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return {path,
            Error::wrap(fmt::format("failed to write {} file", name), Error(std::strerror(errno)))};
  std::string_view rest(body);
  while (!rest.empty()) {
    ssize_t count = ::write(fd, rest.data(), rest.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int error = errno;
      ::close(fd);
      return {path, Error::wrap(fmt::format("failed to write {} file", name),
                                Error(std::strerror(error)))};
    }
    rest.remove_prefix(static_cast<size_t>(count));
  }
  if (::close(fd) != 0) {
    return {path,
            Error::wrap(fmt::format("failed to write {} file", name), Error(std::strerror(errno)))};
  }
  logger::Info("Saved {} to: {}", name, path);
  return {path, common::okStatus()};
}

std::pair<std::string, std::string> resolveBaselineNames(const WorkflowDeps& svc,
                                                         const std::string& bundleID) {
  if (svc.FirmwareBundles == nullptr) {
    logger::Warn("[Analyze] Failed to look up bundle {} for baseline name: {}", bundleID,
                 "no bundle repository");
    return {"", bundleID};
  }
  auto bundle = svc.FirmwareBundles->GetByID({}, bundleID);
  if (!bundle.ok()) {
    logger::Warn("[Analyze] Failed to look up bundle {} for baseline name: {}", bundleID,
                 bundle.error().text());
    return {"", bundleID};
  }
  std::string release = bundle->ReleaseVersion.value_or("");
  std::string display = bundle->DisplayName.value_or("");
  if (!display.empty()) return {release, display};
  return {release, release.empty() ? bundleID : release};
}

Result<std::pair<std::string, std::string>>
decryptServerCredentials(const WorkflowDeps& svc, const database::Server& server) {
  const std::string user = server.MorvaUname.value_or("");
  const std::string password = server.MorvaPassword.value_or("");
  if (user.empty() || password.empty()) return std::pair<std::string, std::string>{};
  const common::Bytes& dek = svc.DEK;
  auto plainUser = crypto::DecryptCredential(user, dek);
  if (!plainUser.ok()) return Error::wrap("failed to decrypt username", plainUser.error());
  auto plainPassword = crypto::DecryptCredential(password, dek);
  if (!plainPassword.ok()) return Error::wrap("failed to decrypt password", plainPassword.error());
  return std::pair<std::string, std::string>{*plainUser, *plainPassword};
}

Result<std::string> resolvePkgDetailsPath(const WorkflowDeps& svc, const common::Context& ctx,
                                          const clients::ZoltraClient& client,
                                          const std::string& bundleID) {
  const std::string& depot = svc.DepotPath;
  auto found = LoadPackagesInfo(bundleID, depot);
  if (found.ok()) return found;
  logger::Info("[Analyze] pkg_details.json absent for bundle {}, generating via ZOLTRA: {}",
               bundleID, found.error().text());
  auto generated =
      GeneratePkgDetails(ctx, client, bundleID, depot, keptComponentLocation(svc, bundleID));
  if (!generated.ok()) {
    return Error::wrap(fmt::format("failed to generate pkg_details.json for bundle {}", bundleID),
                       generated.error());
  }
  return generated;
}

std::optional<ResolvedComponents>
resolveComponentsToUpdate(const common::Context& ctx, const clients::ZoltraClient& client,
                          const common::json::Document& payload,
                          const clients::AnalyzeResponse& analysis,
                          const std::string& artifactFolder, const std::string& serverID) {
  std::set<std::string> downgrade;
  const auto& list = analysis.UpdateInfo.ComponentsSelectedFor.Downgrade;
  downgrade.insert(list.begin(), list.end());
  auto reply = client.CalculateInstallSet(ctx.withTimeout(kSolverCallTimeout), payload);
  if (!reply.ok()) {
    logger::Warn("[Analyze] ZOLTRA calculate failed for server {}, report will omit components: {}",
                 serverID, reply.error().text());
    return std::nullopt;
  }
  if (auto [path, saved] = saveZOLTRAArtifact(clients::encodeCalculateArtifact(*reply),
                                              artifactFolder, "zoltra_analyze_calc_rsp");
      !saved.ok()) {
    logger::Warn("[Analyze] failed to save {} (non-fatal): {}", path, saved.error().text());
  }
  if (Status issues = checkZOLTRAResponseForErrors(*reply); !issues.ok()) {
    logger::Warn("[Analyze] ZOLTRA calculate reported issues for server {}: {}", serverID,
                 issues.error().text());
  }
  return ResolvedComponents{BuildComponentsToUpdate(&*reply, downgrade),
                            BuildAlreadyInstalledComponents(&*reply)};
}

void recordAnalysisFailure(WorkflowDeps& svc, const std::string& serverID,
                           const std::string& baselineURI, const std::string& baselineName,
                           const std::string& attemptedAt) {
  if (svc.Servers == nullptr) return;
  database::Changes changes = {{"last_analysis_status", "FAILED"},
                               {"last_analysis_attempted_at", attemptedAt},
                               {"last_analysis_completed_at", utcNow()},
                               {"last_analysis_baseline_uri", baselineURI},
                               {"last_analysis_baseline_name", baselineName},
                               {"last_analysis_report", ""}};
  if (Status written = svc.Servers->Update({}, serverID, changes); !written.ok()) {
    logger::Error("[Analyze] failed to record analysis failure for server {}: {}", serverID,
                  written.error().text());
  }
}

namespace {

struct AnalyzeResultEntry {
  std::string orchestratorJobId;
  common::json::RawJson analyzeResponse;
};
OSTREL_JSON_FIELDS(AnalyzeResultEntry,
                   field("orchestratorJobId", &AnalyzeResultEntry::orchestratorJobId),
                   field("analyzeResponse", &AnalyzeResultEntry::analyzeResponse))

// Shared with ostrel, which reads it back from the server's lastAnalysisOperation.
using AnalysisSummary = common::firmware_manager::BasicAnalysisSummary<MessageItem>;

// One server's analysis once its job record is known, in its order: each step hands on (nullopt)
// or ends the run with its error; the last leaves the success columns to write.
class AnalyzeRun {
 public:
  AnalyzeRun(WorkflowDeps& svc, const common::Context& ctx, const std::string& jobID,
             const database::Job& job, const AnalyzeParams& params,
             const std::string& releaseVersion, const std::string& serverID)
      : svc_(svc), ctx_(ctx), jobID_(jobID), job_(job), params_(params),
        releaseVersion_(releaseVersion), serverID_(serverID) {}
  Result<database::Changes> run();

 private:
  using Step = workflows::Step<AnalyzeRun, Error>;
  static const Step kSteps[];

  std::optional<Error> loadServer();
  std::optional<Error> checkExternalManager();
  std::optional<Error> readInventory();
  std::optional<Error> resolvePackageDetails();
  std::optional<Error> buildRequest();
  std::optional<Error> analyze();
  std::optional<Error> summarize();

  WorkflowDeps& svc_;
  const common::Context& ctx_;
  const std::string& jobID_;
  const database::Job& job_;
  const AnalyzeParams& params_;
  const std::string& releaseVersion_;
  const std::string& serverID_;
  database::Server server_;
  std::string address_;
  std::string morvaType_;
  std::string fingerprint_;
  bool managed_ = false;
  std::optional<morvaadapter::FullInventory> inventory_;
  std::optional<clients::ZoltraClient> client_;
  std::string pkgDetails_;
  std::optional<common::json::Document> payload_;
  std::string folder_;
  std::optional<clients::AnalyzeResponse> analysis_;
  database::Changes changes_;
};

const AnalyzeRun::Step AnalyzeRun::kSteps[] = {
    {"load server", &AnalyzeRun::loadServer},
    {"check external manager", &AnalyzeRun::checkExternalManager},
    {"read inventory", &AnalyzeRun::readInventory},
    {"resolve package details", &AnalyzeRun::resolvePackageDetails},
    {"build solver request", &AnalyzeRun::buildRequest},
    {"analyze", &AnalyzeRun::analyze},
    {"summarize", &AnalyzeRun::summarize},
};

Result<database::Changes> AnalyzeRun::run() {
  if (std::optional<Error> failed = workflows::runSteps(*this, kSteps)) return *failed;
  return std::move(changes_);
}

std::optional<Error> AnalyzeRun::loadServer() {
  auto server = svc_.Servers->GetByID({}, serverID_);
  if (!server.ok()) return Error::wrap("failed to fetch server record", server.error());
  server_ = std::move(*server);
  address_ = server_.MorvaIP.value_or("");
  if (address_.empty()) return Error("no Morva IP address found in server record");

  const bool stored =
      !server_.MorvaUname.value_or("").empty() && !server_.MorvaPassword.value_or("").empty();
  const bool local = isLocalAddress(address_);
  morvaType_ = server_.MorvaType.value_or("");
  if (!stored && !(local && (!highSecurity(server_.SecurityState) ||
                             morvaadapter::MORVATypeSupportsAppToken(morvaType_)))) {
    return Error("no credentials found in server record");
  }
  return std::nullopt;
}

std::optional<Error> AnalyzeRun::checkExternalManager() {
  fingerprint_ = server_.CertificateFingerprint.value_or("");
  if (auto checked = svc_.CheckExternalManager(ctx_, address_, fingerprint_); checked.ok()) {
    managed_ = *checked;
  } else {
    logger::Warn("[Analyze] External manager (BRANTIS) check failed for {}: {}", address_,
                 checked.error().text());
  }
  return std::nullopt;
}

std::optional<Error> AnalyzeRun::readInventory() {
  auto credentials = decryptServerCredentials(svc_, server_);
  if (!credentials.ok()) return credentials.error();
  morvaadapter::Target target{address_, credentials->first, credentials->second, morvaType_,
                              fingerprint_};

  auto inventory = svc_.ReadInventory(ctx_, target, params_.installSoftware, serverID_);
  if (!inventory.ok()) {
    logger::Error("[Analyze] failed to read inventory of server {}: {}", serverID_,
                  inventory.error().text());
    if (inventory.error().is(morvaadapter::ErrCertificateFingerprintMismatch)) {
      reportFingerprintMismatch(svc_, jobID_, serverID_, server_.Name);
    }
    return Error::wrap("failed to fetch Morva inventory", inventory.error());
  }
  inventory_ = std::move(*inventory);
  if (auto error = ctx_.err(); !error) return error.error();
  if (Status keld =
          svc_.EnsureKeldAutoDeploy(ctx_, target, params_.installSoftware, serverID_, *inventory_);
      !keld.ok()) {
    return Error::wrap("failed to update KELD mode", keld.error());
  }
  return std::nullopt;
}

std::optional<Error> AnalyzeRun::resolvePackageDetails() {
  setStatus(svc_, jobID_, "Resolving firmware bundle details");
  client_.emplace(svc_.MakeZoltraClient());
  auto pkgDetails = resolvePkgDetailsPath(svc_, ctx_, *client_, params_.bundleID);
  if (!pkgDetails.ok()) return pkgDetails.error();
  pkgDetails_ = std::move(*pkgDetails);
  if (auto error = ctx_.err(); !error) return error.error();
  return std::nullopt;
}

std::optional<Error> AnalyzeRun::buildRequest() {
  const common::json::View system = inventory_->system.root();
  payload_ = BuildZOLTRAPayload({inventory_->firmwareMembers, inventory_->softwareMembers, system},
                                params_.bundleID, releaseVersion_, pkgDetails_,
                                params_.installSoftware, params_.downgrade, false);
  if (auto dir = svc_.ArtifactDir(serverID_); dir.ok()) {
    folder_ = *dir;
  } else {
    logger::Warn("[Analyze] failed to resolve artifact directory for server {}: {}", serverID_,
                 dir.error().text());
  }
  if (auto [path, saved] =
          saveZOLTRAArtifact(common::json::encode(payload_->root()), folder_, "zoltra_analyze_req");
      !saved.ok()) {
    logger::Warn("[Analyze] failed to save {} (non-fatal): {}", path, saved.error().text());
  }
  if (auto error = ctx_.err(); !error) return error.error();
  return std::nullopt;
}

std::optional<Error> AnalyzeRun::analyze() {
  setStatus(svc_, jobID_, "Running preflight analysis via ZOLTRA");
  auto analysis = client_->AnalyzeInstallSet(ctx_.withTimeout(kSolverCallTimeout), *payload_);
  if (!analysis.ok()) return Error::wrap("ZOLTRA analyze failed", analysis.error());
  analysis_ = std::move(*analysis);
  if (auto [path, saved] = saveZOLTRAArtifact(clients::encodeAnalyzeArtifact(*analysis_), folder_,
                                              "zoltra_analyze_rsp");
      !saved.ok()) {
    logger::Warn("[Analyze] failed to save {} (non-fatal): {}", path, saved.error().text());
  }
  return std::nullopt;
}

std::optional<Error> AnalyzeRun::summarize() {
  setStatus(svc_, jobID_, "Resolving components to update");
  auto components =
      resolveComponentsToUpdate(ctx_, *client_, *payload_, *analysis_, folder_, serverID_);
  const common::json::View system = inventory_->system.root();
  const std::string postState(system.at({"Oem", "Qvx", "PostState"}).string().value_or(""));
  const bool hostAuthentication =
      system.member("RequireHostAuthentication").boolean().value_or(false);
  auto report = TransformAnalyzeResponse(&*analysis_, postState, params_.downgrade,
                                         hostAuthentication, managed_);

  AnalysisSummary summary;
  summary.downgrade = params_.downgrade;
  summary.installSwDrivers = params_.installSoftware;
  summary.rebootRequired =
      analysis_->ServerNeedsRebootForActivation || analysis_->ServerNeedsRebootForInstall;
  summary.hasDependencyFailures = analysis_->HasDependencyFailures;
  summary.preRequisitesExtended = report->preRequisitesExtended;
  if (components) {
    summary.componentsToUpdate = components->toUpdate;
    summary.alreadyInstalled = components->alreadyInstalled;
  }
  const std::string orchestrator =
      job_.ParentJobID.value_or("").empty() ? jobID_ : *job_.ParentJobID;
  const std::string results = common::json::encode(
      std::vector<AnalyzeResultEntry>{{orchestrator, {common::json::encode(*report)}}});
  const std::string summaryJSON = common::json::encode(summary);

  setStatus(svc_, jobID_, "Storing analyze results");
  changes_ = database::Changes{
      {"analyze_results", results},
      {"last_analysis_status", "OK"},
      {"last_analysis_completed_at", utcNow()},
      {"last_analysis_report", summaryJSON},
      {"updated_at", jobs::nowLocalRfc3339()},
  };
  return std::nullopt;
}

// The run once the job record is known; the success columns to write, or the failure.
Result<database::Changes> runAnalysis(WorkflowDeps& svc, const common::Context& ctx,
                                      const std::string& jobID, const database::Job& job,
                                      const AnalyzeParams& params,
                                      const std::string& releaseVersion,
                                      const std::string& serverID) {
  return AnalyzeRun(svc, ctx, jobID, job, params, releaseVersion, serverID).run();
}

}  // namespace

Status executeAnalyzeFirmwareUpdate(WorkflowDeps& svc, const common::Context& ctx,
                                    const std::string& jobID, const std::string& paramsJSON) {
  const AnalyzeParams params = parseParams(jobID, paramsJSON);
  if (params.bundleID.empty()) return Error("bundle_id is required");
  if (Status valid = validateBundleID(params.bundleID); !valid.ok()) return valid.error();
  const std::string baselineURI = "/brantis/v1/firmware-bundles/" + params.bundleID;
  const std::string attemptedAt = utcNow();
  auto [releaseVersion, baselineName] = resolveBaselineNames(svc, params.bundleID);

  if (svc.Jobs == nullptr || svc.Servers == nullptr) return Error("services not initialised");
  auto job = svc.Jobs->GetByID({}, jobID);
  if (!job.ok()) return Error::wrap("failed to fetch job record", job.error());
  const std::string serverID = job->ResourceID.value_or("");
  if (serverID.empty()) return Error("no resource_id found in job record");
  // A child cancelled before it started stays cancelled and reaches no controller.
  if (!jobs::startJobRunning(svc.Jobs, jobID, "Fetching server inventory from Morva")) {
    return common::okStatus();
  }

  auto changes = runAnalysis(svc, ctx, jobID, *job, params, releaseVersion, serverID);
  if (!changes.ok()) {
    recordAnalysisFailure(svc, serverID, baselineURI, baselineName, attemptedAt);
    // The job's own context says whether it timed out or was stopped; a step's shorter time-out
    // (the solver call's) that ran out is a plain failure of that step.
    if (Status ended = ctx.err(); !ended) return ended.error();
    if (changes.error().is(common::kErrDeadlineExceeded) ||
        changes.error().is(common::kErrCanceled)) {
      return Error(changes.error().text());
    }
    return changes.error();
  }
  changes->emplace("last_analysis_attempted_at", attemptedAt);
  changes->emplace("last_analysis_baseline_uri", baselineURI);
  changes->emplace("last_analysis_baseline_name", baselineName);
  if (Status written = svc.Servers->Update({}, serverID, *changes); !written.ok()) {
    recordAnalysisFailure(svc, serverID, baselineURI, baselineName, attemptedAt);
    return Error::wrap("failed to store analyze results in server record", written.error());
  }
  return common::okStatus();
}

}  // namespace fm::workflows
