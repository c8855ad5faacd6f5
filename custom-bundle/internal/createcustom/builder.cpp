/*
 * Runs one custom bundle build from the checked options to the packed artifacts. A Builder keeps
 * the options, the hooks and what earlier steps found, and `run()` hands each step an inputs
 * record filled from them at that moment. Layout detection supplies the base and the location
 * lists, the selection steps then supply `selectedFiles` and `componentInfos`, and the catalogue,
 * description and packing steps read copies of these. The order of calls therefore matters: a
 * record filled too early carries empty lists. Steps reached through Hooks can be swapped one by
 * one, and `CreateCustomTRESK` wraps the whole life of a Builder in one call.
 */
#include "internal/createcustom/builder.hpp"

#include <utility>

#include "common/uuid.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/logging/logging.hpp"
#include "internal/skiplark/skiplark.hpp"

namespace pendrall::createcustom {

namespace {

// Relies on the emptiness test of std::function: a hook the caller has set is kept, and only an
// empty one takes the fallback.
template <class T> void fill(T& member, const T& fallback) {
  if (!member) member = fallback;
}

}  // namespace

// Sets no value for ostrelVersion, freeBytes, pkgDetails, runImageTool and extractMetadata. They
// travel into the inputs records as they are, so the code that receives a record has to cope with
// an empty one, as regeneratePkgDetails() does for pkgDetails.
Hooks defaultHooks() {
  Hooks hooks;
  hooks.validateFilterValues = [](Builder& b) { return validateFilterValues(b.selectionInputs()); };
  // Selection steps go through select(), which lends them the build's two selection maps; what
  // they write there is what the later catalogue and description records carry.
  hooks.resolveComponentList = [](Builder& b) {
    return b.select(
        [&](const SelectionInputs& inputs, const Locations& locations, Selection& selection) {
          return resolveComponentList(inputs, locations, selection);
        });
  };
  hooks.collectComponentInfo = [](Builder& b) {
    return b.select(
        [&](const SelectionInputs& inputs, const Locations& locations, Selection& selection) {
          return collectComponentInfo(inputs, locations, selection);
        });
  };
  hooks.checkDiskSpace = [](Builder& b) {
    // Filled outside the select() call because select() hands its step only the selection inputs,
    // the locations and the maps.
    const DiskSpaceInputs space = b.diskSpaceInputs();
    return b.select(
        [&](const SelectionInputs& inputs, const Locations& locations, Selection& selection) {
          return checkDiskSpace(space, inputs, locations, selection);
        });
  };
  hooks.copyBaseTRESKStructure = [](Builder& b) {
    return copyBaseTRESKStructure(b.treeInputs(), b.locations());
  };
  hooks.copyManifestFolder = [](Builder& b) {
    return copyManifestFolder(b.treeInputs(), b.locations());
  };
  hooks.copyPackagesSkeleton = [](Builder& b) {
    return copyPackagesSkeleton(b.treeInputs(), b.locations());
  };
  // Needs both worlds: the tree inputs for the paths of the copy, and the selection maps, which it
  // may change. The selection inputs that select() offers are left unnamed because the copy does
  // not use them.
  hooks.copyComponents = [](Builder& b) {
    const TreeInputs tree = b.treeInputs();
    return b.select([&](const SelectionInputs&, const Locations& locations, Selection& selection) {
      return copyComponents(tree, locations, selection);
    });
  };
  hooks.copyOSTRELPrerequisites = [](Builder& b) {
    return copyOSTRELPrerequisites(b.treeInputs(), b.locations());
  };
  hooks.copyOSTRELAndVMW = [](Builder& b) {
    return copyOSTRELAndVMW(b.treeInputs(), b.locations());
  };
  // The hook type returns nothing, so no result of this step can stop the build.
  hooks.relocateMasterDependencyToPackages = [](Builder& b) {
    relocateMasterDependencyToPackages(b.treeInputs(), b.locations());
  };
  hooks.removeOldManifestFiles = [](Builder& b) {
    removeOldManifestFiles(b.treeInputs(), b.locations());
  };
  hooks.mergeHotfix = skiplark::Process;
  // Carries only the name and version of each entry over into this namespace's Vib, in the order
  // the parser returned them.
  hooks.parseVMwareVibs = [](const std::string& zipPath) {
    std::vector<Vib> vibs;
    for (const auto& vib : componentpackages::metadata::ParseVMwareVibs(zipPath)) {
      vibs.push_back({vib.Name, vib.Version});
    }
    return vibs;
  };
  hooks.newUUID = common::newUuid;
  return hooks;
}

// Fills each hook that has a default, so that run() can call these without testing them first.
Builder::Builder(Options options_, Hooks hooks_)
    : options(std::move(options_)), hooks(std::move(hooks_)) {
  const Hooks defaults = defaultHooks();
  // A hook that gains a default in defaultHooks() needs a line here as well. Without it, a caller
  // who passes partly filled Hooks would leave it empty, and calling an empty std::function throws
  // std::bad_function_call.
  fill(hooks.validateFilterValues, defaults.validateFilterValues);
  fill(hooks.resolveComponentList, defaults.resolveComponentList);
  fill(hooks.collectComponentInfo, defaults.collectComponentInfo);
  fill(hooks.checkDiskSpace, defaults.checkDiskSpace);
  fill(hooks.copyBaseTRESKStructure, defaults.copyBaseTRESKStructure);
  fill(hooks.copyManifestFolder, defaults.copyManifestFolder);
  fill(hooks.copyPackagesSkeleton, defaults.copyPackagesSkeleton);
  fill(hooks.copyComponents, defaults.copyComponents);
  fill(hooks.copyOSTRELPrerequisites, defaults.copyOSTRELPrerequisites);
  fill(hooks.copyOSTRELAndVMW, defaults.copyOSTRELAndVMW);
  fill(hooks.relocateMasterDependencyToPackages, defaults.relocateMasterDependencyToPackages);
  fill(hooks.removeOldManifestFiles, defaults.removeOldManifestFiles);
  fill(hooks.mergeHotfix, defaults.mergeHotfix);
  fill(hooks.parseVMwareVibs, defaults.parseVMwareVibs);
  fill(hooks.newUUID, defaults.newUUID);
}

// The first call stores its answer in bundleID and later calls return that, so the JSON and XML
// catalogues of one build name the same ID even when it is random.
const std::string& Builder::uniqueBundleID() {
  if (!bundleID.empty()) return bundleID;
  if (!options.BundleName.empty()) {
    // rfind with position 0 can match only at the very start, which makes it a prefix test:
    // "bp-lab7" gives "lab7", while "lab-bp-7" stays whole.
    bundleID = options.BundleName.substr(options.BundleName.rfind("bp-", 0) == 0 ? 3 : 0);
  } else {
    // The 36-character form holds four hyphens, so 32 digits remain.
    for (char c : hooks.newUUID()) {
      if (c != '-') bundleID += c;
    }
  }
  return bundleID;
}

// One filled filter is enough. ComponentList does not count as a filter, so a request that only
// names components gives false.
bool hasFilterValues(const Options& options) {
  return !options.Criticality.empty() || !options.Category.empty() || !options.OSFilters.empty() ||
         !options.Server.empty() || !options.Generations.empty() || !options.Enclosure.empty();
}

LocationInputs Builder::locationInputs() const {
  return LocationInputs{.TRESKLocation = options.TRESKLocation,
                        .NoManifest = options.NoManifest,
                        .ExtraComponentDirs = options.ExtraComponentDirs,
                        .HotfixLocations = options.HotfixLocations};
}

// Not const, because uniqueBundleID() may have to decide the ID here. The lists and maps are
// copied, so the record shows the selection as it stands at the time of the call.
CatalogueInputs Builder::catalogueInputs() {
  CatalogueInputs in;
  in.TRESKLocation = options.TRESKLocation;
  in.OutputLocation = options.OutputLocation;
  in.Name = options.Name;
  in.Description = options.Description;
  in.HotfixLocations = options.HotfixLocations;
  in.ComponentPackagesMetadata = options.ComponentPackagesMetadata;
  in.ZoltraPort = options.ZoltraPort;
  in.ComponentDownloadServer = options.ComponentDownloadServer;
  // Before a base has been detected the record keeps its own default Layout.
  if (base) in.Layout = base->Layout;
  in.bundleID = uniqueBundleID();
  in.extraLocations = extraLocations;
  in.hfbLocations = hfbLocations;
  in.hflLocations = hflLocations;
  in.componentInfos = componentInfos;
  in.selectedFiles = selectedFiles;
  // Only the pointer is copied: the clock must live as long as the record is in use.
  in.clock = hooks.clock;
  in.pkgDetails = hooks.pkgDetails;
  return in;
}

XMLCatalogueInputs Builder::xmlCatalogueInputs() {
  XMLCatalogueInputs in;
  in.TRESKLocation = options.TRESKLocation;
  in.OutputLocation = options.OutputLocation;
  if (base) {
    in.Layout = base->Layout;
    in.PackageDir = base->PackageDir;
  }
  in.componentInfos = componentInfos;
  in.BundleName = options.BundleName;
  in.Version = options.Version;
  in.Description = options.Description;
  in.Name = options.Name;
  in.bundleID = uniqueBundleID();
  in.clock = hooks.clock;
  in.parseVMwareVibs = hooks.parseVMwareVibs;
  return in;
}

// baseBPVersion is taken from xmlState, which run() passes to generateXMLFiles(), so this record
// has to be filled after that call.
DescriptionInputs Builder::descriptionInputs() const {
  DescriptionInputs in;
  in.Description = options.Description;
  in.Version = options.Version;
  in.TRESKLocation = options.TRESKLocation;
  in.OutputLocation = options.OutputLocation;
  in.ComponentList = options.ComponentList;
  in.HotfixLocations = options.HotfixLocations;
  in.Criticality = options.Criticality;
  in.Category = options.Category;
  in.OSFilters = options.OSFilters;
  in.Server = options.Server;
  in.Enclosure = options.Enclosure;
  if (base) in.Layout = base->Layout;
  in.componentInfos = componentInfos;
  in.baseBPVersion = xmlState.baseBPVersion;
  return in;
}

PackingInputs Builder::packingInputs() const {
  PackingInputs in;
  in.TRESKLocation = options.TRESKLocation;
  in.OutputLocation = options.OutputLocation;
  in.OutputFilename = options.OutputFilename;
  in.ArtifactPath = options.ArtifactPath;
  in.Bootable = options.Bootable;
  in.Name = options.Name;
  in.AdditionalArtifacts = options.AdditionalArtifacts;
  in.KeepStaging = options.KeepStaging;
  if (base) {
    in.Layout = base->Layout;
    in.NonBootable = base->NonBootable;
    in.NonBootableISOName = base->NonBootableISOName;
  }
  in.runImageTool = hooks.runImageTool;
  return in;
}

SelectionInputs Builder::selectionInputs() const {
  SelectionInputs in;
  in.TRESKLocation = options.TRESKLocation;
  in.HotfixLocations = options.HotfixLocations;
  in.Criticality = options.Criticality;
  in.Category = options.Category;
  in.OSFilters = options.OSFilters;
  in.Server = options.Server;
  in.Generations = options.Generations;
  in.Enclosure = options.Enclosure;
  in.ComponentList = options.ComponentList;
  in.extractMetadata = hooks.extractMetadata;
  return in;
}

TreeInputs Builder::treeInputs() const {
  return TreeInputs{.TRESKLocation = options.TRESKLocation,
                    .OutputLocation = options.OutputLocation,
                    .Bootable = options.Bootable,
                    .SkipOSTREL = options.SkipOSTREL,
                    .NoManifest = options.NoManifest,
                    .OSTRELLocation = options.OSTRELLocation,
                    .ostrelVersion = hooks.ostrelVersion};
}

DiskSpaceInputs Builder::diskSpaceInputs() const {
  return DiskSpaceInputs{.OutputLocation = options.OutputLocation,
                         .Bootable = options.Bootable,
                         .SkipOSTREL = options.SkipOSTREL,
                         .freeBytes = hooks.freeBytes};
}

// Returns copies, so a step that changes its Locations leaves the Builder's lists alone.
Locations Builder::locations() const {
  Locations out;
  // A unique_ptr cannot be copied, so a second TRESK is built from the first; without a base the
  // pointer stays null.
  if (base) out.base = std::make_unique<tresk::TRESK>(*base);
  out.baseLocations = baseLocations;
  out.extraLocations = extraLocations;
  out.hfbLocations = hfbLocations;
  out.hflLocations = hflLocations;
  return out;
}

// Moves the maps out, runs the step on them and moves them back whether it succeeded or not. While
// the step runs, the Builder's own maps are in a moved-from state, so a step must use the
// Selection it is given.
common::Status Builder::select(const SelectionStep& step) {
  Selection selection{std::move(selectedFiles), std::move(componentInfos)};
  common::Status status = step(selectionInputs(), locations(), selection);
  selectedFiles = std::move(selection.selectedFiles);
  componentInfos = std::move(selection.componentInfos);
  return status;
}

// The qualified call is needed because this member hides the free function of the same name. On
// failure no location member is changed.
common::Status Builder::detectLocationLayout() {
  auto found = createcustom::detectLocationLayout(locationInputs());
  if (!found.ok()) return found.error();
  base = std::move(found->base);
  baseLocations = std::move(found->baseLocations);
  extraLocations = std::move(found->extraLocations);
  hfbLocations = std::move(found->hfbLocations);
  hflLocations = std::move(found->hflLocations);
  return {};
}

common::Status Builder::run() {
  selectedFiles.clear();
  componentInfos.clear();
  // Steps 1-20 stop at the first failure and leave the staging tree as it is.
  if (auto status = validateArgs(options); !status.ok()) return status;
  logging::BasicInfo("building custom TRESK",
                     {{"tresk", options.TRESKLocation}, {"output", options.OutputLocation}});
  // Comes before the steps below because locations() and the Layout in the later records depend on
  // what it finds.
  if (auto status = detectLocationLayout(); !status.ok()) return status;
  if (hasFilterValues(selectionInputs())) {
    if (auto status = hooks.validateFilterValues(*this); !status.ok()) return status;
  }
  // The loop holds pointers to avoid copying the std::function objects. The array order is the
  // rule: selection comes first, then the disk check that uses its result, and only then the
  // copying, so a lack of space is reported before any copy step starts.
  for (const BuilderStep* step :
       {&hooks.resolveComponentList, &hooks.collectComponentInfo, &hooks.checkDiskSpace,
        &hooks.copyBaseTRESKStructure, &hooks.copyManifestFolder, &hooks.copyPackagesSkeleton,
        &hooks.copyComponents, &hooks.copyOSTRELPrerequisites, &hooks.copyOSTRELAndVMW}) {
    if (auto status = (*step)(*this); !status.ok()) return status;
  }
  if (auto status = generateManifestFiles(catalogueInputs()); !status.ok()) return status;
  // Port 0 switches the regeneration off. It must follow generateManifestFiles(), whose output
  // folder is passed to the solver.
  if (options.ZoltraPort != 0) {
    if (auto status = regeneratePkgDetails(catalogueInputs()); !status.ok()) return status;
  }
  hooks.relocateMasterDependencyToPackages(*this);
  // Takes xmlState by reference; the description record two lines below reads it back.
  if (auto status = generateXMLFiles(xmlCatalogueInputs(), xmlState); !status.ok()) return status;
  const DescriptionInputs description = descriptionInputs();
  if (auto status = generateContentsHTML(description); !status.ok()) return status;
  if (auto status = generateCBLInfoFile(description); !status.ok()) return status;
  // Bundles are merged in the order they were detected. The hook returns nothing, so there is no
  // status to test.
  for (const std::string& hotfix : hfbLocations) {
    hooks.mergeHotfix(options.TRESKLocation, hotfix, options.OutputLocation);
  }
  // Runs after the catalogue writers and the merges, so it works on the staging tree as they left
  // it.
  if (options.NoManifest) hooks.removeOldManifestFiles(*this);
  // Steps 21 and 22: a packing failure clears the staging tree too.
  if (auto status = packageArtifacts(packingInputs()); !status.ok()) return status;
  logging::BasicInfo("custom TRESK build complete", {{"output", options.OutputFilename}});
  return {};
}

common::Status CreateCustomTRESK(Options options) {
  return CreateCustomTRESK(std::move(options), defaultHooks());
}

// The Builder is local, so the selection, the locations and the bundle ID are gone when the call
// returns, and a second build starts from nothing.
common::Status CreateCustomTRESK(Options options, Hooks hooks) {
  Builder builder(std::move(options), std::move(hooks));
  return builder.run();
}

}  // namespace pendrall::createcustom
