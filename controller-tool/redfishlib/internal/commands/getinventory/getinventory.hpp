// The "getinventory" command: reads the controller resources that describe the server's firmware
// and software state and returns them as one JSON document. It only reads.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::getinventory {

const ArgTable& ValidArgs();

class GetInventoryCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Read the server's firmware and software inventory as one JSON document";
  }
  std::string Name() const override { return "getinventory"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

// systems1 -> Oem -> Qvx -> Links -> KELD -> @odata.id of the document, or "".
std::string keldLinkFromSystems(const rapidjson::Value& document);

}  // namespace morvarest::commands::getinventory
