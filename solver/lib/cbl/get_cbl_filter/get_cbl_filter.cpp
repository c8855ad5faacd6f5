/*
 * Summarises what each requested bundle supports, so that a caller can offer filters. Process
 * locates and loads the package details of each member, and buildResponseMember folds all of that
 * member's bundles into one record. Product families are appended bundle by bundle, while
 * operating systems and platform mappings keep the first entry seen for a key. OS short names are
 * first sorted into families by normalizeOSFamily and then tallied by countOSFamilies, so those
 * two must agree on the family names.
 */
#include "lib/cbl/get_cbl_filter/get_cbl_filter.hpp"

#include <span>
#include <unordered_set>

#include "common/text.hpp"
#include "lib/cbl/utils/utils.hpp"

namespace solver::cbl::get_cbl_filter {
namespace {

std::vector<CBLFiltersInfoProductFamily>
toProductFamilyGroups(std::span<const payload::ProductFamilyGroup> groups) {
  std::vector<CBLFiltersInfoProductFamily> families;
  families.reserve(groups.size());
  for (const payload::ProductFamilyGroup& group : groups) {
    CBLFiltersInfoProductFamily family;
    family.Family = group.Family;
    family.ServerCount = group.ServerCount;
    for (const payload::ServerModelEntry& model : group.ServerModels) {
      family.ServerModels.push_back({std::string(model.PlatformId), std::string(model.Model)});
    }
    families.push_back(std::move(family));
  }
  return families;
}

// The names compared here must match the results of normalizeOSFamily letter for letter; a family
// renamed or added only there would be counted under Others. Each record is counted once, so the
// five counts add up to the number of records.
CBLFiltersInfoOSFamilyCount countOSFamilies(const std::vector<CBLFiltersInfoOSInfo>& records) {
  CBLFiltersInfoOSFamilyCount count;
  for (const CBLFiltersInfoOSInfo& record : records) {
    if (record.OsFamily == "Azure") {
      ++count.Azure;
    } else if (record.OsFamily == "Linux") {
      ++count.Linux;
    } else if (record.OsFamily == "VMware") {
      ++count.VMware;
    } else if (record.OsFamily == "Microsoft Windows") {
      ++count.Windows;
    } else {
      ++count.Others;
    }
  }
  return count;
}

}  // namespace

// The whole name must match after trimming and lower-casing: " RHEL " gives "Linux", but "rhel9"
// gives "Others".
std::string normalizeOSFamily(std::string_view osShortName) {
  const std::string name = common::text::asciiLower(common::text::trimSpace(osShortName));
  if (name == "esxi" || name == "vmware") return "VMware";
  if (name == "rhel" || name == "sles" || name == "centos" || name == "ubuntu") return "Linux";
  if (name == "azure") return "Azure";
  if (name == "windows") return "Microsoft Windows";
  logger::Debug("CBL filters info: unrecognized OsShortName, defaulting osFamily to Others",
                "osShortName", osShortName);
  return "Others";
}

CBLFiltersInfoResponseMember
buildResponseMember(std::string_view baseBundleTRESKId,
                    [[maybe_unused]] std::string_view componentLocation,
                    const std::vector<pkgdetails::BundleOutput>& bundles,
                    [[maybe_unused]] std::string_view schemaVersion) {
  CBLFiltersInfoResponseMember member;
  member.BaseBundleTRESKId = std::string(baseBundleTRESKId);
  std::vector<CBLFiltersInfoProductFamily> products;
  std::vector<CBLFiltersInfoOSInfo> osInfo;
  // Shared by all bundles of the member, so an OS listed in several is reported and counted once.
  // Bundles with ids {1, 2} and {2, 3} give three records, and id 2 keeps the name and family from
  // the first bundle.
  std::unordered_set<int64_t> seenOS;
  for (const pkgdetails::BundleOutput& bundle : bundles) {
    // Stands in for a bundle without this information, which then adds nothing to any of the
    // lists.
    static const payload::BundlePrerequisiteOSAndPlatformInformation kNone;
    const payload::BundlePrerequisiteOSAndPlatformInformation& info =
        bundle.PrerequisiteOSAndPlatformInformation.info
            ? *bundle.PrerequisiteOSAndPlatformInformation.info
            : kNone;
    // Families are not merged across bundles: one present in two bundles appears twice, each time
    // with its own server count.
    for (CBLFiltersInfoProductFamily& family : toProductFamilyGroups(info.SupportedProducts)) {
      products.push_back(std::move(family));
    }
    logger::Debug("CBL filters info: processed bundle manifest", "baseBundleTRESKId",
                  baseBundleTRESKId, "productFamilyGroupCount", info.SupportedProducts.size(),
                  "supportedOSInfoCount", info.SupportedOSInfo.size(), "platformToOSMappingCount",
                  info.PlatformToOSMapping.size());
    // The first bundle whose leading generation is non-empty decides; later entries in a bundle's
    // list are not looked at, so {"", "X"} is passed over.
    if (member.ServerGeneration.empty() && !info.TRESKGeneration.empty() &&
        !info.TRESKGeneration.front().empty()) {
      member.ServerGeneration = info.TRESKGeneration.front();
    }
    for (const payload::SupportedOSInfo& os : info.SupportedOSInfo) {
      if (!seenOS.insert(os.Id).second) continue;
      osInfo.push_back({os.Id, std::string(os.Name), normalizeOSFamily(os.OsShortName)});
    }
    // Lower-casing makes keys that differ only in case collide, and try_emplace then keeps the
    // first. The OS ids of a later duplicate are dropped, not added.
    for (const auto& [platform, osIds] : info.PlatformToOSMapping) {
      member.PlatformToOSMapping.try_emplace(common::text::asciiLower(platform), osIds);
    }
  }
  // Has to run before `osInfo` is moved into the member below.
  member.OsFamilyCount = countOSFamilies(osInfo);
  if (!products.empty()) member.SupportedProducts = std::move(products);
  if (!osInfo.empty()) member.SupportedOSInfo = std::move(osInfo);
  return member;
}

// Members are handled in order and stored in Response only at the end, so a failure leaves the
// earlier Response unchanged.
common::Status Processor::Process([[maybe_unused]] const logger::RequestContext& context) {
  std::vector<CBLFiltersInfoResponseMember> members;
  for (const CBLFiltersInfoMember& request : Members) {
    common::Result<std::string> path =
        utils::ManifestPkgDetailsPath(request.ComponentLocation, request.BaseBundleTRESKId);
    if (!path.ok()) {
      logger::Error("CBL filters info: invalid member path", "baseBundleTRESKId",
                    request.BaseBundleTRESKId, "componentLocation", request.ComponentLocation,
                    "error", path.error());
      // Names the failing member in the error, since one request can carry several.
      return common::Error::wrap("member '" + request.BaseBundleTRESKId + "'",
                                 std::move(path).error());
    }
    logger::Debug("CBL filters info: loading pkg_details.json", "baseBundleTRESKId",
                  request.BaseBundleTRESKId, "path", *path);
    common::Result<pkgdetails::PkgDetailsOutput> details =
        utils::LoadPkgDetails<pkgdetails::PkgDetailsOutput>(*path);
    if (!details.ok()) {
      logger::Error("CBL filters info: failed to load pkg_details.json", "baseBundleTRESKId",
                    request.BaseBundleTRESKId, "path", *path, "error", details.error());
      return common::Error::wrap("member '" + request.BaseBundleTRESKId + "'",
                                 std::move(details).error());
    }
    CBLFiltersInfoResponseMember member =
        buildResponseMember(request.BaseBundleTRESKId, request.ComponentLocation,
                            details->Manifests, details->SchemaVersion);
    logger::Debug(
        "CBL filters info: built member response", "baseBundleTRESKId", request.BaseBundleTRESKId,
        "serverGeneration", member.ServerGeneration, "supportedProductCount",
        member.SupportedProducts ? member.SupportedProducts->size() : 0, "supportedOSInfoCount",
        member.SupportedOSInfo ? member.SupportedOSInfo->size() : 0);
    members.push_back(std::move(member));
  }
  Response.Members = std::move(members);
  return common::okStatus();
}

}  // namespace solver::cbl::get_cbl_filter
