// Discovery of controllers: the Server Discovery job and the probe of one address through the
// discovery tool.
#include "app/server/workflows/discovery_job.hpp"

#include <filesystem>

#include "app/server/activity/activity.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/jobs/params.hpp"
#include "app/server/logger/logger.hpp"
#include "common/child_process.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::workflows {

using database::nullIfEmpty;

namespace {

namespace json = common::json;

struct binaryDiscoverResult {
  std::string ip, fqdn, hostName, morvaVersion, morva, model, externalManager, externalManagerUri,
      vendor, certificateFingerprint, error;
};
OSTREL_JSON_FIELDS(binaryDiscoverResult, field("ip", &binaryDiscoverResult::ip),
                   field("fqdn", &binaryDiscoverResult::fqdn),
                   field("hostName", &binaryDiscoverResult::hostName),
                   field("morvaVersion", &binaryDiscoverResult::morvaVersion),
                   field("morva", &binaryDiscoverResult::morva),
                   field("model", &binaryDiscoverResult::model),
                   field("externalManager", &binaryDiscoverResult::externalManager),
                   field("externalManagerUri", &binaryDiscoverResult::externalManagerUri),
                   field("vendor", &binaryDiscoverResult::vendor),
                   field("certificateFingerprint", &binaryDiscoverResult::certificateFingerprint),
                   field("error", &binaryDiscoverResult::error))

// The job's parameters: the addresses, in order as given.
struct DiscoveryParams {
  json::Lenient<std::vector<json::Lenient<std::string>>> ips;
};
OSTREL_JSON_FIELDS(DiscoveryParams, field("ips", &DiscoveryParams::ips))

const std::map<std::string, std::string, std::less<>>& discoveryErrorKeys() {
  static const std::map<std::string, std::string, std::less<>> keys = {
      {"VQ-DIS-00001", "DISCOVERY_SERVER_UNREACHABLE"},
      {"VQ-DIS-00002", "VQ-DIS-00002"},
      {"VQ-DIS-00003", "VQ-DIS-00002"},
      {"VQ-DIS-00004", "VQ-DIS-00002"},
      {"VQ-DIS-00005", "VQ-DIS-00005"},
      {"VQ-DIS-00006", "VQ-DIS-00006"},
      {"VQ-DIS-00007", "VQ-DIS-00007"},
      {"VQ-DIS-00008", "VQ-DIS-00008"},
  };
  return keys;
}

// The tool's own request limit and the kill time of one probe.
constexpr std::string_view kProbeTimeoutSeconds = "10";
constexpr std::chrono::seconds kProbeKillTime{15};

void setState(WorkflowDeps& svc, const std::string& jobID, std::string_view state,
              std::string_view status, const std::optional<std::string>& results,
              std::string_view failureLine) {
  if (auto written = jobs::updateJobState(*svc.Jobs, jobID, state, status, results); !written) {
    logger::Error(
        "{}", fmt::format(fmt::runtime(std::string(failureLine)), jobID, written.error().text()));
  }
}

// Old rows give way to the new ones in one transaction, so a failed run keeps the last result.
common::Status replaceDiscovered(WorkflowDeps& svc,
                                 std::vector<database::DiscoveredMORVA>& records) {
  return database::WithTransaction({}, [&](database::Tx& tx) -> common::Status {
    auto repository = svc.DiscoveredMORVAs->WithTx(tx);
    // Only this job's own addresses: discovery jobs run side by side (one per new target of an
    // ostrel run), and each must keep the others' results.
    for (const database::DiscoveredMORVA& record : records) {
      if (auto cleared = repository->Delete({}, record.IPAddress); !cleared) return cleared;
    }
    return repository->BulkUpsert({}, records);
  });
}

}  // namespace

std::string normalizeDiscoveryErrorMessage(std::string_view input) {
  std::string text(common::text::trimSpace(input));
  if (text.empty()) return text;
  if (text.starts_with("trawlen error for ")) {
    const size_t colon = text.find(": ");
    if (colon != std::string::npos)
      text = std::string(common::text::trimSpace(std::string_view(text).substr(colon + 2)));
  }
  if (text.find("Failed to connect:") != std::string::npos) return "DISCOVERY_SERVER_UNREACHABLE";
  if (auto key = discoveryErrorKeys().find(text); key != discoveryErrorKeys().end())
    return key->second;
  if (text.starts_with("VQ-DIS-")) return "DISCOVERY_FAILED";
  return text;
}

std::string& discoveryToolPath() {
  static std::string path;
  return path;
}

common::Result<std::filesystem::path> discoverBinaryPath() {
  if (!discoveryToolPath().empty()) return std::filesystem::path(discoveryToolPath());
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return common::Error::wrap(
        "failed to locate trawlen binary",
        common::Error("failed to resolve executable path: " + error.message()));
  }
  return self.parent_path() / "trawlen";
}

common::Result<DiscoveredServer> DiscoverServerBasicInfo(const std::string& address) {
  auto tool = discoverBinaryPath();
  if (!tool) return tool.error();
  common::process::Command command;
  command.program = tool->string();
  command.args = {"--ip", address, "--timeout", std::string(kProbeTimeoutSeconds)};
  command.timeout = kProbeKillTime;
  command.maxOutputBytes = std::size_t{1024} * 1024;
  // The results are read from standard output alone: a line a library prints on standard error
  // must not spoil them.
  command.errorsApart = true;
  auto outcome = common::process::run(command);
  const std::string prefix = "trawlen failed for " + address;
  if (!outcome) return common::Error::wrap(prefix, std::move(outcome).error());
  if (outcome->timedOut)
    return common::Error(prefix + ": killed after " + std::to_string(kProbeKillTime.count()) + "s");
  if (outcome->exitStatus != 0) {
    return common::Error(prefix + ": exit status " + std::to_string(outcome->exitStatus));
  }
  auto results = json::decode<std::vector<binaryDiscoverResult>>(outcome->output);
  if (!results) {
    // The start of what the tool wrote, so the reason can be read off the job.
    constexpr size_t kShown = 120;
    return common::Error::wrap(
        "failed to parse trawlen output",
        common::Error(results.error().text() + " in " +
                      common::text::quote(std::string_view(outcome->output).substr(0, kShown))));
  }
  if (results->empty()) return common::Error("no results from trawlen for " + address);
  const binaryDiscoverResult& first = results->front();
  if (!first.error.empty()) {
    return common::Error("trawlen error for " + address + ": " +
                         normalizeDiscoveryErrorMessage(first.error));
  }
  return DiscoveredServer{first.ip,
                          first.fqdn,
                          first.hostName,
                          first.morvaVersion,
                          first.morva,
                          first.model,
                          first.externalManager,
                          first.externalManagerUri,
                          first.vendor,
                          first.certificateFingerprint};
}

common::Status executeDiscoverJob(WorkflowDeps& svc, const common::Context& ctx,
                                  const std::string& jobID, const std::string& params) {
  if (!jobs::startJobRunning(svc.Jobs, jobID, "Starting server discovery"))
    return common::okStatus();
  jobs::updateJobData(svc.Jobs, jobID, R"({"progress_percentage":50})");
  const std::string jobURI = "/brantis/v1/jobs/" + jobID;
  activity::createActivityOrWarn(
      svc, activity::jobActivityParams("Server discovery", jobURI, "server.discovery.in_progress"),
      "Failed to create server discovery in-progress activity");

  std::vector<std::string> addresses;
  for (const auto& ip : jobs::decodeJobParams<DiscoveryParams>(jobID, params).ips.value) {
    if (ip.present) addresses.push_back(ip.value);  // elements of another type are left out
  }
  if (addresses.empty()) {
    setState(svc, jobID, jobs::kStateError, "No IP addresses provided", std::nullopt,
             "failed to update job state for {}: {}");
    return common::okStatus();
  }
  const std::string timestamp = jobs::nowLocalRfc3339();
  const std::string n = std::to_string(addresses.size());
  auto managed = svc.Servers->GetExistingIPs({}, addresses);
  if (!managed) {
    logger::Error("failed to load existing servers by IP for job {}: {}", jobID,
                  managed.error().text());
    setState(svc, jobID, jobs::kStateError, "Failed to query existing managed servers",
             "{\"lookupError\":" + json::encode(managed.error().text()) +
                 ",\"totalRequested\":" + n + "}",
             "failed to update job state for {} after managed-server lookup error: {}");
    return common::okStatus();
  }
  auto blank = [&](const std::string& address) {
    database::DiscoveredMORVA record;
    record.IPAddress = address;
    record.LastDiscoveredTime = timestamp;
    record.CreatedAt = timestamp;
    record.DiscoveryType = "manual";
    return record;
  };
  std::vector<database::DiscoveredMORVA> records;
  std::vector<std::string> toProbe;
  for (const std::string& address : addresses) {
    if (managed->contains(address)) {
      logger::Info("Skipping discovery for {}: already managed by {}", address, "Ostrel");
      auto record = blank(address);
      record.Error = "DISCOVERY_ALREADY_MANAGED";
      records.push_back(std::move(record));
    } else {
      toProbe.push_back(address);
    }
  }
  int64_t discovered = 0;
  for (const std::string& address : toProbe) {
    if (auto ended = ctx.err(); !ended) {
      logger::Info("Discovery job {} cancelled during execution: {}", jobID, ended.error().text());
      setState(svc, jobID, jobs::kStateAborted, "Job cancelled during service shutdown",
               std::nullopt, "failed to update job {} to ABORTED state: {}");
      return common::okStatus();
    }
    auto record = blank(address);
    auto probe = DiscoverServerBasicInfo(address);
    if (!probe) {
      logger::Error("Failed to discover {}: {}", address, probe.error().text());
      record.Error = normalizeDiscoveryErrorMessage(probe.error().text());
    } else {
      record.MORVAType = nullIfEmpty(probe->Morva);
      record.MORVAVersion = nullIfEmpty(probe->MorvaVersion);
      record.HostName = nullIfEmpty(probe->HostName);
      record.Model = nullIfEmpty(probe->Model);
      record.FQDN = nullIfEmpty(probe->FQDN);
      record.Vendor = nullIfEmpty(probe->Vendor);
      record.CertificateFingerprint = nullIfEmpty(probe->CertificateFingerprint);
      record.ExternalManager = nullIfEmpty(probe->ExternalManager);
      record.ExternalManagerURI = nullIfEmpty(probe->ExternalManagerURI);
      ++discovered;
    }
    records.push_back(std::move(record));
  }
  jobs::updateJobData(svc.Jobs, jobID, R"({"progress_percentage":75})");
  const std::string d = std::to_string(discovered);
  std::vector<database::DiscoveredMORVA> stored = records;
  if (auto persisted = replaceDiscovered(svc, stored); !persisted) {
    logger::Error("failed to persist discovery results for job {}: {}", jobID,
                  persisted.error().text());
    setState(svc, jobID, jobs::kStateError, "Discovery completed but failed to persist results",
             "{\"discoveredCount\":" + d + ",\"persistError\":" +
                 json::encode(persisted.error().text()) + ",\"totalRequested\":" + n + "}",
             "failed to update job state for {} after persistence error: {}");
    return common::okStatus();
  }
  jobs::updateJobData(svc.Jobs, jobID, R"({"progress_percentage":100})");
  setState(svc, jobID, jobs::kStateComplete, "Discovered " + d + " of " + n + " servers",
           "{\"discoveredCount\":" + d + ",\"totalRequested\":" + n + "}",
           "failed to update job state for {}: {}");
  if (discovered == static_cast<int64_t>(addresses.size())) {
    activity::createActivityOrWarn(svc,
                                   activity::jobActivityParams("Server discovery", jobURI,
                                                               "server.discovery.success",
                                                               {{"discovered", d}, {"total", n}}),
                                   "Failed to create server discovery success activity");
  } else {
    std::vector<activity::FailureEntry> failures;
    for (const auto& record : records) {
      if (record.Error && !record.Error->empty())
        failures.push_back({*record.Error, record.IPAddress, ""});
    }
    activity::createActivityOrWarn(
        svc,
        activity::jobActivityParams(
            "Server discovery", jobURI, "server.discovery.partial",
            {{"succeeded", d},
             {"failed", std::to_string(static_cast<int64_t>(addresses.size()) - discovered)},
             {"details", activity::buildFailureDetails(&svc, failures, false)}}),
        "Failed to create server discovery activity");
  }
  return common::okStatus();
}

}  // namespace fm::workflows
