#include "redfishlib/internal/commands/uploadcomp/prepare_fwpkg.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/core_support.hpp"
#include "support/firmware_support.hpp"
#include "support/manual_clock.hpp"

namespace morvarest::commands::uploadcomp {
namespace {

namespace fs = std::filesystem;
using morvarest::testing::WriteText;
using morvarest::testing::WriteZip;

json::Value parse(std::string_view text) {
  auto parsed = json::Value::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : json::Value::Object();
}

TEST(ControllerVersionTest, GenerationPlusATenthOfTheFirmwareComparesExactly) {
  EXPECT_EQ(ControllerVersion::From(6, 1.69), ControllerVersion::Of(6169000));
  EXPECT_EQ(ControllerVersion::From(5, 1.2), ControllerVersion::Of(5120000));
  EXPECT_EQ(ControllerVersion::From(5, 2.3), ControllerVersion::Of(5230000));
  EXPECT_EQ(ControllerVersion::From(7, 1.13), ControllerVersion::Of(7113000));
  EXPECT_LT(ControllerVersion::From(5, 2.3), ControllerVersion::From(5, 2.31));
  EXPECT_EQ(ControllerVersion::From(6, 1.5).Generation(), 6);
}

TEST(CompTypeTest, DeviceRoadDecidesByTheImages) {
  struct Case {
    const char* name;
    const char* metadata;
    const char* type;
    long long wait;
    int rc;
  };
  const Case cases[] = {
      {"uefi and agent is D at once", R"({"UpdatableBy":["Uefi","RuntimeAgent","Bmc"]})", "D", 5700,
       0},
      {"direct then uefi-only is C",
       R"({"Devices":{"Device":[{"FirmwareImages":[{"DirectFlashOK":true},{"DirectFlashOK":false,"UEFIFlashable":true}]}]}})",
       "C", 3600 + 2100, 0},
      {"last image decides",
       R"({"Devices":{"Device":[{"FirmwareImages":[{"DirectFlashOK":false},{"DirectFlashOK":true}]}]}})",
       "A", 3600 + 2100, 0},
      {"lower-case key counts",
       R"({"Devices":{"Device":[{"FirmwareImages":[{"directflashok":true,"ResetRequired":true}]}]}})",
       "B", 3600 + 2100, 0},
      {"missing key fails",
       R"({"Devices":{"Device":[{"FirmwareImages":[{"DirectFlashOK":true},{"FileName":"x"}]}]}})",
       "", 5700, 7},
      {"install times and default",
       R"({"Package":{"installation":{"per_device_install_time_seconds":900}},"Devices":{"Device":[)"
       R"({"FirmwareImages":[{"DirectFlashOK":true,"InstallDurationSec":600}]},{"FirmwareImages":[{"DirectFlashOK":true,"InstallDurationSec":0}]}]}})",
       "A", 600 + 900 + 2100, 0},
      {"device without images adds the fixed default",
       R"({"Package":{"installation":{"per_device_install_time_seconds":"900"}},"Devices":{"Device":[{}]}})",
       "", 3600 + 2100, 0},
      {"no devices", R"({})", "", 2100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value metadata = parse(c.metadata);
    auto result = getCompType(metadata.get(), "uploadcomp", nullptr, logging::StructuredLogger(),
                              ControllerVersion::Of(6169000), {});
    EXPECT_EQ(result.CompType, c.type);
    EXPECT_EQ(result.WaitTime, c.wait);
    EXPECT_EQ(result.RC, c.rc);
    EXPECT_EQ(result.Err.has_value(), c.rc != 0);
  }
}

class PrepareTest : public morvarest::testing::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    std::string token = morvarest::testing::OpenSession(*sim);
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
    deps = std::make_unique<executeDeps>(restclient::NewRequestData(host), log.logger, &writer,
                                         clock->Run());
  }
  void TearDown() override {
    for (const auto& dir : made) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
    SimulatorTest::TearDown();
  }
  PrepareResult prepare(const fs::path& package,
                        ControllerVersion version = ControllerVersion::Of(6169000),
                        const std::string& command = "uploadcomp") {
    PrepareResult result = PrepareFwpkg(package.string(), command, *deps, version);
    if (!result.TempDir.empty()) made.push_back(result.TempDir);
    return result;
  }

  morvarest::testing::ScratchDir dir;
  morvarest::testing::ScriptedWriter writer;
  std::shared_ptr<morvarest::testing::ManualWaitClock> clock =
      std::make_shared<morvarest::testing::ManualWaitClock>();
  std::unique_ptr<executeDeps> deps;
  std::vector<std::string> made;
};

constexpr const char* kTypeA =
    R"({"PackageFormat":"FWPKG-v2","Devices":{"Device":[{"FirmwareImages":[{"FileName":"a.bin","DirectFlashOK":true},)"
    R"({"FileName":"b.bin","DirectFlashOK":true},{"FileName":"a.bin","DirectFlashOK":true}]}]}})";

TEST_F(PrepareTest, PackageIsUnpackedAndListsItsDistinctImages) {
  WriteZip(dir.path() / "fw.fwpkg", {{"payload.json", kTypeA}, {"a.bin", "A"}, {"b.bin", "B"}});
  auto result = prepare(dir.path() / "fw.fwpkg", ControllerVersion::Of(5230000));
  ASSERT_FALSE(result.Err) << result.Err->text();
  EXPECT_EQ(result.CompType, "A");
  EXPECT_EQ(result.ImageFiles, (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_TRUE(fs::exists(fs::path(result.TempDir) / "b.bin"));
  // A newer controller takes a v2 package whole.
  auto newer = prepare(dir.path() / "fw.fwpkg", ControllerVersion::Of(5231000));
  EXPECT_EQ(newer.ImageFiles, std::vector<std::string>{(dir.path() / "fw.fwpkg").string()});
}

TEST_F(PrepareTest, LegacyNameAnyCaseIsTypeA) {
  WriteText(dir.path() / "fw.FUP", "legacy image");
  auto result = prepare(dir.path() / "fw.FUP");
  ASSERT_FALSE(result.Err);
  EXPECT_EQ(result.CompType, "A");
  EXPECT_EQ(result.WaitTime, 5700);
  EXPECT_EQ(result.ImageFiles, std::vector<std::string>{(dir.path() / "fw.FUP").string()});
}

TEST_F(PrepareTest, DecoupledMetadataBesideThePackageWins) {
  WriteZip(dir.path() / "fw.fwpkg",
           {{"payload.json", R"({"UpdatableBy":["Uefi","RuntimeAgent"]})"}});
  WriteText(dir.path() / "FW.JSON", kTypeA);
  auto result = prepare(dir.path() / "fw.fwpkg");
  ASSERT_FALSE(result.Err);
  EXPECT_EQ(result.CompType, "A");
  EXPECT_TRUE(fs::is_empty(result.TempDir));
}

TEST_F(PrepareTest, BadArchivesFailAndLeaveNoFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    int rc;
    bool metadataText;
  };
  const Case cases[] = {
      {"payload in a subfolder", {{"sub/payload.json", kTypeA}}, 7, true},
      {"entry leaving the folder", {{"../evil.bin", "x"}, {"payload.json", kTypeA}}, 7, false},
      {"payload not an object", {{"payload.json", "[1]"}}, 255, false},
      {"backslash entry leaving the folder",
       {{"..\\evil.bin", "x"}, {"payload.json", kTypeA}},
       7,
       false},
  };
  morvarest::testing::ScopedTempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteZip(dir.path() / "bad.fwpkg", c.entries);
    auto result = prepare(dir.path() / "bad.fwpkg");
    ASSERT_TRUE(result.Err.has_value());
    EXPECT_EQ(result.RC, c.rc);
    EXPECT_EQ(result.Err->text().rfind("Error: Invalid FWPKG component", 0) == 0, c.metadataText);
    EXPECT_TRUE(result.TempDir.empty());
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.bin"));
  EXPECT_TRUE(temp.empty());
}

TEST_F(PrepareTest, RootedEntryNamesStayInsideTheFolder) {
  WriteZip(dir.path() / "rooted.fwpkg", {{"./", ""}, {"/payload.json", kTypeA}});
  auto result = prepare(dir.path() / "rooted.fwpkg");
  ASSERT_FALSE(result.Err) << result.Err->text();
  EXPECT_TRUE(fs::exists(fs::path(result.TempDir) / "payload.json"));
}

TEST_F(PrepareTest, DirectImageHeaderWithTheFlagTakesThePackageWhole) {
  std::string header("QXIMAGE\0", 8);
  std::string flagged =
      "pad" + header + std::string(20, '\0') + std::string("\x00\x80\x00\x00", 4) + "tail";
  std::string clear =
      "pad" + header + std::string(20, '\0') + std::string("\x00\x00\x00\x00", 4) + "tail";
  for (const auto& [content, whole] : {std::pair{flagged, true}, std::pair{clear, false}}) {
    WriteZip(dir.path() / "img.fwpkg", {{"payload.json", kTypeA}, {"pad.bin", content}});
    // The header is searched in the package file itself; store it uncompressed beside the zip data.
    std::string bytes = morvarest::testing::ReadText(dir.path() / "img.fwpkg") + content;
    WriteText(dir.path() / "img.fwpkg", bytes);
    auto result = prepare(dir.path() / "img.fwpkg", ControllerVersion::Of(5230000));
    ASSERT_FALSE(result.Err) << (result.Err ? result.Err->text() : "");
    if (whole) {
      EXPECT_TRUE(result.TempDir.empty());
      EXPECT_EQ(result.ImageFiles, std::vector<std::string>{(dir.path() / "img.fwpkg").string()});
    } else {
      EXPECT_FALSE(result.TempDir.empty());
      EXPECT_EQ(result.ImageFiles, (std::vector<std::string>{"a.bin", "b.bin"}));
    }
  }
}

TEST_F(PrepareTest, InventoryRoadMatchesTargets) {
  struct Case {
    const char* name;
    const char* targets;  // Target of each device, comma-free list in JSON
    ControllerVersion version;
    std::string command;
    const char* type;
    int rc;
    const char* text;
  };
  const Case cases[] = {
      {"controller-updatable", R"(["4764a662-b342-4fc7-9ce9-258c5d99e815"])",
       ControllerVersion::Of(6169000), "flashfwpkg", "B", 0, ""},
      {"uefi-only and controller",
       R"(["4764a662-b342-4fc7-9ce9-258c5d99e815","00000000-0000-0000-0000-000000000205"])",
       ControllerVersion::Of(6150000), "flashfwpkg", "BC", 0, ""},
      {"uefi-only", R"(["00000000-0000-0000-0000-000000000205"])", ControllerVersion::Of(6150000),
       "flashfwpkg", "C", 0, ""},
      {"slot device below 6.169 is not checked", R"(["b2c5f3a1-0000-4000-8000-000000000002"])",
       ControllerVersion::Of(6150000), "flashfwpkg", "B", 0, ""},
      {"slot device not updateable is refused for flashing",
       R"(["b2c5f3a1-0000-4000-8000-000000000002"])", ControllerVersion::Of(6169000), "flashfwpkg",
       "", 108, "Error: The flashing of this component is not supported by Morva."},
      {"slot device counts for uploadcomp", R"(["b2c5f3a1-0000-4000-8000-000000000002"])",
       ControllerVersion::Of(6169000), "uploadcomp", "B", 0, ""},
      {"no match on 6.15", R"(["nothing"])", ControllerVersion::Of(6150000), "uploadcomp", "", 54,
       "Error: Cannot flash the component on this server, check whether the component is fwpkg-v2 or check whether the "
       "server is Morva6, FW is above 1.50 or the particular drive HW is present"},
      {"no match on 5.23", R"(["nothing"])", ControllerVersion::Of(5230000), "uploadcomp", "", 54,
       "Error: Cannot flash the component on this server, check whether the component is fwpkg-v2 or check whether the "
       "server is Morva5, FW is above 2.30 or the particular drive HW is present"},
  };
  ASSERT_TRUE(
      sim->patchResource("/redfish/v1/UpdateService/FirmwareInventory/3", R"({"Updateable":false})")
          .ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value targets = parse(c.targets);
    std::string devices;
    for (const auto& target : targets.get().GetArray()) {
      if (!devices.empty()) devices += ",";
      devices += std::string(R"({"Target":")") + target.GetString() +
                 R"(","FirmwareImages":[{"FileName":"x.bin"}]})";
    }
    json::Value metadata =
        parse(R"({"UpdatableBy":["Uefi","Bmc"],"Devices":{"Device":[)" + devices + "]}}");
    auto result = getCompType(metadata.get(), c.command, deps->RequestData(), log.logger, c.version,
                              deps->Waits());
    EXPECT_EQ(result.CompType, c.type);
    EXPECT_EQ(result.RC, c.rc);
    EXPECT_EQ(result.Err ? result.Err->text() : std::string(), c.text);
  }
}

}  // namespace
}  // namespace morvarest::commands::uploadcomp
