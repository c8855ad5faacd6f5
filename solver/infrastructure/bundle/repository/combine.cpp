#include "infrastructure/bundle/repository/combine.hpp"

#include <memory>
#include <utility>

#include "common/json_arena.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::bundle {
namespace {

template <class List> List Joined(const List& first, const List& second) {
  List out;
  out.reserve(first.size() + second.size());
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

}  // namespace

PackagesInfoPtr CombinePackageDetails(const PackagesInfoPtr& base,
                                      const PackagesInfoPtr& supplement) {
  if (!base || base->Manifests.empty()) return supplement;
  if (!supplement || supplement->Manifests.empty()) return base;

  auto combined = std::make_shared<payload::PackagesInfo>();
  combined->SchemaVersion = base->SchemaVersion;
  combined->Manifests = base->Manifests;
  payload::ManifestBundle& first = combined->Manifests.front();
  const payload::ManifestBundle& extra = supplement->Manifests.front();
  first.Manifest = Joined(first.Manifest, extra.Manifest);
  first.Prerequisites = Joined(first.Prerequisites, extra.Prerequisites);
  first.VMwareAddonInfo = Joined(first.VMwareAddonInfo, extra.VMwareAddonInfo);
  first.AffectedList = Joined(first.AffectedList, extra.AffectedList);
  first.DeniedList = first.AffectedList;
  return combined;
}

common::Result<PackagesInfoPtr> DecodeSharedPackagesInfo(std::string_view text) {
  auto held = payload::DecodePackagesInfo(text);
  if (!held.ok()) return std::move(held).error();
  return common::json::share(std::move(held).value());
}

}  // namespace solver::bundle
