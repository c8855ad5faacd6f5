#include "redfishlib/internal/commands/flashfwpkg/flashfwpkg.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "redfishlib/internal/commands/flashfwpkg/flash_steps.hpp"
#include "redfishlib/internal/commands/uploadcomp/update_service.hpp"
#include "redfishlib/internal/commands/uploadcomp/uploadcomp.hpp"
#include "support/core_support.hpp"
#include "support/firmware_support.hpp"

namespace morvarest::commands::flashfwpkg {
namespace {

namespace fs = std::filesystem;
using morvarest::testing::Flag;
using morvarest::testing::ScriptedWriter;
using morvarest::testing::Text;

constexpr const char* kTypeA =
    R"({"Devices":{"Device":[{"FirmwareImages":[{"FileName":"a.img","DirectFlashOK":true}]}]}})";
constexpr const char* kTypeC =
    R"({"Devices":{"Device":[{"FirmwareImages":[{"FileName":"c.img","DirectFlashOK":false,"UefiFlashable":true}]}]}})";
constexpr const char* kTypeD = R"({"UpdatableBy":["Uefi","RuntimeAgent"]})";

class FlashFwpkgTest : public morvarest::testing::SimulatorTest {
 protected:
  void SetUp() override {
    redfish_sim::Options options;
    options.generation = 6;
    options.firmware_version = "1.69";
    startSimulator(options);
    uploadcomp::Register(registry);
    token = morvarest::testing::OpenSession(*sim);
    ASSERT_FALSE(token.empty());
  }
  fs::path package(const char* name, const char* payload) {
    fs::path path = dir.path() / name;
    morvarest::testing::WriteZip(
        path, {{"payload.json", payload}, {"a.img", "A image"}, {"c.img", "C image"}});
    return path;
  }
  model::CommandOutcome run(model::Args args, int generation = 6, bool withToken = true) {
    auto context =
        morvarest::testing::FirmwareContext(*sim, withToken ? token : "", "flashfwpkg",
                                            std::move(args), generation, &writer, log.logger);
    context.Dispatch = [this](const std::string& name, model::CommandContext dispatched) {
      auto command = registry.Lookup(name);
      if (!command.ok()) return model::CommandOutcome{{}, "Error", command.error()};
      return (*command)->Execute(std::move(dispatched));
    };
    return FlashFwpkgCommand().Execute(context);
  }
  json::Value tasks() {
    auto listing = json::Value::Parse(
        sim->resource("/redfish/v1/UpdateService/UpdateTaskQueue", true).value_or("{}"));
    return listing.ok() ? std::move(listing).value() : json::Value::Object();
  }
  bool queue(const std::string& body) {
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
    auto payload = json::Value::Parse(body);
    return payload.ok() &&
           doPost(restclient::NewRequestData(host), "/redfish/v1/UpdateService/UpdateTaskQueue/",
                  *payload, log.logger, {})
               .ok();
  }

  std::string token;
  commands::Registry registry;
  ScriptedWriter writer;
  morvarest::testing::ScratchDir dir;
};

TEST_F(FlashFwpkgTest, DirectlyFlashablePackageIsFlashedImageByImage) {
  fs::path pkg = package("fw.fwpkg", kTypeA);
  morvarest::testing::ScopedTempFolder temp;
  auto outcome = run({{"path", Text(pkg.string())}});
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.result.Status, "success");
  EXPECT_TRUE(writer.printed("Flashing firmware: a.img"));
  EXPECT_TRUE(writer.printed("Firmware has successfully been flashed.\n"));
  bool stored = false;
  for (const auto& component : sim->components()) stored = stored || component.filename == "a.img";
  EXPECT_TRUE(stored);
  EXPECT_TRUE(temp.empty()) << "the unpacking folder is removed";
}

TEST_F(FlashFwpkgTest, UefiPackageIsUploadedAndQueued) {
  auto outcome = run({{"path", Text(package("uefi.fwpkg", kTypeC).string())}, {"tpmover", Flag()}});
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_TRUE(writer.printed("Uploading firmware: uefi.fwpkg"));
  EXPECT_TRUE(writer.printed("Created UEFI Task for Component \"uefi.fwpkg\" successfully."));
  EXPECT_TRUE(writer.printed("This firmware is set to flash on reboot."));
  json::Value listing = tasks();
  ASSERT_TRUE(listing.get()["Members"].IsArray());
  ASSERT_EQ(listing.get()["Members"].Size(), 1U);
  const auto& task = listing.get()["Members"][0];
  EXPECT_EQ(std::string(task["Filename"].GetString()), "uefi.fwpkg");
  EXPECT_EQ(std::string(task["UpdatableBy"][0].GetString()), "Uefi");
  EXPECT_TRUE(task["TPMOverride"].IsTrue());
  EXPECT_EQ(std::string(task["Name"].GetString()).rfind("Update-", 0), 0U);
}

TEST_F(FlashFwpkgTest, RefusalsCarryTheirCodes) {
  fs::path typeD = package("d.fwpkg", kTypeD);
  morvarest::testing::WriteText(dir.path() / "fw.QXB", "image");
  morvarest::testing::WriteText(dir.path() / "fw.txt", "text");
  struct Case {
    const char* name;
    model::Args args;
    int generation;
    bool withToken;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"old controller",
       {{"path", Text(typeD.string())}},
       4,
       true,
       54,
       "Morva Repository commands are only available on Morva 5 and above."},
      {"no session",
       {{"path", Text(typeD.string())}},
       6,
       false,
       44,
       "Unable to retrieve session to Morva. Perform login and retry the command."},
      {"cannot be flashed",
       {{"path", Text(typeD.string())}},
       6,
       true,
       7,
       "Unable to flash this fwpkg file."},
      {"unknown file type",
       {{"path", Text((dir.path() / "fw.txt").string())}},
       6,
       true,
       7,
       "Invalid file type. Please make sure the file provided is a valid .fwpkg file type."},
      {"third-party refused",
       {{"path", Text((dir.path() / "fw.QXB").string())}},
       6,
       true,
       3,
       "Please use the option --enable_thirdparty_fw to flash Third Party Firmware Packages.\nBy default only .fwpkg "
       "files are allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run(c.args, c.generation, c.withToken);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.result.ErrorCode(), c.code);
    EXPECT_EQ(outcome.error->text(), c.text);
    EXPECT_EQ(outcome.result.Data.get()["message"].GetString(), c.text);
  }
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/UpdateService/upload/"), 0U);
}

TEST_F(FlashFwpkgTest, ThirdPartySwitchesAloneOnlyPatchTheService) {
  auto outcome = run({{"enable_thirdparty_fw", Flag()}, {"disable_thirdparty_fw", Flag()}});
  ASSERT_FALSE(outcome.error);
  std::vector<std::string> patches;
  for (const auto& request : sim->requests()) {
    if (request.method == "PATCH") patches.push_back(request.body);
  }
  ASSERT_EQ(patches.size(), 2U);
  EXPECT_NE(patches[0].find("true"), std::string::npos);
  EXPECT_NE(patches[1].find("false"), std::string::npos);
  EXPECT_EQ(FlashFwpkgCommand()
                .Validate(morvarest::testing::FirmwareContext(*sim, token, "flashfwpkg", {}, 6,
                                                              nullptr, log.logger))
                .error()
                .text(),
            "path is required");
}

TEST_F(FlashFwpkgTest, OldFirmwareRefusesTheIekyr10Family) {
  redfish_sim::Options options;
  options.generation = 5;
  options.firmware_version = "1.20";
  startSimulator(options);
  token = morvarest::testing::OpenSession(*sim);
  auto outcome = run({{"path", Text(package("IEKYR10_fw.fwpkg", kTypeA).string())}}, 5);
  EXPECT_EQ(outcome.result.ErrorCode(), 54);
  EXPECT_EQ(outcome.error->text(),
            "Please upgrade to Morva 5 1.20 or greater to ensure correct flash of this firmware.");
}

TEST_F(FlashFwpkgTest, FailedFlashOfTypeAIsAFirmwareUpdateError) {
  fs::path pkg = package("fw.fwpkg", kTypeA);
  sim->setUpdateServiceState("Writing");
  auto outcome = run({{"path", Text(pkg.string())}});
  EXPECT_EQ(outcome.result.ErrorCode(), 41);
  EXPECT_EQ(outcome.error->text(), "ERROR   : Error occurred while updating the firmware.");
}

TEST_F(FlashFwpkgTest, BlockingTaskQueueStopsUefiFlashUnlessIgnored) {
  // The Wait task stays in progress however long the runs take.
  redfish_sim::Options options;
  options.generation = 6;
  options.firmware_version = "1.69";
  options.task_step_polls = 1000000;
  startSimulator(options);
  token = morvarest::testing::OpenSession(*sim);
  ASSERT_TRUE(queue(R"({"Command":"Wait","WaitTimeSeconds":100000})"));
  fs::path pkg = package("uefi.fwpkg", kTypeC);
  auto blocked = run({{"path", Text(pkg.string())}});
  EXPECT_EQ(blocked.result.ErrorCode(), 255);
  EXPECT_EQ(blocked.error->text().rfind(
                "Taskqueue item found that will prevent firmware from flashing immediately.", 0),
            0U);
  auto ignored = run({{"path", Text(pkg.string())}, {"ignorechecks", Flag()}});
  EXPECT_FALSE(ignored.error) << ignored.error->text();
}

TEST_F(FlashFwpkgTest, TargetsFlowQueuesOneTaskNamingTheTargets) {
  auto outcome =
      run({{"path", Text(package("fw.fwpkg", kTypeA).string())}, {"targets", Text(" 1 , ,2 ")}});
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService/FirmwareInventory/1"), 1U);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService/FirmwareInventory/2"), 1U);
  bool payload = false;
  for (const auto& line : writer.lines()) {
    payload = payload || (line.find("'UpdatableBy': ['Bmc'], 'TPMOverride': False, 'Targets': "
                                    "['/redfish/v1/UpdateService/FirmwareInventory/1/', "
                                    "'/redfish/v1/UpdateService/FirmwareInventory/2/']}\"") !=
                          std::string::npos);
  }
  EXPECT_TRUE(payload);
  json::Value listing = tasks();
  ASSERT_EQ(listing.get()["Members"].Size(), 1U);
  EXPECT_EQ(listing.get()["Members"][0]["Targets"].Size(), 2U);

  auto missing = run({{"path", Text(package("fw2.fwpkg", kTypeA).string())},
                      {"targets", Text("99")},
                      {"forceupload", Flag()}});
  EXPECT_EQ(missing.result.ErrorCode(), 3);
  EXPECT_EQ(missing.error->text(),
            "Provided target was not available, Please provide valid target id\n");
}

TEST(FlashStepsTest, ComponentPathJoinsOnlyBareImageNames) {
  EXPECT_EQ(componentPath("/tmp/x", "image.BIN"), "image.BIN");
  EXPECT_EQ(componentPath("/tmp/x", "/p/fw.fwpkg"), "/p/fw.fwpkg");
  EXPECT_EQ(componentPath("/tmp/x", "image.img"), "/tmp/x/image.img");
  EXPECT_EQ(splitTargets(" , ,"), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvarest::commands::flashfwpkg
