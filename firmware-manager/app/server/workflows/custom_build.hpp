// The custom bundle build job: checks the base bundle, names the image, has the custom-bundle
// service build it, moves the images into the depot, hands the ISO to the bundle manager as a
// new bundle and follows that registration as a child job.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/firmware_manager_records.hpp"
#include "app/server/errors/errors.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/clients/cbl_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace fm::workflows {

using common::firmware_manager::ErrorIssue;

struct customTRESKBuildJobParams {
  std::string serverGeneration;
  std::string baseBundleTreskId;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> baselineComponents;
  std::vector<std::string> componentPackages;
};
OSTREL_JSON_FIELDS(customTRESKBuildJobParams,
                   field("serverGeneration", &customTRESKBuildJobParams::serverGeneration),
                   field("baseBundleTreskId", &customTRESKBuildJobParams::baseBundleTreskId),
                   field("name", &customTRESKBuildJobParams::name),
                   field("description", &customTRESKBuildJobParams::description),
                   field("version", &customTRESKBuildJobParams::version),
                   field("baselineComponents", &customTRESKBuildJobParams::baselineComponents),
                   field("componentPackages", &customTRESKBuildJobParams::componentPackages))

// The generations a build may target and their bootable flag.
const std::map<std::string, bool, std::less<>>& customTRESKGenerations();

struct customTRESKBuildValidationFailure {
  errors::ApiError error = errors::ApiError::CustomBuildParamsInvalid;
  std::string message;
  std::vector<ErrorIssue> issues;
};

// What the build borrows from its peers; the defaults talk to the configured services.
struct CustomBuildPeers {
  // Every component package of the custom-bundle service, as seen by `user`.
  std::function<common::Result<std::vector<clients::CBLComponentPackage>>(const common::Context&,
                                                                          const std::string& user)>
      listComponentPackages;
  std::function<common::Result<clients::CBLBuildResponse>(const common::Context&,
                                                          const clients::CBLBuildRequest&)>
      build;
  // Registers an image with the bundle manager: its job id, or an error (status in the text).
  struct Registration {
    std::string jobID;
    long status = 0;
  };
  std::function<common::Result<Registration>(const common::Context&, const std::string& isoPath,
                                             const std::string& fileName, int64_t isoSize)>
      registerImage;
  std::chrono::seconds childPoll{2};
};
// The ones that talk to the services the record's settings name, and the record's own or those.
CustomBuildPeers defaultCustomBuildPeers(const WorkflowDeps& services);
CustomBuildPeers customBuildPeersOf(const WorkflowDeps& services);

// The custom-bundle client for the configured address (127.0.0.1:63003 when none).
clients::CBLClient customTRESKCBLClient(const WorkflowDeps& services);

common::Result<std::vector<std::string>>
findMissingOrInvalidComponentPackages(WorkflowDeps& services, const common::Context& ctx,
                                      const std::string& user, const std::string& baseBundleID,
                                      const std::vector<std::string>& names);

// Checks at job creation: a failure to answer, an error (500), or nothing when the job may go on.
common::Result<std::optional<customTRESKBuildValidationFailure>>
validateCustomTRESKBuildRequest(WorkflowDeps& services, const common::Context& ctx,
                                const std::string& user, const std::string& resourceID,
                                const std::string& params);

common::Status executeCustomTRESKBuildJob(WorkflowDeps& services, const common::Context& ctx,
                                          const std::string& jobID, const std::string& params);

common::Result<database::Job> waitForChildJobTerminal(WorkflowDeps& services,
                                                      const common::Context& ctx,
                                                      const std::string& childJobID,
                                                      int timeoutMinutes);

// Moves a finished image; never replaces an existing file, and leaves it readable by all (0644).
common::Status moveBuildArtifact(const std::string& source, const std::string& destination);

}  // namespace fm::workflows
