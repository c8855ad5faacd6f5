// What a bundle can be filtered by: its server product families and models, its operating systems
// grouped into families, and which operating systems each platform supports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/logger/logger.hpp"

namespace solver::cbl::get_cbl_filter {

// One bundle asked about; built from the query, never read from JSON.
struct CBLFiltersInfoMember {
  std::string BaseBundleTRESKId;
  std::string ComponentLocation;
};

struct CBLFiltersInfoServerModel {
  std::string PlatformId;
  std::string Model;
};

struct CBLFiltersInfoProductFamily {
  std::vector<CBLFiltersInfoServerModel> ServerModels;
  std::string Family;
  int64_t ServerCount = 0;
};

struct CBLFiltersInfoOSInfo {
  int64_t Id = 0;
  std::string OsName;
  std::string OsFamily;
};

struct CBLFiltersInfoOSFamilyCount {
  int64_t Linux = 0;
  int64_t Windows = 0;
  int64_t Azure = 0;
  int64_t VMware = 0;
  int64_t Others = 0;
};

struct CBLFiltersInfoResponseMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::optional<std::vector<CBLFiltersInfoProductFamily>>
      SupportedProducts;  // null when no bundle has a group
  CBLFiltersInfoOSFamilyCount OsFamilyCount;
  std::optional<std::vector<CBLFiltersInfoOSInfo>> SupportedOSInfo;  // null when there is none
  std::map<std::string, std::vector<int64_t>> PlatformToOSMapping;
};

struct CBLFiltersInfoResponse {
  std::vector<CBLFiltersInfoResponseMember> Members;
};

struct Processor {
  std::vector<CBLFiltersInfoMember> Members;
  CBLFiltersInfoResponse Response;

  // Fills Response.Members, one record per member in order; the first failing member fails the
  // whole request (map the error with utils::MapProcessError).
  common::Status Process(const logger::RequestContext& context);
};

CBLFiltersInfoResponseMember
buildResponseMember(std::string_view baseBundleTRESKId, std::string_view componentLocation,
                    const std::vector<pkgdetails::BundleOutput>& bundles,
                    std::string_view schemaVersion);

// "VMware", "Linux", "Azure", "Microsoft Windows" or "Others".
std::string normalizeOSFamily(std::string_view osShortName);

OSTREL_JSON_FIELDS(CBLFiltersInfoServerModel,
                   field("platformId", &CBLFiltersInfoServerModel::PlatformId),
                   field("model", &CBLFiltersInfoServerModel::Model))

OSTREL_JSON_FIELDS(CBLFiltersInfoProductFamily,
                   field("serverModels", &CBLFiltersInfoProductFamily::ServerModels),
                   field("family", &CBLFiltersInfoProductFamily::Family),
                   field("serverCount", &CBLFiltersInfoProductFamily::ServerCount))

OSTREL_JSON_FIELDS(CBLFiltersInfoOSInfo, field("id", &CBLFiltersInfoOSInfo::Id),
                   field("osName", &CBLFiltersInfoOSInfo::OsName),
                   field("osFamily", &CBLFiltersInfoOSInfo::OsFamily))

OSTREL_JSON_FIELDS(CBLFiltersInfoOSFamilyCount, field("linux", &CBLFiltersInfoOSFamilyCount::Linux),
                   field("windows", &CBLFiltersInfoOSFamilyCount::Windows),
                   field("azure", &CBLFiltersInfoOSFamilyCount::Azure),
                   field("vmware", &CBLFiltersInfoOSFamilyCount::VMware),
                   field("others", &CBLFiltersInfoOSFamilyCount::Others))

OSTREL_JSON_FIELDS(CBLFiltersInfoResponseMember,
                   field("serverGeneration", &CBLFiltersInfoResponseMember::ServerGeneration),
                   field("baseBundleTRESKId", &CBLFiltersInfoResponseMember::BaseBundleTRESKId),
                   field("supportedProducts", &CBLFiltersInfoResponseMember::SupportedProducts),
                   field("osFamilyCount", &CBLFiltersInfoResponseMember::OsFamilyCount),
                   field("supportedOSInfo", &CBLFiltersInfoResponseMember::SupportedOSInfo),
                   field("platformToOSMapping", &CBLFiltersInfoResponseMember::PlatformToOSMapping))

OSTREL_JSON_FIELDS(CBLFiltersInfoResponse, field("members", &CBLFiltersInfoResponse::Members))

}  // namespace solver::cbl::get_cbl_filter
