// rawput: one Redfish PUT of the body in the input file.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::rawput {

const ArgTable& ValidArgs();

class RawputCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Send one Redfish PUT of a path with the body in the input file";
  }
  std::string Name() const override { return "rawput"; }
  common::Status Validate(model::CommandContext context) override;
};

// The outcome of an answer with a status.
model::CommandOutcome handleResponse(const model::Args& args,
                                     const restclient::ResponseData& answer);

void Register(Registry& registry);

}  // namespace morvarest::commands::rawput
