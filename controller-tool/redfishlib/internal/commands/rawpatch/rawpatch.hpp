// rawpatch: one Redfish PATCH of the body in the input file.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::rawpatch {

const ArgTable& ValidArgs();

class RawpatchCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return {}; }
  std::string Name() const override { return "rawpatch"; }
  common::Status Validate(model::CommandContext context) override;
};

// Explicit authentication with plain errors.
common::Status ValidateAuthRequirements(const model::CommandContext& context);
// The input file gave a Redfish path and a body.
common::Status ValidateFlowRequirements(const model::CommandContext& context);
// The outcome of an answer with a status; Execute passes exactly one.
model::CommandOutcome handleResponse(const model::Args& args,
                                     const std::vector<restclient::ResponseData>& answers);

void Register();

}  // namespace morvarest::commands::rawpatch
