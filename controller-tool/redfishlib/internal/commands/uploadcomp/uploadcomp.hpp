// The "uploadcomp" command: puts one firmware component, with its signature, into the controller's
// component repository and, on request, has the controller flash it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/uploadcomp/update_service.hpp"

namespace morvarest::commands::uploadcomp {

inline constexpr long long kSplitBytes = 33554432;

const ArgTable& ValidArgs();

class UploadcompCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Upload one firmware component with its signature into the controller's component "
           "repository, and on request flash it";
  }
  std::string Name() const override { return "uploadcomp"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

// Remote-host check of the host's own authentication, then the component argument.
common::Status ValidateFlowRequirements(const model::CommandContext& context);

struct RepositoryComponent {
  std::string Filename;
  bool Locked = false;
};
using FetchRepositoryMembers = std::function<common::Result<std::vector<RepositoryComponent>>(
    std::shared_ptr<restclient::RequestData>, const logging::StructuredLogger&, common::Context)>;
common::Result<std::vector<RepositoryComponent>>
fetchRepositoryMembers(std::shared_ptr<restclient::RequestData> data,
                       const logging::StructuredLogger& logger, common::Context waits);
// Tests replace the repository read through this.
extern FetchRepositoryMembers fetchRepositoryMembersFunc;

struct SplitOutcome {
  std::vector<FileChunk> Chunks;
  int RC = 0;
  std::optional<common::Error> Err;
};
SplitOutcome checkAndSplitFiles(const std::string& component, const std::string& compsig,
                                const helpers::OsFileSystem& fs, const std::string& cacheDir,
                                const logging::StructuredLogger& logger,
                                output::ResponseWriter* writer);

struct ValidationOutcome {
  bool GoOn = false;
  std::optional<common::Error> Err;
  int RC = 0;
};
// Looks for a component of the same name in the repository; may clear `updateRepository`.
ValidationOutcome componentValidation(bool forceUpload, bool updateTarget, bool& updateRepository,
                                      const std::vector<FileChunk>& chunks,
                                      std::shared_ptr<restclient::RequestData> data,
                                      output::ResponseWriter* writer,
                                      const logging::StructuredLogger& logger,
                                      common::Context waits);

std::string tempDirName();
common::Result<std::string> tempDirPath(const std::string& cacheDir, const std::string& name,
                                        const helpers::OsFileSystem& fs);

}  // namespace morvarest::commands::uploadcomp
