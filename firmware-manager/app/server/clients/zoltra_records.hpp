// The solver's records as Ostrel Server reads them: its answers, declared with the solver, and the
// custom-baseline records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bundle_details_records.hpp"
#include "common/json.hpp"
#include "common/solver_records_json.hpp"
#include "common/solver_request_records_json.hpp"

namespace fm::clients {

using common::json::RawJson;

// The solver's answers are declared once with the solver, which writes them; the server's own
// files written from them are in zoltra_files.hpp.
using CalculateResponse = common::zoltra::Response;
using AnalyzeResponse = common::zoltra::PreflightAPIResponse;
using ZoltraErrorResponse = common::zoltra::ErrorResponse;
using common::zoltra::AuthenticationDetails;
using common::zoltra::DependencyComponent;
using common::zoltra::DependencyDetail;
using common::zoltra::DependencyFailure;
using common::zoltra::ExtendedInfo;
using common::zoltra::ExtendedInfoMessage;
using common::zoltra::InstallSet;
using common::zoltra::ManifestRecord;
using common::zoltra::Recommendation;
using common::zoltra::RuntimePrerequisite;
using common::zoltra::SequenceDetail;
using common::zoltra::SequenceItem;
using common::zoltra::SkiplarkRequired;
using common::zoltra::UpdateInfo;

using common::bundles::BundleDetailsRequest;
using common::bundles::BundleDetailsResponse;

// Custom-baseline records (lower camel case on the wire).
struct ServerModel {
  std::string platformId;
  std::string model;
};
OSTREL_JSON_FIELDS(ServerModel, field("platformId", &ServerModel::platformId),
                   field("model", &ServerModel::model))

struct SupportedProduct {
  std::string family;
  int64_t serverCount = 0;
  std::vector<ServerModel> serverModels;
};
OSTREL_JSON_FIELDS(SupportedProduct, field("family", &SupportedProduct::family),
                   field("serverCount", &SupportedProduct::serverCount),
                   field("serverModels", &SupportedProduct::serverModels))

struct OSFamilyCount {
  int64_t linux_ = 0;
  int64_t windows = 0;
  int64_t azure = 0;
  int64_t vmware = 0;
  int64_t others = 0;
};
OSTREL_JSON_FIELDS(OSFamilyCount, field("linux", &OSFamilyCount::linux_),
                   field("windows", &OSFamilyCount::windows), field("azure", &OSFamilyCount::azure),
                   field("vmware", &OSFamilyCount::vmware), field("others", &OSFamilyCount::others))

struct SupportedOSInfo {
  int64_t id = 0;
  std::string osName;
  std::string osFamily;
};
OSTREL_JSON_FIELDS(SupportedOSInfo, field("id", &SupportedOSInfo::id),
                   field("osName", &SupportedOSInfo::osName),
                   field("osFamily", &SupportedOSInfo::osFamily))

struct ServerFiltersMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::vector<SupportedProduct> supportedProducts;
  OSFamilyCount osFamilyCount;
  std::vector<SupportedOSInfo> supportedOSInfo;
  std::optional<std::map<std::string, std::vector<int64_t>>> platformToOSMapping;
};
OSTREL_JSON_FIELDS(ServerFiltersMember,
                   field("serverGeneration", &ServerFiltersMember::serverGeneration),
                   field("baseBundleTRESKId", &ServerFiltersMember::baseBundleTRESKId),
                   field("supportedProducts", &ServerFiltersMember::supportedProducts),
                   field("osFamilyCount", &ServerFiltersMember::osFamilyCount),
                   field("supportedOSInfo", &ServerFiltersMember::supportedOSInfo),
                   field("platformToOSMapping", &ServerFiltersMember::platformToOSMapping))

struct ZoltraServerFiltersResponse {
  std::vector<ServerFiltersMember> members;
};
OSTREL_JSON_FIELDS(ZoltraServerFiltersResponse,
                   field("members", &ZoltraServerFiltersResponse::members))

// The request is declared once for the hub and the solver.
using ApplyFiltersRequestMember = common::zoltra::CBLApplyFiltersMember;
using ZoltraApplyFiltersRequest = common::zoltra::CBLApplyFiltersRequest;

struct ApplicableComponent {
  std::string type;
  std::string filename;
  std::string sHA256Sum;
  std::string version;
  std::string name;
};
OSTREL_JSON_FIELDS(ApplicableComponent, field("type", &ApplicableComponent::type),
                   field("filename", &ApplicableComponent::filename),
                   field("sHA256Sum", &ApplicableComponent::sHA256Sum),
                   field("version", &ApplicableComponent::version),
                   field("name", &ApplicableComponent::name))

struct ApplyFiltersResponseMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::string componentSource;
  std::optional<std::vector<std::string>> applicableComponentTypes;
  std::vector<ApplicableComponent> applicableComponents;
};
OSTREL_JSON_FIELDS(ApplyFiltersResponseMember,
                   field("serverGeneration", &ApplyFiltersResponseMember::serverGeneration),
                   field("baseBundleTRESKId", &ApplyFiltersResponseMember::baseBundleTRESKId),
                   field("componentSource", &ApplyFiltersResponseMember::componentSource),
                   field("applicableComponentTypes",
                         &ApplyFiltersResponseMember::applicableComponentTypes),
                   field("applicableComponents", &ApplyFiltersResponseMember::applicableComponents))

struct ZoltraApplyFiltersResponse {
  std::vector<ApplyFiltersResponseMember> members;
};
OSTREL_JSON_FIELDS(ZoltraApplyFiltersResponse,
                   field("members", &ZoltraApplyFiltersResponse::members))

// The request is declared once for the hub and the solver.
using ResolveDependenciesRequestMember = common::zoltra::ResolveDependenciesMember;
using ZoltraResolveDependenciesRequest = common::zoltra::ResolveDependenciesRequest;

struct DependencyFailureEntry {
  std::string name;
  std::string message;
};
OSTREL_JSON_FIELDS(DependencyFailureEntry, field("name", &DependencyFailureEntry::name),
                   field("message", &DependencyFailureEntry::message))

struct ResolveDependenciesResponseMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::optional<std::vector<std::string>> componentsSelected;
  std::vector<DependencyFailureEntry> dependencyFailures;
};
OSTREL_JSON_FIELDS(
    ResolveDependenciesResponseMember,
    field("serverGeneration", &ResolveDependenciesResponseMember::serverGeneration),
    field("baseBundleTRESKId", &ResolveDependenciesResponseMember::baseBundleTRESKId),
    field("componentsSelected", &ResolveDependenciesResponseMember::componentsSelected),
    field("dependencyFailures", &ResolveDependenciesResponseMember::dependencyFailures))

struct ZoltraResolveDependenciesResponse {
  std::vector<ResolveDependenciesResponseMember> members;
};
OSTREL_JSON_FIELDS(ZoltraResolveDependenciesResponse,
                   field("members", &ZoltraResolveDependenciesResponse::members))

}  // namespace fm::clients
