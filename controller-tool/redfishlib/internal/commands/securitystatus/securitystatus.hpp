// securitystatus: prints the controller's security state as a number and, with basic
// credentials, whether they were accepted.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::securitystatus {

inline constexpr const char* kName = "securitystatus";
inline constexpr const char* kSecurityServicePath = "/redfish/v1/Managers/1/SecurityService/";

const ArgTable& ValidArgs();

// The number printed for a SecurityState body: the table's number, "0" for another text,
// "Unknown" without a text.
std::string extractSecurityState(const rapidjson::Value* body);

class SecurityStatusCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Print the controller's security state"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::securitystatus
