// Requirement, device, deterministic and PCI identifiers that the solver matches against its
// component registry and server inventory. The fixed GUIDs are shared with it verbatim.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmore {

struct MasterDependencyPrerequisite;

inline constexpr std::string_view kSoftwareDeviceGUID = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
inline constexpr std::string_view kControllerDeviceGUID = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
inline constexpr std::string_view kStorageIeDeviceGUID = "C734E171-8721-48C9-9ED6-D5BC7DA5EF8D";
inline constexpr std::string_view kDeviceFirmwareGUID = "79F0C163-0C13-4662-9DEA-09235FEF90CB";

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
