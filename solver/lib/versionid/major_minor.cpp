/*
 * Reads a version text into numeric fields and ranks two versions by those fields in a fixed
 * order: major, minor, sub-minor, optional letters, three passes, optional revision. ParseVersion
 * separates the revision at the first blank after the dotted part and leaves what follows the
 * second dot to parseSubMinorAndPasses and parsePasses. The comparisons and getters go through
 * parseVersionToMinorMajor, which drops parse errors, so IsValid is their only sign of a failed
 * parse. Nothing is cached; each call parses again.
 */
#include "lib/versionid/major_minor.hpp"

#include <re2/re2.h>

#include <string>

#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

bool isAlphanumeric(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c) && !isLetter(c)) return false;
  }
  return true;
}

std::string_view firstLetterRun(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !isLetter(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && isLetter(text[end])) ++end;
  return text.substr(start, end - start);
}

// Joins what stands around the letters: "3ab4" becomes "34".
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

// Stands for "no revision". Letters and digits have higher character codes, so a version without a
// revision ranks below one with a letter.
constexpr int32_t kNoRevision = 32;

// The text up to the first `separator`; `text` keeps what follows it, and `more` tells whether
// there was one. Versions are parsed on every comparison, so pieces are cut in place.
std::string_view takePiece(std::string_view& text, char separator, bool& more) {
  const size_t at = text.find(separator);
  const std::string_view piece = text.substr(0, at);
  more = at != std::string_view::npos;
  text = more ? text.substr(at + 1) : std::string_view();
  return piece;
}

// The first run of non-blank characters; `text` keeps what follows it.
std::string_view takeField(std::string_view& text) {
  size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !isBlank(text[end])) ++end;
  const std::string_view field = text.substr(start, end - start);
  text = text.substr(end);
  return field;
}

}  // namespace

// The record is cleared before the text is read, so the text must not point into the record's own
// strings.
common::Status MinorMajor::ParseVersion(std::string_view text) {
  *this = MinorMajor{};
  // Set ahead of the checks so that a failed parse holds it too; a record that was never parsed
  // has 0 instead.
  Revision = kNoRevision;
  if (text.empty()) return common::Error("empty version string");

  if (text.size() >= 2 && text[0] == '0' && toLowerAscii(text[1]) == 'x') {
    // A hexadecimal version is only a major number; an unreadable one stays cleared and not valid.
    if (auto value = parseInteger(text.substr(2), 16)) {
      Major = *value;
      IsValid = true;
    }
    // Success is returned even when the digits were unreadable, so callers must look at IsValid
    // and not at the status. "0x1F" gives major 31.
    return {};
  }

  if (text.find('*') != std::string_view::npos)
    return common::Error("wildcard versions not supported");

  std::string_view blanksOn = text;
  std::string_view dotted = takeField(blanksOn);
  if (dotted.empty()) return common::Error("empty dotted fields");
  // Only the first field after the dotted part counts: "2.72 Sep 04 2022" gives "2.72" and "Sep".
  const std::string_view revision = takeField(blanksOn);

  bool afterMajor = false;
  const std::string_view major = takePiece(dotted, '.', afterMajor);
  if (major.empty()) return common::Error("empty major version");

  if (auto value = parseInteger(major)) {
    Major = *value;
  } else if (isAlphanumeric(major)) {
    // Major stays 0 here, so a comparison rests on the later fields.
    AlphanumericMajor = std::string(major);
    IsAlpha = true;
  } else {
    return common::Error("invalid major version: " + std::string(major));
  }

  bool afterMinor = false;
  const std::string_view minor =
      afterMajor ? takePiece(dotted, '.', afterMinor) : std::string_view();
  // Without a minor nothing further in the dotted part is read: "7..3" keeps just the 7.
  if (!minor.empty()) {
    if (auto value = parseInteger(minor)) {
      Minor = *value;
    } else if (isAlphanumeric(minor)) {
      // "1.2b" puts "2b" in SMinor and leaves Minor at 0; letters found in the sub-minor replace
      // it later.
      SMinor = std::string(minor);
      IsAlpha = true;
    } else {
      return common::Error("invalid minor version: " + std::string(minor));
    }
    // What follows the second dot, dots and all.
    if (afterMinor && !dotted.empty()) {
      if (auto status = parseSubMinorAndPasses(dotted); !status.ok()) return status;
    }
  }

  if (!revision.empty()) {
    // A revision is kept as the code of its first character, 98 for "b", while a date counts as
    // none. The unsigned cast keeps bytes above 127 from turning negative.
    Revision = RE2::PartialMatch(revision, datePattern())
                   ? kNoRevision
                   : static_cast<int32_t>(static_cast<unsigned char>(revision[0]));
  }
  IsValid = true;
  return {};
}

common::Status MinorMajor::parseSubMinorAndPasses(std::string_view rest) {
  // The dash is looked for before the dot: "1234-5.6" gives sub-minor 1234 and passes 5 and 6.
  // This form fails on an unreadable sub-minor, whereas the form without a dash leaves 0 and goes
  // on.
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
    if (const std::string_view letters = firstLetterRun(piece); !letters.empty()) {
      SMinor = std::string(letters);
      IsAlpha = true;
    }
    // Text from the bracket on is left out of the number, though its letters may already have
    // reached SMinor: "5(a2)" gives sub-minor 5 and SMinor "a".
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

void MinorMajor::parsePasses(std::string_view passes) {
  bool more = false;
  const std::string_view first = takePiece(passes, '.', more);
  // A first pass containing "custom" stays 0, but the passes after it are still read. Anything
  // past the third is ignored.
  if (!first.empty() && !containsIgnoreCase(first, "custom")) {
    if (auto value = parseInteger(first)) Pass1 = *value;
  }
  if (!more) return;
  if (auto value = parseInteger(takePiece(passes, '.', more))) Pass2 = *value;
  if (!more) return;
  if (auto value = parseInteger(takePiece(passes, '.', more))) Pass3 = *value;
}

MinorMajor parseVersionToMinorMajor(std::string_view text) {
  MinorMajor parsed;
  if (!text.empty()) (void)parsed.ParseVersion(text);
  return parsed;
}

VersionComparisonResult MajorMinorVersion::CompareMajorMinorVersions() const {
  // With both options off, "1.2.3a" and "1.2.3b" are equal.
  return CompareMajorMinorVersionsWithOptions(false, false);
}

VersionComparisonResult
MajorMinorVersion::CompareMajorMinorVersionsWithOptions(bool compareRevision,
                                                        bool compareSubMinorLetters) const {
  const MinorMajor installed = parseVersionToMinorMajor(InstalledVersion);
  const MinorMajor available = parseVersionToMinorMajor(AvailableVersion);
  // One valid side is enough. The other compares by whatever fields it filled, all zeros for an
  // empty text, so an empty installed version ranks below "1.2".
  if (!installed.IsValid && !available.IsValid) return VersionComparisonFailed;

  for (auto field : {&MinorMajor::Major, &MinorMajor::Minor, &MinorMajor::SubMinor}) {
    if (int order = compareNumbers(installed.*field, available.*field); order != 0) return order;
  }
  // Letters are ranked ahead of the passes. One alphabetic side is enough to compare them, and an
  // empty SMinor ranks lower.
  if (compareSubMinorLetters && (installed.IsAlpha || available.IsAlpha)) {
    if (int order = compareBytes(installed.SMinor, available.SMinor); order != 0) return order;
  }
  for (auto field : {&MinorMajor::Pass1, &MinorMajor::Pass2, &MinorMajor::Pass3}) {
    if (int order = compareNumbers(installed.*field, available.*field); order != 0) return order;
  }
  // "1.30" against "1.30 b" is 32 against 98, so the installed one ranks lower.
  if (compareRevision) return compareNumbers(installed.Revision, available.Revision);
  return 0;
}

// An empty text or an alphanumeric major reads as 0 here.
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
