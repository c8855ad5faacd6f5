#include "lib/payload/packages_info.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "lib/constants/constants.hpp"
#include "lib/logger/logger.hpp"

namespace solver::payload {
namespace {

using common::text::equalsIgnoreCase;

bool hasWord(std::string_view text, std::string_view word) {
  size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0)
      ++start;
    size_t end = start;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0) ++end;
    if (end > start && text.substr(start, end - start) == word) return true;
    start = end;
  }
  return false;
}

const std::map<std::string, std::string, std::less<>>& categoryTable() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"BIOS - System ROM", "BIOS"},
      {"Firmware - Lights-Out Management", "LightsOut"},
      {"Firmware - Management", "SystemManagement"},
      {"Firmware - Network", "NetworkingAdapters"},
      {"Firmware - NVDIMM", "StorageDrives"},
      {"Firmware - PCIe NVMe Storage Disk", "StorageDrives"},
      {"Firmware - Power Management", "PowerManagement"},
      {"Firmware - SAS Storage Disk", "StorageDrives"},
      {"Firmware - SATA Storage Disk", "StorageDrives"},
      {"Firmware - Storage Controller", "StorageControllers"},
      {"Firmware - Storage Disk", "StorageDrives"},
      {"Firmware - Storage Fibre Channel", "StorageFibreChannel"},
      {"Firmware - System", "System"},
  };
  return table;
}

}  // namespace

std::string NormalizeComponentCategory(std::string_view category, std::string_view deviceClass) {
  if (equalsIgnoreCase(deviceClass, constants::kSoftwareDeviceClass)) return "Software";
  if (equalsIgnoreCase(deviceClass, constants::kGpuDeviceClass)) return "GPU";
  const std::string_view trimmed = common::text::trimSpace(category);
  // Lower-cased into the thread's own text, so a call allocates nothing once it has grown.
  thread_local std::string lower;
  lower.assign(trimmed);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "driver - network" || lower == "firmware - network" || hasWord(lower, "nic")) {
    return "NetworkingAdapters";
  }
  if (lower.find("fibre channel") != std::string::npos) return "StorageFibreChannel";
  if (lower.find("dpu") != std::string::npos) return "DPU";
  if (lower.find("ubm") != std::string::npos) return "UBM";
  if (lower.starts_with("driver - ")) return "Drivers";
  if (lower.starts_with("software - ") || lower.starts_with("application - ") ||
      lower.starts_with("operating system")) {
    return "Software";
  }
  const auto& table = categoryTable();
  if (auto found = table.find(trimmed); found != table.end()) return found->second;
  return std::string(trimmed);
}

std::string ManifestEntry::GetDisplayCategory() const {
  return DisplayCategory.empty() ? NormalizeComponentCategory(Category, DeviceClass)
                                 : std::string(DisplayCategory);
}

ParsedDeniedList ParseDeniedList(const std::vector<const DeniedList*>& lists) {
  ParsedDeniedList result;
  for (const DeniedList* list : lists) {
    if (list == nullptr) continue;
    for (const DeniedListEntry& entry : *list) {
      if (entry.Filename.empty()) continue;
      const std::string key = common::text::asciiLower(entry.Filename);
      result.AdvisoryLookup.insert_or_assign(key, entry);
      if (entry.Reason.find("BLOCK_LISTED") != std::string::npos ||
          entry.Reason.find("EXCLUDED") != std::string::npos) {
        result.DeniedNames.emplace_back(entry.Filename);
        result.DeniedLookup.insert_or_assign(key, entry);
        logger::Debug("ParseDeniedList: Added to denied list", "filename", entry.Filename);
      } else {
        logger::Debug("ParseDeniedList: Added to CA lookup only", "filename", entry.Filename,
                      "reason", entry.Reason);
      }
    }
  }
  logger::Debug("ParseDeniedList: Total denied components", "count", result.DeniedNames.size(),
                "manifest_lookup_size", result.DeniedLookup.size(), "ca_lookup_size",
                result.AdvisoryLookup.size());
  return result;
}

}  // namespace solver::payload
