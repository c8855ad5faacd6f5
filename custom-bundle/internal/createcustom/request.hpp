// One custom bundle build request: the record both callers fill, the input file of the command
// line, and the checks a request must pass before any source is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "internal/createcustom/packing.hpp"

namespace pendrall::createcustom {

// Every field's zero value is its default but Bootable's: callers start from a record with it set.
struct Options {
  std::string TRESKLocation;
  std::string OutputLocation;  // an existing empty folder: the staging tree
  std::string OutputFilename;  // ends with .iso or .zip in any case
  std::string Description;
  std::string Version;
  std::string ArtifactPath;  // empty: OutputLocation joined with OutputFilename
  std::vector<AdditionalArtifact> AdditionalArtifacts;
  bool Bootable = true;
  bool SkipOSTREL = false;
  bool NoManifest = false;
  bool IsConvenienceBundle = false;  // kept, read by no step
  bool KeepStaging = false;
  std::vector<std::string> Criticality;
  std::vector<std::string> Category;
  std::vector<std::string> OSFilters;
  std::vector<std::string> Server;
  std::vector<std::string> Generations;
  std::vector<std::string> Enclosure;
  std::vector<std::string> ComponentList;
  std::vector<std::string> ExtraComponentDirs;
  std::string ComponentPackagesMetadata;
  int ZoltraPort = 0;  // 0: no pkg_details.json is asked for
  std::string ComponentDownloadServer;
  std::vector<std::string> HotfixLocations;
  std::string BundleName;
  std::string Name;
  std::string OSTRELLocation;
  std::string BaselineLocation;    // kept, read by no step
  std::string AddonDepotLocation;  // kept, read by no step
  std::string DebugLogLocation;    // kept, read by no step
  std::string InputFile;           // kept, read by no step
};

// Overwrites the fields whose keys the JSON object in `path` gives with usable values; values of
// the wrong type are passed over. Exit code 4 when the file cannot be read or is no JSON object.
common::Status ParseInputFile(const std::string& path, Options& options);

// The request checks in their fixed order; the first failure is returned.
common::Status validateArgs(const Options& options);
// Not absolute, or with a ".." element (split at "/" and "\" without cleaning).
bool isUnsafeLocationPath(std::string_view path);
common::Status validateTRESKLocation(const std::string& path);
common::Status validateOutputLocation(const std::string& path);
common::Status validateHotfixLocations(const std::vector<std::string>& paths);
// ^bp-[a-zA-Z0-9]+$
bool isValidBundleName(std::string_view name);
// The text from the last "." of the last path element, lower-cased; empty without one.
std::string outputExtension(std::string_view filename);

bool dirExists(const std::string& path);

}  // namespace pendrall::createcustom
