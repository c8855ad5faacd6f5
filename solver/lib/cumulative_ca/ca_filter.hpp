// Customer advisories along an upgrade or downgrade path: only the entries whose version lies
// between the installed (baseline) and the new (target) version are kept, sorted into impacted and
// probably affected; an advisory left with neither is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/payload/packages_info.hpp"

namespace solver::cumulative_ca {

struct CAFilterProcessor {
  std::string baselineVersion;
  std::string targetVersion;
  std::string targetGUID;  // picks the entry of a TargetVersionMap; empty: the first entry
  std::string deviceClass;
  std::string romFamily;
  std::string fileName;  // not read by the filter
  std::string componentExtension;

  // The given list itself when it is empty or a version is missing; otherwise a new list of copies.
  std::vector<payload::CustomerAdvisory>
  FilterCustomerAdvisories(const std::vector<payload::CustomerAdvisory>& advisories) const;

  // Negative when a is lower, 0 when equal, positive when higher; byte order when the versions
  // cannot be compared.
  int compareVersions(std::string_view a, std::string_view b) const;
  std::string getVersionForTarget(const payload::ImpactedComponent& component) const;
};

// The package-level entry: fields 4 to 7 empty.
std::vector<payload::CustomerAdvisory>
FilterCustomerAdvisories(const std::vector<payload::CustomerAdvisory>& advisories,
                         const std::string& baselineVersion, const std::string& targetVersion,
                         const std::string& targetGUID);

}  // namespace solver::cumulative_ca
