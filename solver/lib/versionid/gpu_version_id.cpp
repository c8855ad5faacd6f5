/*
 * Orders two GPU firmware versions by walking their segments side by side until one pair differs.
 * CompareVersionID hands both texts to compareGPUVersions, which trims them, cuts the trailing
 * note and draws one segment from each per round. compareGPUSegment then ranks the pair as
 * numbers, or as lower-cased text when either is not numeric. splitGPUVersion gives the same
 * segments as owned strings.
 */
#include "lib/versionid/gpu_version_id.hpp"

#include <algorithm>

#include "lib/versionid/version_text.hpp"

namespace solver::versionid {

namespace {

// The version without a trailing "(...)".
std::string_view withoutGPUSuffix(std::string_view version) {
  // The note is cut only when the text ends in ")", and from the last "(", so "1.2(a)(b)" keeps
  // "1.2(a)".
  if (!version.empty() && version.back() == ')') {
    if (const size_t paren = version.rfind('('); paren != std::string_view::npos)
      version = version.substr(0, paren);
  }
  return version;
}

// The next non-empty segment of `rest`, taken off it; empty when none is left.
std::string_view nextGPUSegment(std::string_view& rest) {
  // Empty pieces are skipped here, so an empty result can only mean the end: "1..2" yields "1",
  // "2" and then nothing.
  while (!rest.empty()) {
    const size_t end = findAnyOf(rest, "._-");
    const std::string_view segment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!segment.empty()) return segment;
  }
  return {};
}

}  // namespace

std::vector<std::string> splitGPUVersion(std::string_view version) {
  std::vector<std::string> segments;
  version = withoutGPUSuffix(version);
  while (true) {
    const std::string_view segment = nextGPUSegment(version);
    if (segment.empty()) return segments;
    segments.emplace_back(segment);
  }
}

bool isPureDecimal(std::string_view segment) {
  return !segment.empty() && std::all_of(segment.begin(), segment.end(), isDigit);
}

std::optional<int64_t> parseGPUSegment(std::string_view segment) {
  // Digits alone are settled as decimal before hexadecimal is tried; "5E" gets past this and reads
  // 94.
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
  if (left && right) return compareNumbers(*left, *right);
  // One unreadable side makes both compare as text: "5G" is not hexadecimal, so "5E" against it
  // becomes "5e" against "5g".
  return compareBytes(toLower(installed), toLower(available));
}

VersionComparisonResult compareGPUVersions(std::string_view installed, std::string_view available) {
  installed = trimBlanks(installed);
  available = trimBlanks(available);
  if (installed.empty() || available.empty()) return VersionComparisonFailed;

  // The segments as splitGPUVersion cuts them, read in step without copying; a missing one reads
  // "0" (compareGPUSegment's reading of an empty one).
  std::string_view left = withoutGPUSuffix(installed);
  std::string_view right = withoutGPUSuffix(available);
  while (true) {
    const std::string_view a = nextGPUSegment(left);
    const std::string_view b = nextGPUSegment(right);
    // Both sides must run out before the versions count as equal. "96.00" equals "96.00.00" but
    // ranks below "96.00.01", whose third segment meets "0".
    if (a.empty() && b.empty()) return 0;
    if (int order = compareGPUSegment(a, b); order != 0) return order;
  }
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
  // Trimming comes last because cutting "96.00 (x)" leaves a blank at the end.
  return std::string(trimBlanks(version));
}

}  // namespace solver::versionid
