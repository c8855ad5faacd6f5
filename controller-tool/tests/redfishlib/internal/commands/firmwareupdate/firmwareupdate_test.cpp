#include "redfishlib/internal/commands/firmwareupdate/firmwareupdate.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::firmwareupdate::FirmwareUpdateCommand;

class FirmwareUpdateTest : public FirmwareCommandTest {
 protected:
  void SetUp() override {
    redfish_sim::Options options;
    // Each update step lasts far longer than one short poll, so the spinner is seen even on a
    // loaded machine; the pause between polls is recorded and cut to a few milliseconds.
    options.update_step_delay = std::chrono::milliseconds(400);
    startController(6, options);
    auto record = pauses;
    commands::firmwareupdate::SetSleeperForTest([record](std::chrono::milliseconds wait) {
      {
        std::lock_guard lock(record->mutex);
        record->waits.push_back(wait);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // real clock: to be replaced by per-poll states
    });
  }
  void TearDown() override {
    commands::firmwareupdate::SetSleeperForTest(nullptr);
    FirmwareCommandTest::TearDown();
  }
  CommandRun update(model::Args a) {
    if (a.count("path") == 0) a["path"] = Text("https://depot.example/fw/bmc.bin");
    return run(command, "firmwareupdate", std::move(a));
  }
  std::string postBody(const std::string& path) {
    for (const auto& request : sim->requests()) {
      if (request.method == "POST" && request.path == path) return request.body;
    }
    return {};
  }
  struct Pauses {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
  };
  std::shared_ptr<Pauses> pauses = std::make_shared<Pauses>();
  FirmwareUpdateCommand command;
};

TEST(FirmwareUpdateExtensionTest, KnownEndingsOnly) {
  using commands::firmwareupdate::validateExtension;
  EXPECT_TRUE(validateExtension("http://h/a.BIN").ok());
  EXPECT_TRUE(validateExtension("http://h/a.lpk").ok());
  EXPECT_EQ(validateExtension("http://h/a.QXB").error().text(),
            "Error: For flashing 3rd party firmwares, please use flashfwpkg command");
  EXPECT_EQ(validateExtension("http://h/a.bin?x=1").error().text(),
            "Error: Please input URL pointing to a .bin or .fwpkg or .full or .vme firmware");
}

TEST_F(FirmwareUpdateTest, SimpleUpdateRunsToCompletion) {
  CommandRun done = update({{"tpmenabled", Flag()}});
  ASSERT_EQ(done.code, 0) << done.reason();
  EXPECT_EQ(postBody("/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate/"),
            R"({"Action":"UpdateService.SimpleUpdate","ImageURI":"https://depot.example/fw/bmc.bin"})");
  EXPECT_EQ(done.progress.rfind("\nStarting upgrade process...\n\n\n", 0), 0u) << done.progress;
  EXPECT_NE(done.progress.find("Updating: |\rUpdating: /\r"), std::string::npos) << done.progress;
  EXPECT_NE(done.progress.find("\n\nFirmware update has completed and Morva may reset. \n"), std::string::npos);
}

TEST_F(FirmwareUpdateTest, TargetsUseTheOemActionAndAreCheckedFirst) {
  CommandRun done = update({{"targets", Text("1, 2")}});
  ASSERT_EQ(done.code, 0) << done.reason();
  std::string body =
      R"({"Action":"QvxMorvaUpdateServiceExt.AddFromUri","ImageURI":"https://depot.example/fw/bmc.bin",)"
      R"("TPMOverrideFlag":false,"Targets":["/redfish/v1/UpdateService/FirmwareInventory/1/",)"
      R"("/redfish/v1/UpdateService/FirmwareInventory/2/"],"UpdateRepository":true,"UpdateTarget":true})";
  EXPECT_EQ(postBody("/redfish/v1/UpdateService/Actions/Oem/Qvx/QvxMorvaUpdateServiceExt.AddFromUri/"), body);
  EXPECT_EQ(done.progress.rfind("payload: \"" + body + "\"\n\n\nStarting upgrade process...", 0), 0u) << done.progress;

  CommandRun unknown = update({{"targets", Text("1,77")}});
  EXPECT_EQ(unknown.code, 107);
  EXPECT_EQ(unknown.reason(), "ERROR: Provided target was not available, Please provide valid target id\n");
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/UpdateService/Actions/Oem/Qvx/QvxMorvaUpdateServiceExt.AddFromUri"),
            1u);
}

TEST_F(FirmwareUpdateTest, AnIdleServiceEndsTheWaitAfterAHundredPolls) {
  // The controller accepts the request but never starts the update.
  redfish_sim::FaultRule accepted;
  accepted.method = "POST";
  accepted.path = "/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate";
  accepted.status = 200;
  sim->addFault(accepted);
  CommandRun stuck = update({});
  EXPECT_EQ(stuck.code, 41);
  EXPECT_EQ(stuck.reason(),
            "Error occurred while updating the firmware. Check if TPM is enabled. And if TPM enabled provide "
            "--tpmenabled flag");
  std::lock_guard lock(pauses->mutex);
  ASSERT_EQ(pauses->waits.size(), 100u);
  EXPECT_EQ(pauses->waits.front(), std::chrono::milliseconds(2000));
}

TEST_F(FirmwareUpdateTest, FailuresAndTheirCodes) {
  sim->failNextUpdate("QvxUpdate.1.0.VerificationFailed");
  CommandRun failed = update({});
  EXPECT_EQ(failed.code, 41);
  EXPECT_EQ(failed.reason(), "Firmware update error. QvxUpdate.1.0.VerificationFailed");

  sim->failWith("GET", "/redfish/v1/UpdateService", 500);
  CommandRun unreadable = update({});
  EXPECT_EQ(unreadable.code, 6);
  EXPECT_EQ(unreadable.reason(), "Unable to find UpdateService.");

  auto noSession = context("firmwareupdate", args({{"path", Text("x.bin")}}));
  noSession.Session->Drop();
  EXPECT_EQ(run(command, noSession).code, 30);

  CommandRun noPath = run(command, "firmwareupdate", {});
  EXPECT_EQ(noPath.code, 3);
  EXPECT_EQ(noPath.reason(), "path is required");
}

}  // namespace
}  // namespace morvarest::testing
