// What the custom-baseline services share: their domain errors and how any error becomes an HTTP
// answer, the only way from a request member to its pkg_details.json, the loader of that file, and
// the mapping of server model names to the platform ids components are tied to.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/json_arena.hpp"
#include "common/json_in_place.hpp"
#include "lib/errors/error_bodies.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/common/text.hpp"

namespace solver::cbl::utils {

inline const common::Error ErrInvalidPath = common::Error::sentinel("invalid path");
inline const common::Error ErrSelectedComponentNotFound =
    common::Error::sentinel("selected component not found in manifest");
inline const common::Error ErrTooManyComponentPackageMembers =
    common::Error::sentinel("at most one component-package member is allowed");
inline const common::Error ErrTooManyTRESKMembers =
    common::Error::sentinel("at most one TRESK member is allowed per generation");
// A file or folder on the way to pkg_details.json is missing; the loader keeps it in the chain.
inline const common::Error ErrFileNotExist = common::Error::sentinel("file does not exist");

// HTTP status and a copy of the fixed body for any error of a custom-baseline service: 400 for the
// domain errors, 404 for a missing file, 500 for anything else.
std::pair<int, models::QvxInternalErrorResponse> MapProcessError(const common::Error& error);

// <componentLocation>/<baseBundleTRESKId>/manifest/pkg_details.json, once both parts are checked.
common::Result<std::string> ManifestPkgDetailsPath(std::string_view componentLocation,
                                                   std::string_view baseBundleTRESKId);

// Whether `text` can only ever name one entry inside a folder: not empty, not "." or "..", no
// separator of either kind, no colon or NUL, and no reserved device name (NUL, COM1.txt, ...),
// because bundle folders are shared with hosts that give those names a meaning.
bool IsLocalSegment(std::string_view text);

namespace detail {
common::Result<std::string> ReadPkgDetailsFile(const std::string& path);
common::Error ParseFailure(const std::string& path, common::Error cause);
}  // namespace detail

// Reads pkg_details.json as T (pkgdetails::PkgDetailsOutput or payload::PackagesInfo). Keys match
// member names ignoring case; unknown keys are ignored.
template <class T> common::Result<T> LoadPkgDetails(const std::string& path) {
  common::Result<std::string> text = detail::ReadPkgDetailsFile(path);
  if (!text.ok()) return std::move(text).error();
  T out;
  common::Status status = common::json::decodeInPlace(*text, out);
  if (!status.ok()) return detail::ParseFailure(path, std::move(status).error());
  return out;
}

// The same, the records held in an arena of the document's own that the holder keeps and frees at
// once; the same errors.
template <class T>
common::Result<common::json::InArena<T>> LoadPkgDetailsInArena(const std::string& path) {
  common::Result<std::string> text = detail::ReadPkgDetailsFile(path);
  if (!text.ok()) return std::move(text).error();
  common::Result<common::json::InArena<T>> held = common::json::decodeInPlaceInArena<T>(*text);
  if (!held.ok()) return detail::ParseFailure(path, std::move(held).error());
  return held;
}

// Trimmed, lower-cased model name -> platform id as the bundle stores it.
using ModelToPlatformMap = std::map<std::string, std::string>;
// Upper-cased platform ids.
using PlatformIDSet = std::unordered_set<std::string>;

ModelToPlatformMap
BuildModelToPlatformID(const payload::BundlePrerequisiteOSAndPlatformInformation& info);
// Merges `info` into `into`; a later model of the same key replaces an earlier one.
void MergeModelToPlatformID(ModelToPlatformMap& into,
                            const payload::BundlePrerequisiteOSAndPlatformInformation& info);
// Platform ids of the selected models in order; unknown models are dropped, duplicates kept.
std::vector<std::string> ResolveSelectedPlatformIDs(const std::vector<std::string>& selectedModels,
                                                    const ModelToPlatformMap& modelToPlatform);
// The upper-cased ids as a set.
PlatformIDSet ToPlatformIDSet(const std::vector<std::string>& platformIDs);
// True when some supported product, upper-cased, is in the set; never for an empty set.
bool MatchesAnyPlatformID(std::span<const payload::Text> supportedProducts,
                          const PlatformIDSet& platformIDs);

}  // namespace solver::cbl::utils
