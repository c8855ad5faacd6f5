/*
 * Turns a version text into a record of numbers and letters, and ranks two such texts field by
 * field. ParseVersion takes the first blank-separated field apart at its dots and hands whatever
 * follows the minor number to parseSubMinorAndPasses, which hands the tail on to parsePasses; the
 * second field supplies the revision. The comparison and the getters keep no parsed state: they
 * parse the stored texts anew on each call through parseVersionToMinorMajor, so a failed parse
 * shows up in IsValid and not as an error.
 */
#include "lib/core/versionid/major_minor.hpp"

#include <re2/re2.h>

#include <vector>

#include "lib/core/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

bool isAlphanumeric(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c) && !isLetter(c)) return false;
  }
  return true;
}

// Gives the first unbroken run of letters, so 12ab3c gives ab. Text without letters gives an empty
// view, because start then stops at the end of the text.
std::string_view firstLetterRun(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !isLetter(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && isLetter(text[end])) ++end;
  return text.substr(start, end - start);
}

// Digits on both sides of a letter close up: 1a2 becomes 12.
std::string removeLetters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!isLetter(c)) out.push_back(c);
  }
  return out;
}

const RE2& datePattern() {
  static const RE2 pattern(R"(\d{1,2}/\d{1,2}/\d{2,4})");
  return pattern;
}

// Lower than the code of any ASCII letter or digit, so a comparison by revision ranks 1.2 (32)
// below 1.2 B (66).
constexpr int32_t kNoRevision = 32;

}  // namespace

common::Status MinorMajor::ParseVersion(std::string_view text) {
  *this = MinorMajor{};
  Revision = kNoRevision;
  if (text.empty()) return common::Error("empty version string");

  // 0x1F gives Major 31. The status is OK even when the digits cannot be read, so a caller has to
  // look at IsValid.
  if (text.size() >= 2 && text[0] == '0' && toLowerAscii(text[1]) == 'x') {
    // A hexadecimal version is only a major number; an unreadable one stays cleared and not valid.
    if (auto value = parseInteger(text.substr(2), 16)) {
      Major = *value;
      IsValid = true;
    }
    return {};
  }

  if (text.find('*') != std::string_view::npos)
    return common::Error("wildcard versions not supported");

  const std::vector<std::string_view> fields = blankFields(text);
  if (fields.empty()) return common::Error("empty dotted fields");

  const std::vector<std::string_view> parts = splitAll(fields[0], ".");
  if (parts[0].empty()) return common::Error("empty major version");

  if (auto major = parseInteger(parts[0])) {
    Major = *major;
  } else if (isAlphanumeric(parts[0])) {
    AlphanumericMajor = std::string(parts[0]);
    IsAlpha = true;
  } else {
    return common::Error("invalid major version: " + std::string(parts[0]));
  }

  // An empty minor part ends the work on the dotted field: 1..3 is valid, with Minor and SubMinor
  // both 0.
  if (parts.size() > 1 && !parts[1].empty()) {
    if (auto minor = parseInteger(parts[1])) {
      Minor = *minor;
    } else if (isAlphanumeric(parts[1])) {
      SMinor = std::string(parts[1]);
      IsAlpha = true;
    } else {
      return common::Error("invalid minor version: " + std::string(parts[1]));
    }
    if (parts.size() > 2) {
      // Joined again because the next step searches for a dash across the remaining parts:
      // 1.2.3-4.5 passes on 3-4.5.
      const std::string rest = join(parts, 2, parts.size(), ".");
      if (!rest.empty()) {
        if (auto status = parseSubMinorAndPasses(rest); !status.ok()) return status;
      }
    }
  }

  if (fields.size() > 1) {
    const std::string_view revision = fields[1];
    // A second field that contains a date is no revision. Otherwise its first byte alone counts,
    // so A05 gives 65; the cast through unsigned char keeps bytes above 127 from turning negative.
    Revision = RE2::PartialMatch(revision, datePattern())
                   ? kNoRevision
                   : static_cast<int32_t>(static_cast<unsigned char>(revision[0]));
  }
  IsValid = true;
  return {};
}

// A dash takes precedence over dots: 3-4.5 gives SubMinor 3 and the passes 4 and 5. The piece
// before a dash must read as a number or the parse fails, while without a dash an unreadable piece
// is no error.
common::Status MinorMajor::parseSubMinorAndPasses(std::string_view rest) {
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view piece = rest.substr(0, dash);
    auto subMinor = parseInteger(piece);
    if (!subMinor) return common::Error("invalid subminor version: " + std::string(piece));
    SubMinor = *subMinor;
    parsePasses(rest.substr(dash + 1));
    return {};
  }

  const size_t dot = rest.find('.');
  const std::string_view piece = rest.substr(0, dot);
  if (auto subMinor = parseInteger(piece)) {
    SubMinor = *subMinor;
  } else {
    // For 3b.7 the b goes to SMinor, the 3 to SubMinor and the 7 to Pass1. Letters found here
    // replace an alphabetic minor stored in SMinor before.
    if (const std::string_view letters = firstLetterRun(piece); !letters.empty()) {
      SMinor = std::string(letters);
      IsAlpha = true;
    }
    // Only what precedes a parenthesis is read, so that digits inside it do not run into the
    // number: 12(5)b gives 12, not 125.
    const size_t paren = piece.find('(');
    if (paren == std::string_view::npos) {
      const std::string digits = removeLetters(piece);
      if (!digits.empty()) {
        if (auto value = parseInteger(digits)) SubMinor = *value;
      }
    } else if (auto value = parseInteger(piece.substr(0, paren))) {
      SubMinor = *value;
    }
  }
  if (dot != std::string_view::npos) parsePasses(rest.substr(dot + 1));
  return {};
}

// A piece that cannot be read leaves its pass at 0 without an error, and pieces after the third
// are ignored.
void MinorMajor::parsePasses(std::string_view passes) {
  const std::vector<std::string_view> pieces = splitAll(passes, ".");
  if (!pieces[0].empty() && !containsIgnoreCase(pieces[0], "custom")) {
    if (auto value = parseInteger(pieces[0])) Pass1 = *value;
  }
  if (pieces.size() > 1) {
    if (auto value = parseInteger(pieces[1])) Pass2 = *value;
  }
  if (pieces.size() > 2) {
    if (auto value = parseInteger(pieces[2])) Pass3 = *value;
  }
}

MinorMajor parseVersionToMinorMajor(std::string_view text) {
  MinorMajor parsed;
  // Empty text is kept away from ParseVersion, which would set Revision to kNoRevision; this way
  // it stays 0.
  if (!text.empty()) (void)parsed.ParseVersion(text);
  return parsed;
}

VersionComparisonResult MajorMinorVersion::CompareMajorMinorVersions() const {
  return CompareMajorMinorVersionsWithOptions(false, false);
}

VersionComparisonResult
MajorMinorVersion::CompareMajorMinorVersionsWithOptions(bool compareRevision,
                                                        bool compareSubMinorLetters) const {
  const MinorMajor installed = parseVersionToMinorMajor(InstalledVersion);
  const MinorMajor available = parseVersionToMinorMajor(AvailableVersion);
  // One unreadable side is not enough to give up, as it still takes part with the fields filled
  // before the error: 5.? against 4.1 is decided by 5 against 4.
  if (!installed.IsValid && !available.IsValid) return VersionComparisonFailed;

  for (auto field : {&MinorMajor::Major, &MinorMajor::Minor, &MinorMajor::SubMinor}) {
    if (int order = compareNumbers(installed.*field, available.*field); order != 0) return order;
  }
  // Letters are weighed before the passes. Between 1.2.3b.1 and 1.2.3a.9 the b decides when the
  // option is on; when it is off, Pass1 decides with 1 against 9.
  if (compareSubMinorLetters && (installed.IsAlpha || available.IsAlpha)) {
    if (int order = compareBytes(installed.SMinor, available.SMinor); order != 0) return order;
  }
  for (auto field : {&MinorMajor::Pass1, &MinorMajor::Pass2, &MinorMajor::Pass3}) {
    if (int order = compareNumbers(installed.*field, available.*field); order != 0) return order;
  }
  if (compareRevision) return compareNumbers(installed.Revision, available.Revision);
  return 0;
}

int64_t MajorMinorVersion::GetInstalledMajor() const {
  return parseVersionToMinorMajor(InstalledVersion).Major;
}
int64_t MajorMinorVersion::GetInstalledMinor() const {
  return parseVersionToMinorMajor(InstalledVersion).Minor;
}
int64_t MajorMinorVersion::GetAvailableMajor() const {
  return parseVersionToMinorMajor(AvailableVersion).Major;
}
int64_t MajorMinorVersion::GetAvailableMinor() const {
  return parseVersionToMinorMajor(AvailableVersion).Minor;
}

}  // namespace solver::versionid
