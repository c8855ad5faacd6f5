#include "lib/versionid/class_version_order.hpp"

#include "lib/versionid/gpu_version_id.hpp"
#include "lib/versionid/major_minor.hpp"
#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

// Plain dotted numbers ("2.10.300"), the usual case, read without the general parse: each of the
// first six fields is major, minor, sub-minor and the passes. Nothing for any other text.
bool readPlainDotted(ParsedVersion& parsed, std::string_view text) {
  constexpr size_t kMaxDigits = 18;  // never overflows
  size_t field = 0;
  size_t digits = 0;
  int64_t value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The end closes the last field as a dot would.
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      if (++digits <= kMaxDigits) value = value * 10 + (c - '0');
      continue;
    }
    if (c != '.') return false;
    if (digits == 0) return false;  // an empty field
    if (field < parsed.numbers.size()) {
      if (digits > kMaxDigits) return false;
      parsed.numbers[field] = value;
    }
    ++field;
    digits = 0;
    value = 0;
  }
  parsed.valid = true;
  return true;
}

void readDotted(ParsedVersion& parsed, std::string_view text) {
  if (readPlainDotted(parsed, text)) return;
  const MinorMajor read = parseVersionToMinorMajor(text);
  parsed.numbers = {read.Major, read.Minor, read.SubMinor, read.Pass1, read.Pass2, read.Pass3};
  parsed.valid = read.IsValid;
}

// MajorMinorVersion::CompareMajorMinorVersions on read forms. A failed read keeps the numbers read
// before the failure, and they still count against a valid side.
VersionComparisonResult compareDotted(const ParsedVersion& installed,
                                      const ParsedVersion& available) {
  if (!installed.valid && !available.valid) return VersionComparisonFailed;
  for (size_t i = 0; i < installed.numbers.size(); ++i) {
    if (int order = compareNumbers(installed.numbers[i], available.numbers[i]); order != 0)
      return order;
  }
  return 0;
}

}  // namespace

ClassVersionOrder::ClassVersionOrder(std::string_view deviceClass, payload::TextsView swKeyNames)
    : software_(isSoftwareClass(deviceClass)), kind_(firmwareKindOf(deviceClass, swKeyNames)) {}

ParsedVersion ClassVersionOrder::Parse(std::string_view version) const {
  ParsedVersion parsed;
  parsed.text = version;
  if (software_) return parsed;
  switch (kind_) {
  case FirmwareKind::Common:
  case FirmwareKind::Unknown: readDotted(parsed, version); break;
  case FirmwareKind::Fchba: readDotted(parsed, replaceAll(version, "-", ".")); break;
  case FirmwareKind::Ubm:
    parsed.letterRun = static_cast<uint32_t>(leadingLetters(version).size());
    readDotted(parsed, version.substr(parsed.letterRun));
    break;
  case FirmwareKind::Morva: {
    // parseMorvaVersion without its copies: most texts have no parentheses to drop.
    std::string cleaned;
    std::string_view text = version;
    if (findAnyOf(text, "()") != std::string_view::npos) text = cleaned = removeChars(text, "()");
    const MorvaParts read = splitMorvaVersion(text);
    readDotted(parsed, read.base);
    parsed.letter = read.letter;
    break;
  }
  case FirmwareKind::Uefi:
    if (!mayBeUefiVersion(version)) break;
    if (auto read = parseUefiVersion(version); read.ok()) {
      parsed.numbers = {read->Major, read->Minor, read->Year, read->Month, read->Day, 0};
      parsed.valid = true;
    }
    break;
  case FirmwareKind::Scsi:
  case FirmwareKind::Gpu: break;  // compared on the texts
  }
  return parsed;
}

std::optional<VersionComparisonResult>
ClassVersionOrder::Compare(const ParsedVersion& installed, const ParsedVersion& available) const {
  if (software_) return std::nullopt;
  switch (kind_) {
  case FirmwareKind::Common:
  case FirmwareKind::Unknown:
  case FirmwareKind::Fchba: return compareDotted(installed, available);
  case FirmwareKind::Ubm:
    if (installed.letterRun > 0 && available.letterRun > 0) {
      if (int order = compareBytes(installed.text.substr(0, installed.letterRun),
                                   available.text.substr(0, available.letterRun));
          order != 0)
        return order;
    }
    return compareDotted(installed, available);
  case FirmwareKind::Morva: {
    const VersionComparisonResult bases = compareDotted(installed, available);
    if (bases != 0 && bases != VersionComparisonFailed) return bases;
    // A letter marks a build before the lettered-less release: 1.30a is older than 1.30.
    if (installed.letter != '\0' && available.letter != '\0')
      return compareBytes(std::string_view(&installed.letter, 1),
                          std::string_view(&available.letter, 1));
    if (installed.letter != '\0') return -1;
    if (available.letter != '\0') return 1;
    return 0;
  }
  case FirmwareKind::Uefi:
    if (!installed.valid || !available.valid) return VersionComparisonFailed;
    return compareDotted(installed, available);
  case FirmwareKind::Scsi: return compareScsiVersions(installed.text, available.text);
  case FirmwareKind::Gpu: return compareGPUVersions(installed.text, available.text);
  }
  return std::nullopt;
}

}  // namespace solver::versionid
