#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "redfishlib/internal/commands/iscsiconfig/iscsiconfig.hpp"
#include "support/admin_command_fixture.hpp"
#include "support/manual_clock.hpp"

namespace morvarest::commands::iscsiconfig {
namespace {

constexpr const char* kSettings = "/redfish/v1/Systems/1/Bios/Oem/Qvx/iScsi/settings/";

class IscsiConfigTest : public testing::AdminCommandTest {
 protected:
  model::CommandOutcome run(const std::string& args) {
    auto context = adminContext("iscsiconfig", basicHost(), args);
    context.CmdState = model::NewCommandState();
    context.Waits = clock->Run();
    return IscsiConfigCommand().Execute(context);
  }
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& request : sim->requests()) {
      if (request.method == "PATCH" || request.method == "PUT")
        out.push_back(request.method + " " + request.path + " " + request.body);
    }
    return out;
  }
  std::string sources() const {
    auto body = json::Value::Parse(*sim->resource(kSettings));
    return json::Encode(body->get()["iSCSISources"]);
  }
  std::shared_ptr<testing::ManualWaitClock> clock = std::make_shared<testing::ManualWaitClock>();
};

const std::string kAvailable = "\nAvailable iSCSI Boot Network Interfaces: \n"
                               "[1] Embedded LOM 1 Port 1 : Network Adapter - NIC\n"
                               "[2] Embedded LOM 1 Port 2 : Network Adapter - NIC\n\n";

TEST_F(IscsiConfigTest, DefaultViewListsInitiatorAndPorts) {
  auto shown = run(R"({"verbose":true})");
  ASSERT_FALSE(shown.error) << shown.error->text();
  EXPECT_EQ(shown.message,
            "Selected option(s): #QvxBiosMapping.v2_0_0.QvxBiosMapping\n"
            "Selected option(s): #QvxServerPciDeviceCollection.QvxServerPciDeviceCollection\n"
            "Selected option(s): #QvxiSCSISoftwareInitiator.v2_0_0.QvxiSCSISoftwareInitiator\n"
            "\nIscsi Initiator Name: \"iqn.2026-12.example:host-sim\"\n\n\n" +
                kAvailable);

  // A port whose boot setting reads "Disabled" moves to a block of its own.
  ASSERT_TRUE(sim->patchResource("/redfish/v1/Systems/1/Bios/Oem/Qvx/Boot/",
                                 R"({"EmbNicPort2":"Disabled"})")
                  .ok());
  EXPECT_EQ(
      run("{}").message,
      "\nIscsi Initiator Name: \"iqn.2026-12.example:host-sim\"\n\n\n"
      "\nAvailable iSCSI Boot Network Interfaces: \n[1] Embedded LOM 1 Port 1 : Network Adapter - NIC\n\n"
      "\nDisabled iSCSI Boot Network Interfaces: \n[1] Embedded LOM 1 Port 2 : Network Adapter - NIC\n\n");

  auto two = run(R"({"cmdOptions":["a","b"]})");
  EXPECT_EQ(code(two), 3);
  EXPECT_EQ(
      reason(two),
      "Error: Invalid number of parameters. Iscsi configuration takes a maximum of 1 parameter.");
  EXPECT_TRUE(writes().empty());
}

TEST_F(IscsiConfigTest, ListShowsAttemptsOnScreenAndInFiles) {
  auto listed = run(R"({"list":true})");
  ASSERT_FALSE(listed.error) << listed.error->text();
  const std::string prefix =
      "Current iSCSI Attempts: \n[\n  {\n    \"Embedded LOM 1 Port 1 : Network Adapter - NIC\": {\n      \"Attempt 1\": {\n";
  EXPECT_EQ(listed.message.substr(0, prefix.size()), prefix);
  EXPECT_NE(listed.message.find("  {\n    \"Not Added\": {}\n  }\n]\n"), std::string::npos)
      << listed.message;

  const std::string file = (home.path() / "attempts.json").string();
  auto saved = run(R"({"list":true,"f":")" + file + R"("})");
  ASSERT_FALSE(saved.error);
  EXPECT_EQ(saved.message, "Results written out to '" + file + "'");
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ("Current iSCSI Attempts: \n" + content.str() + "\n", listed.message);
}

TEST_F(IscsiConfigTest, SettingsReadsAreRetriedThroughTheSleeper) {
  ASSERT_TRUE(sim->putResource(kSettings, R"({"error":{"code":"Base.1.0.GeneralError"}})").ok());
  auto failed = run(R"({"list":true})");
  EXPECT_EQ(code(failed), 13);
  EXPECT_EQ(
      reason(failed),
      "/redfish/v1/systems/1/bios/oem/qvx/iscsi/settings URI seems to be not reachable even after 4 retry attempts , "
      "kindly retry the command after some time \n\n");
  EXPECT_EQ(failed.message, "Retrying ...\n\nRetrying ...\n\nRetrying ...\n\n");
  EXPECT_EQ(clock->Waits(), std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(10)));

  sim->failWith("GET", kSettings, 500);
  auto unreachable = run(R"({"add":"1"})");
  EXPECT_EQ(code(unreachable), 13);
  EXPECT_EQ(
      reason(unreachable).rfind("iSCSI settings URI not reachable after 4 retry attempts: ", 0), 0U)
      << reason(unreachable);
}

TEST_F(IscsiConfigTest, AddFillsTheFirstFreeSlot) {
  auto added = run(R"({"add":"0","verbose":true})");
  ASSERT_FALSE(added.error) << added.error->text();
  EXPECT_EQ(added.message.substr(added.message.size() - 43),
            "[200] The operation completed successfully.");
  auto body = json::Value::Parse(sources());
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(
      json::Encode(body->get()[1]),
      R"({"iSCSIAttemptInstance":2,"iSCSIAttemptName":"2","iSCSIConnectRetry":3,"iSCSINicSource":"NicBoot2","iSCSITargetIpAddress":"","iSCSITargetName":""})");

  // The same port again still goes out, with a warning.
  auto again = run(R"({"add":"-1"})");
  ASSERT_FALSE(again.error) << again.error->text();
  EXPECT_EQ(again.message, "Warning: This NIC is already added to existing attempt");

  for (const char* index : {"x", "3", "-5"}) {
    auto refused = run(std::string(R"({"add":")") + index + R"("})");
    EXPECT_EQ(code(refused), 43) << index;
    EXPECT_EQ(reason(refused), "ERROR\t: Invalid input value for configuring NIC.") << index;
    EXPECT_EQ(refused.error->text(), "Invalid input value for configuring NIC.");
  }
  ASSERT_FALSE(run(R"({"add":"1"})").error);
  auto full = run(R"({"add":"1"})");
  EXPECT_EQ(code(full), 43);
  EXPECT_EQ(reason(full), "ERROR\t: Failed to add NIC. All NICs have already been configured.");
}

TEST_F(IscsiConfigTest, DeleteRestoresTheBaseConfiguration) {
  for (const char* number : {"0", "x"}) {
    auto refused = run(std::string(R"({"delete":")") + number + R"("})");
    EXPECT_EQ(code(refused), 43);
    EXPECT_EQ(reason(refused),
              "ERROR\t: Invalid input value.Please give valid attempt for instance values.");
  }
  auto missing = run(R"({"delete":"7"})");
  EXPECT_EQ(code(missing), 43);
  EXPECT_EQ(reason(missing), "ERROR\t: The given attempt instance does not exist.");
  EXPECT_TRUE(writes().empty());

  auto deleted = run(R"({"delete":"1"})");
  ASSERT_FALSE(deleted.error) << deleted.error->text();
  ASSERT_EQ(writes().size(), 1U);
  EXPECT_EQ(writes()[0].rfind(std::string("PUT ") + kSettings + " {", 0), 0U);
  EXPECT_EQ(sources().find("NicBoot1"), std::string::npos);
  EXPECT_NE(sim->resource(kSettings)->find("iSCSIInitiatorName"), std::string::npos);
}

TEST_F(IscsiConfigTest, ModifyWritesTheFileAttemptsAndReboots) {
  const std::string file = (home.path() / "modify.json").string();
  std::ofstream(file)
      << R"([{"Not Added":{}},{"Port":{"Attempt 5":{"iSCSINicSource":"NicBoot2","iSCSIAttemptInstance":5}}},
                            {"Port":{"Name":"text only"}}])";
  auto context =
      loggedIn("iscsiconfig", R"({"modify":"true","f":")" + file + R"(","reboot":"ForceRestart"})");
  context.CmdState = model::NewCommandState();
  context.Waits = clock->Run();
  auto modified = IscsiConfigCommand().Execute(context);
  ASSERT_FALSE(modified.error) << modified.error->text();
  EXPECT_EQ(modified.message, "");
  EXPECT_EQ(shown.str().substr(0, 51), "Please reboot the server for changes to take effect");
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 1U);
  auto body = json::Value::Parse(sources());
  ASSERT_TRUE(body.ok());
  ASSERT_EQ(body->get().Size(), 2U);
  EXPECT_EQ(json::Encode(body->get()[1]),
            R"({"iSCSIAttemptInstance":5,"iSCSINicSource":"NicBoot2"})");

  auto unreadable = run(R"({"modify":")" + file + R"(.missing"})");
  EXPECT_EQ(code(unreadable), 3);
  std::ofstream(file) << R"({"not":"a list"})";
  EXPECT_EQ(code(run(R"({"modify":")" + file + R"("})")), 13);
}

}  // namespace
}  // namespace morvarest::commands::iscsiconfig
