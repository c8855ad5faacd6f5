// Reader of the host's SMBIOS structure table, indexed by record type, with the identity, OEM
// firmware-version, TPM and reserved-memory questions the native part asks of it.
#pragma once

#include <cstdint>
#include <string>

#include "serverlib/ustl_memblock.hpp"
#include "serverlib/ustl_string.hpp"
#include "serverlib/utilities.hpp"

namespace qxsrv {

// The raw structure table the kernel exposes (readable by root only).
inline constexpr const char* kSmbiosTablePath = "/sys/firmware/dmi/tables/DMI";

#pragma pack(push, 1)
struct SMBIOS_RECORD {
  uint8_t type;
  uint8_t length;  // formatted area, header included
  uint16_t handle;
};
#pragma pack(pop)

// Firmware types of the OEM firmware-version records (type 216).
inline constexpr uint16_t kFirmwareSystemRom = 1;
inline constexpr uint16_t kFirmwareBootBlock = 3;
inline constexpr uint16_t kFirmwarePowerController = 4;
inline constexpr uint16_t kFirmwareCpld = 8;
inline constexpr uint16_t kFirmwareSps = 9;

class SMBIOS {
 public:
  static const char* const EmptyString;
  static const GUID EmptyGUID;

  explicit SMBIOS(bool load = false, std::string tablePath = kSmbiosTablePath);
  SMBIOS(const SMBIOS&) = delete;
  SMBIOS& operator=(const SMBIOS&) = delete;

  // Points the reader at another table file and forgets the loaded one.
  void SetTablePath(std::string tablePath);
  bool Load();
  bool IsValid() { return recordCount_ != 0 || Load(); }
  uint32_t RecordCount() const { return recordCount_; }

  // The n-th string (from 1) of the record's string set; "" when absent.
  const char* GetString(const SMBIOS_RECORD* record, unsigned n);
  const SMBIOS_RECORD* GetFirstRecordOfType(unsigned type);
  const SMBIOS_RECORD* GetNextRecord(const SMBIOS_RECORD* record);
  const SMBIOS_RECORD* GetRecordByType(unsigned type, unsigned n = 0);
  unsigned CountRecordsByType(unsigned type);
  ustl::vector<const SMBIOS_RECORD*> GetRecordListByType(unsigned type);
  const SMBIOS_RECORD* GetRecordByHandle(uint16_t handle);

  const SMBIOS_RECORD* GetVersionRecordByFirmwareType(uint16_t firmwareType, unsigned n = 0);
  unsigned CountVersionRecordsByFirmwareType(uint16_t firmwareType);
  ustl::vector<const SMBIOS_RECORD*> GetVersionRecordListByFirmwareType(uint16_t firmwareType);

  // BIOS information (type 0).
  const char* GetRomVendor() { return stringField(0, 4); }
  const char* GetRomFamily() { return stringField(0, 5); }
  const char* GetRomDate() { return stringField(0, 8); }
  uint8_t GetRomMajorVersion() { return byteField(0, 20); }
  uint8_t GetRomMinorVersion() { return byteField(0, 21); }
  uint8_t GetEcMajorVersion() { return byteField(0, 22); }
  uint8_t GetEcMinorVersion() { return byteField(0, 23); }
  // System information (type 1).
  const char* GetSystemManufacturer() { return stringField(1, 4); }
  const char* GetSystemProductName() { return stringField(1, 5); }
  const char* GetSystemVersionString() { return stringField(1, 6); }
  const char* GetSystemSerialNumber() { return stringField(1, 7); }
  // The 16 bytes as stored (the first three fields little-endian), or EmptyGUID.
  GUID GetSystemUUID();
  const char* GetSystemSKU() { return stringField(1, 25); }
  const char* GetSystemFamily() { return stringField(1, 26); }
  // Baseboard (type 2) and chassis (type 3).
  const char* GetBaseBoardManufacturer() { return stringField(2, 4); }
  const char* GetBaseBoardProduct() { return stringField(2, 5); }
  const char* GetBaseBoardVersionString() { return stringField(2, 6); }
  const char* GetBaseBoardSerialNumber() { return stringField(2, 7); }
  const char* GetChassisManufacturer() { return stringField(3, 4); }
  const char* GetChassisSerialNumber() { return stringField(3, 7); }
  const char* GetChassisAssetTag() { return stringField(3, 8); }
  // OEM other-ROM information (type 193).
  const SMBIOS_RECORD* GetOtherRomInfoRecord() { return GetRecordByType(193); }
  const char* GetOemRomName() { return stringField(193, 7); }
  const char* GetOemRomDate() { return stringField(193, 8); }
  // OEM system identity (type 195).
  const char* GetSystemId() { return stringField(195, 4); }
  uint16_t GetPlatformId();
  ustl::string GetPlatformIdString();
  // Versions.
  ustl::string GetRomVersionString();
  ustl::string GetSPSVersionString();
  ustl::string GetPowerPICVersionString();
  ustl::string GetBBDate();
  ustl::string GetCPLDName(int index);
  uint16_t GetCPLDVersion(int index);
  // OEM TPM status (type 224).
  uint8_t GetTPMStatus() { return byteField(224, 4); }
  bool IsTPMEnabled() { return (GetTPMStatus() & 0x1) != 0; }
  bool IsTPMDisabled() { return (GetTPMStatus() & 0x2) != 0; }
  bool IsTPMInstalled() { return (GetTPMStatus() & 0x3) != 0; }
  bool IsTPMMeasuringOptionROMs() { return (GetTPMStatus() & 0x4) != 0; }
  bool IsTPMHidden() { return (GetTPMStatus() & 0x8) != 0; }
  uint8_t GetTPMType();
  bool IsTCMInstalled() { return GetTPMType() == 3; }
  // OEM reserved memory (type 229): 16-byte entries, each starting with a 4-byte signature.
  const uint8_t* GetReservedMemoryArea(uint32_t signature);
  ustl::vector<const uint8_t*> GetReservedMemoryAreaList();

 private:
  size_t offsetOf(const SMBIOS_RECORD* record) const;
  // The record at offset, when its header and formatted area lie within the table.
  const SMBIOS_RECORD* recordAt(size_t offset) const;
  // Offset just past the record's string set, or the table length when it is not terminated.
  size_t endOfRecord(const SMBIOS_RECORD* record) const;
  uint8_t byteAt(const SMBIOS_RECORD* record, size_t offset) const;
  const char* stringField(unsigned type, size_t offset);
  uint8_t byteField(unsigned type, size_t offset);
  const char* versionText(const SMBIOS_RECORD* record) {
    return GetString(record, byteAt(record, 7));
  }

  std::string tablePath_;
  ustl::memblock table_;
  uint32_t recordCount_ = 0;
  ustl::vector<uint32_t> index_;  // offset + 1 of the first record of each type; 0 for none
};

// The process's reader, loaded on first use.
extern SMBIOS SMBios;

}  // namespace qxsrv
