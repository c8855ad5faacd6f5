// Identifiers that the metadata generator writes into a bundle and the solver matches against a
// server's inventory. Both must read them from here: a copy that drifts gives a controller
// prerequisite an identifier on one side and none on the other.
#pragma once

#include <span>
#include <string_view>

namespace common::bundle_ids {

// Requirement GUIDs of a controller generation's firmware prerequisite ("firmware:morva").
struct ControllerGeneration {
  std::string_view productId;  // upper case, e.g. "MORVA7"
  std::span<const std::string_view> guids;
};
std::span<const ControllerGeneration> controllerGenerations();
// The generation whose product id equals `upperProductId`, or null.
const ControllerGeneration* findControllerGeneration(std::string_view upperProductId);

inline constexpr std::string_view kStorageIeRequirementGUID =
    "A6B1A447-382A-5A4F-3C10-3C100A000303";
inline constexpr std::string_view kSoftwareDeviceGUID = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
inline constexpr std::string_view kControllerDeviceGUID = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
inline constexpr std::string_view kStorageIeDeviceGUID = "C734E171-8721-48C9-9ED6-D5BC7DA5EF8D";
inline constexpr std::string_view kDeviceFirmwareGUID = "79F0C163-0C13-4662-9DEA-09235FEF90CB";
inline constexpr std::string_view kGpuUsbDeviceGUID = "C008FC1B-7F48-46D6-9560-345641734697";

// Lower-case component kinds. Catalogues spell the enclosure kind both "diskenclosure" and
// "disk_enclosure"; both are the same kind.
bool isFlashStorageKind(std::string_view lowerKind);  // sas, sata, nvme, ubm
bool isStorageKind(std::string_view lowerKind);  // the flash kinds, sasexpander, disk enclosure

}  // namespace common::bundle_ids
