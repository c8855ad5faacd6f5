#include "app/server/workflows/custom_baseline_views.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace fm::workflows {

std::map<std::string, std::vector<int64_t>> convertPlatformToOsMapping(
    const std::optional<std::map<std::string, std::vector<int64_t>>>& mapping) {
  std::map<std::string, std::vector<int64_t>> out;
  if (!mapping) return out;
  for (const auto& [platform, systems] : *mapping)
    out[common::text::asciiLower(platform)] = systems;
  return out;
}

common::Result<SupportedPlatforms>
ToClientSupportedPlatforms(const clients::ZoltraServerFiltersResponse* reply,
                           const std::string& bundleID, std::chrono::system_clock::time_point now) {
  if (reply == nullptr || reply->members.empty()) {
    return common::Error(
        fmt::format("ZOLTRA server filters response has no members for baseline {}", bundleID));
  }
  const auto& member = reply->members.front();
  SupportedPlatforms out;
  out.id = bundleID;
  out.resourceUri = fmt::format("/brantis/v1/firmware-bundles/{}/supported-platforms", bundleID);
  out.createdAt = common::text::formatRfc3339(now);
  out.updatedAt = out.createdAt;
  out.serverGeneration = member.serverGeneration;
  out.baseBundleTreskId = bundleID;
  for (const auto& product : member.supportedProducts) {
    SupportedProductView view{product.family, product.serverCount, {}};
    for (const auto& model : product.serverModels)
      view.serverModels.push_back({model.platformId, model.model});
    out.supportedProducts.push_back(std::move(view));
  }
  out.osFamilyCount = {member.osFamilyCount.linux_, member.osFamilyCount.windows,
                       member.osFamilyCount.azure, member.osFamilyCount.vmware,
                       member.osFamilyCount.others};
  for (const auto& os : member.supportedOSInfo)
    out.supportedOsInfo.push_back({os.id, os.osName, os.osFamily});
  out.platformToOsMapping = convertPlatformToOsMapping(member.platformToOSMapping);
  return out;
}

common::Result<ApplyFiltersResult>
ToClientApplyFiltersResult(const clients::ZoltraApplyFiltersResponse* reply) {
  if (reply == nullptr) return common::Error("ZOLTRA apply filters response is nil");
  ApplyFiltersResult out;
  for (const auto& member : reply->members) {
    ApplyFiltersMemberView view;
    view.serverGeneration = member.serverGeneration;
    view.baseBundleTreskId = member.baseBundleTRESKId;
    view.componentSource =
        member.componentSource == "Component packages" ? "COMPONENT_PACKAGES" : "FIRMWARE_BASELINE";
    view.applicableComponentTypes = member.applicableComponentTypes;
    for (const auto& component : member.applicableComponents) {
      view.applicableComponents.push_back({component.type, component.filename, component.sHA256Sum,
                                           component.version, component.name});
    }
    out.members.push_back(std::move(view));
  }
  return out;
}

common::Result<std::vector<ResolveDependenciesMemberView>>
ToClientResolveDependenciesResult(const clients::ZoltraResolveDependenciesResponse* reply,
                                  const std::string& componentPackagesBundleID) {
  if (reply == nullptr) return common::Error("ZOLTRA resolve dependencies response is nil");
  std::vector<ResolveDependenciesMemberView> out;
  for (const auto& member : reply->members) {
    ResolveDependenciesMemberView view;
    view.serverGeneration = member.serverGeneration;
    view.baseBundleTreskId = member.baseBundleTRESKId;
    view.componentSource = member.baseBundleTRESKId == componentPackagesBundleID
                               ? "COMPONENT_PACKAGES"
                               : "FIRMWARE_BASELINE";
    view.componentsSelected = member.componentsSelected;
    for (const auto& failure : member.dependencyFailures)
      view.dependencyFailures.push_back({failure.name, failure.message});
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace fm::workflows
