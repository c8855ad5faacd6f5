// The solver's custom-baseline requests as Ostrel Server sends them and the solver reads them: one
// definition, so the ends cannot drift apart. Field tables are in solver_request_records_json.hpp;
// every field is always written and unknown keys are ignored when reading.
#pragma once

#include <string>
#include <vector>

namespace common::zoltra {

// One bundle to filter: a base bundle, or the folder of uploaded component packages.
struct CBLApplyFiltersMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::string ComponentLocation;
  std::vector<std::string> SelectedOs;
  std::vector<std::string> SelectedModels;
};

struct CBLApplyFiltersRequest {
  bool AddComponentPackages = false;
  std::vector<CBLApplyFiltersMember> Members;
};

// One bundle of the baseline: a Tresk member names its server generation; the one member without a
// generation is the folder of uploaded component packages, which serves every generation.
struct ResolveDependenciesMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::string ComponentLocation;
  std::vector<std::string> SupportedOSInfo;
  std::vector<std::string> SupportedModels;
};

struct ResolveDependenciesRequest {
  std::vector<std::string> ComponentsSelected;  // file names, exact case
  std::vector<ResolveDependenciesMember> Members;
};

}  // namespace common::zoltra
