// The downloadcomp command: copies one file of the controller's component repository (served
// under /fwrepo) into a local folder.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::downloadcomp {

inline constexpr const char* kCommandName = "downloadcomp";

const ArgTable& ValidArgs();

class DownloadCompCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Copy one file of the controller's component repository into a local folder";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// "comp.exe" and "fwrepo/comp.exe" become "/fwrepo/comp.exe"; a name holding "fwrepo" keeps it.
std::string repositoryPath(const std::string& component);
// The folder must exist and be writable, and an existing destination must be a writable file.
common::Status validateDestination(const std::string& destination);

void Register(Registry& registry);

}  // namespace morvarest::commands::downloadcomp
