// Firmware kinds chosen by device class: controller, system ROM, FC HBA, SCSI drive, the listed
// common classes, UBM backplanes and any other class.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "lib/versionid/major_minor.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::versionid {

// The firmware kind a device class compares by; a network adapter with a GPU software key is a GPU.
enum class FirmwareKind { Morva, Uefi, Fchba, Scsi, Gpu, Common, Ubm, Unknown };
FirmwareKind firmwareKindOf(std::string_view deviceClass, payload::TextsView swKeyNames);
// The software class compares by file extension instead.
bool isSoftwareClass(std::string_view deviceClass);
// The classes whose adapters may write one version two ways, matched as given (not trimmed); the
// only kind that reads the targets.
bool isMellanoxClass(std::string_view deviceClass);
// Whether a target, ignoring case, is one of those adapters': without one, the targets change no
// comparison.
bool hasMellanoxTarget(payload::TextsView targetGUIDs);

// A firmware kind that compares through the shared major/minor rules.
class MajorMinorFirmwareVersionId : public FirmwareVersionID, public PackageInfoView {
 public:
  explicit MajorMinorFirmwareVersionId(std::shared_ptr<const PackageInfo> info,
                                       std::optional<MajorMinorVersion> majorMinor = std::nullopt)
      : PackageInfoView(std::move(info)), majorMinor_(std::move(majorMinor)) {}

  // The texts held since the kind was made, else the PackageInfo's (empty without one).
  MajorMinorVersion majorMinor() const;

  VersionComparisonResult CompareMajorMinorVersions() const {
    return majorMinor().CompareMajorMinorVersions();
  }
  VersionComparisonResult CompareMajorMinorVersionsWithOptions(bool compareRevision,
                                                               bool compareSubMinorLetters) const {
    return majorMinor().CompareMajorMinorVersionsWithOptions(compareRevision,
                                                             compareSubMinorLetters);
  }
  int64_t GetInstalledMajor() const { return majorMinor().GetInstalledMajor(); }
  int64_t GetInstalledMinor() const { return majorMinor().GetInstalledMinor(); }
  int64_t GetAvailableMajor() const { return majorMinor().GetAvailableMajor(); }
  int64_t GetAvailableMinor() const { return majorMinor().GetAvailableMinor(); }

 private:
  std::optional<MajorMinorVersion> majorMinor_;
};

// Listed classes, with the rule for Mellanox adapters that write one version two ways.
class CommonVersionId final : public MajorMinorFirmwareVersionId {
 public:
  using MajorMinorFirmwareVersionId::MajorMinorFirmwareVersionId;
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
  // The result, and whether the rule decided at all.
  std::pair<VersionComparisonResult, bool>
  CompareMellanoxFirmwareVersions(const std::vector<std::string>& targetGUIDs) const;
};

class FchbaVersionId final : public MajorMinorFirmwareVersionId {
 public:
  using MajorMinorFirmwareVersionId::MajorMinorFirmwareVersionId;
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

class UbmVersionId final : public MajorMinorFirmwareVersionId {
 public:
  using MajorMinorFirmwareVersionId::MajorMinorFirmwareVersionId;
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

class UnknownVersionId final : public MajorMinorFirmwareVersionId {
 public:
  using MajorMinorFirmwareVersionId::MajorMinorFirmwareVersionId;
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

// Management controller: "2.72 Sep 04 2022", "1.30a", "1.30 b".
struct MorvaVersion {
  std::string Base;
  std::string Letter;  // lower case, or empty
};
MorvaVersion parseMorvaVersion(std::string_view text);
// parseMorvaVersion on a text without "(" or ")", as a view into it and the letter (0 for none).
struct MorvaParts {
  std::string_view base;
  char letter = 0;
};
MorvaParts splitMorvaVersion(std::string_view text);
// The letters a UBM version starts with ("UBM" of "UBM3.2"), compared apart from the numbers.
std::string_view leadingLetters(std::string_view text);

class MORVAVersionId final : public MajorMinorFirmwareVersionId {
 public:
  using MajorMinorFirmwareVersionId::MajorMinorFirmwareVersionId;
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

// System ROM: a version number and a release date, compared in this order.
struct UefiVersion {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
};
common::Result<UefiVersion> parseUefiVersion(std::string_view text);
// False for texts that parseUefiVersion refuses whatever their numbers: those with neither "(" nor
// a
// "-" or "_" between parts. A quick test before the parse, whose refusal costs an error text.
bool mayBeUefiVersion(std::string_view text);

class UefiVersionId final : public FirmwareVersionID, public PackageInfoView {
 public:
  explicit UefiVersionId(std::shared_ptr<const PackageInfo> info)
      : PackageInfoView(std::move(info)) {}
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

// SCSI drives: short revisions such as RXD4 or 0103.
VersionComparisonResult compareScsiVersions(std::string_view installed, std::string_view available);
class ScsiVersionId final : public FirmwareVersionID, public PackageInfoView {
 public:
  explicit ScsiVersionId(std::shared_ptr<const PackageInfo> info)
      : PackageInfoView(std::move(info)) {}
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

}  // namespace solver::versionid
