// Recording activities: the user-facing events about servers and jobs, stored with their English
// texts and the key and arguments to render them again in the reader's language.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/server/database/activity_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "common/error.hpp"

namespace fm {
struct WorkflowDeps;
}

namespace fm::activity {

struct ActivityParams {
  std::string ResourceName;
  std::string AssociatedServerURI;
  std::string AssociatedBaselineURI;
  std::string Title;
  std::string Message;
  std::string RecommendedAction;
  std::string JobURI;
  std::string ActivityKey;
  std::map<std::string, std::string> ActivityArgs;
  bool SkipServerURIInference = false;
};

// A job's activity; fields not named stay empty.
ActivityParams jobActivityParams(std::string resourceName, std::string jobURI, std::string key,
                                 std::map<std::string, std::string> args = {},
                                 std::string serverURI = "");

common::Result<database::Activity> CreateActivity(WorkflowDeps* services,
                                                  const ActivityParams& params);
// The same for a job that goes on without it: a failure is logged as "<failureLine>: <error>".
void createActivityOrWarn(WorkflowDeps& services, const ActivityParams& params,
                          std::string_view failureLine);

// Renders an activity key in `language`; `jobTitle` and `reason` arguments are catalogue keys
// themselves and are rendered first.
localization::ActivityText resolveActivity(const localization::Service* catalogues,
                                           const localization::Language& language,
                                           std::string_view key, const localization::Args& args);

// The server URI a job is about, "" when none.
std::string inferAssociatedServerURIFromJob(WorkflowDeps* services, const std::string& jobURI);

// One failed item of a bulk operation.
struct FailureEntry {
  std::string Reason;  // a catalogue key or a raw message
  std::string Identifier;
  std::string ResourceID;
};

// Groups failures by reason as a JSON list of {reason, ids}.
std::string buildFailureDetails(WorkflowDeps* services, const std::vector<FailureEntry>& entries,
                                bool onboarding);
std::string renderFailureDetails(const localization::Service* catalogues,
                                 const localization::Language& language, const std::string& text);
// Job names as a JSON list of operation keys.
common::Result<std::string> encodeJobOperations(const std::vector<std::string>& names);
std::string renderJobOperations(const localization::Service* catalogues,
                                const localization::Language& language, const std::string& text);
std::string describeJobOperations(const localization::Service* catalogues,
                                  const localization::Language& language,
                                  const std::vector<std::string>& names);

}  // namespace fm::activity
