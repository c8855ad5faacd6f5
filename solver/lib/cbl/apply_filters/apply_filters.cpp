/*
 * Narrows each requested bundle to the components that fit the chosen models and operating
 * systems. For each member, Process finds and loads its package details, turns the selected models
 * into platform ids, and passes those ids with the selected systems to filterComponents. A
 * component must pass both a model test and an OS test, and each test has one exemption:
 * unrestricted drives for models, .fwpkg packages for systems. Results gather in a local list and
 * reach the response only when every member has succeeded.
 */
#include "lib/cbl/apply_filters/apply_filters.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace solver::cbl::apply_filters {
namespace {

using common::text::asciiLower;
using common::text::equalsIgnoreCase;
using common::text::trimSpace;

// Makes an absent product list read like an empty one. The fallback is static because a reference
// is returned and must outlive the call.
const std::vector<std::string>& productsOf(const pkgdetails::ComponentDetails& component) {
  static const std::vector<std::string> kNone;
  return component.SupportedProducts ? *component.SupportedProducts : kNone;
}

}  // namespace

// One shared id is enough. Ids are compared whole, ignoring case but not surrounding spaces, and a
// component without products never matches here.
bool componentMatchesModels(const pkgdetails::ComponentDetails& component,
                            const std::vector<std::string>& platformIDs) {
  for (const std::string& product : productsOf(component)) {
    for (const std::string& id : platformIDs) {
      if (equalsIgnoreCase(product, id)) return true;
    }
  }
  return false;
}

// A drive that does list products is not exempt and must match a platform id like any other
// component.
bool isUnrestrictedDriveComponent(const pkgdetails::ComponentDetails& component) {
  return productsOf(component).empty() &&
         equalsIgnoreCase(trimSpace(component.DeviceClass), kDriveDeviceClass);
}

// A single .fwpkg file, in any letter case, exempts the whole component from the OS test,
// including its other files.
bool isFwpkgComponent(const pkgdetails::ComponentDetails& component) {
  if (!component.Files) return false;
  return std::any_of(component.Files->begin(), component.Files->end(),
                     [](const pkgdetails::FileDetails& file) {
                       return asciiLower(file.Name).ends_with(".fwpkg");
                     });
}

// A selected name matches when it occurs anywhere inside a supported name, but not the reverse:
// "Windows Server" finds "Microsoft Windows Server 2022", while "Windows Server 2022" does not
// find "Windows Server".
bool componentMatchesOS(const pkgdetails::ComponentDetails& component,
                        const std::vector<std::string>& selectedOs) {
  if (!component.SupportedOperatingSystems) return false;
  std::vector<std::string> wanted;
  for (const std::string& os : selectedOs) {
    std::string name = asciiLower(trimSpace(os));
    // Blank selections are dropped because an empty string is found inside every name and would
    // match every component that names an OS.
    if (!name.empty()) wanted.push_back(std::move(name));
  }
  // With no usable selection nothing matches, so filterComponents keeps only .fwpkg components.
  if (wanted.empty()) return false;
  for (const payload::SupportedOS& supported : *component.SupportedOperatingSystems) {
    for (std::string_view name : supported.Names) {
      const std::string have = asciiLower(trimSpace(name));
      for (const std::string& want : wanted) {
        if (have.find(want) != std::string::npos) return true;
      }
    }
  }
  return false;
}

utils::ModelToPlatformMap pkgDetailsSet::buildModelToPlatformID() const {
  utils::ModelToPlatformMap map;
  for (const pkgdetails::BundleOutput& bundle : Bundles) {
    if (bundle.PrerequisiteOSAndPlatformInformation.info) {
      utils::MergeModelToPlatformID(map, *bundle.PrerequisiteOSAndPlatformInformation.info);
    }
  }
  return map;
}

std::vector<std::string>
pkgDetailsSet::resolveSelectedPlatformIDs(const std::vector<std::string>& selectedModels,
                                          const utils::ModelToPlatformMap& modelToPlatform) const {
  return utils::ResolveSelectedPlatformIDs(selectedModels, modelToPlatform);
}

pkgDetailsSet::Filtered
pkgDetailsSet::filterComponents(const std::vector<std::string>& platformIDs,
                                const std::vector<std::string>& selectedOs) const {
  Filtered result;
  // Needed because unrestricted drives pass the model test without any platform id and would
  // otherwise still be returned.
  if (platformIDs.empty()) return result;
  std::vector<CBLApplyFiltersComponent> components;
  std::vector<std::string> categories;
  for (const pkgdetails::BundleOutput& bundle : Bundles) {
    for (const pkgdetails::ComponentDetails& component : bundle.Manifest) {
      const bool modelOk =
          isUnrestrictedDriveComponent(component) || componentMatchesModels(component, platformIDs);
      const bool osOk = isFwpkgComponent(component) || componentMatchesOS(component, selectedOs);
      if (!modelOk || !osOk) continue;
      // A component without files adds no record, yet its category is still noted below, so
      // categories can be set while components stay null.
      if (component.Files) {
        for (const pkgdetails::FileDetails& file : *component.Files) {
          components.push_back(
              {component.Category, file.Name, file.SHA256Sum, file.Version, component.Name});
        }
      }
      if (!component.Category.empty() &&
          std::find(categories.begin(), categories.end(), component.Category) == categories.end()) {
        categories.push_back(component.Category);
      }
    }
  }
  if (!components.empty()) result.components = std::move(components);
  if (!categories.empty()) result.categories = std::move(categories);
  return result;
}

// On failure Response keeps what it held before, since members are assigned only after the loop.
common::Status Processor::Process([[maybe_unused]] const logger::RequestContext& context) {
  // Only a label copied into each response member; it does not change which components are kept.
  const std::string source =
      Request.AddComponentPackages ? "Component packages" : "Firmware baseline";
  logger::Info("apply_filters: starting", "memberCount", Request.Members.size(), "componentSource",
               source);
  std::vector<CBLApplyFiltersResponseMember> members;
  for (const CBLApplyFiltersMember& member : Request.Members) {
    common::Result<std::string> path =
        utils::ManifestPkgDetailsPath(member.ComponentLocation, member.BaseBundleTRESKId);
    if (!path.ok()) {
      logger::Error("apply_filters: invalid member path", "baseBundleTRESKId",
                    member.BaseBundleTRESKId, "componentLocation", member.ComponentLocation,
                    "error", path.error());
      return common::Error::wrap("member '" + member.BaseBundleTRESKId + "'",
                                 std::move(path).error());
    }
    common::Result<pkgdetails::PkgDetailsOutput> details =
        utils::LoadPkgDetails<pkgdetails::PkgDetailsOutput>(*path);
    if (!details.ok()) {
      logger::Error("apply_filters: failed to load pkg_details.json", "baseBundleTRESKId",
                    member.BaseBundleTRESKId, "path", *path, "error", details.error());
      return common::Error::wrap("member '" + member.BaseBundleTRESKId + "'",
                                 std::move(details).error());
    }
    pkgDetailsSet set{std::move(details->Manifests), std::move(details->SchemaVersion)};
    const std::vector<std::string> platformIDs =
        set.resolveSelectedPlatformIDs(member.SelectedModels, set.buildModelToPlatformID());
    // Not an error: the member still gets a response record, with both lists null.
    if (platformIDs.empty()) {
      logger::Warn("apply_filters resolved no platform ids; result will be empty",
                   "baseBundleTRESKId", member.BaseBundleTRESKId, "selectedModels",
                   member.SelectedModels);
    }
    pkgDetailsSet::Filtered filtered = set.filterComponents(platformIDs, member.SelectedOs);
    logger::Debug("apply_filters: filtered member", "baseBundleTRESKId", member.BaseBundleTRESKId,
                  "platformIDCount", platformIDs.size(), "applicableComponentCount",
                  filtered.components ? filtered.components->size() : 0, "typeCount",
                  filtered.categories ? filtered.categories->size() : 0);
    // Moves both lists out of `filtered`, so the log call that reads their sizes has to stay
    // above.
    members.push_back({member.ServerGeneration, member.BaseBundleTRESKId, source,
                       std::move(filtered.categories), std::move(filtered.components)});
  }
  Response.Members = std::move(members);
  logger::Info("apply_filters: completed", "responseMemberCount", Response.Members.size());
  return common::okStatus();
}

}  // namespace solver::cbl::apply_filters
