// The dotted major/minor parse and comparison that most firmware kinds share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "lib/core/versionid/version_id.hpp"

namespace solver::versionid {

// One version text parsed into numbers. Serialised keys: "major", "minor", "sub_minor", "pass1",
// "pass2", "pass3", "alphanumeric_major", "alphanumeric_minor", "is_alpha", "revision", "is_valid",
// "s_minor". A record that was never parsed holds zeros only (Revision included).
struct MinorMajor {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t SubMinor = 0;
  int64_t Pass1 = 0;
  int64_t Pass2 = 0;
  int64_t Pass3 = 0;
  std::string AlphanumericMajor;
  std::string AlphanumericMinor;  // never filled: alphabetic minors land in SMinor
  bool IsAlpha = false;
  int32_t Revision = 0;
  bool IsValid = false;
  std::string SMinor;

  // Fills the record from `text`. On failure the fields filled so far stay and IsValid is false.
  common::Status ParseVersion(std::string_view text);

 private:
  common::Status parseSubMinorAndPasses(std::string_view rest);
  void parsePasses(std::string_view passes);
};

// A new record, parsed only when the text is not empty; the parse error is dropped.
MinorMajor parseVersionToMinorMajor(std::string_view text);

// The two texts of one comparison.
struct MajorMinorVersion {
  std::string InstalledVersion;
  std::string AvailableVersion;

  VersionComparisonResult CompareMajorMinorVersions() const;
  VersionComparisonResult CompareMajorMinorVersionsWithOptions(bool compareRevision,
                                                               bool compareSubMinorLetters) const;
  int64_t GetInstalledMajor() const;
  int64_t GetInstalledMinor() const;
  int64_t GetAvailableMajor() const;
  int64_t GetAvailableMinor() const;
};

}  // namespace solver::versionid
