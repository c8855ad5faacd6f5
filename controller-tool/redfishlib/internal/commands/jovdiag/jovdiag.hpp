// jovdiag (also "jovops"): writes a sign post or a marker post into the controller's health log.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::jovdiag {

inline constexpr const char* kName = "jovdiag";
inline constexpr const char* kAlias = "jovops";
inline constexpr const char* kSignPostPath =
    "/redfish/v1/Managers/1/Diagnostics/Actions/QvxMorvaDiagnostics.WriteSignPost";
inline constexpr const char* kMarkerPostPath =
    "/redfish/v1/Managers/1/Diagnostics/Actions/QvxMorvaDiagnostics.WriteMarkerPost";

const ArgTable& ValidArgs();

class JovdiagCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Write a sign post or a marker post into the controller's health log (alias jovops)";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::jovdiag
