// Linux packages (.rpm and .deb): version, release and operating-system tag, e.g. 1.2.3-4.el8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/json.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::versionid {

// One number of a package version with what follows it ("3a" is 3 and "a").
struct Field {
  int64_t IntValue = -1;  // -1 with an empty StringValue: unset
  std::string StringValue;

  bool isSet() const { return IntValue != -1 || !StringValue.empty(); }
  // Text before the first run of digits is dropped; an empty text leaves the field unset.
  common::Status ParseField(std::string_view text);
};
OSTREL_JSON_FIELDS(Field, field("int_value", &Field::IntValue),
                   field("string_value", &Field::StringValue))

struct Rpm {
  Field Major;
  Field Minor;
  Field SubMinor;
  Field SubMinorBump;
  Field OSMajor;
  Field Release;
  std::string OSName;
  bool IsValid = false;

  common::Status ParseVersion(std::string_view text);
};

Rpm NewRpm();

// Parts `start` to `end` of `text` split at `separator`; negative indexes count from the end and an
// end of -1 (or past the last part) means "to the last part".
std::string getStringSection(std::string_view text, std::string_view separator, int start, int end);

class RpmVersionId final : public SoftwareVersionID, public PackageInfoView {
 public:
  explicit RpmVersionId(std::shared_ptr<const PackageInfo> info)
      : PackageInfoView(std::move(info)) {}
  VersionComparisonResult CompareVersionID() const override;
  std::string GetDisplayString() const override;
};

}  // namespace solver::versionid
