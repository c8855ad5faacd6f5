// What the command line and the service hand to the custom bundle build, and the build's entry
// points as they call them: the filters, the input file and the bundle build.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "internal/createcustom/builder.hpp"
#include "internal/createcustom/packing.hpp"
#include "internal/filters/filters.hpp"

namespace pendrall::createcustom {

// The document getfilters writes.
struct FiltersDocument {
  filters::FiltersResult filters;
};
// The JSON key is the text given here, so renaming the C++ member leaves the written document
// unchanged.
OSTREL_JSON_FIELDS(FiltersDocument, field("filters", &FiltersDocument::filters))

// The document applyfilters writes: "components" is null when nothing matches.
struct ComponentsDocument {
  std::optional<std::vector<std::string>> components;
};
OSTREL_JSON_FIELDS(ComponentsDocument, field("components", &ComponentsDocument::components))

struct CustomOptions {
  // A new field needs a line in toBuildOptions to reach the builder, and another in
  // fromInputFileFields if the input file may set it. Without them the value is dropped silently.
  std::string tresklocation;
  std::string outputlocation;
  std::string outputfilename;
  std::string description;
  std::string version;
  std::string bundlename;
  std::string name;
  std::string ostrellocation;
  std::string baselinelocation;
  std::string addondepotlocation;
  // Off unless the caller asks for it. toBuildOptions copies the value unconditionally, so this
  // default replaces whatever Options starts with.
  bool bootable = false;
  bool skipostrel = false;
  bool nomanifest = false;
  bool isconveniencebundle = false;
  std::vector<std::string> criticality;
  std::vector<std::string> category;
  std::vector<std::string> osfilters;
  std::vector<std::string> server;
  std::vector<std::string> generations;
  std::vector<std::string> enclosure;
  std::vector<std::string> hotfixlocation;
  std::vector<std::string> componentlist;
  std::string debugloglocation;
  std::string inputfile;
  std::string artifactPath;
  std::vector<AdditionalArtifact> additionalArtifacts;
  std::vector<std::string> extraComponentLocations;
  std::string componentPackagesMetadataPath;
  int64_t solverPort = 0;
  std::string componentDownloadServer;
  bool keepStaging = false;
};

struct EntryPoints {
  // The entries are function objects, so a caller can put its own in their place. The two filter
  // calls already work in a default-constructed EntryPoints.
  std::function<common::Result<filters::FiltersResult>(
      const std::string& location, const std::vector<std::string>& types,
      const std::vector<std::string>& hotfixLocations)>
      GetFilters = filters::GetFilters;
  std::function<common::Result<filters::ApplyFiltersResult>(const filters::FilterOptions& request)>
      ApplyFilters = filters::ApplyFilters;
  // This entry and CreateCustomTRESK start empty, and calling an empty std::function throws
  // std::bad_function_call. defaultEntryPoints fills both.
  std::function<common::Status(const std::string& path, CustomOptions& options)> ParseInputFile;
  std::function<common::Status(CustomOptions options)> CreateCustomTRESK;
};

// The build request of the command line and the service as the builder reads it.
inline Options toBuildOptions(const CustomOptions& in) {
  // Plain copies of every CustomOptions field; nothing is checked or defaulted on the way, so
  // empty strings and lists reach the builder as they are.
  Options out;
  out.TRESKLocation = in.tresklocation;
  out.OutputLocation = in.outputlocation;
  out.OutputFilename = in.outputfilename;
  out.Description = in.description;
  out.Version = in.version;
  out.ArtifactPath = in.artifactPath;
  out.AdditionalArtifacts = in.additionalArtifacts;
  out.Bootable = in.bootable;
  out.SkipOSTREL = in.skipostrel;
  out.NoManifest = in.nomanifest;
  out.IsConvenienceBundle = in.isconveniencebundle;
  out.KeepStaging = in.keepStaging;
  out.Criticality = in.criticality;
  out.Category = in.category;
  out.OSFilters = in.osfilters;
  out.Server = in.server;
  out.Generations = in.generations;
  out.Enclosure = in.enclosure;
  out.ComponentList = in.componentlist;
  out.ExtraComponentDirs = in.extraComponentLocations;
  out.ComponentPackagesMetadata = in.componentPackagesMetadataPath;
  // Narrowed from 64 bits to int, which has room for any TCP port, up to 65535.
  out.ZoltraPort = static_cast<int>(in.solverPort);
  out.ComponentDownloadServer = in.componentDownloadServer;
  out.HotfixLocations = in.hotfixlocation;
  out.BundleName = in.bundlename;
  out.Name = in.name;
  out.OSTRELLocation = in.ostrellocation;
  out.BaselineLocation = in.baselinelocation;
  out.AddonDepotLocation = in.addondepotlocation;
  out.DebugLogLocation = in.debugloglocation;
  out.InputFile = in.inputfile;
  return out;
}

// The fields the input file can set, copied back.
inline void fromInputFileFields(const Options& in, CustomOptions& out) {
  // Left out are inputfile, artifactPath, additionalArtifacts, extraComponentLocations,
  // componentPackagesMetadataPath, solverPort, componentDownloadServer and keepStaging. They keep
  // the caller's values even if the parser changes them in its own Options.
  out.tresklocation = in.TRESKLocation;
  out.outputlocation = in.OutputLocation;
  out.outputfilename = in.OutputFilename;
  out.description = in.Description;
  out.version = in.Version;
  out.bundlename = in.BundleName;
  out.name = in.Name;
  out.ostrellocation = in.OSTRELLocation;
  out.baselinelocation = in.BaselineLocation;
  out.addondepotlocation = in.AddonDepotLocation;
  out.debugloglocation = in.DebugLogLocation;
  out.bootable = in.Bootable;
  out.skipostrel = in.SkipOSTREL;
  out.nomanifest = in.NoManifest;
  out.isconveniencebundle = in.IsConvenienceBundle;
  out.criticality = in.Criticality;
  out.category = in.Category;
  out.osfilters = in.OSFilters;
  out.server = in.Server;
  out.generations = in.Generations;
  out.enclosure = in.Enclosure;
  out.hotfixlocation = in.HotfixLocations;
  out.componentlist = in.ComponentList;
}

// The entry points of this build.
inline EntryPoints defaultEntryPoints() {
  EntryPoints builder;
  builder.ParseInputFile = [](const std::string& path, CustomOptions& options) -> common::Status {
    // The parser works on a copy that starts with the caller's values, so a field it does not
    // touch comes back as it was.
    Options parsed = toBuildOptions(options);
    common::Status status = ParseInputFile(path, parsed);
    // Returning before the copy back leaves the caller's options untouched on failure, even if the
    // parser had already changed some fields of its copy.
    if (!status.ok()) return status;
    fromInputFileFields(parsed, options);
    return common::okStatus();
  };
  builder.CreateCustomTRESK = [](CustomOptions options) -> common::Status {
    // This calls the namespace's build function, which takes Options; the entry of the same name
    // is a member of EntryPoints, so the lambda does not call itself.
    return CreateCustomTRESK(toBuildOptions(options));
  };
  return builder;
}

}  // namespace pendrall::createcustom
