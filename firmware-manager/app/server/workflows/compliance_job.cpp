/*
 * Checks a server's installed firmware and software against a bundle through the solver, and
 * queues such checks as jobs. A run is a fixed table of steps sharing the members of one object:
 * the job record gives the server, the parameters give the bundle and perhaps an inventory
 * snapshot, and from these come the inventory, the request and the answer. The answer first
 * corrects the statuses in the server's stored update report and is then saved whole as the
 * compliance result. A step can end the run early, with an error or with success, so later steps
 * rely on what earlier ones have set.
 */
#include "app/server/workflows/compliance_job.hpp"

#include <fmt/format.h>

#include <map>

#include "app/server/activity/activity.hpp"
#include "app/server/workflows/analyze_job.hpp"
#include "app/server/workflows/custom_baseline.hpp"
#include "app/server/workflows/steps.hpp"
#include "app/server/workflows/zoltra_payload.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/jobs/params.hpp"
#include "app/server/logger/logger.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace fm::workflows {
namespace {

using common::Error;
using common::Result;
using common::Status;
using morvaadapter::FullInventory;

// Together with the wait below this gives about 90 minutes. The timeout message prints this number
// as minutes, which holds only while one wait is 60 seconds; change the two together.
constexpr int kRebootAttempts = 90;
constexpr auto kRebootWait = std::chrono::seconds(60);

// Compares text and resolves nothing: only these two spellings count as this machine. The result
// decides whether an automatic reboot can be waited for.
bool isLocalAddress(const std::string& address) {
  return address == "localhost" || address == "127.0.0.1";
}

// Copies the snapshot instead of moving it, because keepServerIdentity still reads the original
// when the request is built. The system document is copied by writing it out and parsing it again;
// if that fails the copy gets an empty object.
FullInventory cloneInventory(const FullInventory& source) {
  FullInventory copy;
  copy.firmwareMembers = source.firmwareMembers;
  copy.softwareMembers = source.softwareMembers;
  auto system = common::json::Document::parse(common::json::encode(source.system.root()));
  copy.system = system.ok() ? std::move(*system) : common::json::Document::object();
  return copy;
}

// A live read taken while the controller is still settling after an update may lack the model or
// the processor; the update's install-set request named them from the inventory read before it.
// Take them from there, so both requests name the same server the same way and the solver does
// not refuse the compliance request for a missing model.
void keepServerIdentity(FullInventory& live, const std::optional<FullInventory>& snapshot) {
  // Without a snapshot there is nothing to take from, and a live system that is not an object has
  // no members to fill.
  if (!snapshot || !live.system.root().isObject()) return;
  const common::json::View before = snapshot->system.root();
  const common::json::View now = live.system.root();
  // A missing member, one that is not a string and an empty string are treated alike as not
  // filled.
  auto filled = [](common::json::View value) { return !value.string().value_or("").empty(); };
  // The live value wins. The snapshot is used only when the live model is missing and the snapshot
  // has one, so an empty text is not written over an empty text.
  if (!filled(now.member("Model")) && filled(before.member("Model"))) {
    live.system.set(live.system.value(), "Model",
                    live.system.make(std::string(*before.member("Model").string())));
  }
  const common::json::View processor = before.at({"ProcessorSummary", "Model"});
  // Leaves the function, so the model of the server has to be handled before this point.
  if (filled(now.at({"ProcessorSummary", "Model"})) || !filled(processor)) return;
  const std::string vendor(*processor.string());
  auto summary = live.system.value().FindMember("ProcessorSummary");
  // An existing summary object keeps its other members and gains just the model. If the summary is
  // missing or not an object, a new one holding only the model takes its place.
  if (summary != live.system.value().MemberEnd() && summary->value.IsObject()) {
    live.system.set(summary->value, "Model", live.system.make(vendor));
  } else {
    live.system.set(live.system.value(), "ProcessorSummary",
                    live.system.make(std::map<std::string, std::string>{{"Model", vendor}}));
  }
}

// A state that cannot be written is only logged with the caller's warning text, so the check's own
// outcome does not change because of it.
void setState(WorkflowDeps& svc, const std::string& jobID, std::string_view state,
              std::string_view status, const std::optional<std::string>& results,
              std::string_view warning) {
  if (Status updated = jobs::updateJobState(*svc.Jobs, jobID, state, status, results);
      !updated.ok()) {
    logger::Warn("{}: {}", warning, updated.error().text());
  }
}

// Sets ERROR with the status, leaves the failure activity and gives the error back.
Error failJob(WorkflowDeps& svc, const std::string& jobID, const std::string& serverID,
              const std::string& resourceName, const std::string& status, Error error) {
  // If this write fails, the activity below is still created and the caller still gets the error
  // that caused the failure, not the one from the write.
  if (Status updated = jobs::updateJobState(*svc.Jobs, jobID, jobs::kStateError, status);
      !updated.ok()) {
    logger::Warn("Failed to update job state to ERROR: {}", updated.error().text());
  }
  createComplianceReportFailedActivity(svc, jobID, serverID, resourceName);
  return error;
}

void reportActivity(WorkflowDeps& svc, const std::string& key, const database::Server& server,
                    const std::string& jobID, std::string_view warning) {
  // The resource is named by the controller address, empty if the record has none. The warning
  // argument is just the word put into the log line if the activity cannot be created.
  activity::ActivityParams params;
  params.ActivityKey = key;
  params.ResourceName = server.MorvaIP.value_or("");
  params.AssociatedServerURI = "/brantis/v1/servers/" + server.ID;
  params.JobURI = "/brantis/v1/jobs/" + jobID;
  if (auto created = activity::CreateActivity(&svc, params); !created.ok()) {
    logger::Warn("[Server: {}] Compliance: failed to create {} activity: {}", server.ID, warning,
                 created.error().text());
  }
}

// The stored controller credentials, decrypted in memory only.
Result<morvaadapter::Target> targetOf(const WorkflowDeps& svc, const database::Server& server) {
  const std::string address = server.MorvaIP.value_or("");
  // Checked before decrypting, so a record without an address fails with a clear message and its
  // credentials are not touched.
  if (address.empty()) return Error("no Morva IP address found in server record");
  auto credentials = decryptServerCredentials(svc, server);
  if (!credentials.ok()) return credentials.error();
  return morvaadapter::Target{address, credentials->first, credentials->second,
                              server.MorvaType.value_or(""),
                              server.CertificateFingerprint.value_or("")};
}

// ---- The stored firmware-update report ----

// The already-installed list stays as stored: reconciliation rewrites statuses only.
using StoredFirmwareUpdate =
    common::firmware_manager::BasicLastFirmwareUpdate<common::json::RawJson>;

// A component whose installed version differs from the bundle. FileName is the key by which the
// stored report's entries are matched.
struct ComplianceDeviation {
  std::string FileName;
  std::string InstalledVersion;
};
OSTREL_JSON_FIELDS(ComplianceDeviation, field("FileName", &ComplianceDeviation::FileName),
                   field("InstalledVersion", &ComplianceDeviation::InstalledVersion))

struct ComplianceCheckResult {
  // The one part of the solver's answer that reconciliation reads. An empty list means no entry
  // deviates, so failed entries in the report can turn to OK.
  std::vector<ComplianceDeviation> Deviations;
};
OSTREL_JSON_FIELDS(ComplianceCheckResult, field("Deviations", &ComplianceCheckResult::Deviations))

}  // namespace

namespace {

using common::json::Lenient;

// The stored form of the job parameters. The keys must match those written by
// triggerComplianceJob, which produces this JSON.
struct ComplianceParamsRecord {
  Lenient<std::string> bundleID;
  Lenient<bool> downgrade, rebootRequired, hasResetTask, manualRebootRequired, installSwDrivers,
      powerOff;
  Lenient<std::vector<common::json::RawJson>> firmware, software;
  Lenient<common::json::RawJson> system;  // a snapshot only when it is an object
};
OSTREL_JSON_FIELDS(ComplianceParamsRecord, field("bundle_id", &ComplianceParamsRecord::bundleID),
                   field("downgrade", &ComplianceParamsRecord::downgrade),
                   field("reboot_required", &ComplianceParamsRecord::rebootRequired),
                   field("has_reset_task", &ComplianceParamsRecord::hasResetTask),
                   field("manual_reboot_required", &ComplianceParamsRecord::manualRebootRequired),
                   field("install_sw_drivers", &ComplianceParamsRecord::installSwDrivers),
                   field("power_off", &ComplianceParamsRecord::powerOff),
                   field("fw_inventory", &ComplianceParamsRecord::firmware),
                   field("sw_inventory", &ComplianceParamsRecord::software),
                   field("system_data", &ComplianceParamsRecord::system))

std::vector<std::string> rawTexts(const std::vector<common::json::RawJson>& members) {
  // Keeps each inventory member as its JSON text, the form in which FullInventory holds members.
  std::vector<std::string> out;
  out.reserve(members.size());
  for (const auto& member : members) out.push_back(member.text);
  return out;
}

}  // namespace

// Reports no error of its own: a bundle ID that is missing arrives as an empty text, and
// readParams turns that into a failed job.
ComplianceParams parseComplianceParams(const std::string& jobID, const std::string& paramsJSON) {
  auto record = jobs::decodeJobParams<ComplianceParamsRecord>(jobID, paramsJSON);
  ComplianceParams params;
  params.bundleID = record.bundleID.value;
  params.downgrade = record.downgrade.value;
  params.rebootRequired = record.rebootRequired.value;
  params.hasResetTask = record.hasResetTask.value;
  params.manualRebootRequired = record.manualRebootRequired.value;
  params.installSwDrivers = record.installSwDrivers.value;
  params.powerOff = record.powerOff.value;
  // The system object decides whether there is a snapshot. The trigger writes null when it has no
  // system object, and then the firmware and software lists are ignored too.
  if (record.system.value.text.starts_with('{')) {
    FullInventory snapshot;
    snapshot.firmwareMembers = rawTexts(record.firmware.value);
    snapshot.softwareMembers = rawTexts(record.software.value);
    auto system = common::json::Document::parse(record.system.value.text);
    // System data that cannot be parsed becomes an empty object. The snapshot still counts as
    // present, so its member lists stay usable as a fallback.
    snapshot.system = system.ok() ? std::move(*system) : common::json::Document::object();
    params.snapshot = std::move(snapshot);
  }
  return params;
}

// Replaces the server's stored rows with the given members. An empty list means "leave that table
// as it is", not "delete its rows"; fetchLiveInventory relies on this when it has firmware but no
// usable software.
Status persistComplianceInventory(const WorkflowDeps& deps, const std::string& serverID,
                                  const std::vector<std::string>& firmware,
                                  const std::vector<std::string>& software) {
  const WorkflowDeps* svc = &deps;
  if (svc->FirmwareInventory == nullptr && svc->SoftwareInventory == nullptr) {
    return common::okStatus();
  }
  // Generic in the item type, because firmware and software rows are filled from the same members.
  // It sets the server ID before parsing, so a member that cannot be parsed still gives a row,
  // with no name or version.
  auto itemOf = [&serverID](const std::string& text, auto& item) {
    item.ServerID = serverID;
    auto member = common::json::Document::parse(text);
    if (!member.ok()) return;
    // Empty texts become nullopt, so the columns hold either a real value or none.
    auto nonEmpty = [](common::json::View view) -> std::optional<std::string> {
      auto value = view.string();
      if (!value || value->empty()) return std::nullopt;
      return std::string(*value);
    };
    item.Name = nonEmpty(member->root().member("Name"));
    item.Version = nonEmpty(member->root().member("Version"));
    item.DeviceContext = nonEmpty(member->root().at({"Oem", "Qvx", "DeviceContext"}));
    // The description stands in when the member has no device context of its own. A member with
    // neither leaves the field unset.
    if (!item.DeviceContext) item.DeviceContext = nonEmpty(member->root().member("Description"));
  };
  // Deleting and inserting share one transaction for both tables. Otherwise a failure halfway
  // would leave the server with a partly filled inventory.
  return database::WithTransaction({}, [&](database::Tx& tx) -> Status {
    if (!firmware.empty() && svc->FirmwareInventory != nullptr) {
      auto repository = svc->FirmwareInventory->WithTx(tx);
      if (Status cleared = repository->DeleteByServerID({}, serverID); !cleared.ok()) {
        return Error::wrap("clear firmware inventory", cleared.error());
      }
      for (const auto& text : firmware) {
        database::FirmwareInventoryItem item;
        itemOf(text, item);
        if (Status stored = repository->Create({}, item); !stored.ok()) {
          return Error::wrap("store firmware inventory", stored.error());
        }
      }
    }
    if (!software.empty() && svc->SoftwareInventory != nullptr) {
      auto repository = svc->SoftwareInventory->WithTx(tx);
      if (Status cleared = repository->DeleteByServerID({}, serverID); !cleared.ok()) {
        return Error::wrap("clear software inventory", cleared.error());
      }
      for (const auto& text : software) {
        database::SoftwareInventoryItem item;
        itemOf(text, item);
        if (Status stored = repository->Create({}, item); !stored.ok()) {
          return Error::wrap("store software inventory", stored.error());
        }
      }
    }
    return common::okStatus();
  });
}

// Reads the inventory from the controller and stores it on the way. It has three outcomes: an
// error when the read fails, a full inventory, or firmware alone with kivraNotReady set. Callers
// have to look at the flag as well as at ok().
Result<LiveInventory> fetchLiveInventory(const WorkflowDeps& svc, const common::Context& ctx,
                                         const database::Server& server, bool includeSoftware) {
  auto target = targetOf(svc, server);
  if (!target.ok()) return target.error();
  auto read = svc.ReadInventory(ctx, *target, includeSoftware, server.ID);
  if (!read.ok()) return read.error();
  LiveInventory live{std::move(*read), false};
  if (includeSoftware) {
    const common::json::View system = live.inventory.system.root();
    // Both values must match. A missing field reads as an empty text and so counts as not ready,
    // since a software list taken too early could be incomplete.
    const bool ready =
        system.at({"Oem", "Qvx", "AggregateHealthStatus", "Kivra"}).string().value_or("") ==
            "Ready" &&
        system.at({"Oem", "Qvx", "DeviceDiscoveryComplete", "KivraDeviceDiscovery"})
                .string()
                .value_or("") == "Complete";
    if (!ready) {
      // The empty software list keeps the stored software rows, while the firmware, which does not
      // depend on this readiness, is still refreshed.
      if (Status stored =
              persistComplianceInventory(svc, server.ID, live.inventory.firmwareMembers, {});
          !stored.ok()) {
        logger::Warn(
            "[Server: {}] Compliance: failed to persist live firmware inventory while Kivra is not ready "
            "(non-fatal): {}",
            server.ID, stored.error().text());
      }
      live.inventory.softwareMembers.clear();
      // Not an error, because the firmware part is good. Some callers add software from the
      // snapshot, others try again or give up.
      live.kivraNotReady = true;
      return live;
    }
  } else {
    // The caller did not ask for software, so whatever the read returned is dropped. The stored
    // software rows then stay as they are, and readiness is not checked on this path.
    live.inventory.softwareMembers.clear();
  }
  if (Status stored = persistComplianceInventory(svc, server.ID, live.inventory.firmwareMembers,
                                                 live.inventory.softwareMembers);
      !stored.ok()) {
    logger::Warn("[Server: {}] Compliance: failed to persist live inventory (non-fatal): {}",
                 server.ID, stored.error().text());
  }
  return live;
}

// An error means the controller could not be asked, false means it answered but the server is not
// done yet. The waiting loop logs them differently and goes on in both cases.
Result<bool> isServerReadyAfterReboot(const WorkflowDeps& svc, const common::Context& ctx,
                                      const database::Server& server) {
  auto target = targetOf(svc, server);
  if (!target.ok()) return target.error();
  return svc.IsServerPostComplete(ctx, *target);
}

Result<LiveInventory> waitForServerAfterReboot(const WorkflowDeps& svc, const common::Context& ctx,
                                               const database::Server& server,
                                               bool includeSoftware) {
  // Polls until the server is ready and its inventory is complete. A finished POST followed by a
  // failed or incomplete read also uses up an attempt and waits for the next round.
  for (int attempt = 1; attempt <= kRebootAttempts; ++attempt) {
    auto ready = isServerReadyAfterReboot(svc, ctx, server);
    if (!ready.ok()) {
      logger::Info(
          "[Server: {}] Compliance: server not yet reachable post-reboot (attempt {}/{}): {}",
          server.ID, attempt, kRebootAttempts, ready.error().text());
    } else if (!*ready) {
      logger::Info(
          "[Server: {}] Compliance: POST/device discovery not yet complete (attempt {}/{})",
          server.ID, attempt, kRebootAttempts);
    } else {
      logger::Info(
          "[Server: {}] Compliance: server finished POST and device discovery after reboot (attempt {}/{})",
          server.ID, attempt, kRebootAttempts);
      auto live = fetchLiveInventory(svc, ctx, server, includeSoftware);
      // An inventory without software is not accepted here, since waiting a little longer can
      // still bring the full one.
      if (live.ok() && !live->kivraNotReady) return live;
      logger::Warn("[Server: {}] Compliance: POST complete but inventory fetch failed: {}",
                   server.ID, live.ok() ? std::string("kivra not ready") : live.error().text());
    }
    // An ended context is the only thing that stops the loop early with an error. Unreachable
    // servers and failed reads are expected during a reboot.
    if (Status waited = ctx.sleep(kRebootWait); !waited.ok()) {
      logger::Warn(
          "[Server: {}] Compliance: context cancelled while waiting for post-reboot readiness",
          server.ID);
      return Error::wrap("context cancelled while waiting for post-reboot readiness",
                         waited.error());
    }
  }
  const std::string message =
      fmt::format("server did not finish POST/device discovery within {} minutes after reboot",
                  kRebootAttempts);
  logger::Warn("[Server: {}] Compliance: {}", server.ID, message);
  return Error(message);
}

// Picks the inventory source by case, and the order of the cases matters: powered off, automatic
// reboot, other checks with a snapshot, then checks without one. The flag in the result says
// whether a reboot is still outstanding, so that the stored result can be read accordingly.
Result<ResolvedInventory> resolveInventoryForCompliance(const WorkflowDeps& svc,
                                                        const common::Context& ctx,
                                                        const database::Server& server,
                                                        const ComplianceParams& params) {
  const bool hasSnapshot = params.snapshot.has_value();
  // Comes first because a server being powered off must not end up in the reboot wait. Only
  // firmware is read live; the software list comes from the snapshot, or is empty without one.
  if (params.powerOff) {
    auto live = fetchLiveInventory(svc, ctx, server, false);
    if (live.ok()) {
      FullInventory inventory = std::move(live->inventory);
      inventory.softwareMembers =
          hasSnapshot ? params.snapshot->softwareMembers : std::vector<std::string>{};
      return ResolvedInventory{std::move(inventory), false};
    }
    if (!hasSnapshot) return live.error();
    logger::Warn(
        "[Server: {}] Compliance: powered-off server inventory fetch failed, using fallback snapshot: {}",
        server.ID, live.error().text());
    return ResolvedInventory{cloneInventory(*params.snapshot), false};
  }
  // The reboot is carried out by the update's own task, so the check waits for it. There is no
  // fallback to the snapshot here: it was taken before the reboot and would show the old versions.
  if (hasSnapshot && params.hasResetTask && !params.manualRebootRequired) {
    auto live = waitForServerAfterReboot(svc, ctx, server, params.installSwDrivers);
    if (!live.ok()) return live.error();
    return ResolvedInventory{std::move(live->inventory), false};
  }
  if (hasSnapshot) {
    // The case above has already returned for an automatic reset, so a reset task reaching this
    // point is a manual one. For example, a reset task with a manual reboot gives true, and
    // neither a reset nor a required reboot gives false.
    const bool pending =
        params.rebootRequired || (params.hasResetTask && params.manualRebootRequired);
    auto live = fetchLiveInventory(svc, ctx, server, params.installSwDrivers);
    if (live.ok() && !live->kivraNotReady)
      return ResolvedInventory{std::move(live->inventory), pending};
    // The read worked but the software is not ready, so the fresh firmware is joined with the
    // snapshot's software. Using the whole snapshot would throw away newer firmware data.
    if (live.ok()) {
      logger::Warn(
          "[Server: {}] Compliance: Kivra not ready, using fresh firmware inventory with fallback software "
          "snapshot: {}",
          server.ID, "kivra not ready");
      FullInventory inventory = std::move(live->inventory);
      inventory.softwareMembers = params.snapshot->softwareMembers;
      return ResolvedInventory{std::move(inventory), pending};
    }
    logger::Warn(
        "[Server: {}] Compliance: live inventory fetch failed, using fallback snapshot: {}",
        server.ID, live.error().text());
    return ResolvedInventory{cloneInventory(*params.snapshot), pending};
  }
  // Without a snapshot there is no software list to fall back on, so an incomplete read is an
  // error instead of a result with missing components.
  auto live = fetchLiveInventory(svc, ctx, server, params.installSwDrivers);
  if (!live.ok()) return live.error();
  if (live->kivraNotReady) return Error("kivra not ready");
  return ResolvedInventory{std::move(live->inventory), false};
}

// Brings the stored update report in line with what the solver found installed. A missing report,
// one without a baseline, or one for another baseline is left alone and counts as success.
Status reconcileFirmwareInventoryWithCompliance(const WorkflowDeps& deps,
                                                const database::Server& server,
                                                const std::string& bundleID,
                                                const std::string& answer, bool rebootDone) {
  if (server.LastFirmwareUpdate.value_or("").empty()) return common::okStatus();
  auto report = common::json::decode<StoredFirmwareUpdate>(*server.LastFirmwareUpdate);
  if (!report.ok())
    return Error::wrap("failed to parse stored lastFirmwareUpdate report", report.error());
  if (!report->AttemptedBaselineURI) return common::okStatus();
  const std::string& uri = *report->AttemptedBaselineURI;
  // The bundle ID is the last path segment: a URI ending in /bundles/b1 gives b1, and a text
  // without a slash is taken whole.
  const size_t slash = uri.rfind('/');
  const std::string last = slash == std::string::npos ? uri : uri.substr(slash + 1);
  // Deviations from one bundle say nothing about an update made to another, so the statuses are
  // not touched.
  if (last != bundleID) {
    logger::Info(
        "[Server: {}] Compliance: skipping firmware report reconciliation \xE2\x80\x94 baseline mismatch "
        "(report={}, compliance={})",
        server.ID, last, bundleID);
    return common::okStatus();
  }
  auto result = common::json::decode<ComplianceCheckResult>(answer);
  if (!result.ok()) return Error::wrap("failed to parse compliance result", result.error());
  // Maps a file name to its installed version for the lookup below. If a name comes twice, the
  // later version stays; nameless deviations cannot be matched and are left out.
  std::map<std::string, std::string> deviating;
  for (const auto& deviation : result->Deviations) {
    if (!deviation.FileName.empty()) deviating[deviation.FileName] = deviation.InstalledVersion;
  }

  bool changed = false;
  for (auto& entry : report->FirmwareInventoryUpdates) {
    if (entry.FileName.empty()) continue;
    auto found = deviating.find(entry.FileName);
    if (found != deviating.end()) {
      // Before the reboot the old version is still the active one, so a deviation is expected and
      // does not mean that the update failed.
      if (entry.Status == "PENDING_REBOOT" && !rebootDone) continue;
      // The entry already says exactly this, so it does not count as a change and causes no write.
      if (entry.Status == "FAILED" && entry.Version == found->second) continue;
      if (entry.Status != "FAILED" || entry.Version != found->second) changed = true;
      entry.Status = "FAILED";
      // The report now shows the version the solver found on the server, not the one the update
      // meant to install.
      entry.Version = found->second;
    } else if (entry.Status == "FAILED" || (entry.Status == "PENDING_REBOOT" && rebootDone)) {
      // No deviation, so the component matches the bundle. A failed entry becomes OK at once; a
      // pending one only after the reboot. Without the reboot, FAILED and PENDING_REBOOT entries
      // become OK and PENDING_REBOOT.
      entry.Status = "OK";
      changed = true;
    }
  }
  // A report without entries keeps its stored status, since the rule below would otherwise turn it
  // into OK with nothing to show for it.
  if (!report->FirmwareInventoryUpdates.empty()) {
    bool anyFailed = false, anyPending = false;
    for (const auto& entry : report->FirmwareInventoryUpdates) {
      anyFailed = anyFailed || entry.Status == "FAILED";
      anyPending = anyPending || entry.Status == "PENDING_REBOOT";
    }
    // The worst entry decides, failed before pending before OK. Entries OK, PENDING_REBOOT and
    // FAILED give FAILED; OK and PENDING_REBOOT give PENDING_REBOOT.
    const std::string status = anyFailed ? "FAILED" : anyPending ? "PENDING_REBOOT" : "OK";
    if (status != report->Status) {
      report->Status = status;
      changed = true;
    }
  }
  // Leaves before the write, so a check that finds nothing new does not move the server's
  // updated_at.
  if (!changed) return common::okStatus();
  if (deps.Servers == nullptr) return Error("server repository not initialised");
  // The status column repeats the status inside the report, so both have to go out in the same
  // update.
  database::Changes changes = {
      {"last_firmware_update", common::json::encode(*report)},
      {"last_fw_status", report->Status},
      {"updated_at", common::text::formatRfc3339(std::chrono::system_clock::now())}};
  return deps.Servers->Update({}, server.ID, changes);
}

// Uses the server ID as the name when no resource name is known, as with a server record without
// an address. A failure to create the activity is only logged.
void createComplianceReportFailedActivity(WorkflowDeps& svc, const std::string& jobID,
                                          const std::string& serverID,
                                          const std::string& resourceName) {
  activity::ActivityParams params;
  params.ActivityKey = "firmware.update.report_failed";
  params.ActivityArgs = {{"reason", "COMPLIANCE_CHECK_FAILED"}};
  params.ResourceName = resourceName.empty() ? serverID : resourceName;
  params.AssociatedServerURI = "/brantis/v1/servers/" + serverID;
  params.JobURI = "/brantis/v1/jobs/" + jobID;
  if (auto created = activity::CreateActivity(&svc, params); !created.ok()) {
    logger::Warn("[Server: {}] Compliance: failed to create report-failed activity: {}", serverID,
                 created.error().text());
  }
}

namespace {

// One compliance check, in its order: each step hands on (nullopt) or ends the run with its
// status, success included.
class ComplianceRun {
 public:
  // The context, job ID and parameters are kept as references, so the object must not outlive the
  // arguments it was built from.
  ComplianceRun(WorkflowDeps& svc, const common::Context& ctx, const std::string& jobID,
                const std::string& paramsJSON)
      : ctx_(ctx), jobID_(jobID), paramsJSON_(paramsJSON), svc_(&svc) {}
  Status run();

 private:
  using StepEnd = workflows::StepEnd<Status>;
  using Step = workflows::Step<ComplianceRun, Status>;
  static const Step kSteps[];

  StepEnd markRunning();
  StepEnd loadJob();
  StepEnd readParams();
  StepEnd loadServer();
  StepEnd resolveInventory();
  StepEnd loadPackageDetails();
  StepEnd buildRequest();
  StepEnd checkCompliance();
  StepEnd reconcileReport();
  StepEnd storeResult();
  StepEnd complete();

  const common::Context& ctx_;
  const std::string& jobID_;
  const std::string& paramsJSON_;
  WorkflowDeps* svc_ = nullptr;
  std::string serverID_;
  ComplianceParams params_;
  database::Server server_;
  std::string address_;
  // Set by loadServer and read by reconcileReport, where it decides whether entries pending a
  // reboot may be settled.
  bool rebootDone_ = false;
  // Filled by resolveInventory and then read without a check by later steps, which is sound only
  // while that step comes first in the table.
  std::optional<ResolvedInventory> resolved_;
  std::optional<clients::ZoltraClient> client_;
  std::string manifest_;
  std::optional<common::json::Document> request_;
  // Stays empty if the artifact folder cannot be resolved; the later saves then get the empty path
  // and their failure is only a warning.
  std::string folder_;
  // The solver's answer as received. It is saved as an artifact, read for deviations and stored as
  // the result, in the same text.
  std::string answer_;
};

// The steps run in this order and lean on it. The job must be loaded before the parameters are
// read, because a failure there is reported against the server ID, and the answer must exist
// before the report is reconciled or the result stored.
const ComplianceRun::Step ComplianceRun::kSteps[] = {
    {"mark running", &ComplianceRun::markRunning},
    {"load job", &ComplianceRun::loadJob},
    {"read parameters", &ComplianceRun::readParams},
    {"load server", &ComplianceRun::loadServer},
    {"resolve inventory", &ComplianceRun::resolveInventory},
    {"load package details", &ComplianceRun::loadPackageDetails},
    {"build solver request", &ComplianceRun::buildRequest},
    {"check compliance", &ComplianceRun::checkCompliance},
    {"reconcile update report", &ComplianceRun::reconcileReport},
    {"store result", &ComplianceRun::storeResult},
    {"complete", &ComplianceRun::complete},
};

Status ComplianceRun::run() {
  // A value means a step ended the run, and it may well be a success, as with the skipped local
  // reboot. No value means that the table was worked through to its end.
  if (StepEnd end = workflows::runSteps(*this, kSteps)) return *end;
  return common::okStatus();
}

ComplianceRun::StepEnd ComplianceRun::markRunning() {
  if (svc_->Jobs == nullptr || svc_->Servers == nullptr) return Error("services not initialised");
  // A job that could not be started ends here with success and no further step, so nothing is
  // changed for its server.
  if (!jobs::startJobRunning(svc_->Jobs, jobID_, "Compliance check started")) return Status{};
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::loadJob() {
  auto job = svc_->Jobs->GetByID(ctx_.stopToken(), jobID_);
  // Once more outside the job's own context, which may have ended. The store gives up waiting for
  // a busy database after 5 s, inside the 10 s this read is allowed: it needs no deadline of its
  // own.
  if (!job.ok()) job = svc_->Jobs->GetByID({}, jobID_);
  if (!job.ok()) return Error::wrap("failed to fetch job record", job.error());
  serverID_ = job->ResourceID.value_or("");
  // The job's resource ID is the server to check. Without it there is no server to attach a
  // failure activity to, so the error is returned directly.
  if (serverID_.empty()) return Error("no resource_id found in job record");
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::readParams() {
  params_ = parseComplianceParams(jobID_, paramsJSON_);
  if (params_.bundleID.empty()) {
    return failJob(*svc_, jobID_, serverID_, serverID_,
                   "Compliance check failed: bundle_id is required",
                   Error("bundle_id is required"));
  }
  // The bundle ID goes on to find the package details in the depot, so its form is checked before
  // any later step uses it.
  if (Status valid = validateBundleID(params_.bundleID); !valid.ok()) {
    return failJob(*svc_, jobID_, serverID_, serverID_,
                   "Compliance check failed: " + valid.error().text(), valid.error());
  }
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::loadServer() {
  // Read outside the job's context, like the second try in loadJob.
  auto server = svc_->Servers->GetByID({}, serverID_);
  if (!server.ok()) {
    return failJob(*svc_, jobID_, serverID_, serverID_,
                   "Compliance check failed: unable to fetch server record: " +
                       server.error().text(),
                   Error::wrap("failed to fetch server record", server.error()));
  }
  server_ = std::move(*server);
  address_ = server_.MorvaIP.value_or("");
  const bool local = isLocalAddress(address_);
  const bool snapshot = params_.snapshot.has_value();
  // The server is the machine this code runs on and it is about to reboot, so waiting here could
  // not outlast the reboot. The job completes with rebootPending true, and no compliance result is
  // stored and no started activity is left.
  if (snapshot && local && params_.hasResetTask && !params_.manualRebootRequired) {
    logger::Info(
        "[Server: {}] Compliance: skipping check \xE2\x80\x94 local automatic reboot in progress",
        serverID_);
    setState(*svc_, jobID_, jobs::kStateComplete,
             "Skipped \xE2\x80\x94 local automatic reboot in progress",
             std::string(R"({"rebootPending":true})"), "Failed to update job state to COMPLETE");
    return common::okStatus();
  }
  // Mirrors the case in which resolveInventoryForCompliance waits for the reboot. It is set before
  // that wait, but by the time it is read it holds true, because a failed wait ends the run first.
  // A power-off does not wait, so it is excluded.
  rebootDone_ = snapshot && !local && params_.hasResetTask && !params_.manualRebootRequired &&
                !params_.powerOff;
  // Comes after the skip above, so a skipped check does not show a start without an end.
  reportActivity(*svc_, "firmware.update.report_started", server_, jobID_, "report-started");
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::resolveInventory() {
  auto resolved = resolveInventoryForCompliance(*svc_, ctx_, server_, params_);
  if (!resolved.ok()) {
    return failJob(*svc_, jobID_, serverID_, address_,
                   "Compliance check failed: unable to fetch Morva inventory: " +
                       resolved.error().text(),
                   Error::wrap("failed to fetch Morva inventory", resolved.error()));
  }
  resolved_ = std::move(*resolved);
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::loadPackageDetails() {
  // Created here, ahead of its first possible use, and kept because checkCompliance sends the
  // request through the same client.
  client_.emplace(svc_->MakeZoltraClient());
  // The package details already in the depot are preferred. The solver is asked to generate them
  // only if they cannot be loaded, and the run fails only if that does not work either.
  auto manifest = LoadPackagesInfo(params_.bundleID, svc_->DepotPath);
  if (!manifest.ok()) {
    logger::Info(
        "[Server: {}] Compliance: pkg_details.json absent for bundle {}, generating via ZOLTRA: {}",
        serverID_, params_.bundleID, manifest.error().text());
    manifest = GeneratePkgDetails(ctx_, *client_, params_.bundleID, svc_->DepotPath,
                                  keptComponentLocation(*svc_, params_.bundleID));
    if (!manifest.ok()) {
      return failJob(*svc_, jobID_, serverID_, address_,
                     "Compliance check failed: unable to generate pkg_details.json: " +
                         manifest.error().text(),
                     Error::wrap(fmt::format("failed to generate pkg_details.json for bundle {}",
                                             params_.bundleID),
                                 manifest.error()));
    }
  }
  manifest_ = std::move(*manifest);
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::buildRequest() {
  // Has to come before the request is built, since the request takes the system data from this
  // inventory.
  keepServerIdentity(resolved_->inventory, params_.snapshot);
  const FullInventory& inventory = resolved_->inventory;
  auto request = BuildZOLTRACompliancePayload(
      {inventory.firmwareMembers, inventory.softwareMembers, inventory.system.root()},
      params_.bundleID, params_.downgrade, manifest_);
  if (!request.ok()) return request.error();
  request_ = std::move(*request);

  // The artifacts are a record for later reading and not needed for the check, so a folder that
  // cannot be resolved is only logged.
  if (auto dir = svc_->ArtifactDir(serverID_); dir.ok()) {
    folder_ = *dir;
  } else {
    logger::Warn("[Server: {}] Compliance: failed to resolve artifact directory: {}", serverID_,
                 dir.error().text());
  }
  // Saved before the request is sent, so it can still be looked up when the solver refuses it.
  if (auto [path, saved] = saveZOLTRAArtifact(common::json::encode(request_->root()), folder_,
                                              "zoltra_compliance_req");
      !saved.ok()) {
    logger::Warn("[Server: {}] Compliance: failed to save request to file (non-fatal): {}",
                 serverID_, saved.error().text());
  }
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::checkCompliance() {
  auto answer = client_->CheckCompliance(ctx_, *request_);
  if (!answer.ok()) {
    return failJob(*svc_, jobID_, serverID_, address_,
                   "Compliance check failed: " + answer.error().text(),
                   Error::wrap("ZOLTRA compliance check failed", answer.error()));
  }
  answer_ = std::move(*answer);
  if (auto [path, saved] = saveZOLTRAArtifact(answer_, folder_, "zoltra_compliance_rsp");
      !saved.ok()) {
    logger::Warn("[Server: {}] Compliance: failed to save response to file (non-fatal): {}",
                 serverID_, saved.error().text());
  }
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::reconcileReport() {
  // A failure here is only logged: the solver's answer is still worth storing even if the older
  // update report could not be corrected.
  if (Status reconciled = reconcileFirmwareInventoryWithCompliance(*svc_, server_, params_.bundleID,
                                                                   answer_, rebootDone_);
      !reconciled.ok()) {
    logger::Warn(
        "[Server: {}] Compliance: failed to reconcile firmware update report (non-fatal): {}",
        serverID_, reconciled.error().text());
  }
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::storeResult() {
  // The row holds the answer next to the pending flag, because a result taken before an
  // outstanding reboot may change once the server has restarted.
  database::Compliance row;
  row.ServerID = serverID_;
  row.BaselineID = params_.bundleID;
  row.ComplianceResult = answer_;
  row.RebootPending = resolved_->rebootPending;
  if (svc_->Compliance == nullptr) {
    return failJob(*svc_, jobID_, serverID_, address_,
                   "Compliance check failed: unable to store result: no repository",
                   Error("failed to store compliance result: no repository"));
  }
  // Written outside the job's context, so an answer already received is not lost because that
  // context has ended. Unlike the report, this write is required, and its failure fails the job.
  if (Status stored = svc_->Compliance->Upsert({}, row); !stored.ok()) {
    return failJob(*svc_, jobID_, serverID_, address_,
                   "Compliance check failed: unable to store result: " + stored.error().text(),
                   Error::wrap("failed to store compliance result", stored.error()));
  }
  return std::nullopt;
}

ComplianceRun::StepEnd ComplianceRun::complete() {
  // The job's own results carry just the reboot flag; the full answer is in the compliance row
  // stored by the step before, so it is there by the time the job reads as complete.
  setState(*svc_, jobID_, jobs::kStateComplete, "Complete",
           std::string(resolved_->rebootPending ? R"({"rebootPending":true})"
                                                : R"({"rebootPending":false})"),
           "Failed to update job state to COMPLETE");
  reportActivity(*svc_, "firmware.update.report_completed", server_, jobID_, "report-completed");
  return std::nullopt;
}

}  // namespace

Status ComplianceJobHandler(WorkflowDeps& deps, const common::Context& ctx,
                            const std::string& jobID, const std::string& paramsJSON) {
  // The temporary object lives until run() has returned, and so do the arguments it refers to.
  return ComplianceRun(deps, ctx, jobID, paramsJSON).run();
}

// Stores and starts a check for one server. It returns nothing, so the caller cannot tell whether
// a job was created; the reasons for giving up are only logged.
void triggerComplianceJob(WorkflowDeps& deps, const ComplianceRequest& trigger) {
  WorkflowDeps* svc = &deps;
  if (svc->Jobs == nullptr || !svc->JobExecutor) {
    logger::Error("Cannot trigger compliance job for server {}: services not initialised",
                  trigger.serverID);
    return;
  }
  const std::string jobID = common::newUuid();
  const std::string now = jobs::nowLocalRfc3339();

  std::string params;
  {
    // The writer has a block of its own, so it is finished and gone before the parameters are
    // handed to the job.
    common::json::Writer writer(params, {.indent = {}, .escapeHtml = false});
    writer.startObject();
    writer.key("bundle_id");
    writer.string(trigger.bundleID);
    // These names are read back by ComplianceParamsRecord. Note that the trigger's poweredOff is
    // stored as power_off.
    for (const auto& [key, value] : std::vector<std::pair<const char*, bool>>{
             {"downgrade", trigger.downgrade},
             {"reboot_required", trigger.rebootRequired},
             {"has_reset_task", trigger.hasResetTask},
             {"manual_reboot_required", trigger.manualRebootRequired},
             {"install_sw_drivers", trigger.installSwDrivers},
             {"power_off", trigger.poweredOff}}) {
      writer.key(key);
      writer.boolean(value);
    }
    const FullInventory* inventory = trigger.inventory;
    for (const auto& [key, members] :
         std::vector<std::pair<const char*, const std::vector<std::string>*>>{
             {"fw_inventory", inventory != nullptr ? &inventory->firmwareMembers : nullptr},
             {"sw_inventory", inventory != nullptr ? &inventory->softwareMembers : nullptr}}) {
      writer.key(key);
      if (members == nullptr) {
        // Null instead of an empty array, which keeps "no inventory was given" apart from "the
        // inventory had no members".
        writer.null();
        continue;
      }
      writer.startArray();
      // The members are JSON texts already, so they go in raw; written as strings they would be
      // quoted and escaped and could not be read back as objects.
      for (const auto& member : *members) writer.rawJson(member);
      writer.endArray();
    }
    writer.key("system_data");
    // Null here makes parseComplianceParams treat the job as having no snapshot, even if the two
    // lists above have members.
    if (inventory != nullptr && inventory->system.root().isObject()) {
      writer.value(*inventory->system.root().get());
    } else {
      writer.null();
    }
    writer.endObject();
  }

  jobs::NewJob job;
  job.id = jobID;
  job.name = "ServerCompliance.New";
  job.createdAt = now;
  job.templateID = std::string(jobs::kTemplateCompliance);
  job.internal = 1;
  job.resourceID = trigger.serverID;
  job.resourceType = "brantis/server";
  job.params = params;
  const jobs::JobService service(deps);
  auto created = [&] {
    // The server's job lock covers storing the job and is given back before the job is started, so
    // the check does not run under it.
    auto unlock = jobs::serverJobLocks().Lock(trigger.serverID);
    // The job is moved away here, which is why the log line below uses the separate jobID.
    auto stored = service.store(std::move(job));
    unlock();
    return stored;
  }();
  if (!created) {
    logger::Error("Failed to create auto-triggered compliance job for server {}: {}",
                  trigger.serverID, created.error().text());
    return;
  }
  logger::Info("[Server: {}] Auto-triggered compliance job {} (baseline {}, rebootRequired={})",
               trigger.serverID, jobID, trigger.bundleID, trigger.rebootRequired);
  // Started only once the job is stored, because the run begins by updating and reading its own
  // job record.
  service.start(*created, trigger.requestID);
}

}  // namespace fm::workflows
