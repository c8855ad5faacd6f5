#include "lib/cbl/utils/utils.hpp"

#include <array>

#include "common/files.hpp"
#include "common/text.hpp"
#include "lib/common/validate_path.hpp"

namespace solver::cbl::utils {
namespace {

using common::text::asciiLower;
using common::text::asciiUpper;
using common::text::trimSpace;

bool isReservedDeviceName(std::string_view name) {
  // The part before the first dot counts, so "NUL.txt" is as reserved as "NUL".
  const size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = asciiUpper(base);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view reserved : kPlain) {
    if (upper == reserved) return true;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

}  // namespace

std::pair<int, models::QvxInternalErrorResponse> MapProcessError(const common::Error& error) {
  for (const common::Error* domain :
       {&ErrInvalidPath, &ErrSelectedComponentNotFound, &ErrTooManyComponentPackageMembers,
        &ErrTooManyTRESKMembers}) {
    if (error.is(*domain)) return {400, models::BadRequestErrorResponse};
  }
  if (error.is(ErrFileNotExist)) return {404, models::ResourceNotFoundErrorResponse};
  return {500, models::InternalServiceDownErrorResponse};
}

bool IsLocalSegment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  if (text.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !isReservedDeviceName(text);
}

common::Result<std::string> ManifestPkgDetailsPath(std::string_view componentLocation,
                                                   std::string_view baseBundleTRESKId) {
  common::Result<std::string> location = validation::ValidatePath(componentLocation);
  if (!location.ok()) {
    return ErrInvalidPath.withMessage("invalid path: componentLocation: " +
                                      location.error().text());
  }
  if (!IsLocalSegment(baseBundleTRESKId)) {
    return ErrInvalidPath.withMessage(
        "invalid path: baseBundleTRESKId must be a single path segment, got '" +
        std::string(baseBundleTRESKId) + "'");
  }
  std::string joined = common::cleanPath(*location + "/" + std::string(baseBundleTRESKId) +
                                         "/manifest/pkg_details.json");
  // A root location already ends in the separator, so nothing joined below it passes this test.
  if (!joined.starts_with(*location + "/")) {
    return ErrInvalidPath.withMessage("invalid path: resolved manifest escapes componentLocation");
  }
  return joined;
}

namespace detail {

common::Result<std::string> ReadPkgDetailsFile(const std::string& path) {
  bool missing = false;
  common::Result<std::string> text = common::readWholeFile(path, &missing);
  if (text.ok()) return text;
  common::Error cause = std::move(text).error();
  if (missing) cause = ErrFileNotExist.withMessage(cause.text());
  return common::Error::wrap("reading " + common::text::quote(path), std::move(cause));
}

common::Error ParseFailure(const std::string& path, common::Error cause) {
  return common::Error::wrap("parsing " + common::text::quote(path), std::move(cause));
}

}  // namespace detail

void MergeModelToPlatformID(ModelToPlatformMap& into,
                            const payload::BundlePrerequisiteOSAndPlatformInformation& info) {
  for (const payload::ProductFamilyGroup& group : info.SupportedProducts) {
    for (const payload::ServerModelEntry& model : group.ServerModels) {
      std::string_view trimmed = trimSpace(model.Model);
      if (trimmed.empty() || model.PlatformId.empty()) continue;
      into[asciiLower(trimmed)] = model.PlatformId;
    }
  }
}

ModelToPlatformMap
BuildModelToPlatformID(const payload::BundlePrerequisiteOSAndPlatformInformation& info) {
  ModelToPlatformMap map;
  MergeModelToPlatformID(map, info);
  return map;
}

std::vector<std::string> ResolveSelectedPlatformIDs(const std::vector<std::string>& selectedModels,
                                                    const ModelToPlatformMap& modelToPlatform) {
  std::vector<std::string> ids;
  for (const std::string& model : selectedModels) {
    auto found = modelToPlatform.find(asciiLower(trimSpace(model)));
    if (found != modelToPlatform.end()) ids.push_back(found->second);
  }
  return ids;
}

PlatformIDSet ToPlatformIDSet(const std::vector<std::string>& platformIDs) {
  PlatformIDSet set;
  for (const std::string& id : platformIDs) set.insert(asciiUpper(id));
  return set;
}

bool MatchesAnyPlatformID(std::span<const payload::Text> supportedProducts,
                          const PlatformIDSet& platformIDs) {
  if (platformIDs.empty()) return false;
  for (std::string_view product : supportedProducts) {
    if (platformIDs.count(asciiUpper(product)) != 0) return true;
  }
  return false;
}

}  // namespace solver::cbl::utils
