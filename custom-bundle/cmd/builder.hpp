// What the command line hands to the custom bundle builder, and the builder's entry points as the
// commands call them. The filters are built; the bundle build itself is not in this build yet, so
// its entry points answer that it is not available.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "internal/filters/filters.hpp"

namespace pendrall::cmd {

// The document getfilters writes.
struct FiltersDocument {
  filters::FiltersResult filters;
};
OSTREL_JSON_FIELDS(FiltersDocument, field("filters", &FiltersDocument::filters))

// The document applyfilters writes: "components" is null when nothing matches.
struct ComponentsDocument {
  std::optional<std::vector<std::string>> components;
};
OSTREL_JSON_FIELDS(ComponentsDocument, field("components", &ComponentsDocument::components))

struct AdditionalArtifact {
  std::string OutputFilename;
  std::string ArtifactPath;
};

struct CustomOptions {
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

struct Builder {
  std::function<common::Result<filters::FiltersResult>(
      const std::string& location, const std::vector<std::string>& types,
      const std::vector<std::string>& hotfixLocations)>
      GetFilters = filters::GetFilters;
  std::function<common::Result<filters::ApplyFiltersResult>(const filters::FilterOptions& request)>
      ApplyFilters = filters::ApplyFilters;
  std::function<common::Status(const std::string& path, CustomOptions& options)> ParseInputFile;
  std::function<common::Status(CustomOptions options)> CreateCustomTRESK;
};

// The builder of this build: the filters, and "not available" for the bundle build.
inline Builder defaultBuilder() {
  auto missing = [](const char* step) {
    return common::Error(std::string(step) +
                         ": the custom bundle builder is not available in this build");
  };
  Builder builder;
  builder.ParseInputFile = [missing](const std::string&, CustomOptions&) -> common::Status {
    return missing("ParseInputFile");
  };
  builder.CreateCustomTRESK = [missing](CustomOptions) -> common::Status {
    return missing("CreateCustomTRESK");
  };
  return builder;
}

}  // namespace pendrall::cmd
