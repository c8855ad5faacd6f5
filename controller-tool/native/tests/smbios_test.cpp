#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serverlib/smbios.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One structure: header, the formatted fields after it, then the string set.
Bytes record(uint8_t type, uint16_t handle, const Bytes& fields,
             const std::vector<std::string>& strings = {}) {
  Bytes out = {type, static_cast<uint8_t>(4 + fields.size()), static_cast<uint8_t>(handle & 0xFF),
               static_cast<uint8_t>(handle >> 8)};
  out.insert(out.end(), fields.begin(), fields.end());
  for (const auto& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  if (strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fields of a type-216 record: firmware type, name string 1, version string 2, then words.
Bytes versionFields(uint16_t firmwareType, Bytes words = {}) {
  Bytes fields = {static_cast<uint8_t>(firmwareType), static_cast<uint8_t>(firmwareType >> 8), 1, 2,
                  0};
  fields.insert(fields.end(), words.begin(), words.end());
  return fields;
}

class NativeSmbios : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("native-smbios-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove(path_); }
  qxsrv::SMBIOS& load(const Bytes& table) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()),
               static_cast<std::streamsize>(table.size()));
    reader_.SetTablePath(path_.string());
    return reader_;
  }
  fs::path path_;
  qxsrv::SMBIOS reader_{false, "/nonexistent"};
};

TEST_F(NativeSmbios, IdentityRecordsAndStrings) {
  Bytes bios(20, 0);
  bios[0] = 1;  // vendor: string 1
  bios[1] = 2;  // version: string 2
  bios[4] = 3;  // release date: string 3
  bios[16] = 2;
  bios[17] = 54;
  bios[18] = 0x11;
  bios[19] = 0x22;
  Bytes systemInfo(23, 0);
  systemInfo[0] = 1;
  systemInfo[1] = 2;
  systemInfo[2] = 0;
  systemInfo[3] = 3;
  for (int i = 0; i < 16; ++i) systemInfo[4 + i] = static_cast<uint8_t>(0xA0 + i);
  systemInfo[21] = 4;
  systemInfo[22] = 5;
  auto& s = load(concat({
      record(0, 0x0000, bios, {"Vendor Inc.", "XYZ v2.54 (12/03/2021)", "12/03/2021"}),
      record(1, 0x0001, systemInfo, {"Maker", "Server 9", "SN123", "SKU-1", "Family"}),
      record(2, 0x0002, {1, 2, 0, 3}, {"Board Maker", "Board", "BSN"}),
      record(3, 0x0003, {1, 0, 0, 2, 3}, {"Chassis Maker", "CSN", "Asset"}),
      record(17, 0x0010, {}, {}),
      record(17, 0x0011, {}, {}),
      record(127, 0x7F00, {}),
  }));
  EXPECT_EQ(s.RecordCount(), 0u);  // loaded on first use
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(s.RecordCount(), 7u);
  EXPECT_STREQ(s.GetRomVendor(), "Vendor Inc.");
  EXPECT_STREQ(s.GetRomFamily(), "XYZ v2.54 (12/03/2021)");
  EXPECT_STREQ(s.GetRomDate(), "12/03/2021");
  EXPECT_EQ(s.GetRomMajorVersion(), 2);
  EXPECT_EQ(s.GetRomMinorVersion(), 54);
  EXPECT_EQ(s.GetEcMajorVersion(), 0x11);
  EXPECT_EQ(s.GetEcMinorVersion(), 0x22);
  EXPECT_STREQ(s.GetSystemManufacturer(), "Maker");
  EXPECT_STREQ(s.GetSystemVersionString(), "");  // string number 0
  EXPECT_STREQ(s.GetSystemSerialNumber(), "SN123");
  EXPECT_STREQ(s.GetSystemFamily(), "Family");
  qxsrv::GUID uuid = s.GetSystemUUID();
  EXPECT_EQ(uuid.Data1, 0xA3A2A1A0u);
  EXPECT_EQ(uuid.Data4[7], 0xAF);
  EXPECT_STREQ(s.GetBaseBoardSerialNumber(), "BSN");
  EXPECT_STREQ(s.GetChassisAssetTag(), "Asset");

  EXPECT_EQ(s.CountRecordsByType(17), 2u);
  ASSERT_NE(s.GetRecordByType(17, 1), nullptr);
  EXPECT_EQ(s.GetRecordByType(17, 1)->handle, 0x0011);
  EXPECT_EQ(s.GetRecordByType(17, 2), nullptr);
  EXPECT_EQ(s.GetRecordListByType(17).size(), 2u);
  EXPECT_EQ(s.GetRecordByHandle(0x0003)->type, 3);
  EXPECT_EQ(s.GetRecordByHandle(0x4444), nullptr);
  EXPECT_EQ(s.GetFirstRecordOfType(256), nullptr);
  EXPECT_STREQ(s.GetString(s.GetRecordByType(1), 0), "");
  EXPECT_STREQ(s.GetString(s.GetRecordByType(1), 6), "");
  EXPECT_STREQ(s.GetString(nullptr, 1), "");
  // No OEM version record: the BIOS record's numbers.
  EXPECT_STREQ(s.GetRomVersionString().c_str(), "2.54");
}

TEST_F(NativeSmbios, OemVersionRecords) {
  Bytes sps = versionFields(qxsrv::kFirmwareSps, {0x00, 0x04, 0x00, 0x01, 0x02, 0x00, 0x12, 0x34});
  Bytes cpld0 = versionFields(qxsrv::kFirmwareCpld, {0x00, 0x01, 0x02});
  Bytes cpld1 = versionFields(qxsrv::kFirmwareCpld, {0x00, 0x0A, 0x0B});
  Bytes platform = {1, 0x23, 0x01};
  Bytes tpm = {0x05, 0x00, 0x03};
  auto& s = load(concat({
      record(216, 1, versionFields(qxsrv::kFirmwareSystemRom),
             {"System ROM", "v2.54 (12/03/2021)"}),
      record(216, 2, sps, {"SPS", "x"}),
      record(216, 3, versionFields(qxsrv::kFirmwarePowerController), {"PIC", "1.6"}),
      record(216, 4, versionFields(qxsrv::kFirmwareBootBlock), {"BB", "01/02/2020"}),
      record(216, 5, cpld0, {"CPLD A", "-"}),
      record(216, 6, cpld1, {"CPLD B", "-"}),
      record(195, 7, platform, {"SYSTEM-ID"}),
      record(224, 8, tpm),
  }));
  EXPECT_STREQ(s.GetRomVersionString().c_str(), "2.54");
  EXPECT_STREQ(s.GetSPSVersionString().c_str(), "0004.0001.0200.1234");
  EXPECT_STREQ(s.GetPowerPICVersionString().c_str(), "1.6");
  EXPECT_STREQ(s.GetBBDate().c_str(), "01/02/2020");
  EXPECT_EQ(s.CountVersionRecordsByFirmwareType(qxsrv::kFirmwareCpld), 2u);
  EXPECT_STREQ(s.GetCPLDName(1).c_str(), "CPLD B");
  EXPECT_EQ(s.GetCPLDVersion(0), 0x0102);
  EXPECT_EQ(s.GetCPLDVersion(1), 0x0A0B);
  EXPECT_EQ(s.GetCPLDVersion(2), 0);
  EXPECT_STREQ(s.GetCPLDName(-1).c_str(), "");
  EXPECT_STREQ(s.GetSystemId(), "SYSTEM-ID");
  EXPECT_STREQ(s.GetPlatformIdString().c_str(), "!0123");
  EXPECT_TRUE(s.IsTPMEnabled());
  EXPECT_TRUE(s.IsTPMInstalled());
  EXPECT_FALSE(s.IsTPMDisabled());
  EXPECT_TRUE(s.IsTPMMeasuringOptionROMs());
  EXPECT_FALSE(s.IsTPMHidden());
  EXPECT_TRUE(s.IsTCMInstalled());
}

TEST_F(NativeSmbios, OtherRomRecordFallbacks) {
  Bytes other(24, 0);
  other[2] = 1;  // byte 6: boot-block date string
  other[5] = 2;  // byte 9: power controller version
  other[6] = 0x34;
  other[7] = 0x12;  // byte 10: first CPLD version, as stored
  other[18] = 3;    // byte 22: first CPLD name
  Bytes bios(18, 0);
  bios[16] = 0xFF;  // system BIOS major not usable
  auto& s =
      load(concat({record(0, 0, bios), record(193, 1, other, {"03/04/2019", "PIC 2", "CPLD X"})}));
  EXPECT_STREQ(s.GetBBDate().c_str(), "03/04/2019");
  EXPECT_STREQ(s.GetPowerPICVersionString().c_str(), "PIC 2");
  EXPECT_STREQ(s.GetCPLDName(0).c_str(), "CPLD X");
  EXPECT_EQ(s.GetCPLDVersion(0), 0x1234);
  EXPECT_EQ(s.GetCPLDVersion(6), 0);
  EXPECT_STREQ(s.GetRomVersionString().c_str(), "");
  EXPECT_STREQ(s.GetPlatformIdString().c_str(), "");
  EXPECT_FALSE(s.IsTPMInstalled());
}

TEST_F(NativeSmbios, ReservedMemoryEntries) {
  Bytes fields(32, 0);
  std::memcpy(fields.data(), "ABCD", 4);
  std::memcpy(fields.data() + 16, "WXYZ", 4);
  fields[20] = 0x77;
  auto& s = load(record(229, 1, fields));
  EXPECT_EQ(s.GetReservedMemoryAreaList().size(), 2u);
  uint32_t forward = 'W' | ('X' << 8) | ('Y' << 16) | (static_cast<uint32_t>('Z') << 24);
  uint32_t reversed = 'Z' | ('Y' << 8) | ('X' << 16) | (static_cast<uint32_t>('W') << 24);
  ASSERT_NE(s.GetReservedMemoryArea(forward), nullptr);
  EXPECT_EQ(s.GetReservedMemoryArea(forward)[4], 0x77);
  EXPECT_EQ(s.GetReservedMemoryArea(reversed), s.GetReservedMemoryArea(forward));
  EXPECT_EQ(s.GetReservedMemoryArea(0x11223344), nullptr);
}

TEST_F(NativeSmbios, HostileTablesStayInBounds) {
  struct Case {
    const char* name;
    Bytes table;
    uint32_t records;
  } cases[] = {
      {"empty", {}, 0},
      {"runt header", {42, 10}, 0},
      {"length below the header", {42, 2, 0, 0, 0, 0}, 0},
      {"formatted area past the end", {42, 40, 0, 0, 1, 2, 3}, 0},
      {"strings never terminated", {42, 4, 0, 0, 'a', 'b', 'c'}, 1},
      {"second record cut short", concat({record(42, 1, {1, 2}), Bytes{216, 30, 0}}), 1},
  };
  for (const auto& c : cases) {
    auto& s = load(c.table);
    EXPECT_EQ(s.IsValid(), c.records != 0) << c.name;
    EXPECT_EQ(s.RecordCount(), c.records) << c.name;
    EXPECT_STREQ(s.GetString(s.GetRecordByType(42), 1), "") << c.name;
    EXPECT_STREQ(s.GetRomVersionString().c_str(), "") << c.name;
    EXPECT_EQ(s.GetReservedMemoryAreaList().size(), 0u) << c.name;
  }
  // A short OEM record: fields past its length read as absent.
  auto& s = load(concat({record(224, 1, {0x01}), record(195, 2, {1, 0x23}, {"ID"})}));
  EXPECT_EQ(s.GetTPMType(), 0);
  EXPECT_TRUE(s.IsTPMEnabled());
  EXPECT_EQ(s.GetPlatformId(), 0);
  EXPECT_STREQ(s.GetSystemId(), "ID");
  EXPECT_EQ(s.GetSystemUUID().Data1, 0u);
}

TEST(NativeSmbiosGlobal, MissingTableIsNotLoaded) {
  qxsrv::SMBIOS missing(true, "/nonexistent/DMI");
  EXPECT_FALSE(missing.IsValid());
  EXPECT_STREQ(missing.GetSystemManufacturer(), "");
}

}  // namespace
