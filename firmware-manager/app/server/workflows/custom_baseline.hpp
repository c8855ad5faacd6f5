// Custom baselines, before the build: the apply-filters and resolve-dependencies jobs, answered
// by the solver from the bundles' package-details catalogues, which are generated first when
// missing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/server/workflows/custom_baseline_views.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/clients/zoltra_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace fm::workflows {

// The uploaded component packages, handled as one bundle without a row.
std::string computeComponentPackagesBundleID();
const std::string& componentPackagesBundleID();

struct applyFiltersMemberParams {
  std::string serverGeneration;
  std::string baseBundleTreskId;
};
OSTREL_JSON_FIELDS(applyFiltersMemberParams,
                   field("serverGeneration", &applyFiltersMemberParams::serverGeneration),
                   field("baseBundleTreskId", &applyFiltersMemberParams::baseBundleTreskId))

struct applyFiltersJobParams {
  bool includeComponentPackages = false;
  std::vector<std::string> selectedModels;
  std::vector<std::string> selectedOs;
  std::vector<applyFiltersMemberParams> members;
};
OSTREL_JSON_FIELDS(applyFiltersJobParams,
                   field("includeComponentPackages",
                         &applyFiltersJobParams::includeComponentPackages),
                   field("selectedModels", &applyFiltersJobParams::selectedModels),
                   field("selectedOs", &applyFiltersJobParams::selectedOs),
                   field("members", &applyFiltersJobParams::members))

struct resolveDependenciesJobParams {
  bool includeComponentPackages = false;
  std::vector<std::string> selectedModels;
  std::vector<std::string> selectedOs;
  std::vector<std::string> componentsSelected;
  std::vector<applyFiltersMemberParams> members;
};
OSTREL_JSON_FIELDS(resolveDependenciesJobParams,
                   field("includeComponentPackages",
                         &resolveDependenciesJobParams::includeComponentPackages),
                   field("selectedModels", &resolveDependenciesJobParams::selectedModels),
                   field("selectedOs", &resolveDependenciesJobParams::selectedOs),
                   field("componentsSelected", &resolveDependenciesJobParams::componentsSelected),
                   field("members", &resolveDependenciesJobParams::members))

struct DiskSpaceDependencies {
  int64_t spaceAvailableInMb = 0;
  int64_t spaceRequiredInMb = 0;
  bool spaceDependencyMet = false;
};
OSTREL_JSON_FIELDS(DiskSpaceDependencies,
                   field("spaceAvailableInMb", &DiskSpaceDependencies::spaceAvailableInMb),
                   field("spaceRequiredInMb", &DiskSpaceDependencies::spaceRequiredInMb),
                   field("spaceDependencyMet", &DiskSpaceDependencies::spaceDependencyMet))

// Job parameters (a JSON object) read into a record; "unmarshal job params: ..." on failure.
template <class T> common::Status decodeJobParams(const std::string& params, T& out) {
  std::string_view text = params;
  if (text.empty() || text == "null") text = "{}";
  if (auto decoded = common::json::decodeInto(text, out); !decoded) {
    return common::Error::wrap("unmarshal job params", std::move(decoded).error());
  }
  return common::okStatus();
}

// The depot folder the solver writes its custom-baseline answers to.
std::string computeUpdateFolder(const WorkflowDeps& services);

// The components' folder of a bundle kept where it lies (<mount location>/packages); empty for a
// bundle copied into the depot, or one not on record, whose components the depot holds.
std::string keptComponentLocation(const WorkflowDeps& services, const std::string& bundleID);

// Makes sure the bundle's pkg_details.json exists, asking the solver to write it when missing.
common::Status ensurePkgDetailsForBundle(WorkflowDeps& services, const common::Context& ctx,
                                         const std::string& bundleID);

common::Status executeApplyFiltersJob(WorkflowDeps& services, const common::Context& ctx,
                                      const std::string& jobID, const std::string& params);
common::Status executeResolveDependenciesJob(WorkflowDeps& services, const common::Context& ctx,
                                             const std::string& jobID, const std::string& params);

std::map<std::string, int64_t>
componentPackageSizesByFileName(WorkflowDeps& services, const std::vector<std::string>& names);
common::Result<std::map<std::string, int64_t>>
firmwareComponentSizesByFileName(WorkflowDeps& services, const std::string& bundleID);
int64_t sumSelectedComponentSizes(WorkflowDeps& services,
                                  const std::vector<ResolveDependenciesMemberView>& members);
std::optional<DiskSpaceDependencies>
computeDiskSpaceDependencies(WorkflowDeps& services,
                             const std::vector<ResolveDependenciesMemberView>& members);

}  // namespace fm::workflows
