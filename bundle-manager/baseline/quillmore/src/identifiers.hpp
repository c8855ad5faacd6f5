// Requirement, device, deterministic and PCI identifiers that the solver matches against its
// component registry and server inventory. The fixed GUIDs come from the one table both read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/bundle_identifiers.hpp"

namespace quillmore {

struct MasterDependencyPrerequisite;

using common::bundle_ids::kControllerDeviceGUID;
using common::bundle_ids::kDeviceFirmwareGUID;
using common::bundle_ids::kSoftwareDeviceGUID;
using common::bundle_ids::kStorageIeDeviceGUID;

// Upper-case MD5 of the trimmed, lower-cased key in 8-4-4-4-12 form (no version bits).
std::string buildDeterministicGUID(std::string_view key);
// "a6b1a447-382a-5a4f-<ven>-<dev><subven><subdev>", lower case; "" when any part is blank.
std::string buildPCITargetGUID(std::string_view ven, std::string_view dev, std::string_view subven,
                               std::string_view subdev);
// PCI GUID from the first 16 hexadecimal digits of a free-form value; "" with fewer.
std::string buildPCIGUIDFromValue(std::string_view value);

// At least one element, possibly one empty text.
std::vector<std::string> buildRequirementGUIDs(std::string_view componentType,
                                               const MasterDependencyPrerequisite& prerequisite);
std::string buildDeviceGUID(std::string_view productType, std::string_view componentType);

}  // namespace quillmore
