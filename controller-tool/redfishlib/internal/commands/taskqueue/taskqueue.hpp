// The taskqueue command: lists the controller's update task queue, appends tasks to it, and
// deletes all tasks or the finished ones.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::taskqueue {

inline constexpr const char* kCommandName = "taskqueue";
inline constexpr const char* kTaskQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";
inline constexpr const char* kTaskQueueExpanded =
    "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.";

// The create path's failures, told apart by their return codes 29 and 6.
extern const common::Error errTaskQueueMissingIDToken;  // "taskqueue missing id token"
extern const common::Error
    errTaskQueueNoContentsForOperation;  // "taskqueue no contents for operation"

struct TaskQueueParams {
  std::string Subcommand;
  std::vector<std::string> Keywords;
  bool Help = false;
  bool JSON = false;
  bool ResetQueue = false;
  bool CleanQueue = false;
  bool TPMOver = false;
  std::string Targets;
  std::string User;
  std::string Password;
};

TaskQueueParams parseTaskQueueParams(const model::CommandContext& context);

class TaskQueueCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "List the update task queue, add tasks to it, or delete tasks";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// Explicit authentication: a session token, or a URL with user name and password, or no_auth.
common::Status ValidateAuthRequirements(const model::CommandContext& context);

// The one-line echo of a task: {'Name': 'Wait-42 30 seconds', 'Command': 'Wait', ...}.
std::string formatTaskMessagePayload(const rapidjson::Value& task);
// How a value prints inside the listing: texts bare, numbers as %v prints a float64.
std::string plainText(const rapidjson::Value& value);

// ---- shared with the reset and clean ----------------------------------------------------------

struct RequestFailure {
  common::Error error;
};

struct TaskQueueRun {
  const model::CommandContext& context;
  logging::StructuredLogger logger;
  std::shared_ptr<restclient::RequestData> data;
  TaskQueueParams params;

  void progress(std::string_view text) const;
};

common::Result<json::Value> doGet(const TaskQueueRun& run,
                                  const std::shared_ptr<restclient::RequestData>& data,
                                  const std::string& path);
common::Status doDelete(const TaskQueueRun& run,
                        const std::shared_ptr<restclient::RequestData>& data,
                        const std::string& path);
common::Result<std::vector<json::Value>> getCollectionMembers(const TaskQueueRun& run,
                                                              const std::string& path);

model::CommandOutcome errorResult(const model::CommandContext& context, int code,
                                  const std::string& message,
                                  std::optional<common::Error> error = std::nullopt);
model::CommandOutcome successResult(const std::string& message = {});

model::CommandOutcome executeResetQueue(const TaskQueueRun& run);
model::CommandOutcome executeCleanQueue(const TaskQueueRun& run);

// ---- blob-store sessions --------------------------------------------------------------------

bool isBlobstoreBaseURL(const std::string& url);
struct BlobstoreSession {
  std::string Token;
  std::string Location;
};
common::Result<BlobstoreSession> loginBlobstoreSession(const TaskQueueRun& run,
                                                       const std::string& baseURL,
                                                       const std::string& user,
                                                       const std::string& password);
common::Status logoutBlobstoreSession(const TaskQueueRun& run, const std::string& baseURL,
                                      const std::string& token, const std::string& location);
common::Result<std::shared_ptr<restclient::RequestData>>
reloginBlobstoreSession(const TaskQueueRun& run, const std::string& baseURL,
                        const std::string& user, const std::string& password);
std::string sessionLocationPath(const std::string& location);
std::string responseHeaderValue(const std::map<std::string, std::string>& headers,
                                const std::string& name);

void Register(Registry& registry);

}  // namespace morvarest::commands::taskqueue
