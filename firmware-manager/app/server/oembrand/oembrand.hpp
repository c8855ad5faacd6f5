// OEM branding of the web interface from the firmware tables: the BIOS vendor from SMBIOS and a
// branding archive (or a debrand marker) from the ACPI table "OEMX", placed in <ui root>/oem.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

struct archive;

namespace fm::oembrand {

inline const common::Error kErrOEMXNotFound = common::Error::sentinel("OEMX table not found");
inline const common::Error kErrSMBIOSUnavailable =
    common::Error::sentinel("SMBIOS BIOS manufacturer unavailable");

// Where the kernel exposes the firmware tables; tests point it at byte fixtures.
inline std::filesystem::path& firmwareRoot() {
  static std::filesystem::path root = "/sys/firmware";
  return root;
}

// The two readers, replaceable as a whole; FetchFromServer reaches the tables only through them.
inline std::function<common::Result<std::string>()> readOEMXTableFunc;
inline std::function<common::Result<std::string>()> readPlatformBIOSManufacturerFunc;

// Applied flag and error; the context is not used.
std::pair<bool, common::Status> FetchFromServer(std::stop_token ctx,
                                                const std::filesystem::path& uiRoot);

// SMBIOS as the firmware hands it out: 8 header bytes (method, major, minor, revision, table
// length little-endian), then the structure table.
common::Result<std::string> readPlatformBIOSManufacturer();
common::Result<std::string> readSMBIOSData();
common::Result<std::string> readOEMXTable();
common::Result<std::string> readOEMXPayload();

struct ZipPayload {
  std::string bytes;
  long entries = 0;
};
common::Result<ZipPayload> openOEMXPayload(std::string payload);
common::Status extractOEMZip(const std::filesystem::path& uiRoot, const ZipPayload& zip);
common::Status writeOEMEntry(const std::filesystem::path& uiRoot, const std::string& rel,
                             const std::string& entryName, struct archive* reader);
common::Status writeOEMBytes(const std::filesystem::path& uiRoot, const std::string& rel,
                             std::string_view bytes);
common::Result<std::filesystem::path> resolveOEMDestPath(const std::filesystem::path& uiRoot,
                                                         const std::string& rel);
std::string normalizeZipEntryName(std::string name);
std::pair<bool, common::Status> writeDebrandTheme(const std::filesystem::path& uiRoot);
common::Status clearOEMDirectory(const std::filesystem::path& uiRoot);
bool isQVXManufacturer(std::string_view text);
common::Result<std::string> parseSMBIOSBIOSVendor(std::string_view table);
common::Result<std::string> smbiosString(std::string_view bytes, int number);

}  // namespace fm::oembrand
