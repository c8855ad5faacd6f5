// The build of one custom bundle: the Builder that every step reads and fills, and the driver that
// runs the 22 steps in their fixed order and stops at the first failure.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "internal/createcustom/catalogue.hpp"
#include "internal/createcustom/component_info.hpp"
#include "internal/createcustom/description_files.hpp"
#include "internal/createcustom/disk_space.hpp"
#include "internal/createcustom/locations.hpp"
#include "internal/createcustom/packing.hpp"
#include "internal/createcustom/request.hpp"
#include "internal/createcustom/selection.hpp"
#include "internal/createcustom/tree.hpp"
#include "internal/createcustom/xml_catalogue.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

class Builder;
using BuilderStep = std::function<common::Status(Builder&)>;
using BuilderAction = std::function<void(Builder&)>;

// The steps and outside calls a build goes through, each replaceable; empty members take the
// default of defaultHooks().
struct Hooks {
  BuilderStep validateFilterValues;  // step 3
  BuilderStep resolveComponentList;  // step 4
  BuilderStep collectComponentInfo;  // step 5
  BuilderStep checkDiskSpace;        // step 6
  BuilderStep copyBaseTRESKStructure;
  BuilderStep copyManifestFolder;
  BuilderStep copyPackagesSkeleton;
  BuilderStep copyComponents;
  BuilderStep copyOSTRELPrerequisites;
  BuilderStep copyOSTRELAndVMW;                      // step 12
  BuilderAction relocateMasterDependencyToPackages;  // step 15, never fails
  BuilderAction removeOldManifestFiles;              // step 20, never fails
  // Step 19, once per hotfix bundle: (base root, hotfix root, staging root).
  std::function<void(const std::string&, const std::string&, const std::string&)> mergeHotfix;
  OSTRELVersionQuery ostrelVersion;  // the update manager's version reader of step 12
  FreeBytesQuery freeBytes;          // the free-space reader of step 6
  PkgDetailsFunc pkgDetails;         // the solver call of step 14
  ImageToolRunner runImageTool;      // the ISO writer of step 21
  const common::Clock* clock = &common::systemClock();  // the release date's and catalogue's time
  ParseVMwareVibsFn parseVMwareVibs;
  MetadataExtractor extractMetadata;     // reads an uploaded package; empty: selection's default
  std::function<std::string()> newUUID;  // a version-4 UUID in its 36-character form
};

// The steps of this build.
Hooks defaultHooks();

// The state of one build; lives for one call of CreateCustomTRESK.
class Builder {
 public:
  Builder(Options options, Hooks hooks);

  // Runs the 22 steps; the first failing step's error is returned unchanged.
  common::Status run();

  // BundleName without "bp-", else a random UUID as 32 hexadecimal digits; decided once.
  const std::string& uniqueBundleID();

  // The inputs records of the steps, filled from the options and what earlier steps found.
  LocationInputs locationInputs() const;
  CatalogueInputs catalogueInputs();
  XMLCatalogueInputs xmlCatalogueInputs();
  DescriptionInputs descriptionInputs() const;
  PackingInputs packingInputs() const;
  SelectionInputs selectionInputs() const;
  DiskSpaceInputs diskSpaceInputs() const;
  TreeInputs treeInputs() const;
  // The detected locations as the selection steps read them.
  Locations locations() const;

  // Runs a selection step over the build's selection maps.
  using SelectionStep =
      std::function<common::Status(const SelectionInputs&, const Locations&, Selection&)>;
  common::Status select(const SelectionStep& step);

  Options options;
  Hooks hooks;
  std::unique_ptr<tresk::TRESK> base;
  std::vector<std::string> baseLocations;
  std::vector<std::string> extraLocations;
  std::vector<std::string> hfbLocations;
  std::vector<std::string> hflLocations;
  std::map<std::string, std::vector<std::string>> selectedFiles;
  std::map<std::string, std::vector<ComponentInfo>> componentInfos;
  std::string bundleID;
  XMLCatalogueState xmlState;  // baseBPVersion and vibCache

 private:
  common::Status detectLocationLayout();
};

// Builds a custom bundle from `options` (taken by value: the caller's copy stays as it was).
common::Status CreateCustomTRESK(Options options);
common::Status CreateCustomTRESK(Options options, Hooks hooks);

}  // namespace pendrall::createcustom
