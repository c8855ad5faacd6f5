/*
 * Ranks VMware VIB versions and executable versions. For VIBs, compareVibVersions cuts each text
 * into parts with VibParts and compares them pairwise through compareRuns, which walks the digit
 * and non-digit runs of a part. parseVibVersion, fieldsInVersion and compareThreeFields apply the
 * same rules to owned strings, so a change to one set needs the same change in the other. For
 * executables, CompareVersionID tries a special rule when a target matches and otherwise uses the
 * shared major/minor comparison.
 */
#include "lib/versionid/package_version_ids.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "lib/versionid/major_minor.hpp"
#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

// Must stay in lower case, because targets are lowered before they are compared with it.
constexpr std::string_view kStorCLITarget = "20a6e8e4-bf33-4c71-a6bf-d9ec2ca7733b";

// Used with a partial match, so the four numbers may sit inside a longer text.
const RE2& fourDottedNumbersPattern() {
  static const RE2 pattern(R"((\d+)\.(\d+)\.(\d+)\.(\d+))");
  return pattern;
}

// The view points into the matched text and is good only while that text lives.
std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// The parts parseVibVersion keeps, as views of the text. Most versions have a few, held in place.
class VibParts {
 public:
  // False for the empty text, which parseVibVersion does not read.
  bool Read(std::string_view text) {
    // The parts are views, so the text must outlive this object. Read adds to what is already
    // held, so it is meant for one call per object.
    if (text.empty()) return false;
    std::string_view marker;
    // "OEM" wins when both markers occur. The marker and all that follows are dropped:
    // "4.5.1-1OEM.700" is cut to "4.5.1-1", whose last part then loses its dash and tail, leaving
    // 4, 5 and 1.
    if (containsIgnoreCase(text, "OEM")) {
      marker = "OEM";
    } else if (containsIgnoreCase(text, "vmw")) {
      marker = "vmw";
    }
    if (!marker.empty()) {
      forEachPiece(text.substr(0, findIgnoreCase(text, marker)), [this](std::string_view part) {
        push(part);
        return true;
      });
      // There is a last part even when the marker opens the text, as an empty text still yields
      // one empty piece.
      std::string_view& last = back();
      constexpr std::string_view kVmwDash = "vmw-";
      // Tried before the plain dash, which would keep the wrong half: the last part of
      // "1.2.vmw-3OEM" becomes "3", not "vmw".
      if (const size_t at = findIgnoreCase(last, kVmwDash); at != std::string_view::npos) {
        last = last.substr(at + kVmwDash.size());
      } else if (const size_t dash = last.find('-'); dash != std::string_view::npos) {
        last = last.substr(0, dash);
      }
    } else {
      forEachPiece(text, [this](std::string_view part) {
        const size_t dash = part.find('-');
        // The first part with a dash is kept up to the dash and ends the reading: "1.2-3.4" gives
        // 1 and 2.
        push(part.substr(0, dash));
        return dash == std::string_view::npos;
      });
    }
    return true;
  }

  size_t size() const { return count_; }
  std::string_view operator[](size_t at) const {
    return at < held_.size() ? held_[at] : more_[at - held_.size()];
  }

 private:
  // The texts between dots, as splitAll gives them, until `take` returns false.
  template <class Take> static void forEachPiece(std::string_view text, Take&& take) {
    size_t start = 0;
    while (true) {
      const size_t dot = text.find('.', start);
      // A length of npos takes the rest of the text, so "1." yields "1" and then an empty piece.
      if (!take(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) return;
      if (dot == std::string_view::npos) return;
      start = dot + 1;
    }
  }
  void push(std::string_view part) {
    // Parts past the twelfth go to the vector. operator[] and back() rely on the same split, so
    // index 12 is more_[0].
    if (count_ < held_.size()) {
      held_[count_] = part;
    } else {
      more_.push_back(part);
    }
    ++count_;
  }
  // Needs at least one part, or count_ - 1 would wrap around.
  std::string_view& back() { return count_ <= held_.size() ? held_[count_ - 1] : more_.back(); }

  std::array<std::string_view, 12> held_;
  std::vector<std::string_view> more_;
  size_t count_ = 0;
};

// The number of runs fieldsInVersion gives for a part.
size_t runCount(std::string_view part) {
  // Starts at 1 and adds one at each change between digit and non-digit, so "2b3" has 3 runs and
  // an empty part has 1.
  size_t count = 1;
  for (size_t i = 1; i < part.size(); ++i) count += isDigit(part[i]) != isDigit(part[i - 1]);
  return count;
}

// fieldsInVersion's runs one after another; the empty part has one empty run.
class RunReader {
 public:
  explicit RunReader(std::string_view part) : part_(part) {}
  std::string_view Next() {
    // Once the part is used up, this gives empty runs.
    const size_t start = at_;
    if (at_ < part_.size()) {
      const bool digits = isDigit(part_[at_]);
      while (at_ < part_.size() && isDigit(part_[at_]) == digits) ++at_;
    }
    return part_.substr(start, at_ - start);
  }

 private:
  std::string_view part_;
  size_t at_ = 0;
};

// compareThreeFields(fieldsInVersion(installed), fieldsInVersion(available)).
VersionComparisonResult compareRuns(std::string_view installed, std::string_view available) {
  const size_t count = runCount(installed);
  // The number of runs decides first, so "10" ranks below "9a".
  if (const size_t other = runCount(available); count != other) return count < other ? -1 : 1;
  RunReader left(installed);
  RunReader right(available);
  // In a part such as 2b3 the leading number is not compared, only what follows it.
  if (count > 1) {
    left.Next();
    right.Next();
  }
  for (size_t i = count > 1 ? 1 : 0; i < count; ++i) {
    const std::string_view leftRun = left.Next();
    const std::string_view rightRun = right.Next();
    if (!leftRun.empty() && !rightRun.empty() && isDigit(leftRun[0]) && isDigit(rightRun[0])) {
      auto leftValue = parseDigits(leftRun);
      auto rightValue = parseDigits(rightRun);
      if (leftValue && rightValue) {
        if (int order = compareNumbers(*leftValue, *rightValue); order != 0) return order;
      }
    }
    // Reached for equal numbers too, so "07" ranks below "7". Digit runs that parseDigits cannot
    // read are ordered by their bytes alone.
    if (int order = compareBytes(leftRun, rightRun); order != 0) return order;
  }
  return 0;
}

}  // namespace

VersionComparisonResult compareVibVersions(std::string_view installed, std::string_view available) {
  VibParts installedParts;
  VibParts availableParts;
  const bool installedRead = installedParts.Read(installed);
  // An empty side has no parts, so the raw texts are compared and the empty one ranks lower.
  if (!availableParts.Read(available) || !installedRead) return compareBytes(installed, available);
  const size_t common = std::min(installedParts.size(), availableParts.size());
  for (size_t i = 0; i < common; ++i) {
    const int order = compareRuns(installedParts[i], availableParts[i]);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  // An installed version with extra parts is not treated as newer.
  return installedParts.size() < availableParts.size() ? -1 : 0;
}

// Treats the text as two sections around the first marker, 0 before it and 1 after, with -1 as an
// end meaning the last. For "1.2OEM3", 0 to 0 is "1.2", 1 to 1 is "3" and 0 to 1 is the whole
// text. Other ranges give an empty string, but without a marker the whole text comes back whatever
// the range.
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

  std::string_view marker;
  if (containsIgnoreCase(text, "OEM")) {
    marker = "OEM";
  } else if (containsIgnoreCase(text, "vmw")) {
    marker = "vmw";
  }

  if (!marker.empty()) {
    // The pieces below are views of this local string, so each is copied into Parts before it goes
    // away.
    const std::string taken = getStringSectionIgnoreCase(text, marker, 0, 0);
    for (std::string_view part : splitAll(taken, ".")) parsed.Parts.emplace_back(part);
    std::string& last = parsed.Parts.back();
    // Can only match after a cut at "OEM", since a cut at the first "vmw" leaves none in front of
    // it.
    if (containsIgnoreCase(last, "vmw-")) {
      last = getStringSectionIgnoreCase(last, "vmw-", 1, 1);
    } else if (const size_t dash = last.find('-'); dash != std::string::npos) {
      last.erase(dash);
    }
  } else {
    for (std::string_view part : splitAll(text, ".")) {
      if (const size_t dash = part.find('-'); dash != std::string_view::npos) {
        parsed.Parts.emplace_back(part.substr(0, dash));
        break;
      }
      parsed.Parts.emplace_back(part);
    }
  }
  // Being non-empty is enough to be valid; the parts are not checked for being numbers.
  parsed.IsValid = true;
  return parsed;
}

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
  // One empty run keeps the list from being empty, so an empty part has the same count as "5" and
  // the two are ordered by bytes.
  if (runs.empty()) runs.emplace_back();
  return runs;
}

VersionComparisonResult compareThreeFields(const std::vector<std::string>& installed,
                                           const std::vector<std::string>& available) {
  if (installed.size() != available.size()) return installed.size() < available.size() ? -1 : 1;
  // In a part such as 2b3 the leading number is not compared, only what follows it.
  const size_t first = installed.size() > 1 ? 1 : 0;
  for (size_t i = first; i < installed.size(); ++i) {
    const std::string& left = installed[i];
    const std::string& right = available[i];
    // The first character speaks for the whole run, since a run does not mix digits with other
    // characters.
    if (!left.empty() && !right.empty() && isDigit(left[0]) && isDigit(right[0])) {
      // Runs too long to read as numbers fall through to byte order.
      auto leftValue = parseDigits(left);
      auto rightValue = parseDigits(right);
      if (leftValue && rightValue) {
        if (int order = compareNumbers(*leftValue, *rightValue); order != 0) return order;
      }
    }
    if (int order = compareBytes(left, right); order != 0) return order;
  }
  return 0;
}

VersionComparisonResult VMwareVibVersionId::CompareVersionID() const {
  // Without a PackageInfo the versions count as equal, not as a failed comparison.
  if (packageInfo() == nullptr) return 0;
  return compareVibVersions(GetInstalledVersion(), GetAvailableVersion());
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
  // Majors are compared as numbers, so "007" equals "7".
  if (!leftMajor || !rightMajor || *leftMajor != *rightMajor) return std::nullopt;
  // Minors of equal length are not a long and short pair, so they are left to the ordinary
  // comparison.
  if (left[1].size() == right[1].size()) return std::nullopt;

  // 2707 in the long form is 27 and 07 in the short one.
  auto splitMatches = [](std::string_view longMinor, std::string_view shortMinor,
                         std::string_view shortBuild) {
    // The halves are compared as text, so "07" does not match a build written "7".
    return equalsIgnoreCase(longMinor.substr(0, 2), shortMinor) &&
           equalsIgnoreCase(longMinor.substr(2), shortBuild);
  };
  if (left[1].size() == 4) {
    if (splitMatches(view(left[1]), view(right[1]), view(right[2]))) return 0;
  } else if (right[1].size() == 4) {
    if (splitMatches(view(right[1]), view(left[1]), view(left[2]))) return 0;
  }
  return std::nullopt;
}

VersionComparisonResult ExeVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return 0;
  for (const std::string& target : GetTargetsGUIDs()) {
    if (toLower(target) != kStorCLITarget) continue;
    if (auto verdict = compareStorCLIVersions(GetInstalledVersion(), GetAvailableVersion()))
      return *verdict;
    // Another matching target would give the same answer, since the two versions do not depend on
    // the target.
    break;
  }
  // This comparison leaves out revisions and sub-minor letters.
  return MajorMinorVersion{GetInstalledVersion(), GetAvailableVersion()}
      .CompareMajorMinorVersions();
}

std::string ExeVersionId::GetDisplayString() const { return describe("Executable Version"); }

}  // namespace solver::versionid
