/*
 * Orders two Linux packages by the numbers in their version texts. RpmVersionId::CompareVersionID
 * parses the installed and the available text into one Rpm each through Rpm::ParseVersion, which
 * takes the operating-system tag off the end before it splits the rest into Fields. The Fields are
 * then compared from Major down to Release, and the tag's number only breaks a tie. When either
 * text cannot be parsed, the two raw texts are compared instead.
 */
#include "lib/versionid/rpm_version_id.hpp"

#include <re2/re2.h>

#include <vector>

#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

const RE2& osTagPattern() {
  static const RE2 pattern("([a-zA-Z]+)([0-9]+)");
  return pattern;
}

// The first "." or "-" followed by letters starts the operating-system tail.
const RE2& osTailPattern() {
  static const RE2 pattern(R"(([.\-][a-zA-Z]+))");
  return pattern;
}

// The number decides first, then the length of the suffix, and only then its bytes, so "3b" sorts
// before "3aa".
int compareFields(const Field& a, const Field& b) {
  if (int order = compareNumbers(a.IntValue, b.IntValue); order != 0) return order;
  if (int order = compareNumbers(static_cast<int64_t>(a.StringValue.size()),
                                 static_cast<int64_t>(b.StringValue.size()));
      order != 0) {
    return order;
  }
  return compareBytes(a.StringValue, b.StringValue);
}

}  // namespace

// "rc12b" gives 12 and "b". A text without digits, or with a number parseDigits refuses, returns
// an error and leaves the field as it was.
common::Status Field::ParseField(std::string_view text) {
  if (text.empty()) {
    IntValue = -1;
    StringValue.clear();
    return {};
  }
  size_t start = 0;
  while (start < text.size() && !isDigit(text[start])) ++start;
  if (start == text.size())
    return common::Error("field doesn't match expected pattern: " + std::string(text));
  size_t end = start;
  while (end < text.size() && isDigit(text[end])) ++end;
  auto value = parseDigits(text.substr(start, end - start));
  if (!value) return common::Error("failed to parse integer from field: " + std::string(text));
  IntValue = *value;
  StringValue = std::string(text.substr(end));
  return {};
}

Rpm NewRpm() { return Rpm{}; }

std::string getStringSection(std::string_view text, std::string_view separator, int start,
                             int end) {
  if (text.empty()) return {};
  const std::vector<std::string_view> parts = splitAll(text, separator);
  const int count = static_cast<int>(parts.size());
  if (start < 0) start += count;
  if (start < 0 || start >= count) return {};
  // An end of -1 becomes the last index: for "4.el8" split at "." with -1 and -1, start and end
  // are both 1 and the result is "el8".
  if (end < 0) end += count;
  if (end >= count || end == -1)
    return join(parts, static_cast<size_t>(start), parts.size(), separator);
  if (end < start) return {};
  if (end == start) return std::string(parts[static_cast<size_t>(start)]);
  return join(parts, static_cast<size_t>(start), static_cast<size_t>(end) + 1, separator);
}

// For "1.2.3-4.el8" this stores the tag as el and 8, cuts the text to "1.2.3-4", and sets Major 1,
// Minor 2, SubMinor 3 and Release 4. Number fields are written only when their part is parsed, so
// each text needs a fresh Rpm.
common::Status Rpm::ParseVersion(std::string_view text) {
  OSName.clear();
  IsValid = false;
  const std::string passed(text);
  if (text.empty()) return common::Error("empty version string");

  std::string version(trimBlanks(text));
  if (version.find('.') == std::string::npos && version.find('-') == std::string::npos) {
    return common::Error("invalid RPM version format: " + passed);
  }

  // The tag has to be read at this point, because the tail erased below contains it.
  if (version.find('-') != std::string::npos) {
    std::string tag = getStringSection(version, "-", 1, -1);
    if (tag.find('.') != std::string::npos) tag = getStringSection(tag, ".", -1, -1);
    re2::StringPiece letters;
    re2::StringPiece digits;
    if (RE2::PartialMatch(tag, osTagPattern(), &letters, &digits)) {
      // A tag number too large to read is no tag at all, so it never decides a comparison.
      Field osMajor;
      if (osMajor.ParseField(std::string_view(digits.data(), digits.size())).ok()) {
        OSName = std::string(letters.data(), letters.size());
        OSMajor = osMajor;
      }
    }
  }

  re2::StringPiece tail;
  if (RE2::PartialMatch(version, osTailPattern(), &tail)) {
    // The match points into version's own buffer, so the pointer difference is the offset to cut
    // at, 7 for "1.2.3-4.el8".
    version.erase(static_cast<size_t>(tail.data() - version.data()));
  }
  size_t letters = 0;
  while (letters < version.size() && isLetter(version[letters])) ++letters;
  version.erase(0, letters);

  if (version.empty()) return common::Error("invalid version after OS removal: " + passed);
  if (!isDigit(version.front()) || !(isDigit(version.back()) || isLetter(version.back()))) {
    return common::Error("invalid version format: " + passed);
  }

  const size_t dash = version.find('-');
  // Both base and rest are views into version, which must not change from here on.
  const std::string_view base = std::string_view(version).substr(0, dash);
  const std::string_view rest =
      dash == std::string::npos ? std::string_view() : std::string_view(version).substr(dash + 1);
  if (rest.find('-') != std::string_view::npos)
    return common::Error("multiple dashes not allowed: " + passed);

  const std::vector<std::string_view> parts = splitAll(base, ".");
  const bool majorOk = Major.ParseField(parts[0]).ok();
  const bool minorOk = parts.size() < 2 || Minor.ParseField(parts[1]).ok();
  bool good = false;
  if (parts.size() >= 4) {
    const bool subMinorOk = SubMinor.ParseField(parts[2]).ok();
    // Everything from the fourth part on goes into one field: "1.2.3.4.5" gives SubMinorBump 4
    // with the suffix ".5".
    const bool bumpOk = SubMinorBump.ParseField(join(parts, 3, parts.size(), ".")).ok();
    good = majorOk && minorOk && subMinorOk && bumpOk;
  } else if (parts.size() == 3 && !parts[2].empty()) {
    good = majorOk && minorOk && SubMinor.ParseField(parts[2]).ok();
  } else {
    // With no third part, a two-part release fills the gap: "1.2-3.4" gives SubMinor 3 and
    // SubMinorBump 4, and Release still becomes 3 with ".4" below.
    const std::vector<std::string_view> restParts = splitAll(rest, ".");
    if (restParts.size() == 2) {
      const bool subMinorOk = SubMinor.ParseField(restParts[0]).ok();
      const bool bumpOk = SubMinorBump.ParseField(restParts[1]).ok();
      good = majorOk && minorOk && subMinorOk && bumpOk;
    } else {
      good = majorOk && minorOk;
    }
  }
  if (good && !rest.empty()) (void)Release.ParseField(rest);

  IsValid = good;
  if (!good) return common::Error("failed to parse RPM version: " + passed);
  return {};
}

VersionComparisonResult RpmVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return 0;
  Rpm installed = NewRpm();
  Rpm available = NewRpm();
  const bool installedOk = installed.ParseVersion(GetInstalledVersion()).ok() && installed.IsValid;
  const bool availableOk = available.ParseVersion(GetAvailableVersion()).ok() && available.IsValid;
  if (!installedOk || !availableOk)
    return compareBytes(GetInstalledVersion(), GetAvailableVersion());

  // Major and Minor are compared even when unset, and unset is -1, so "5-1" counts as older than
  // "5.0-1".
  if (int order = compareFields(installed.Major, available.Major); order != 0) return order;
  if (int order = compareFields(installed.Minor, available.Minor); order != 0) return order;
  for (auto field : {&Rpm::SubMinor, &Rpm::SubMinorBump, &Rpm::Release}) {
    const Field& left = installed.*field;
    const Field& right = available.*field;
    // A field missing on one side decides nothing: "1.2.3" and "1.2.3-4" compare as 0.
    if (!left.isSet() || !right.isSet()) continue;
    if (int order = compareFields(left, right); order != 0) return order;
  }
  // When all else ties, el7 is older than el8, while tags with different names give 0.
  if (!installed.OSName.empty() && !available.OSName.empty() &&
      equalsIgnoreCase(installed.OSName, available.OSName)) {
    if (int order = compareFields(installed.OSMajor, available.OSMajor); order != 0) return order;
  }
  return 0;
}

std::string RpmVersionId::GetDisplayString() const { return describe("RPM Version"); }

}  // namespace solver::versionid
