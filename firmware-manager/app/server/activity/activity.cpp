#include "app/server/activity/activity.hpp"

#include <chrono>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/database/record.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace fm::activity {

using database::nullIfEmpty;

namespace {

// Activity times carry nine fractional digits.
std::string activityTime() {
  auto now = std::chrono::system_clock::now();
  std::string base = common::text::formatRfc3339(std::chrono::floor<std::chrono::seconds>(now),
                                                 common::text::Zone::kLocal);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      now - std::chrono::floor<std::chrono::seconds>(now));
  // base is "YYYY-MM-DDThh:mm:ss" then the zone
  std::string fraction = fmt::format(".{:09d}", nanos.count());
  base.insert(19, fraction);
  return base;
}

std::string lastPathElement(std::string_view uri) {
  while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  auto slash = uri.rfind('/');
  return std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
}

}  // namespace

localization::ActivityText resolveActivity(const localization::Service* catalogues,
                                           const localization::Language& language,
                                           std::string_view key, const localization::Args& args) {
  localization::Args rendered = args;
  if (auto it = rendered.find("details"); it != rendered.end()) {
    it->second = renderFailureDetails(catalogues, language, it->second);
  }
  if (auto it = rendered.find("jobs"); it != rendered.end()) {
    it->second = renderJobOperations(catalogues, language, it->second);
  }
  if (auto it = rendered.find("jobTitle"); it != rendered.end()) {
    it->second = localization::ResolveError(catalogues, language, it->second);
  }
  if (auto it = rendered.find("reason"); it != rendered.end()) {
    it->second = localization::ResolveError(catalogues, language, it->second, rendered);
  }
  return localization::ResolveActivity(catalogues, language, key, rendered);
}

std::string inferAssociatedServerURIFromJob(WorkflowDeps* services, const std::string& jobURI) {
  if (services == nullptr || services->Jobs == nullptr || jobURI.empty()) return "";
  std::string id = lastPathElement(jobURI);
  if (id.empty() || id == "." || id == "/") return "";
  auto job = services->Jobs->GetByID({}, id);
  if (!job) {
    logger::Warn("failed to infer associated server URI from job {}: {}", id, job.error().text());
    return "";
  }
  if (!job->ResourceURI.empty() && job->ResourceURI.find("/servers/") != std::string::npos)
    return job->ResourceURI;
  if (job->ResourceID && !job->ResourceID->empty() && job->ResourceType &&
      common::text::asciiLower(*job->ResourceType).find("server") != std::string::npos) {
    return "/brantis/v1/servers/" + *job->ResourceID;
  }
  return "";
}

ActivityParams jobActivityParams(std::string resourceName, std::string jobURI, std::string key,
                                 std::map<std::string, std::string> args, std::string serverURI) {
  ActivityParams params;
  params.ResourceName = std::move(resourceName);
  params.JobURI = std::move(jobURI);
  params.ActivityKey = std::move(key);
  params.ActivityArgs = std::move(args);
  params.AssociatedServerURI = std::move(serverURI);
  return params;
}

void createActivityOrWarn(WorkflowDeps& services, const ActivityParams& params,
                          std::string_view failureLine) {
  if (auto created = CreateActivity(&services, params); !created) {
    logger::Warn("{}: {}", failureLine, created.error().text());
  }
}

common::Result<database::Activity> CreateActivity(WorkflowDeps* svc, const ActivityParams& input) {
  if (svc == nullptr || svc->Activities == nullptr) {
    logger::Error("CreateActivity called before service initialisation");
    return common::Error("activity repository not initialised");
  }
  ActivityParams params = input;
  std::optional<std::string> argsJSON;
  if (!params.ActivityKey.empty()) {
    auto text = resolveActivity(svc->Localization, "en", params.ActivityKey, params.ActivityArgs);
    if (!text.found) {
      return common::Error("activity key " + common::text::quote(params.ActivityKey) +
                           " not found in catalog");
    }
    params.Title = text.title;
    params.Message = text.message;
    params.RecommendedAction = text.recommendedAction;
    if (!params.ActivityArgs.empty()) argsJSON = common::json::encode(params.ActivityArgs);
  }
  if (params.Title.empty()) return common::Error("activity title is required");
  if (params.Message.empty()) return common::Error("activity message is required");
  if (params.ResourceName.empty()) return common::Error("activity resource name is required");
  if (params.AssociatedServerURI.empty() && params.JobURI.empty()) {
    return common::Error("at least one of AssociatedServerURI or JobURI is required");
  }
  if (params.AssociatedServerURI.empty() && !params.SkipServerURIInference) {
    params.AssociatedServerURI = inferAssociatedServerURIFromJob(svc, params.JobURI);
  }
  database::Activity row;
  row.ID = common::newUuid();
  row.CreatedAt = activityTime();
  row.UpdatedAt = row.CreatedAt;
  row.ResourceName = nullIfEmpty(params.ResourceName);
  row.AssociatedServerURI = nullIfEmpty(params.AssociatedServerURI);
  row.AssociatedBaselineURI = nullIfEmpty(params.AssociatedBaselineURI);
  row.Title = nullIfEmpty(params.Title);
  row.Message = nullIfEmpty(params.Message);
  row.RecommendedAction = nullIfEmpty(params.RecommendedAction);
  row.Generation = 1;
  row.JobURI = nullIfEmpty(params.JobURI);
  if (!params.JobURI.empty()) {
    row.Category = "jobs";
  } else if (!params.AssociatedServerURI.empty()) {
    row.Category = "servers";
  }
  row.Hidden = 0;
  row.ActivityKey = nullIfEmpty(params.ActivityKey);
  row.ActivityArgs = argsJSON;
  if (auto stored = svc->Activities->Create({}, row); !stored) {
    logger::Error("failed to create activity: {}", stored.error().text());
    return stored.error();
  }
  logger::Info("activity created: id={} category={}", row.ID, row.Category.value_or(""));
  return row;
}

}  // namespace fm::activity
