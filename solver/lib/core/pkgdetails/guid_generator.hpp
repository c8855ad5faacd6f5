// Deterministic GUIDs for software keys, PCI devices and GPU/USB devices, so that the same key or
// device always yields the GUID that server inventories report for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/core/pkgdetails/json_tree.hpp"

namespace solver::pkgdetails {

inline constexpr std::string_view kSoftwareGuidBase = "e4e8a62033bf714ca6bfd9ec";
inline constexpr std::string_view kPciGuidBase = "47a4b1a62a384f5a";
inline constexpr std::string_view kGpuUsbGuidBase = "56f594bfa11ae943";
inline constexpr std::string_view kPciGuidPrefix = "a6b1a447-382a-5a4f-";

// MurmurHash3, x86 32-bit variant.
uint32_t Murmur3Hash32(std::string_view data, uint32_t seed);

// Mixed-endian GUID text (first three fields little-endian) in upper case; needs 20+ hex digits.
std::string ToMSGUIDFormat(std::string_view hex);

std::string GenerateSoftwareGUID(std::string_view name);
std::string GeneratePCIGUID(std::string_view vendor, std::string_view device,
                            std::string_view subVendor, std::string_view subDevice);
std::string GenerateGPUUSBGUID(std::string_view vendor, std::string_view device,
                               std::string_view subVendor, std::string_view subDevice);

// Words of an option string, split at runs of white space.
std::vector<std::string> splitArgs(std::string_view text);

// "--type <kind> --<option> <value> ..." to a GUID; fails only for an unknown kind.
common::Result<std::string> GenerateGUID(const std::vector<std::string>& args);

// Target GUID of a manifest.json device entry (only PCI entries yield one); empty when none.
std::string GetTargetGUID(const JsonValue& device);

// The hexadecimal number at the start of a text; 0 when there is none.
int64_t parseHexInt(std::string_view text);

}  // namespace solver::pkgdetails
