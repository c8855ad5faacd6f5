// The dotted major/minor parse and comparison that most firmware kinds share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::versionid {

// One version text parsed into numbers. A record that was never parsed holds zeros only (Revision
// included).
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
OSTREL_JSON_FIELDS(MinorMajor, field("major", &MinorMajor::Major),
                   field("minor", &MinorMajor::Minor), field("sub_minor", &MinorMajor::SubMinor),
                   field("pass1", &MinorMajor::Pass1), field("pass2", &MinorMajor::Pass2),
                   field("pass3", &MinorMajor::Pass3),
                   field("alphanumeric_major", &MinorMajor::AlphanumericMajor),
                   field("alphanumeric_minor", &MinorMajor::AlphanumericMinor),
                   field("is_alpha", &MinorMajor::IsAlpha),
                   field("revision", &MinorMajor::Revision),
                   field("is_valid", &MinorMajor::IsValid), field("s_minor", &MinorMajor::SMinor))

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
