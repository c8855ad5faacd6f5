// What the command line hands to the custom bundle builder, and the builder's entry points as the
// commands call them. This build has no builder: its entry points answer that it is not available.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace pendrall::cmd {

struct FiltersResult {
  std::vector<std::string> criticality;
  std::vector<std::string> category;
  std::vector<std::string> osfilters;
  std::vector<std::string> server;
  std::vector<std::string> enclosure;
};
OSTREL_JSON_FIELDS(FiltersResult, field("criticality", &FiltersResult::criticality, omitEmpty),
                   field("category", &FiltersResult::category, omitEmpty),
                   field("osfilters", &FiltersResult::osfilters, omitEmpty),
                   field("server", &FiltersResult::server),
                   field("enclosure", &FiltersResult::enclosure))

// The document getfilters writes.
struct FiltersDocument {
  FiltersResult filters;
};
OSTREL_JSON_FIELDS(FiltersDocument, field("filters", &FiltersDocument::filters))

struct FilterRequest {
  std::string baseLocation;
  std::vector<std::string> hotfixLocations;
  std::vector<std::string> criticality;
  std::vector<std::string> category;
  std::vector<std::string> os;
  std::vector<std::string> server;
  std::vector<std::string> generations;
  std::vector<std::string> enclosure;
  std::optional<std::vector<std::string>> componentList;  // none without --componentlist
};

struct ApplyResult {
  std::optional<std::vector<std::string>> components;  // absent when nothing matches
};
OSTREL_JSON_FIELDS(ApplyResult, field("components", &ApplyResult::components))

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
  std::function<common::Result<FiltersResult>(const std::string& location,
                                              const std::vector<std::string>& types,
                                              const std::vector<std::string>& hotfixLocations)>
      GetFilters;
  std::function<common::Result<ApplyResult>(const FilterRequest& request)> ApplyFilters;
  std::function<common::Status(const std::string& path, CustomOptions& options)> ParseInputFile;
  std::function<common::Status(CustomOptions options)> CreateCustomTRESK;
};

inline Builder unavailableBuilder() {
  auto missing = [](const char* step) {
    return common::Error(std::string(step) +
                         ": the custom bundle builder is not available in this build");
  };
  Builder builder;
  builder.GetFilters = [missing](const std::string&, const std::vector<std::string>&,
                                 const std::vector<std::string>&) -> common::Result<FiltersResult> {
    return missing("GetFilters");
  };
  builder.ApplyFilters = [missing](const FilterRequest&) -> common::Result<ApplyResult> {
    return missing("ApplyFilters");
  };
  builder.ParseInputFile = [missing](const std::string&, CustomOptions&) -> common::Status {
    return missing("ParseInputFile");
  };
  builder.CreateCustomTRESK = [missing](CustomOptions) -> common::Status {
    return missing("CreateCustomTRESK");
  };
  return builder;
}

}  // namespace pendrall::cmd
