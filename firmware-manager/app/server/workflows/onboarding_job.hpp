// Onboarding's job half: the parent job's routine that makes one child job per controller, the
// child's run once its slot has a place (a child waiting for one holds no thread), and the roll-up
// of the children's outcomes into the parent. The requests that start them live in api/.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/error.hpp"

namespace fm::workflows {

struct ServerIDCheck {
  std::string key;  // empty: valid
  std::map<std::string, std::string> args;
  std::string error;
};
ServerIDCheck validateServerIDComponents(std::string_view productID, std::string_view serial);

struct serverEntry {
  std::string MorvaIP;
  std::string Username;
  std::string Password;
  std::string ServerName;
  std::string MORVAType;
  std::string CertificateFingerprint;
};

// Threads running child onboarding jobs now; a child waiting for its slot has none.
int onboardingJobThreads();

// Runs one child onboarding job to its end on the calling thread, waiting there for its slot.
void executeServerOnboardingJob(WorkflowDeps& deps, const std::string& childID,
                                const std::string& parentID, const std::string& requestID,
                                const serverEntry& entry);
// Rolls the children's outcomes into the parent; serialised per parent.
void updateParentOnboardingProgress(WorkflowDeps& deps, const std::string& parentID,
                                    const std::string& requestID);
// The parent's routine: one child job per entry, each queued for its slot in the record's engine.
void executeBulkServerOnboarding(WorkflowDeps& deps, const std::string& parentID,
                                 const std::vector<serverEntry>& entries,
                                 const std::string& requestID);
struct onboardEntry {
  std::string Host;
  std::string Username;
  std::string Password;
  std::string CertificateFingerprint;
};
void executeDiscoveredOnboarding(WorkflowDeps& deps, const std::string& parentID,
                                 const std::vector<onboardEntry>& entries,
                                 const std::string& requestID);

// An onboarding parent or child job of the API (not the internal localhost onboard).
bool isOnboardingJob(const database::Job& job);
// Cancels a PENDING or RUNNING onboarding job: a child stops where it is (a connect attempt, the
// wait between attempts); a parent takes its unfinished children with it. False when the job had
// already moved on to an end.
bool cancelOnboardingJob(WorkflowDeps& deps, const database::Job& job);

// Runs `work` on a thread of its own, counted for waitForBackgroundWork; should it throw, the
// exception is logged and `jobID` (when given) marked ERROR in `jobs`.
void spawnBackground(std::function<void()> work, database::JobRepository* jobs = nullptr,
                     std::string jobID = {});
// Waits until every onboarding, deletion and archive thread started so far has ended (tests and
// shutdown of tests).
void waitForBackgroundWork();

}  // namespace fm::workflows
