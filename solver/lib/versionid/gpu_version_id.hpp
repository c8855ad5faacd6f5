// GPU firmware: dotted segments that may be decimal or hexadecimal, e.g. 96.00.5E.00.01.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/versionid/version_id.hpp"

namespace solver::versionid {

// Segments of a trimmed version: a trailing "(...)" cut, "_" and "-" read as ".", empties dropped.
std::vector<std::string> splitGPUVersion(std::string_view version);
bool isPureDecimal(std::string_view segment);
// The value of a numeric segment (decimal, or hexadecimal with at least one letter a-f); none for
// text or a value beyond a signed 64-bit integer.
std::optional<int64_t> parseGPUSegment(std::string_view segment);
VersionComparisonResult compareGPUSegment(std::string_view installed, std::string_view available);
// Segment by segment, the shorter side padded with "0"; fails when either side is blank.
VersionComparisonResult compareGPUVersions(std::string_view installed, std::string_view available);

class GPUVersionId final : public FirmwareVersionID, public PackageInfoView {
 public:
  explicit GPUVersionId(std::shared_ptr<const PackageInfo> info)
      : PackageInfoView(std::move(info)) {}
  VersionComparisonResult CompareVersionID() const override;
  // The available version without its trailing "(...)" note.
  std::string GetDisplayString() const override;
};

}  // namespace solver::versionid
