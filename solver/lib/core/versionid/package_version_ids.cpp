/*
 * Compares the installed with the available version for two kinds of package. A VIB version is cut
 * down to its dotted parts and each part to runs of digits and non-digits, which are compared in
 * turn until a pair differs. For executables with one particular target, a check for two spellings
 * of the same version comes first; when it gives no verdict, the general major/minor comparison
 * decides. Both comparisons answer 0 when there is no package info.
 */
#include "lib/core/versionid/package_version_ids.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "lib/core/versionid/major_minor.hpp"
#include "lib/core/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

// Has to stay in lower case, because CompareVersionID lowers each target before comparing it with
// this.
constexpr std::string_view kStorCLITarget = "20a6e8e4-bf33-4c71-a6bf-d9ec2ca7733b";

const RE2& fourDottedNumbersPattern() {
  static const RE2 pattern(R"((\d+)\.(\d+)\.(\d+)\.(\d+))");
  return pattern;
}

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

}  // namespace

// Splits at the first occurrence of the marker only: section 0 is what precedes it and section 1
// is everything after it, later markers included. Without the marker the whole text comes back,
// whichever section was asked for.
std::string getStringSectionIgnoreCase(std::string_view text, std::string_view marker, int start,
                                       int end) {
  const size_t at = findIgnoreCase(text, marker);
  if (at == std::string_view::npos) return std::string(text);
  const std::string_view before = text.substr(0, at);
  const std::string_view after = text.substr(at + marker.size());
  if (start == 0 && end == 0) return std::string(before);
  if (start == 1 && (end == 1 || end == -1)) return std::string(after);
  if (start == 0 && (end == 1 || end == -1)) return std::string(text);
  return {};
}

VibVersion parseVibVersion(std::string_view text) {
  VibVersion parsed;
  if (text.empty()) return parsed;

  // OEM wins when both markers occur, wherever they stand in the text.
  std::string_view marker;
  if (containsIgnoreCase(text, "OEM")) {
    marker = "OEM";
  } else if (containsIgnoreCase(text, "vmw")) {
    marker = "vmw";
  }

  if (!marker.empty()) {
    // 1.2.3-4OEM.700 is first cut to 1.2.3-4 and then split into 1, 2 and 3-4; the dash step below
    // leaves 3 as the last part. Only that last part is trimmed, so a dash in an earlier one
    // stays.
    const std::string taken = getStringSectionIgnoreCase(text, marker, 0, 0);
    for (std::string_view part : splitAll(taken, ".")) parsed.Parts.emplace_back(part);
    std::string& last = parsed.Parts.back();
    // Can only apply after an OEM cut, since text cut at its first vmw no longer contains one:
    // 1.0.vmw-5OEM ends in the part 5.
    if (containsIgnoreCase(last, "vmw-")) {
      last = getStringSectionIgnoreCase(last, "vmw-", 1, 1);
    } else if (const size_t dash = last.find('-'); dash != std::string::npos) {
      last.erase(dash);
    }
  } else {
    for (std::string_view part : splitAll(text, ".")) {
      // Without a marker the first dash ends the version, later dots included: 1.2-3.4 gives 1 and
      // 2.
      if (const size_t dash = part.find('-'); dash != std::string_view::npos) {
        parsed.Parts.emplace_back(part.substr(0, dash));
        break;
      }
      parsed.Parts.emplace_back(part);
    }
  }
  parsed.IsValid = true;
  return parsed;
}

// Splits where digits and non-digits meet: 2b3 gives 2, b and 3. An empty part gives one empty
// run, so the result always has a first element.
std::vector<std::string> fieldsInVersion(std::string_view part) {
  std::vector<std::string> runs;
  size_t i = 0;
  while (i < part.size()) {
    const bool digits = isDigit(part[i]);
    size_t end = i;
    while (end < part.size() && isDigit(part[end]) == digits) ++end;
    runs.emplace_back(part.substr(i, end - i));
    i = end;
  }
  if (runs.empty()) runs.emplace_back();
  return runs;
}

VersionComparisonResult compareThreeFields(const std::vector<std::string>& installed,
                                           const std::vector<std::string>& available) {
  // The part with more runs is the higher one whatever its numbers, so 2b3 ranks above 9. Equal
  // sizes also keep the index into available within range below.
  if (installed.size() != available.size()) return installed.size() < available.size() ? -1 : 1;
  // In a part such as 2b3 the leading number is not compared, only what follows it.
  const size_t first = installed.size() > 1 ? 1 : 0;
  for (size_t i = first; i < installed.size(); ++i) {
    const std::string& left = installed[i];
    const std::string& right = available[i];
    if (!left.empty() && !right.empty() && isDigit(left[0]) && isDigit(right[0])) {
      // Runs too long to read as numbers fall through to byte order.
      auto leftValue = parseDigits(left);
      auto rightValue = parseDigits(right);
      if (leftValue && rightValue) {
        if (int order = compareNumbers(*leftValue, *rightValue); order != 0) return order;
      }
    }
    // Numbers of equal value get here too, so 07 still sorts below 7.
    if (int order = compareBytes(left, right); order != 0) return order;
  }
  return 0;
}

VersionComparisonResult VMwareVibVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return 0;
  const VibVersion installed = parseVibVersion(GetInstalledVersion());
  const VibVersion available = parseVibVersion(GetAvailableVersion());
  // parseVibVersion marks any non-empty text as valid, so byte order is left for the case where a
  // version is empty.
  if (!installed.IsValid || !available.IsValid)
    return compareBytes(GetInstalledVersion(), GetAvailableVersion());

  const size_t common = std::min(installed.Parts.size(), available.Parts.size());
  for (size_t i = 0; i < common; ++i) {
    const int order = compareThreeFields(fieldsInVersion(installed.Parts[i]),
                                         fieldsInVersion(available.Parts[i]));
    if (order != 0) return order < 0 ? -1 : 1;
  }
  // An installed version with extra parts is not treated as newer.
  return installed.Parts.size() < available.Parts.size() ? -1 : 0;
}

std::string VMwareVibVersionId::GetDisplayString() const { return describe("VMware VIB Version"); }

std::optional<VersionComparisonResult>
ExeVersionId::compareStorCLIVersions(std::string_view installed, std::string_view available) const {
  re2::StringPiece left[4];
  re2::StringPiece right[4];
  if (!RE2::PartialMatch(installed, fourDottedNumbersPattern(), &left[0], &left[1], &left[2],
                         &left[3]) ||
      !RE2::PartialMatch(available, fourDottedNumbersPattern(), &right[0], &right[1], &right[2],
                         &right[3])) {
    return std::nullopt;
  }
  auto leftMajor = parseDigits(view(left[0]));
  auto rightMajor = parseDigits(view(right[0]));
  if (!leftMajor || !rightMajor || *leftMajor != *rightMajor) return std::nullopt;
  // Minor numbers of equal length mean that both texts use the same form, which the ordinary
  // comparison can handle.
  if (left[1].size() == right[1].size()) return std::nullopt;

  // 2707 in the long form is 27 and 07 in the short one.
  auto splitMatches = [](std::string_view longMinor, std::string_view shortMinor,
                         std::string_view shortBuild) {
    return equalsIgnoreCase(longMinor.substr(0, 2), shortMinor) &&
           equalsIgnoreCase(longMinor.substr(2), shortBuild);
  };
  if (left[1].size() == 4) {
    if (splitMatches(view(left[1]), view(right[1]), view(right[2]))) return 0;
  } else if (right[1].size() == 4) {
    if (splitMatches(view(right[1]), view(left[1]), view(left[2]))) return 0;
  }
  // Only equality is ever decided here; an empty result sends the caller on to the ordinary
  // comparison.
  return std::nullopt;
}

VersionComparisonResult ExeVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return 0;
  for (const std::string& target : GetTargetsGUIDs()) {
    if (toLower(target) != kStorCLITarget) continue;
    if (auto verdict = compareStorCLIVersions(GetInstalledVersion(), GetAvailableVersion()))
      return *verdict;
    break;
  }
  // This form of the comparison leaves out revision and subminor letters, so 1.2.3a and 1.2.3b
  // come out equal.
  return MajorMinorVersion{GetInstalledVersion(), GetAvailableVersion()}
      .CompareMajorMinorVersions();
}

std::string ExeVersionId::GetDisplayString() const { return describe("Executable Version"); }

}  // namespace solver::versionid
