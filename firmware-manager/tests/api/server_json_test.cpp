// The server resource as the API writes it, byte for byte: key order, members left out when their
// column is empty, nulls and empty objects, for a row with every column set, a bare row and rows
// whose stored JSON columns are unreadable. The expected bytes were written by an earlier build, so
// a change of encoder that moves a byte fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/server/api/servers.hpp"
#include "common/files.hpp"

namespace fm::api {
namespace {

namespace fs = std::filesystem;

const fs::path kExpected = fs::path(OSTREL_SOURCE_DIR) / "tests/data/server_json";

std::string expected(const std::string& name) {
  auto text = common::readWholeFile((kExpected / name).string());
  return text.ok() ? *text : "unreadable: " + name;
}

database::Server fullRow() {
  database::Server s;
  s.ID = "P1+S<1>";
  s.MorvaIP = "10.0.0.7";
  s.MorvaUname = "admin";
  s.MorvaPassword = "sealed";
  s.CertificateFingerprint = "ab:cd";
  s.MorvaType = "Morva 6";
  s.Name = "rack & row";
  s.Type = "brantis/server";
  s.ResourceURI = "/brantis/v1/servers/P1+S<1>";
  s.Generation = 7;
  s.CreatedAt = "2026-12-01T10:00:00Z";
  s.UpdatedAt = "2026-12-02T11:00:00Z";
  s.PlatformFamily = "Palvane";
  s.ServerGeneration = "kyr 11";
  s.FirmwareBundleURI = "/brantis/v1/firmware-bundles/b-1";
  s.ProcessorVendor = "Intel";
  s.AutoMorvaFwUpdate = 1;
  s.HwSerialNumber = "S1";
  s.HwModel = "Palvane 380";
  s.HwProductID = "P1";
  s.HwPowerState = "On";
  s.HwIndicatorLed = "Off";
  s.HwUuid = "3f1c";
  s.BMCHostname = "bmc-1";
  s.HostOsName = "Linux";
  s.HostOsVersion = "6.1";
  s.HostHostname = "host-1";
  s.HostOsDescription = "Debian <12>";
  s.HostOsType = 3;
  s.LastFwStatus = "OK";
  s.LastFwAttemptedAt = "2026-12-02T09:00:00Z";
  s.AnalyzeResults = R"([{"z":1,"a":{"y":null,"b":[]}}])";
  s.LastAnalysisStatus = "OK";
  s.LastAnalysisAttemptedAt = "2026-12-02T08:00:00Z";
  s.LastAnalysisCompletedAt = "2026-12-02T08:05:00Z";
  s.LastAnalysisBaselineURI = "/brantis/v1/firmware-bundles/b-1";
  s.LastAnalysisBaselineName = "SP 1";
  s.LastAnalysisReport =
      R"({"status":"kept","downgrade":false,"componentsToUpdate":[],"x":{"b":1,"a":2}})";
  s.ConnectedModifiedAt = "2026-12-02T07:00:00Z";
  s.Connected = 1;
  s.FwBundleDisplayName = "SP 1";
  s.SecurityState = "Production";
  s.CredentialsRequired = 1;
  s.LastFirmwareUpdate =
      R"({"status":"OK","firmwareInventoryUpdates":[{"name":"nic","status":"OK"}],"bundleUpdateMethod":null})";
  return s;
}

TEST(ServerJsonTest, EveryRowGivesTheSameBytes) {
  database::Server bare;
  bare.ID = "P2+S2";
  database::Server unreadable = fullRow();
  unreadable.AnalyzeResults = "{\"not\":\"a list\"}";
  unreadable.LastAnalysisReport = "[1]";
  unreadable.LastFirmwareUpdate = "not json";
  database::Server local = bare;
  local.MorvaIP = "localhost";
  local.LastFwStatus = "PENDING_REBOOT";
  local.LastFwAttemptedAt = "2026-12-02T09:00:00Z";
  local.Connected = 0;
  local.ServerGeneration = "Kyr10 Plus";
  local.Generation = -3;
  local.LastAnalysisAttemptedAt = "2026-12-02T08:00:00Z";
  // Stored columns as an older build or a hand edit may have left them: laid out with spaces and
  // line breaks, and holding what only a full parse reads (surrogate pairs, numbers past 64 bits,
  // invalid UTF-8, an escaped key, deep nesting).
  database::Server spaced = fullRow();
  spaced.AnalyzeResults =
      "[\r\n  {\"z\" : 1, \"a\" : {\"y\" : null, \"b\" : [ ]}},\n  \"\\u00e9\\/\"\n]\n";
  spaced.LastAnalysisReport =
      "{\n  \"x\": {\"b\": 1, \"a\": 2.50},\n  \"status\": \"kept\",\n  \"n\": -0\n}";
  spaced.LastFirmwareUpdate = "\t{ \"status\" : \"OK\" , \"alreadyInstalled\" : [ ] }\n";
  database::Server outside = fullRow();
  outside.AnalyzeResults =
      R"([{"pair":"\ud83d\ude00","big":18446744073709551616,"small":-9223372036854775809,"tiny":1e-400}])";
  outside.LastAnalysisReport = "{\"status\":\"kept\",\"bad\":\"a\xff\xc0\xaf"
                               "b\",\"b\":1}";
  outside.LastFirmwareUpdate = R"({"\u0062undle":1,"status":"OK","deep":)" + std::string(70, '[') +
                               std::string(70, ']') + "}";
  const struct {
    const char* file;
    database::Server row;
    bool includeAnalysis;
  } cases[] = {
      {"full.json", fullRow(), true},
      {"full_without_analysis.json", fullRow(), false},
      {"bare.json", bare, true},
      {"unreadable_columns.json", unreadable, true},
      {"localhost.json", local, true},
      {"spaced_columns.json", spaced, true},
      {"columns_outside_one_pass.json", outside, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertServerModelToAPI(c.row, c.includeAnalysis) + "\n", expected(c.file)) << c.file;
  }
}

TEST(ServerJsonTest, InventoriesGiveTheSameBytes) {
  std::vector<database::FirmwareInventoryItem> firmware(2);
  firmware[0].Name = "NIC <1>";
  firmware[0].Version = "2.1";
  firmware[0].DeviceContext = "Slot 3";
  firmware[1].Name = "BIOS";
  std::vector<database::SoftwareInventoryItem> software(1);
  software[0].Version = "1.0";
  EXPECT_EQ(convertFirmwareInventoryToAPI(firmware) + "\n" +
                convertSoftwareInventoryToAPI(software) + "\n" + convertFirmwareInventoryToAPI({}) +
                "\n",
            expected("inventories.json"));
}

}  // namespace
}  // namespace fm::api
