// The Server Bulk Delete job: each server removed in turn under the delete slot, with its
// activities; the log folders of deleted servers go to the archive in the background.
#include "app/server/workflows/bulk_delete.hpp"

#include <thread>

#include "app/server/activity/activity.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/logger/server_logs.hpp"
#include "common/json_dom.hpp"

namespace fm::workflows {

namespace {

namespace json = common::json;

// The time allowed for the whole job, not for one server: a list of 5 and a list of 500 get the
// same ten minutes.
constexpr std::chrono::minutes kBulkDeleteLimit{10};

}  // namespace

// Gives nothing back, so one folder that cannot be moved does not keep the other servers' folders
// from being archived.
void archiveOne(const std::string& id) {
  if (auto archived = logger::ArchiveServerLogDir(id); !archived) {
    logger::Warn("failed to archive server logs for {}: {}", id, archived.error().text());
  }
}

void cleanupArchives() {
  if (auto cleaned = logger::CleanupOldArchives(); !cleaned) {
    logger::Warn("failed to cleanup old log archives: {}", cleaned.error().text());
  }
}

// Handles the servers one after another. A server that cannot be deleted gets a reason in the
// failures list and the loop goes on, so one bad id does not stop the rest.
void executeBulkDelete(WorkflowDeps& svc, jobs::Semaphore& slot, const BackgroundSpawn& spawn,
                       const std::string& jobID, const std::vector<std::string>& ids,
                       const std::string& requestID) {
  logger::SetThreadContext(logger::WithRequestID({}, requestID));
  // Declared before the slot is taken, so it is destroyed after the slot is released and log lines
  // up to the very end still carry the request ID.
  struct Clear {
    ~Clear() { logger::ClearThreadContext(); }
  } clear;
  slot.acquire();
  // Gives the slot back on any way out of the function, an exception included; otherwise later
  // jobs would wait for a place that is not returned.
  struct Release {
    jobs::Semaphore& slot;
    ~Release() { slot.release(); }
  } release{slot};
  // The job's time counts from when it holds its slot, so a job that waited long still runs.
  std::stop_source limit;
  // On leaving the function the jthread is asked to stop and joined, which ends the sleep early.
  // It must be declared after limit, because it holds a reference to it.
  std::jthread watchdog([&limit](std::stop_token own) {
    if (common::systemClock().sleepFor(kBulkDeleteLimit, std::move(own))) limit.request_stop();
  });
  const database::Context ctx = limit.get_token();
  // A failed write here is only logged: the deletions do not depend on the job being shown as
  // running.
  if (auto written = svc.Jobs->Update(ctx, jobID,
                                      {{"state", std::string(jobs::kStateRunning)},
                                       {"status", std::string("Processing")},
                                       {"updated_at", jobs::nowLocalRfc3339()}});
      !written) {
    logger::Error("bulk delete: failed to mark job {} running: {}", jobID, written.error().text());
  }
  const std::string jobURI = "/brantis/v1/jobs/" + jobID;
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> deleted;
  for (const std::string& id : ids) {
    auto server = svc.Servers->GetByID(ctx, id);
    if (!server) {
      // A missing row and a failed query get different reasons, and only the failed query is
      // logged as an error. An id listed twice lands here the second time, once its row is gone.
      if (server.error().is(database::kErrNoRows)) {
        failures.emplace_back(id, "SERVER_RECORD_NOT_FOUND");
      } else {
        logger::Error("bulk delete: query server id={}: {}", id, server.error().text());
        failures.emplace_back(id, "SERVER_QUERY_FAILED");
      }
      continue;
    }
    activity::ActivityParams base;
    base.ResourceName = server->Name;
    // The stored URI wins. Without one it is built from the id, so id 42 gives
    // /brantis/v1/servers/42.
    base.AssociatedServerURI =
        server->ResourceURI.empty() ? "/brantis/v1/servers/" + id : server->ResourceURI;
    base.JobURI = jobURI;
    // Works on a copy of base, so the key and arguments of one activity do not leak into the next
    // one for the same server.
    auto with = [&base](std::string key, std::map<std::string, std::string> args = {}) {
      activity::ActivityParams params = base;
      params.ActivityKey = std::move(key);
      params.ActivityArgs = std::move(args);
      return params;
    };
    activity::createActivityOrWarn(svc, with("server.delete.in_progress"),
                                   "Failed to create server delete in-progress activity");
    auto active = svc.Servers->FindActiveJobsForServer(ctx, id);
    if (!active) {
      logger::Error("bulk delete: query active jobs for id={}: {}", id, active.error().text());
      failures.emplace_back(id, "SERVER_ACTIVE_JOBS_QUERY_FAILED");
      activity::createActivityOrWarn(svc, with("server.delete.query_jobs_failed"),
                                     "Failed to create server delete failure activity");
      continue;
    }
    // A server with active jobs is kept and its record left alone. The activity carries those
    // jobs, or an empty list if they cannot be encoded.
    if (!active->empty()) {
      failures.emplace_back(id, "SERVER_DELETE_BLOCKED_BY_JOBS");
      auto operations = activity::encodeJobOperations(*active);
      activity::createActivityOrWarn(
          svc,
          with("server.delete.failed", {{"reason", "SERVER_DELETE_ACTIVE_JOBS"},
                                        {"jobs", operations ? *operations : std::string("[]")}}),
          "Failed to create server delete failure activity");
      continue;
    }
    if (auto removed = svc.Servers->Delete(ctx, id); !removed) {
      logger::Error("bulk delete: delete server id={}: {}", id, removed.error().text());
      failures.emplace_back(id, "SERVER_DELETE_FAILED");
      activity::createActivityOrWarn(svc, with("server.delete.delete_failed"),
                                     "Failed to create server delete failure activity");
      continue;
    }
    activity::createActivityOrWarn(svc, with("server.delete.success"),
                                   "Failed to create server delete success activity");
    // Reached only after a successful delete, so servers that failed keep their log folders where
    // they are.
    deleted.push_back(id);
  }
  if (!deleted.empty()) {
    // The list is copied into the work because it may still run after this function has returned
    // and its locals are gone.
    spawn([deleted] {
      std::vector<std::thread> workers;
      workers.reserve(deleted.size());
      for (const std::string& id : deleted) {
        workers.emplace_back([id] {
          // An exception that left a std::thread would end the whole process, so it is caught
          // inside the worker.
          jobs::runCatchingPanics(nullptr, "log archiving", "", [&id] { archiveOne(id); });
        });
      }
      // The workers are joined before the cleanup, so no folder is still being moved while old
      // archives are dropped. Destroying an unjoined thread would also end the process.
      for (auto& worker : workers) worker.join();
      cleanupArchives();
    });
  }
  const size_t d = deleted.size();
  const size_t f = failures.size();
  std::string failureText = "[";
  for (const auto& [id, reason] : failures) {
    // A length above 1 means an entry follows the opening bracket already, so the comma goes
    // between entries and not before the first. With no failures the text is [].
    if (failureText.size() > 1) failureText += ',';
    failureText += "{\"id\":" + json::encode(id) + ",\"reason\":" + json::encode(reason) + "}";
  }
  failureText += "]";
  database::Changes done;
  // The job is complete even when servers failed; result_code tells the difference. Three ids with
  // one failure give "Delete completed. 2 succeeded, 1 failed" and ERROR. An empty list gives
  // SUCCESS with two zeros.
  done["state"] = std::string(jobs::kStateComplete);
  done["status"] = fmt::format("Delete completed. {} succeeded, {} failed", d, f);
  done["result_code"] = std::string(f > 0 ? "ERROR" : "SUCCESS");
  done["results"] = "{\"deleted\":" + std::to_string(d) + ",\"failed\":" + std::to_string(f) +
                    ",\"failures\":" + failureText + "}";
  done["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc.Jobs->Update(ctx, jobID, done); !written) {
    logger::Error("bulk delete: failed to finalize job {}: {}", jobID, written.error().text());
  }
  activity::ActivityParams closing;
  closing.ResourceName = "Server delete";
  closing.JobURI = jobURI;
  if (f > 0) {
    std::vector<activity::FailureEntry> entries;
    // The entry takes the reason first and the id second, the reverse of the pairs in failures.
    for (const auto& [id, reason] : failures) entries.push_back({reason, id, ""});
    closing.ActivityKey = "server.delete.bulk_partial";
    closing.ActivityArgs = {{"succeeded", std::to_string(d)},
                            {"failed", std::to_string(f)},
                            {"details", activity::buildFailureDetails(&svc, entries, false)}};
  } else {
    closing.ActivityKey = "server.delete.bulk_success";
    closing.ActivityArgs = {{"deleted", std::to_string(d)}};
  }
  activity::createActivityOrWarn(svc, closing, "Failed to create bulk delete activity");
  logger::Info("bulk delete job={} complete: deleted={} failed={}", jobID, d, f);
}

}  // namespace fm::workflows
