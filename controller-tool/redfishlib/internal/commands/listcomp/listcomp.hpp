// The listcomp command: the components of the controller's component repository, as text blocks
// or as one JSON object keyed by component id. Also the reader of the repository's members that
// the other repository commands share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::listcomp {

inline constexpr const char* kCommandName = "listcomp";
inline constexpr const char* kRepositoryExpanded =
    "/redfish/v1/UpdateService/ComponentRepository/?$expand=.";

const ArgTable& ValidArgs();

// The member records of a repository answer, in order; every member must be an object.
common::Result<std::vector<json::Value>>
ExtractRespositoryMembers(const rapidjson::Value* body, const logging::StructuredLogger& logger);

// The start of Execute the repository commands share: logger, session gate, generation gate and
// the session request data.
struct RepositoryRun {
  logging::StructuredLogger logger;
  std::shared_ptr<restclient::RequestData> data;
  common::Context waits;  // the command's: its requests stop with it
  std::string hostURL;
  std::optional<model::CommandOutcome> failure;
};
RepositoryRun StartRepositoryCommand(const model::CommandContext& context,
                                     const std::string& commandName);

struct RepositoryRead {
  std::vector<json::Value> members;
  std::optional<model::CommandOutcome> failure;
};
// One expanded GET of the repository.
RepositoryRead ReadRepository(const RepositoryRun& run);

class ListcompCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "List the components of the controller's component repository";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

common::Status ValidateFlowRequirements(const model::CommandContext& context);

void Register(Registry& registry);

}  // namespace morvarest::commands::listcomp
