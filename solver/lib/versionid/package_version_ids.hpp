// Host packages other than Linux ones: VMware VIB bundles (.zip) and executables (.exe).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/versionid/version_id.hpp"

namespace solver::versionid {

// The dotted parts of a VIB version that count, without the vendor tag.
struct VibVersion {
  std::vector<std::string> Parts;
  bool IsValid = false;
};
VibVersion parseVibVersion(std::string_view text);

// Index 0 is the text before the first occurrence of `marker` (any letter case), index 1 the text
// after it; the whole text when the marker does not occur.
std::string getStringSectionIgnoreCase(std::string_view text, std::string_view marker, int start,
                                       int end);
// Runs of digits and of other characters: "2b3" gives 2, b, 3; the empty text one empty run.
std::vector<std::string> fieldsInVersion(std::string_view part);
VersionComparisonResult compareThreeFields(const std::vector<std::string>& installed,
                                           const std::vector<std::string>& available);

// VMwareVibVersionId's comparison of two version texts, read in place: parts as parseVibVersion
// keeps them, each compared run by run as compareThreeFields compares fieldsInVersion's runs.
VersionComparisonResult compareVibVersions(std::string_view installed, std::string_view available);

class VMwareVibVersionId final : public SoftwareVersionID, public PackageInfoView {
 public:
  explicit VMwareVibVersionId(std::shared_ptr<const PackageInfo> info)
      : PackageInfoView(std::move(info)) {}
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

class ExeVersionId final : public SoftwareVersionID, public PackageInfoView {
 public:
  explicit ExeVersionId(std::shared_ptr<const PackageInfo> info)
      : PackageInfoView(std::move(info)) {}
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
  // The storage CLI writes one version as 007.2707.0000.0000 and as 7.27.07.00: a verdict of 0
  // when the two are that same version, none otherwise.
  std::optional<VersionComparisonResult> compareStorCLIVersions(std::string_view installed,
                                                                std::string_view available) const;
};

}  // namespace solver::versionid
