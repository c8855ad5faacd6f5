// Many versions of one device class compared with each other: each text is read once, then every
// comparison works on the read form. Same results as CompareVersions with these software keys and
// no ROM family, targets or file extension.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/versionid/firmware_version_ids.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::versionid {

// One version as read by its class's rules. It keeps a view of the text: keep the text alive.
struct ParsedVersion {
  std::string_view text;
  // Dotted kinds: major, minor, sub-minor and three passes. System ROM: major, minor, year, month,
  // day.
  std::array<int64_t, 6> numbers{};
  bool valid = false;
  char letter = 0;         // controller: the build letter, lower case; 0 for none
  uint32_t letterRun = 0;  // UBM: length of the letters the text starts with
};

class ClassVersionOrder {
 public:
  explicit ClassVersionOrder(std::string_view deviceClass, payload::TextsView swKeyNames = {});

  ParsedVersion Parse(std::string_view version) const;
  // CompareVersions(deviceClass, installed, available, "", {}, "", swKeyNames) for the two texts;
  // none where that returns an error.
  std::optional<VersionComparisonResult> Compare(const ParsedVersion& installed,
                                                 const ParsedVersion& available) const;

 private:
  // The software class compares by file extension: with none given, nothing compares.
  bool software_;
  FirmwareKind kind_;
};

// CompareVersions for many pairs of texts with one class, ROM family, targets, extension and
// software keys: which rules apply is settled once. The texts and lists viewed must outlive it.
class VersionComparer {
 public:
  VersionComparer(std::string_view deviceClass, std::string_view romFamily,
                  payload::TextsView targetGUIDs, std::string_view fileExtension,
                  payload::TextsView swKeyNames);

  common::Result<VersionComparisonResult> Compare(std::string_view installedVersion,
                                                  std::string_view availableVersion) const;

 private:
  std::string_view deviceClass_;
  std::string_view romFamily_;
  payload::TextsView targetGUIDs_;
  std::string_view fileExtension_;
  payload::TextsView swKeyNames_;
  // Set when the class compares on read forms alone, as firmware kinds do unless the targets name
  // an adapter of the rule that reads them.
  std::optional<ClassVersionOrder> order_;
  bool vib_ = false;  // the software class with a VIB bundle's extension
};

}  // namespace solver::versionid
