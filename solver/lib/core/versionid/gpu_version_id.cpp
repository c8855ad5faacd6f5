/*
 * Compares GPU version strings segment by segment, reading a segment as decimal or hexadecimal
 * where possible and as lower-case text otherwise. GPUVersionId feeds its installed and available
 * versions through this comparison and also produces a display form without the trailing
 * parenthesised part.
 */
#include "lib/core/versionid/gpu_version_id.hpp"

#include <algorithm>

#include "lib/core/versionid/version_text.hpp"

namespace solver::versionid {

std::vector<std::string> splitGPUVersion(std::string_view version) {
  // Only the last parenthesised group at the very end is dropped, so "1.2(3)" splits into "1" and
  // "2".
  if (!version.empty() && version.back() == ')') {
    if (const size_t paren = version.rfind('('); paren != std::string_view::npos)
      version = version.substr(0, paren);
  }
  std::vector<std::string> segments;
  std::string current;
  for (char c : version) {
    if (c == '.' || c == '_' || c == '-') {
      // Empty pieces are skipped, so "1..2" and "1.2" give the same segments. The clear that
      // follows puts the moved-from string back into a known state.
      if (!current.empty()) segments.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) segments.push_back(std::move(current));
  return segments;
}

bool isPureDecimal(std::string_view segment) {
  return !segment.empty() && std::all_of(segment.begin(), segment.end(), isDigit);
}

std::optional<int64_t> parseGPUSegment(std::string_view segment) {
  if (isPureDecimal(segment)) return parseInteger(segment, 10);
  if (segment.empty() || !std::all_of(segment.begin(), segment.end(), isHexDigit))
    return std::nullopt;
  // Hexadecimal only when a letter says so; 0a reads 10, but 10 stays ten.
  if (!std::any_of(segment.begin(), segment.end(), isLetter)) return std::nullopt;
  return parseInteger(segment, 16);
}

VersionComparisonResult compareGPUSegment(std::string_view installed, std::string_view available) {
  if (installed.empty()) installed = "0";
  if (available.empty()) available = "0";
  const auto left = parseGPUSegment(installed);
  const auto right = parseGPUSegment(available);
  // Numbers are compared only when both sides parse: "1F" against "20" is 31 against 20. If either
  // side is text such as "rc1", both are compared as lower-case bytes.
  if (left && right) return compareNumbers(*left, *right);
  return compareBytes(toLower(installed), toLower(available));
}

VersionComparisonResult compareGPUVersions(std::string_view installed, std::string_view available) {
  installed = trimBlanks(installed);
  available = trimBlanks(available);
  if (installed.empty() || available.empty()) return VersionComparisonFailed;

  const std::vector<std::string> left = splitGPUVersion(installed);
  const std::vector<std::string> right = splitGPUVersion(available);
  // The shorter version is padded with "0", so "1.2" equals "1.2.0", and the first differing
  // segment decides.
  const size_t longest = std::max(left.size(), right.size());
  for (size_t i = 0; i < longest; ++i) {
    const std::string_view a = i < left.size() ? std::string_view(left[i]) : std::string_view("0");
    const std::string_view b =
        i < right.size() ? std::string_view(right[i]) : std::string_view("0");
    if (int order = compareGPUSegment(a, b); order != 0) return order;
  }
  return 0;
}

VersionComparisonResult GPUVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return VersionComparisonFailed;
  return compareGPUVersions(GetInstalledVersion(), GetAvailableVersion());
}

std::string GPUVersionId::GetDisplayString() const {
  if (packageInfo() == nullptr) return {};
  std::string_view version = GetAvailableVersion();
  if (!version.empty() && version.back() == ')') {
    if (const size_t paren = version.rfind('('); paren != std::string_view::npos)
      version = version.substr(0, paren);
  }
  // Trimmed after the cut, because "1.2 (x)" leaves a blank behind the number.
  return std::string(trimBlanks(version));
}

}  // namespace solver::versionid
