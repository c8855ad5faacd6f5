// From the solver's answer to an install set on the controller: signature re-check, controller
// preparation, component uploads, execution-parameter patches and the install-set add.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/server/workflows/fwupdate/support.hpp"
#include "app/server/workflows/fwupdate/types.hpp"
#include "app/server/morvaadapter/adapter.hpp"

namespace fm::fwupdate {

inline const common::Error errNoComponentsSelected =
    common::Error::sentinel("no components selected for update - firmware already up to date");
inline const common::Error errInstallSetUploadFailed =
    common::Error::sentinel("installset upload failed");

// (component path, component folder, file name without its extension) -> signature verdict.
using ComponentValidator =
    std::function<common::Status(const std::string&, const std::string&, const std::string&)>;

struct ComponentInfo {
  std::string Filename;
  std::vector<std::string> CompsigList;
  std::string ExecutionParameters;
  std::string Configuration;
};

struct UploadRequest {
  morvaadapter::MORVAAdapter* adapter = nullptr;
  std::string componentDir;
  std::string installSetPath;
  std::vector<SequenceDetail> details;
  bool isLocalhost = false;
  bool manualRebootRequired = false;
  bool preCleanup = false;
  ProgressMilestones milestones = kDefaultMilestones;
  ComponentValidator validate;
};

inline constexpr int kUploadAttempts = 10;
inline constexpr std::chrono::seconds kUploadRetryPause{30};

common::Status uploadToMORVA(const JobCtx& job, const UploadRequest& request);
void reportFirmwareUploadFailure(const JobCtx& job, const common::Error& error);

// Exposed for their tests.
std::map<std::string, ComponentInfo> selectComponents(const std::vector<SequenceDetail>& details);
common::Status
validateComponentsBeforeUpload(const std::string& componentDir,
                               const std::map<std::string, ComponentInfo>& components,
                               const ComponentValidator& validate);
std::string selectCompsigFile(const std::vector<std::string>& names);
void patchComponentExecutionParameters(const JobCtx& job,
                                       const std::map<std::string, ComponentInfo>& components,
                                       morvaadapter::MORVAAdapter& adapter, int milestone = 40);

// Controller preparation and the install-set limit.
bool isInstallSetLimitReached(const morvaadapter::OperationResult* result);
common::Result<std::vector<std::string>>
fetchInstallSetsByPrefix(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                         const std::string& prefix);
common::Result<int> deleteInstallSetsByPrefix(const JobCtx& job,
                                              morvaadapter::MORVAAdapter& adapter,
                                              const std::string& prefix);
common::Status performPreCleanup(const JobCtx& job, morvaadapter::MORVAAdapter& adapter);
common::Status cleanupWENDROProviders(const JobCtx& job, morvaadapter::MORVAAdapter& adapter);
common::Status configureQXKELDRebootOptions(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                            bool isLocalhost, bool manualRebootRequired);

}  // namespace fm::fwupdate
