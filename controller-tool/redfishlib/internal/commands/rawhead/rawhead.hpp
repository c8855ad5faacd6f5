// rawhead: one Redfish HEAD; prints the answer's headers.
#pragma once

#include <map>
#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::rawhead {

const ArgTable& ValidArgs();

class RawheadCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Send one Redfish HEAD of a path and print the answer's headers";
  }
  std::string Name() const override { return "rawhead"; }
  common::Status Validate(model::CommandContext context) override;
};

model::CommandOutcome HandleResponse(const model::Args& args,
                                     const restclient::ResponseData& response,
                                     const common::Status& requestError, const std::string& hostURL,
                                     const logging::StructuredLogger& logger);
// {'Name': 'value', ...}
std::string formatAsDict(const std::map<std::string, std::string>& headers);
common::Status writeHeadersToFile(const std::string& fileName,
                                  const std::map<std::string, std::string>& headers);

void Register(Registry& registry);

}  // namespace morvarest::commands::rawhead
