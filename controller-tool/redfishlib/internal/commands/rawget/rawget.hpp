// rawget: one Redfish GET, printed with its "[NNN]" status line.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::rawget {

const ArgTable& ValidArgs();

class RawgetCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override;
  std::string Name() const override { return "rawget"; }
  common::Status Validate(model::CommandContext context) override;
};

// Explicit authentication with rawget's texts and codes.
common::Status ValidateFlowRequirements(const model::CommandContext& context);

// Turns the answer (or the transport failure) into the command's outcome.
model::CommandOutcome HandleResponse(const model::Args& args,
                                     const restclient::ResponseData& response,
                                     const common::Status& requestError, const std::string& hostURL,
                                     const logging::StructuredLogger& logger);

bool isTimeoutError(const std::string& text);
bool isConnectionError(const std::string& text);

void Register(Registry& registry);

}  // namespace morvarest::commands::rawget
