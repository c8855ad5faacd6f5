// rawdelete: one Redfish DELETE of a path.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::rawdelete {

const ArgTable& ValidArgs();

class RawDeleteCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Send one Redfish DELETE of a path"; }
  std::string Name() const override { return "rawdelete"; }
  common::Status Validate(model::CommandContext context) override;
};

// Explicit authentication with rawdelete's texts (all code 3).
common::Status ValidateFlowRequirements(const model::CommandContext& context);

model::CommandOutcome HandleResponse(const model::Args& args,
                                     const restclient::ResponseData& answer,
                                     const common::Status& requestError);

void Register(Registry& registry);

}  // namespace morvarest::commands::rawdelete
