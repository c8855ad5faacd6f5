#include "cmd/run.hpp"

#include <algorithm>
#include <iostream>
#include <thread>

#include "client/bundles.hpp"
#include "client/client_json.hpp"
#include "client/poller.hpp"
#include "client/servers.hpp"
#include "cmd/reports.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "models/models_json.hpp"

namespace ostrel::cmd {
namespace {

using common::Error;
using common::Result;

constexpr const char* kFirmwareUpdateTemplate = "fd54a96c-cabc-42e3-aee3-374a2d009dba";
constexpr const char* kComplianceTemplate = "2459fb9b-1bd2-4ef1-ad84-87e4ab97da40";

struct UpdateParams {
  std::string bundle_id;
  bool install_sw_drivers = false;
  bool downgrade = false;
  bool power_off = false;
  bool prerequisite_check = false;
  bool manual_reboot_required = false;
};
OSTREL_JSON_FIELDS(UpdateParams, field("bundle_id", &UpdateParams::bundle_id, omitEmpty),
                   field("install_sw_drivers", &UpdateParams::install_sw_drivers),
                   field("downgrade", &UpdateParams::downgrade),
                   field("power_off", &UpdateParams::power_off),
                   field("prerequisite_check", &UpdateParams::prerequisite_check),
                   field("manual_reboot_required", &UpdateParams::manual_reboot_required))
struct UpdateJobRequest {
  std::string jobTemplate;
  std::string resourceType;
  std::string resourceId;
  UpdateParams jobParams;
};
OSTREL_JSON_FIELDS(UpdateJobRequest, field("jobTemplate", &UpdateJobRequest::jobTemplate),
                   field("resourceType", &UpdateJobRequest::resourceType),
                   field("resourceId", &UpdateJobRequest::resourceId),
                   field("jobParams", &UpdateJobRequest::jobParams))

struct ServerTreskID {
  std::string serverId;
  std::string treskId;
};
OSTREL_JSON_FIELDS(ServerTreskID, field("serverId", &ServerTreskID::serverId),
                   field("treskId", &ServerTreskID::treskId))
struct AnalyzeRequest {
  std::string mode = "withJob";
  std::string bundleUpdateMethod = "Update";
  std::vector<ServerTreskID> serverTreskIds;
  bool installSoftwareAndDrivers = false;
  bool downgradeFirmwareBundle = false;
  bool powerOff = false;
};
OSTREL_JSON_FIELDS(AnalyzeRequest, field("mode", &AnalyzeRequest::mode),
                   field("bundleUpdateMethod", &AnalyzeRequest::bundleUpdateMethod),
                   field("serverTreskIds", &AnalyzeRequest::serverTreskIds),
                   field("installSoftwareAndDrivers", &AnalyzeRequest::installSoftwareAndDrivers),
                   field("downgradeFirmwareBundle", &AnalyzeRequest::downgradeFirmwareBundle),
                   field("powerOff", &AnalyzeRequest::powerOff))

struct TargetResult {
  std::string ip;
  std::string serverID;
  int exitCode = 0;
  std::optional<Error> err;
  std::string activityMessage;
};

// One target's work: its own poller, the shared client and sinks.
struct TargetTask {
  const client::Client& api;
  const RunOptions& options;
  client::Sink& err;
  const client::Clock& clock;
  std::string address;
  std::string user;
  std::string password;
  std::string bundleID;
  client::Poller poller;
  TargetResult result;

  void say(const std::string& text) { err.write(text); }
  void fail(int code, Error error) {
    result.exitCode = code;
    result.err = std::move(error);
  }
  const std::string tag() const { return "[" + address + "] "; }

  void run();
  Result<models::Job> runAnalysis();
  void runDryRunAnalysis();
  void submitFirmwareUpdateJob(const UpdateJobRequest& request);
  common::Status waitComplianceJob(const models::Job& update);
  client::Reply postJob(std::string_view path, const std::string& body);
  void printJobSummary(const models::Job& job, bool rebootDue);
};

bool resultsBool(const models::Job& job, std::string_view key);

// The hub answers this code while its running-job limits (all jobs, or analyses) are full, and asks
// for a retry once a running job ends.
constexpr std::string_view kJobLimitReached = "QVX-PELLIRA-BRANTIS-0409010";

// An input file can name more targets than the hub runs jobs at once: a target whose job the hub
// refuses for its limits waits and asks again, for as long as its poller would wait for the job.
client::Reply TargetTask::postJob(std::string_view path, const std::string& body) {
  using namespace std::chrono_literals;
  const std::chrono::milliseconds interval =
      poller.Interval.count() == 0 ? 5000ms : poller.Interval;
  const auto deadline =
      clock.now() + (poller.MaxWait.count() == 0 ? std::chrono::milliseconds(2h) : poller.MaxWait);
  bool told = false;
  for (;;) {
    client::Reply reply = api.Do("POST", path, &body, nullptr);
    if (reply.status != 409 || !reply.error || !reply.error->text().starts_with(kJobLimitReached) ||
        clock.now() + interval > deadline) {
      return reply;
    }
    if (!told) say(tag() + "The server is running its most jobs at once; waiting for one to end\n");
    told = true;
    clock.sleepFor(interval);
  }
}

Result<models::Job> TargetTask::runAnalysis() {
  AnalyzeRequest request;
  request.serverTreskIds.push_back(ServerTreskID{result.serverID, bundleID});
  request.installSoftwareAndDrivers = options.InstallSwDrivers;
  request.downgradeFirmwareBundle = options.Downgrade;
  request.powerOff = options.PowerOff;
  const std::string body = common::json::encode(request);
  say(tag() + "Running firmware analysis...\n");
  client::Reply reply = postJob("/analyze-firmware-update", body);
  if (!reply.ok()) return Error::wrap("analyze-firmware-update", *reply.error);
  if (reply.status != 201 && reply.status != 202) {
    return Error("analyze-firmware-update: unexpected status " + std::to_string(reply.status));
  }
  Result<std::string> jobID = client::JobIDFromLocation(reply.headers.value("Location"));
  if (!jobID) return Error::wrap("analyze-firmware-update: reading job location", jobID.error());
  say(tag() + "Analysis job " + *jobID + "; polling\n");
  poller.SimpleProgress = true;
  Result<models::Job> job = poller.Wait(*jobID);
  if (!job) {
    say("\n");
    return Error::wrap("analysis job failed", job.error());
  }
  const std::string code = client::resultCodeText(*job);
  if (code != "SUCCESS") {
    say("\n");
    return Error("analysis job " + *jobID + " completed with resultCode " + code);
  }
  if (!job->results.text.empty()) {
    if (Result<common::json::Document> results = common::json::Document::parse(job->results.text)) {
      common::json::View failed = results->root().member("analyze_failed_devices");
      for (size_t i = 0; i < failed.size(); ++i) {
        if (failed.element(i).string() == std::optional<std::string_view>(result.serverID)) {
          say("\n");
          return Error("analysis job " + *jobID + " reported failed device: " + result.serverID);
        }
      }
    }
  }
  say("\n" + tag() + "Analysis complete\n");
  return job;
}

int analysisFailureCode(const Error& error) {
  return error.text().find("analysis job") != std::string::npos ? -3 : -4;
}

void TargetTask::runDryRunAnalysis() {
  Result<models::Job> job = runAnalysis();
  poller.SimpleProgress = false;
  if (!job) return fail(analysisFailureCode(job.error()), job.error());
  // A preview report stops here too; the line names the option that stopped it.
  say(tag() + (options.DryRun ? "--dryrun" : "--report") +
      ": analysis complete (no changes made)\n");
  if (options.Verbose) printJobSummary(*job, resultsBool(*job, "rebootRequired"));
  if (options.Report && options.deployPreviewReportCollector) {
    if (common::Status added = collectDeployPreviewReportEntry(
            api, result.serverID, address, *options.deployPreviewReportCollector);
        !added) {
      say(tag() + "Warning: failed to collect report data: " + added.error().text() + "\n");
    }
  }
  result.exitCode = 0;
}

bool resultsBool(const models::Job& job, std::string_view key) {
  if (job.results.text.empty()) return false;
  Result<common::json::Document> results = common::json::Document::parse(job.results.text);
  return results && results->root().member(key).boolean() == std::optional<bool>(true);
}

// The hub marks a due reboot in the update report it stores for the server, not in the job.
bool rebootPending(const std::optional<models::LastFirmwareUpdate>& report) {
  if (!report) return false;
  for (const models::FirmwareInventoryUpdate& update : report->FirmwareInventoryUpdates) {
    if (common::text::equalsIgnoreCase(update.Status, "PENDING_REBOOT")) return true;
  }
  return false;
}

int jobExitCode(const models::Job& job, const std::optional<models::LastFirmwareUpdate>& report) {
  if (resultsBool(job, "notRequired")) return 3;
  if (rebootPending(report)) return 1;
  const std::string state = common::text::asciiUpper(job.state);
  if ((state == "COMPLETE" || state == "COMPLETED") &&
      job.status.find("Firmware already up to date") != std::string::npos) {
    return 3;
  }
  return 0;
}

void TargetTask::submitFirmwareUpdateJob(const UpdateJobRequest& request) {
  say(tag() + "Submitting firmware update job...\n");
  const std::string body = common::json::encode(request);
  client::Reply reply = postJob("/jobs", body);
  if (!reply.ok()) return fail(-4, Error::wrap("submitting job", *reply.error));
  if (reply.status != 201 && reply.status != 202) {
    return fail(-4, Error("submitting job: unexpected status " + std::to_string(reply.status)));
  }
  Result<std::string> jobID = client::JobIDFromLocation(reply.headers.value("Location"));
  if (!jobID) return fail(-4, Error::wrap("reading job location", jobID.error()));
  say(tag() + "Job " + *jobID + " submitted; polling\n");
  Result<models::Job> job = poller.Wait(*jobID);
  Result<std::vector<std::string>> messages =
      client::GetActivityMessagesByServerIPAndJobID(api, address, *jobID);
  if (messages && !messages->empty()) result.activityMessage = messages->front();
  if (!job) return fail(-3, job.error());
  if (const std::string code = client::resultCodeText(*job); code != "SUCCESS") {
    return fail(-3, Error("job " + *jobID + " completed with resultCode " + code));
  }
  Result<ServerFirmwareData> data = fetchServerFirmwareData(api, result.serverID);
  if (options.Verbose) printJobSummary(*job, data && rebootPending(data->lastUpdate));
  if (!data) return fail(-4, Error::wrap("fetching firmware update outcome", data.error()));
  if (options.InstalledReport && options.installedReportCollector && data->lastUpdate) {
    options.installedReportCollector->add(address, *data->lastUpdate, data->lastAnalysis);
  }
  if (data->lastUpdate) {
    for (const models::FirmwareInventoryUpdate& update :
         data->lastUpdate->FirmwareInventoryUpdates) {
      if (common::text::equalsIgnoreCase(update.Status, "FAILED")) {
        return fail(-3, Error("one or more components failed to update"));
      }
    }
  }
  if (common::Status compliant = waitComplianceJob(*job); !compliant) {
    return fail(-3, compliant.error());
  }
  result.exitCode = jobExitCode(*job, data->lastUpdate);
}

// The hub checks a server's compliance after its update in a job of its own, made just after the
// update ends: an update whose compliance check failed is not reported as a success.
common::Status TargetTask::waitComplianceJob(const models::Job& update) {
  const std::string filter = std::string("jobtemplate eq ") + kComplianceTemplate +
                             " and resource/id eq " + result.serverID;
  const std::string path = "/jobs?filter=" + common::queryEscape(filter) +
                           "&sort=" + common::queryEscape("created_at desc") + "&limit=1";
  const std::optional<int64_t> updateCreated = common::text::parseRfc3339Nanos(update.createdAt);
  std::optional<models::Job> check;
  // A few looks: the update reads COMPLETE a moment before its check exists (none is made for
  // the local server when the update reset it).
  for (int look = 0; look < 3 && !check; ++look) {
    if (look > 0)
      clock.sleepFor(poller.Interval.count() > 0 ? poller.Interval
                                                 : std::chrono::milliseconds(5000));
    models::JobListResponse listed;
    if (common::Status read = api.Get(path, listed); !read) {
      say(tag() + "Warning: could not look up the compliance check: " + read.error().text() + "\n");
      return common::okStatus();
    }
    if (listed.items.empty()) continue;
    const std::optional<int64_t> created =
        common::text::parseRfc3339Nanos(listed.items.front().createdAt);
    if (created && updateCreated && *created >= *updateCreated) check = listed.items.front();
  }
  if (!check) return common::okStatus();
  say(tag() + "Compliance check " + check->id + "; polling\n");
  Result<models::Job> done = poller.Wait(check->id);
  if (!done) return Error::wrap("compliance job " + check->id, done.error());
  if (done->state != "COMPLETE" || client::resultCodeText(*done) != "SUCCESS") {
    return Error("compliance job " + check->id + " ended " + done->state + ": " + done->status);
  }
  return common::okStatus();
}

void TargetTask::printJobSummary(const models::Job& job, bool rebootDue) {
  std::string out = "\n--- Job Summary ---\n";
  out += "Job ID:     " + job.id + "\n";
  out += "State:      " + job.state + "\n";
  out += "Status:     " + job.status + "\n";
  if (!job.resultCode.text.empty()) out += "Result:     " + client::resultCodeText(job) + "\n";
  std::optional<int64_t> created = common::text::parseRfc3339Nanos(job.createdAt);
  std::optional<int64_t> updated = common::text::parseRfc3339Nanos(job.updatedAt);
  if (created && updated) {
    int64_t nanos = *updated - *created;
    int64_t seconds = (nanos + (nanos >= 0 ? 500'000'000 : -500'000'000)) / 1'000'000'000;
    out += "Duration:   " + common::text::formatDuration(std::chrono::seconds(seconds)) + "\n";
  }
  if (!job.jobParams.text.empty()) {
    if (Result<common::json::Document> params = common::json::Document::parse(job.jobParams.text)) {
      common::json::View p = params->root();
      if (p.member("downgrade").boolean() == std::optional<bool>(true))
        out += "Downgrade:  enabled\n";
      if (p.member("install_sw_drivers").boolean() == std::optional<bool>(true)) {
        out += "Drivers:    enabled\n";
      }
      if (p.member("power_off").boolean() == std::optional<bool>(true))
        out += "Power Off:  enabled\n";
      if (std::optional<bool> manual = p.member("manual_reboot_required").boolean()) {
        out += *manual ? "Reboot:     manual (server will not reboot automatically)\n"
                       : "Reboot:     automatic (server will reboot if required)\n";
      }
    }
  }
  if (rebootDue) out += "Reboot:     REQUIRED\n";
  if (!poller.UploadedComponents.empty()) {
    std::string joined;
    for (const std::string& name : poller.UploadedComponents) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    out += "Components installed: " + joined + "\n";
  }
  if (!job.errors.empty()) {
    out += "Errors:\n";
    for (const models::JobError& error : job.errors) {
      out += "  - [" + error.errorCode + "] " + error.message + "\n";
    }
  }
  out += "-------------------\n\n";
  say(out);
}

void TargetTask::run() {
  result.ip = address;
  say(tag() + "Locating server...\n");
  Result<client::FoundServer> server =
      client::FindOrRegisterServer(api, address, user, password, &err, clock);
  if (!server) return fail(-4, Error::wrap("server", server.error()));
  result.serverID = server->id;
  if (options.Verbose) say(tag() + "Server ID: " + server->id + "\n");
  say(server->alreadyRegistered ? tag() + "Server already registered (ID: " + server->id + ")\n"
                                : tag() + "Server added successfully\n");
  if (!bundleID.empty()) {
    if (common::Status compatible =
            client::ValidateGenerationCompatibility(api, server->id, bundleID);
        !compatible) {
      return fail(-4, Error::wrap("generation validation failed", compatible.error()));
    }
  }
  poller = client::NewPoller(api, &err);
  poller.clock = clock;
  poller.ServerIP = address;
  if (options.DryRun || (options.Report && !options.InstalledReport)) return runDryRunAnalysis();
  Result<models::Job> analysis = runAnalysis();
  poller.SimpleProgress = false;
  if (!analysis) return fail(analysisFailureCode(analysis.error()), analysis.error());
  Result<ServerFirmwareData> data = fetchServerFirmwareData(api, server->id);
  if (!data) return fail(-4, Error::wrap("fetching analysis outcome", data.error()));
  if (data->lastAnalysis && data->lastAnalysis->hasDependencyFailures) {
    if (!common::text::equalsIgnoreCase(options.OnFailedDependency, "force")) {
      return fail(-3, Error("analysis reported unmet dependencies for server " + server->id));
    }
    say(tag() +
        "Warning: dependency check failed, proceeding due to --on_failed_dependency force\n");
  }
  if (options.Report && options.InstalledReport && options.deployPreviewReportCollector) {
    if (common::Status added = collectDeployPreviewReportEntry(
            api, server->id, address, *options.deployPreviewReportCollector);
        !added) {
      say(tag() + "Warning: failed to collect report data: " + added.error().text() + "\n");
    }
  }
  UpdateJobRequest request{kFirmwareUpdateTemplate, "brantis/server", server->id,
                           UpdateParams{bundleID, options.InstallSwDrivers, options.Downgrade,
                                        options.PowerOff, false, !options.Reboot}};
  submitFirmwareUpdateJob(request);
}

std::string joinAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ", ";
    joined += address;
  }
  return joined;
}

}  // namespace

RunOutcome resolveFailures(const std::vector<std::string>& failed, size_t count, int lowest,
                           bool continueOnError, bool reboot, bool update, std::ostream& err) {
  if (continueOnError && failed.size() < count) {
    err << "Warning: " << failed.size() << " of " << count
        << " target(s) failed but were ignored due to --continue_on_error: "
        << joinAddresses(failed) << "\n";
    return RunOutcome{reboot ? 1 : (update ? 0 : 3), std::nullopt};
  }
  return RunOutcome{lowest, Error(std::to_string(failed.size()) + " of " + std::to_string(count) +
                                  " target(s) failed: " + joinAddresses(failed))};
}

RunOutcome aggregateResults(const std::vector<TargetResultView>& results, bool continueOnError,
                            Streams streams) {
  std::vector<std::string> failed;
  int lowest = 0;
  bool reboot = false;
  bool update = false;
  for (const TargetResultView& r : results) {
    if (r.err) {
      streams.err << "Error: [" << r.ip << "] " << r.err->text() << "\n";
      failed.push_back(r.ip);
      lowest = std::min(lowest, r.exitCode);
      continue;
    }
    if (!r.activityMessage.empty()) {
      std::string message;
      for (char c : r.activityMessage)
        message += c == '\n' ? std::string("\n  ") : std::string(1, c);
      streams.out << "[" << r.ip << "] " << message << "\n";
    }
    if (r.exitCode == 1) reboot = update = true;
    if (r.exitCode == 0) update = true;
  }
  if (!failed.empty()) {
    return resolveFailures(failed, results.size(), lowest, continueOnError, reboot, update,
                           streams.err);
  }
  return RunOutcome{reboot ? 1 : (update ? 0 : 3), std::nullopt};
}

RunOutcome runUpdate(RunOptions& options, Streams streams, const client::Clock& clock) {
  std::unique_ptr<client::Client> api = client::New(options.host, options.port, options.Token);
  if (options.HTTPClient) api->HTTPClient = options.HTTPClient;
  api->relogin = options.Relogin;
  client::Sink err(streams.err);
  if (options.Verbose) api->verbose = &err;
  std::string bundleID;
  if (!options.UseLocation.empty()) {
    Result<std::string> bundle =
        client::UploadFirmwareBundle(*api, options.UseLocation, &err, clock);
    if (!bundle) {
      return RunOutcome{bundle.error().is(client::ErrBadBundlePath) ? -2 : -4,
                        Error::wrap("firmware bundle", bundle.error())};
    }
    bundleID = *bundle;
    if (options.Verbose) streams.out << "Firmware bundle ready\n";
  }
  if (options.InstalledReport) {
    options.installedReportCollector = std::make_shared<InstalledReportCollector>();
  }
  if (options.Report) {
    options.deployPreviewReportCollector = std::make_shared<DeployPreviewReportCollector>();
  }
  std::vector<std::unique_ptr<TargetTask>> tasks;
  for (const TargetNode& target : options.Targets) {
    tasks.push_back(std::make_unique<TargetTask>(TargetTask{*api,
                                                            options,
                                                            err,
                                                            clock,
                                                            target.IP,
                                                            target.Username,
                                                            target.Password,
                                                            bundleID,
                                                            client::Poller{},
                                                            {}}));
  }
  // Results are read in the order the tasks finished.
  std::mutex finishedMutex;
  std::vector<TargetResultView> finished;
  {
    std::vector<std::jthread> threads;
    threads.reserve(tasks.size());
    for (std::unique_ptr<TargetTask>& task : tasks) {
      threads.emplace_back([&task, &finishedMutex, &finished] {
        task->run();
        std::lock_guard lock(finishedMutex);
        finished.push_back(TargetResultView{task->result.ip, task->result.exitCode,
                                            task->result.err, task->result.activityMessage});
      });
    }
  }
  if (options.installedReportCollector && !options.installedReportCollector->snapshot().empty()) {
    if (common::Status written =
            writeInstalledReport(*options.installedReportCollector, options.ReportDir, streams.out);
        !written) {
      streams.err << "Error: Failed to write installed report: " << written.error().text() << "\n";
    }
  }
  if (options.deployPreviewReportCollector &&
      !options.deployPreviewReportCollector->snapshot().empty()) {
    if (common::Status written = writeDeployPreviewReport(*options.deployPreviewReportCollector,
                                                          options.ReportDir, streams.out);
        !written) {
      streams.err << "Error: Failed to write deploy preview report: " << written.error().text()
                  << "\n";
    }
  }
  return aggregateResults(finished, options.ContinueOnError, streams);
}

RunOutcome runUpdate(RunOptions& options, Streams streams) {
  return runUpdate(options, streams, common::systemClock());
}

}  // namespace ostrel::cmd
