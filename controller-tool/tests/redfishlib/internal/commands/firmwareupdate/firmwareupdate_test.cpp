#include "redfishlib/internal/commands/firmwareupdate/firmwareupdate.hpp"

#include <gtest/gtest.h>

#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::firmwareupdate::FirmwareUpdateCommand;

class FirmwareUpdateTest : public FirmwareCommandTest {
 protected:
  void SetUp() override {
    redfish_sim::Options options;
    // Each busy state lasts two polls, so the spinner is seen whatever the machine's speed.
    options.update_step_polls = 2;
    startController(6, options);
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
  EXPECT_EQ(
      postBody("/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate/"),
      R"({"Action":"UpdateService.SimpleUpdate","ImageURI":"https://depot.example/fw/bmc.bin"})");
  EXPECT_EQ(done.progress.rfind("\nStarting upgrade process...\n\n\n", 0), 0u) << done.progress;
  EXPECT_NE(done.progress.find("Updating: |\rUpdating: /\r"), std::string::npos) << done.progress;
  EXPECT_NE(done.progress.find("\n\nFirmware update has completed and Morva may reset. \n"),
            std::string::npos);
}

TEST_F(FirmwareUpdateTest, TargetsUseTheOemActionAndAreCheckedFirst) {
  CommandRun done = update({{"targets", Text("1, 2")}});
  ASSERT_EQ(done.code, 0) << done.reason();
  std::string body =
      R"({"Action":"QvxMorvaUpdateServiceExt.AddFromUri","ImageURI":"https://depot.example/fw/bmc.bin",)"
      R"("TPMOverrideFlag":false,"Targets":["/redfish/v1/UpdateService/FirmwareInventory/1/",)"
      R"("/redfish/v1/UpdateService/FirmwareInventory/2/"],"UpdateRepository":true,"UpdateTarget":true})";
  EXPECT_EQ(
      postBody("/redfish/v1/UpdateService/Actions/Oem/Qvx/QvxMorvaUpdateServiceExt.AddFromUri/"),
      body);
  EXPECT_EQ(done.progress.rfind("payload: \"" + body + "\"\n\n\nStarting upgrade process...", 0),
            0u)
      << done.progress;

  CommandRun unknown = update({{"targets", Text("1,77")}});
  EXPECT_EQ(unknown.code, 107);
  EXPECT_EQ(unknown.reason(),
            "ERROR: Provided target was not available, Please provide valid target id\n");
  EXPECT_EQ(
      sim->countRequests(
          "POST", "/redfish/v1/UpdateService/Actions/Oem/Qvx/QvxMorvaUpdateServiceExt.AddFromUri"),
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
  EXPECT_EQ(
      stuck.reason(),
      "Error occurred while updating the firmware. Check if TPM is enabled. And if TPM enabled provide "
      "--tpmenabled flag");
  auto waits = clock->Waits();
  ASSERT_EQ(waits.size(), 100u);
  EXPECT_EQ(waits.front(), std::chrono::milliseconds(2000));
}

TEST_F(FirmwareUpdateTest, AControllerThatStaysBusyEndsTheWaitAtTheDeadline) {
  // Every poll shows a busy state; the clock moves ten minutes per wait.
  redfish_sim::Options options;
  options.update_step_polls = 1000000;
  startController(6, options);
  clock->SetStride(std::chrono::minutes(10));
  CommandRun stuck = update({});
  EXPECT_EQ(stuck.code, 41);
  EXPECT_EQ(stuck.reason(),
            "Firmware update did not finish within 60 minutes; the controller is still busy.");
  EXPECT_EQ(clock->Waits().size(), 6u);
}

TEST(FirmwareUpdatePollTest, StatesDecideTheStep) {
  using commands::firmwareupdate::pollOnce;
  using commands::firmwareupdate::UpdatePoll;
  using helpers::PollState;
  struct Case {
    const char* state;
    PollState expected;
    std::chrono::milliseconds wait;
    int frames;
  };
  const Case cases[] = {
      {"Idle", PollState::Running, std::chrono::milliseconds(2000), 0},
      {"Uploading", PollState::Running, std::chrono::milliseconds(500), 0},
      {"UPDATING", PollState::Running, std::chrono::milliseconds(100), 2},
      {"BackingUp", PollState::Running, std::chrono::milliseconds(100), 2},
      {"Something", PollState::Running, std::chrono::milliseconds(1000), 0},
      {"Complete", PollState::Done, std::chrono::milliseconds(0), 0},
      {"Error", PollState::Failed, std::chrono::milliseconds(0), 0},
  };
  for (const Case& c : cases) {
    UpdatePoll poll;
    auto result = pollOnce(poll, c.state);
    EXPECT_EQ(result.Step.State, c.expected) << c.state;
    EXPECT_EQ(result.Step.Wait, c.wait) << c.state;
    EXPECT_EQ(result.SpinnerFrames, c.frames) << c.state;
  }
  // Busy states reset the count of quiet polls; the upload note shows once, on the second upload
  // poll.
  UpdatePoll poll;
  pollOnce(poll, "Idle");
  EXPECT_EQ(poll.QuietPolls, 1);
  EXPECT_TRUE(pollOnce(poll, "Uploading").Message.empty());
  EXPECT_EQ(poll.QuietPolls, 0);
  EXPECT_NE(pollOnce(poll, "Uploading").Message, "");
  EXPECT_TRUE(pollOnce(poll, "Uploading").Message.empty());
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
