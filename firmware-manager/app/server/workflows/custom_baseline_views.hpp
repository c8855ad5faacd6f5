// The solver's custom-baseline answers as the API's clients see them: keys in lower camel case
// and each member marked as coming from the firmware baseline or the component packages.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_records.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace fm::workflows {

struct ServerModelView {
  std::string platformId;
  std::string model;
};
OSTREL_JSON_FIELDS(ServerModelView, field("platformId", &ServerModelView::platformId),
                   field("model", &ServerModelView::model))

struct SupportedProductView {
  std::string family;
  int64_t serverCount = 0;
  std::vector<ServerModelView> serverModels;
};
OSTREL_JSON_FIELDS(SupportedProductView, field("family", &SupportedProductView::family),
                   field("serverCount", &SupportedProductView::serverCount),
                   field("serverModels", &SupportedProductView::serverModels))

struct OSFamilyCountView {
  int64_t linux_ = 0;
  int64_t microsoftWindows = 0;
  int64_t microsoftAzure = 0;
  int64_t vmware = 0;
  int64_t others = 0;
};
OSTREL_JSON_FIELDS(OSFamilyCountView, field("linux", &OSFamilyCountView::linux_),
                   field("microsoftWindows", &OSFamilyCountView::microsoftWindows),
                   field("microsoftAzure", &OSFamilyCountView::microsoftAzure),
                   field("vmware", &OSFamilyCountView::vmware),
                   field("others", &OSFamilyCountView::others))

struct SupportedOSView {
  int64_t id = 0;
  std::string osName;
  std::string osFamily;
};
OSTREL_JSON_FIELDS(SupportedOSView, field("id", &SupportedOSView::id),
                   field("osName", &SupportedOSView::osName),
                   field("osFamily", &SupportedOSView::osFamily))

struct SupportedPlatforms {
  std::string id;
  std::string type = "brantis/firmware-bundle-supported-platforms";
  std::string resourceUri;
  int64_t generation = 1;
  std::string createdAt;
  std::string updatedAt;
  std::string serverGeneration;
  std::string baseBundleTreskId;
  std::vector<SupportedProductView> supportedProducts;
  OSFamilyCountView osFamilyCount;
  std::vector<SupportedOSView> supportedOsInfo;
  std::map<std::string, std::vector<int64_t>> platformToOsMapping;
};
OSTREL_JSON_FIELDS(SupportedPlatforms, field("id", &SupportedPlatforms::id),
                   field("type", &SupportedPlatforms::type),
                   field("resourceUri", &SupportedPlatforms::resourceUri),
                   field("generation", &SupportedPlatforms::generation),
                   field("createdAt", &SupportedPlatforms::createdAt),
                   field("updatedAt", &SupportedPlatforms::updatedAt),
                   field("serverGeneration", &SupportedPlatforms::serverGeneration),
                   field("baseBundleTreskId", &SupportedPlatforms::baseBundleTreskId),
                   field("supportedProducts", &SupportedPlatforms::supportedProducts),
                   field("osFamilyCount", &SupportedPlatforms::osFamilyCount),
                   field("supportedOsInfo", &SupportedPlatforms::supportedOsInfo),
                   field("platformToOsMapping", &SupportedPlatforms::platformToOsMapping))

struct ApplicableComponentView {
  std::string type;
  std::string fileName;
  std::string sha256Sum;
  std::string version;
  std::string name;
};
OSTREL_JSON_FIELDS(ApplicableComponentView, field("type", &ApplicableComponentView::type),
                   field("fileName", &ApplicableComponentView::fileName),
                   field("sha256Sum", &ApplicableComponentView::sha256Sum),
                   field("version", &ApplicableComponentView::version),
                   field("name", &ApplicableComponentView::name))

struct ApplyFiltersMemberView {
  std::string serverGeneration;
  std::string baseBundleTreskId;
  std::string componentSource;
  std::optional<std::vector<std::string>> applicableComponentTypes;
  std::vector<ApplicableComponentView> applicableComponents;
};
OSTREL_JSON_FIELDS(ApplyFiltersMemberView,
                   field("serverGeneration", &ApplyFiltersMemberView::serverGeneration),
                   field("baseBundleTreskId", &ApplyFiltersMemberView::baseBundleTreskId),
                   field("componentSource", &ApplyFiltersMemberView::componentSource),
                   field("applicableComponentTypes",
                         &ApplyFiltersMemberView::applicableComponentTypes),
                   field("applicableComponents", &ApplyFiltersMemberView::applicableComponents))

struct ApplyFiltersResult {
  std::vector<ApplyFiltersMemberView> members;
};
OSTREL_JSON_FIELDS(ApplyFiltersResult, field("members", &ApplyFiltersResult::members))

struct DependencyFailureView {
  std::string name;
  std::string message;
};
OSTREL_JSON_FIELDS(DependencyFailureView, field("name", &DependencyFailureView::name),
                   field("message", &DependencyFailureView::message))

struct ResolveDependenciesMemberView {
  std::string serverGeneration;
  std::string baseBundleTreskId;
  std::string componentSource;
  std::optional<std::vector<std::string>> componentsSelected;
  std::vector<DependencyFailureView> dependencyFailures;
};
OSTREL_JSON_FIELDS(ResolveDependenciesMemberView,
                   field("serverGeneration", &ResolveDependenciesMemberView::serverGeneration),
                   field("baseBundleTreskId", &ResolveDependenciesMemberView::baseBundleTreskId),
                   field("componentSource", &ResolveDependenciesMemberView::componentSource),
                   field("componentsSelected", &ResolveDependenciesMemberView::componentsSelected),
                   field("dependencyFailures", &ResolveDependenciesMemberView::dependencyFailures))

common::Result<SupportedPlatforms>
ToClientSupportedPlatforms(const clients::ZoltraServerFiltersResponse* reply,
                           const std::string& bundleID, std::chrono::system_clock::time_point now);
// Keys lower-cased; of two keys that differ only in case, the later one in key order wins.
std::map<std::string, std::vector<int64_t>> convertPlatformToOsMapping(
    const std::optional<std::map<std::string, std::vector<int64_t>>>& mapping);
common::Result<ApplyFiltersResult>
ToClientApplyFiltersResult(const clients::ZoltraApplyFiltersResponse* reply);
common::Result<std::vector<ResolveDependenciesMemberView>>
ToClientResolveDependenciesResult(const clients::ZoltraResolveDependenciesResponse* reply,
                                  const std::string& componentPackagesBundleID);

}  // namespace fm::workflows
