// The two deleting forms of taskqueue: --resetqueue deletes every task, --cleanqueue the finished
// and failed ones. Recovery tasks need the user's credentials; on a blob-store host they are
// deleted through a session of their own.
#include <rapidjson/document.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/taskqueue/taskqueue.hpp"

namespace morvarest::commands::taskqueue {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kSessionsPath = "/redfish/v1/SessionService/Sessions";
constexpr const char* kRecoveryCredentialsMessage =
    "Deleting this task needs --user and --password options, delete failed\n";

std::string nameOf(const rapidjson::Value& task) {
  static const rapidjson::Value kNull;
  const rapidjson::Value* name = member(&task, "Name");
  return plainText(name != nullptr ? *name : kNull);
}

// The task's own path, when it has one that is not blank.
std::optional<std::string> odataId(const rapidjson::Value& task) {
  const rapidjson::Value* id = member(&task, "@odata.id");
  if (id == nullptr || !id->IsString() || common::text::trimSpace(textOf(id)).empty())
    return std::nullopt;
  return textOf(id);
}

}  // namespace

bool isBlobstoreBaseURL(const std::string& url) {
  return common::text::asciiLower(common::text::trimSpace(url)).find("blobstore") !=
         std::string::npos;
}

std::string responseHeaderValue(const std::map<std::string, std::string>& headers,
                                const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (common::text::equalsIgnoreCase(common::text::trimSpace(key), name)) {
      return std::string(common::text::trimSpace(value));
    }
  }
  return {};
}

std::string sessionLocationPath(const std::string& location) {
  std::string text(common::text::trimSpace(location));
  if (text.empty()) return {};
  size_t scheme = text.find("://");
  bool hasHost = false;
  size_t pathStart = std::string::npos;
  if (scheme != std::string::npos && scheme > 0) {
    size_t hostStart = scheme + 3;
    pathStart = text.find_first_of("/?#", hostStart);
    hasHost = (pathStart == std::string::npos ? text.size() : pathStart) > hostStart;
  }
  if (!hasHost) return text.front() == '/' ? text : "/" + text;
  if (pathStart == std::string::npos) return "/";
  std::string rest = text.substr(pathStart);
  if (size_t fragment = rest.find('#'); fragment != std::string::npos) rest.erase(fragment);
  size_t query = rest.find('?');
  std::string path = rest.substr(0, query);
  if (path.empty()) path = "/";
  if (query != std::string::npos && query + 1 < rest.size()) path += "?" + rest.substr(query + 1);
  return path;
}

common::Result<BlobstoreSession> loginBlobstoreSession(const TaskQueueRun& run,
                                                       const std::string& baseURL,
                                                       const std::string& user,
                                                       const std::string& password) {
  auto host = std::make_shared<model::Host>();
  host->URL = baseURL;
  host->auth = model::Auth{model::kAuthBasic, model::BasicAuth{user, password}};
  rapidjson::Document payload(rapidjson::kObjectType);
  payload.AddMember("Password", rapidjson::Value(password.c_str(), payload.GetAllocator()),
                    payload.GetAllocator());
  payload.AddMember("UserName", rapidjson::Value(user.c_str(), payload.GetAllocator()),
                    payload.GetAllocator());
  auto data = restclient::NewRequestData(host);
  data->Payload = json::Encode(payload);
  run.logger.Debug("blobstore session create request", {Field::String("path", kSessionsPath)});
  restclient::RequestContext request =
      restclient::NewRequestContext(kSessionsPath, data, run.logger);
  restclient::VerbResult result =
      request.DoPost(restclient::Context::Background(run.context.Waits));
  if (!result.Err.ok()) {
    run.logger.Error("blobstore session create failed", {Field::Err(result.Err.error())});
    return common::Error::wrap("blobstore login failed", result.Err.error());
  }
  BlobstoreSession session;
  const rapidjson::Value* body = result.Response.Body();
  session.Token = responseHeaderValue(result.Response.ResponseHeaders, "X-Auth-Token");
  if (session.Token.empty())
    session.Token = std::string(common::text::trimSpace(textOf(member(body, "token"))));
  session.Location = responseHeaderValue(result.Response.ResponseHeaders, "Location");
  if (session.Location.empty()) {
    session.Location = std::string(common::text::trimSpace(textOf(member(body, "@odata.id"))));
  }
  if (common::text::trimSpace(session.Token).empty()) {
    run.logger.Error("blobstore session create returned empty token");
    return common::Error("blobstore login failed: missing session token");
  }
  return session;
}

common::Status logoutBlobstoreSession(const TaskQueueRun& run, const std::string& baseURL,
                                      const std::string& token, const std::string& location) {
  std::string path = sessionLocationPath(location);
  if (path.empty()) return common::okStatus();
  auto host = std::make_shared<model::Host>();
  host->URL = baseURL;
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  run.logger.Debug("blobstore session delete request", {Field::String("path", path)});
  restclient::RequestContext request =
      restclient::NewRequestContext(path, restclient::NewRequestData(host), run.logger);
  restclient::VerbResult result = request.DoDelete(restclient::Context::Cleanup(run.context.Waits));
  if (result.Err.ok()) return common::okStatus();
  int status = result.Response.ResponseCode;
  if (status == 401 || status == 404 || status == 410) {
    run.logger.Debug("blobstore session delete ignored response", {Field::Int("status", status)});
    return common::okStatus();
  }
  run.logger.Error("blobstore session delete failed", {Field::Err(result.Err.error())});
  return common::Error::wrap("blobstore logout failed", result.Err.error());
}

common::Result<std::shared_ptr<restclient::RequestData>>
reloginBlobstoreSession(const TaskQueueRun& run, const std::string& baseURL,
                        const std::string& user, const std::string& password) {
  auto first = loginBlobstoreSession(run, baseURL, user, password);
  if (!first.ok()) return first.error();
  if (!first->Token.empty() && !first->Location.empty()) {
    if (auto out = logoutBlobstoreSession(run, baseURL, first->Token, first->Location); !out.ok())
      return out.error();
  }
  auto second = loginBlobstoreSession(run, baseURL, user, password);
  if (!second.ok()) return second.error();
  if (common::text::trimSpace(second->Token).empty()) {
    return common::Error("blobstore relogin failed: empty session token");
  }
  auto host = std::make_shared<model::Host>();
  host->URL = baseURL;
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{second->Token}};
  return restclient::NewRequestData(host);
}

model::CommandOutcome executeResetQueue(const TaskQueueRun& run) {
  run.logger.Debug("taskqueue reset request", {Field::String("path", kTaskQueueExpanded)});
  auto members = getCollectionMembers(run, kTaskQueueExpanded);
  if (!members.ok())
    return errorResult(run.context, output::RCTaskQueueError, members.error().text());
  if (members->empty()) run.progress("No tasks found.");
  run.progress("Deleting all update tasks...");
  const std::string baseURL = run.data->Host ? run.data->Host->URL : std::string();
  for (const json::Value& entry : *members) {
    const rapidjson::Value& task = entry.get();
    std::string name = nameOf(task);
    run.progress("Deleting: " + name);
    const rapidjson::Value* privilege = member(&task, "RecoveryPrivilege");
    const bool recovery = privilege != nullptr && privilege->IsTrue();
    std::shared_ptr<restclient::RequestData> data = run.data;
    if (recovery) {
      run.progress("This task is associated with updating recovery set");
      if (run.params.User.empty() || run.params.Password.empty()) {
        return errorResult(run.context, output::RCTaskQueueError, kRecoveryCredentialsMessage);
      }
      if (isBlobstoreBaseURL(baseURL)) {
        run.logger.Info(
            "Blobstore host detected; relogging with provided credentials for recovery task delete");
        auto temporary =
            reloginBlobstoreSession(run, baseURL, run.params.User, run.params.Password);
        if (!temporary.ok())
          return errorResult(run.context, output::RCTaskQueueError, temporary.error().text());
        data = *temporary;
      }
    }
    auto id = odataId(task);
    if (!id) {
      run.logger.Warn("taskqueue reset skipped task without odata id",
                      {Field::String("name", name)});
      continue;
    }
    run.logger.Debug("taskqueue reset deleting task",
                     {Field::String("name", name), Field::String("odataId", *id),
                      Field::Bool("recoveryPrivilege", recovery)});
    if (auto deleted = doDelete(run, data, *id); !deleted.ok()) {
      run.logger.Error("taskqueue reset delete failed",
                       {Field::String("name", name), Field::String("odataId", *id),
                        Field::Err(deleted.error())});
      return errorResult(run.context, output::RCTaskQueueError, deleted.error().text());
    }
  }
  return successResult();
}

model::CommandOutcome executeCleanQueue(const TaskQueueRun& run) {
  run.logger.Debug("taskqueue clean request", {Field::String("path", kTaskQueueExpanded)});
  auto members = getCollectionMembers(run, kTaskQueueExpanded);
  if (!members.ok())
    return errorResult(run.context, output::RCTaskQueueError, members.error().text());
  if (members->empty()) run.progress("No tasks found.");
  run.progress("Cleaning update task queue...");
  for (const json::Value& entry : *members) {
    const rapidjson::Value& task = entry.get();
    static const rapidjson::Value kNull;
    const rapidjson::Value* stateValue = member(&task, "State");
    std::string state = plainText(stateValue != nullptr ? *stateValue : kNull);
    if (state != "Complete" && state != "Exception") continue;
    std::string name = nameOf(task);
    run.progress("Deleting " + name + "...");
    auto id = odataId(task);
    if (!id) {
      run.logger.Warn("taskqueue clean skipped task without odata id",
                      {Field::String("name", name), Field::String("state", state)});
      continue;
    }
    run.logger.Debug("taskqueue clean deleting task",
                     {Field::String("name", name), Field::String("odataId", *id),
                      Field::String("state", state)});
    if (auto deleted = doDelete(run, run.data, *id); !deleted.ok()) {
      run.logger.Error("taskqueue clean delete failed",
                       {Field::String("name", name), Field::String("odataId", *id),
                        Field::Err(deleted.error())});
      return errorResult(run.context, output::RCTaskQueueError, deleted.error().text());
    }
  }
  return successResult();
}

}  // namespace morvarest::commands::taskqueue
