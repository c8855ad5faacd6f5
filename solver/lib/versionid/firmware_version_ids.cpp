#include "lib/versionid/firmware_version_ids.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

constexpr std::array<std::string_view, 2> kMellanoxDeviceClasses = {
    "757378B9-0016-4DEB-97DB-02BF1CD0B86A",
    "79F0C163-0C13-4662-9DEA-09235FEF90CB",
};

constexpr std::array<std::string_view, 5> kMellanoxTargets = {
    "a6b1a447-382a-5a4f-15b3-101715b30117", "a6b1a447-382a-5a4f-15b3-101515b30102",
    "a6b1a447-382a-5a4f-15b3-101515b30047", "a6b1a447-382a-5a4f-15b3-101715b30116",
    "a6b1a447-382a-5a4f-15b3-101715b30052",
};

const RE2& fourNumbersPattern() {
  static const RE2 pattern(R"(^(\d+)\.(\d+)\.(\d+)\.(\d+)$)");
  return pattern;
}

const RE2& threeNumbersPattern() {
  static const RE2 pattern(R"((\d+)\.{1}(\d+)\.{1}(\d+))");
  return pattern;
}

}  // namespace

bool isMellanoxClass(std::string_view deviceClass) {
  return std::any_of(kMellanoxDeviceClasses.begin(), kMellanoxDeviceClasses.end(),
                     [deviceClass](std::string_view known) {
                       return deviceClass == known || equalsIgnoreCase(deviceClass, known);
                     });
}

bool hasMellanoxTarget(payload::TextsView targetGUIDs) {
  // The known targets are lower case and of one length, and share most of their text: each target
  // is lowered once into a buffer of that length and compared whole.
  constexpr size_t kSize = kMellanoxTargets[0].size();
  static_assert(std::all_of(kMellanoxTargets.begin(), kMellanoxTargets.end(),
                            [](std::string_view known) { return known.size() == kSize; }));
  std::array<char, kSize> lowered{};
  for (const std::string_view target : targetGUIDs) {
    if (target.size() != kSize) continue;
    std::transform(target.begin(), target.end(), lowered.begin(), toLowerAscii);
    const std::string_view text(lowered.data(), kSize);
    if (std::find(kMellanoxTargets.begin(), kMellanoxTargets.end(), text) != kMellanoxTargets.end())
      return true;
  }
  return false;
}

std::string_view leadingLetters(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && isLetter(text[end])) ++end;
  return text.substr(0, end);
}

MajorMinorVersion MajorMinorFirmwareVersionId::majorMinor() const {
  if (majorMinor_) return *majorMinor_;
  return MajorMinorVersion{GetInstalledVersion(), GetAvailableVersion()};
}

// ---- Common ----

std::pair<VersionComparisonResult, bool> CommonVersionId::CompareMellanoxFirmwareVersions(
    const std::vector<std::string>& targetGUIDs) const {
  constexpr std::pair<VersionComparisonResult, bool> kUndecided{0, false};
  if (packageInfo() == nullptr) return kUndecided;

  if (!hasMellanoxTarget(targetGUIDs)) return kUndecided;

  re2::StringPiece installed[4];
  re2::StringPiece available[3];
  if (!RE2::FullMatch(GetInstalledVersion(), fourNumbersPattern(), &installed[0], &installed[1],
                      &installed[2], &installed[3])) {
    return kUndecided;
  }
  if (!RE2::PartialMatch(GetAvailableVersion(), threeNumbersPattern(), &available[0], &available[1],
                         &available[2])) {
    return kUndecided;
  }

  // Any number too large to read leaves the decision to the major/minor rules.
  auto installedMajor = parseDigits(installed[0]);
  auto installedMinor = parseDigits(installed[1]);
  auto availableMajor = parseDigits(available[0]);
  auto availableMinor = parseDigits(available[1]);
  if (!installedMajor || !installedMinor || !availableMajor || !availableMinor) return kUndecided;
  if (*installedMajor != *availableMajor || *installedMinor != *availableMinor) return kUndecided;

  // 16.35.20.04 is how the adapter reports the bundle's 16.35.2004.
  auto joined = parseDigits(std::string(installed[2].data(), installed[2].size()) +
                            std::string(installed[3].data(), installed[3].size()));
  auto availableBuild = parseDigits(available[2]);
  if (!joined || !availableBuild) return kUndecided;
  return {compareNumbers(*joined, *availableBuild), true};
}

VersionComparisonResult CommonVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return VersionComparisonFailed;
  if (isMellanoxClass(GetDeviceGUID())) {
    if (auto [result, decided] = CompareMellanoxFirmwareVersions(GetTargetsGUIDs()); decided)
      return result;
  }
  return CompareMajorMinorVersions();
}

std::string CommonVersionId::GetDisplayString() const {
  return describe("Common Firmware Version");
}

// ---- FC HBA ----

VersionComparisonResult FchbaVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return -1;
  // 12.8-340.8 and 12.8.340.8 are the same version.
  const MajorMinorVersion dotted{replaceAll(GetInstalledVersion(), "-", "."),
                                 replaceAll(GetAvailableVersion(), "-", ".")};
  return dotted.CompareMajorMinorVersions();
}

std::string FchbaVersionId::GetDisplayString() const { return describe("FC HBA Firmware Version"); }

// ---- UBM ----

VersionComparisonResult UbmVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return -1;
  const std::string_view installed = GetInstalledVersion();
  const std::string_view available = GetAvailableVersion();
  const std::string_view installedLetters = leadingLetters(installed);
  const std::string_view availableLetters = leadingLetters(available);
  if (!installedLetters.empty() && !availableLetters.empty()) {
    if (int order = compareBytes(installedLetters, availableLetters); order != 0) return order;
  }
  const MajorMinorVersion rests{std::string(installed.substr(installedLetters.size())),
                                std::string(available.substr(availableLetters.size()))};
  return rests.CompareMajorMinorVersions();
}

std::string UbmVersionId::GetDisplayString() const { return describe("UBM Firmware Version"); }

// ---- Unknown ----

VersionComparisonResult UnknownVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return -1;
  return CompareMajorMinorVersions();
}

std::string UnknownVersionId::GetDisplayString() const {
  return describe("Unknown Firmware Version");
}

// ---- Management controller ----

MorvaParts splitMorvaVersion(std::string_view text) {
  MorvaParts parts;
  if (const size_t underscore = text.find('_'); underscore != std::string_view::npos) {
    parts.base = text.substr(0, underscore);
  } else if (const size_t blank = text.find(' '); blank == std::string_view::npos) {
    parts.base = text;
  } else {
    parts.base = text.substr(0, blank);
    const std::string_view after = trimBlanks(text.substr(blank + 1));
    if (after.size() == 1 && isLetter(after[0])) parts.letter = toLowerAscii(after[0]);
  }
  if (parts.letter == 0 && !parts.base.empty() && isLetter(parts.base.back())) {
    parts.letter = toLowerAscii(parts.base.back());
    parts.base.remove_suffix(1);
  }
  return parts;
}

MorvaVersion parseMorvaVersion(std::string_view text) {
  MorvaVersion parsed;
  if (text.empty()) return parsed;
  const std::string cleaned = removeChars(text, "()");
  const MorvaParts parts = splitMorvaVersion(cleaned);
  parsed.Base = std::string(parts.base);
  if (parts.letter != 0) parsed.Letter = std::string(1, parts.letter);
  return parsed;
}

VersionComparisonResult MORVAVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return VersionComparisonFailed;
  const MorvaVersion installed = parseMorvaVersion(GetInstalledVersion());
  const MorvaVersion available = parseMorvaVersion(GetAvailableVersion());
  const VersionComparisonResult bases =
      MajorMinorVersion{installed.Base, available.Base}.CompareMajorMinorVersions();
  if (bases != 0 && bases != VersionComparisonFailed) return bases;

  // A letter marks a build before the lettered-less release: 1.30a is older than 1.30.
  const bool installedLetter = !installed.Letter.empty();
  const bool availableLetter = !available.Letter.empty();
  if (installedLetter && availableLetter) return compareBytes(installed.Letter, available.Letter);
  if (installedLetter) return -1;
  if (availableLetter) return 1;
  return 0;
}

std::string MORVAVersionId::GetDisplayString() const { return describe("MORVA Firmware Version"); }

// ---- System ROM ----

bool mayBeUefiVersion(std::string_view text) {
  // Without "(" the parts are split at "-" (an "_" reads as one), and fewer than four fail.
  return findAnyOf(text, "(-_") != std::string_view::npos;
}

common::Result<UefiVersion> parseUefiVersion(std::string_view text) {
  auto invalid = [&text]() {
    return common::Error("invalid UEFI version format: " + std::string(text));
  };
  if (text.find('*') != std::string_view::npos) return invalid();

  std::string normalised(text);
  const bool hasParen = text.find('(') != std::string_view::npos;
  if (hasParen && text.find('-') != std::string_view::npos) {
    const std::vector<std::string_view> fields = blankFields(text);
    if (fields.size() > 1) normalised = join(fields, 1, fields.size(), " ");
    normalised = replaceAll(removeChars(normalised, "() "), "/", "-");
  } else if (hasParen) {
    const std::vector<std::string_view> fields = blankFields(text);
    if (fields.size() == 3) {
      normalised = join(fields, 1, 3, " ");
    } else {
      normalised.erase(0, 1);  // "v2.54 (...)": the leading letter goes
    }
    normalised = replaceAll(replaceAll(removeChars(normalised, ") "), "(", "-"), "/", "-");
  } else {
    normalised = replaceAll(normalised, "_", "-");
  }

  std::vector<std::string_view> parts = splitAll(normalised, "-");
  if (parts.size() >= 4 && parts[1].size() == 4) parts = {parts[0], parts[2], parts[3], parts[1]};
  if (parts.size() < 4) return invalid();

  UefiVersion version;
  bool read = true;
  auto readNumber = [&read](std::string_view part) -> int64_t {
    auto value = parseInteger(part);
    read = read && value.has_value();
    return value.value_or(0);
  };
  version.Year = readNumber(parts[3]);
  version.Month = readNumber(parts[1]);
  version.Day = readNumber(parts[2]);
  const std::vector<std::string_view> numbers = splitAll(parts[0], ".");
  if (numbers.size() >= 2) {
    if (auto major = parseInteger(numbers[0])) {
      version.Major = *major;
    } else {
      version.Major =
          readNumber(numbers[0].empty() ? numbers[0] : numbers[0].substr(1));  // v2 reads 2
    }
    version.Minor = readNumber(numbers[1]);
  }
  if (!read || version.Year < 1990 || version.Year > 2200 || version.Month < 1 ||
      version.Month > 12 || version.Day < 1 || version.Day > 31) {
    return invalid();
  }
  return version;
}

VersionComparisonResult UefiVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return VersionComparisonFailed;
  const auto installed = parseUefiVersion(GetInstalledVersion());
  const auto available = parseUefiVersion(GetAvailableVersion());
  if (!installed.ok() || !available.ok()) return VersionComparisonFailed;
  for (auto field : {&UefiVersion::Major, &UefiVersion::Minor, &UefiVersion::Year,
                     &UefiVersion::Month, &UefiVersion::Day}) {
    if (int order = compareNumbers((*installed).*field, (*available).*field); order != 0)
      return order;
  }
  return 0;
}

std::string UefiVersionId::GetDisplayString() const { return describe("UEFI Firmware Version"); }

// ---- SCSI drives ----

VersionComparisonResult compareScsiVersions(std::string_view installed,
                                            std::string_view available) {
  if (installed.size() != available.size() && !available.empty()) {
    // Drives report the last four characters of a longer revision.
    if (installed.size() > 4) installed.remove_prefix(installed.size() - 4);
    if (available.size() > 4) available.remove_prefix(available.size() - 4);
  }
  // A side starting with a letter against one starting with a digit reads with a leading "0".
  bool installedZero = false;
  bool availableZero = false;
  if (!installed.empty() && !available.empty() && isDigit(installed[0]) != isDigit(available[0]))
    (isDigit(installed[0]) ? availableZero : installedZero) = true;
  // The two texts in byte order with their dots left out, read in step without copying.
  const auto next = [](std::string_view& text, bool& zero, char& out) {
    if (zero) {
      zero = false;
      out = '0';
      return true;
    }
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return false;
    out = text.front();
    text.remove_prefix(1);
    return true;
  };
  while (true) {
    char a = 0;
    char b = 0;
    const bool hasA = next(installed, installedZero, a);
    const bool hasB = next(available, availableZero, b);
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    if (a != b) return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
  }
}

VersionComparisonResult ScsiVersionId::CompareVersionID() const {
  if (packageInfo() == nullptr) return -1;
  return compareScsiVersions(GetInstalledVersion(), GetAvailableVersion());
}

std::string ScsiVersionId::GetDisplayString() const { return describe("SCSI Firmware Version"); }

}  // namespace solver::versionid
