#include <gtest/gtest.h>

#include "redfishlib/internal/commands/set/assignments.hpp"
#include "redfishlib/internal/commands/set/set.hpp"
#include "support/data_command_fixture.hpp"

namespace morvarest::commands {
namespace {

class SetTest : public testing::DataCommandTest {
 protected:
  void SetUp() override {
    DataCommandTest::SetUp();
    directory(R"([{"@odata.id":"/redfish/v1/Chassis/1/Fans/A/","@odata.type":"#Fan.v1_0_0.Fan"},
                  {"@odata.id":"/redfish/v1/Chassis/1/Fans/B/","@odata.type":"#Fan.v1_0_0.Fan"},
                  {"@odata.id":"/redfish/v1/Chassis/1/Fans/C/","@odata.type":"#Fan.v1_0_0.Fan"}])");
    fan("A", "Low", "x");
    fan("B", "Low", "y");
    fan("C", "Low", "z");
    sim->clearRequests();
  }
  void fan(const std::string& id, const std::string& mode, const std::string& name) {
    ASSERT_TRUE(sim->putResource("/redfish/v1/Chassis/1/Fans/" + id + "/",
                                 R"({"Id":")" + id + R"(","Mode":")" + mode + R"(","Name":")" +
                                     name + R"(","SerialNumber":"S)" + id + R"("})")
                    .ok());
  }
  // "PATCH <path> <body>" of every PATCH received, in order.
  std::vector<std::string> patches() const {
    std::vector<std::string> out;
    for (const auto& request : sim->requests()) {
      if (request.method == "PATCH") out.push_back(request.path + " " + request.body);
    }
    return out;
  }
  model::CommandOutcome run(const std::string& args) {
    return setcmd::SetCommand().Execute(dataContext("set", args));
  }
};

const std::string kAddedMode = "Added the following patch:\n{\n  \"Mode\": \"High\"\n}";

TEST_F(SetTest, EntriesGoToEveryInstanceInEntryOrder) {
  auto outcome = run(
      R"({"selector":"Fan","cmdOptions":["Mode=High","Name=\"n\""],"verbose":true,"commit":true})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(patches(),
            (std::vector<std::string>{"/redfish/v1/Chassis/1/Fans/A/ {\"Mode\":\"High\"}",
                                      "/redfish/v1/Chassis/1/Fans/B/ {\"Mode\":\"High\"}",
                                      "/redfish/v1/Chassis/1/Fans/C/ {\"Mode\":\"High\"}",
                                      "/redfish/v1/Chassis/1/Fans/A/ {\"Name\":\"n\"}",
                                      "/redfish/v1/Chassis/1/Fans/B/ {\"Name\":\"n\"}",
                                      "/redfish/v1/Chassis/1/Fans/C/ {\"Name\":\"n\"}"}));
  const std::string addedName = "Added the following patch:\n{\n  \"Name\": \"n\"\n}";
  EXPECT_EQ(
      outcome.message,
      "Selected option(s): #Fan.v1_0_0.Fan\n" + kAddedMode + "\n" + kAddedMode + "\n" + kAddedMode +
          "\n" + addedName + "\n" + addedName + "\n" + addedName +
          "\nCommitting changes...\n"
          "Changes are being made to path: /redfish/v1/Chassis/1/Fans/A/\n[200] The operation completed successfully.\n"
          "Changes are being made to path: /redfish/v1/Chassis/1/Fans/B/\n[200] The operation completed successfully.\n"
          "Changes are being made to path: /redfish/v1/Chassis/1/Fans/C/\n[200] The operation completed successfully.");
  EXPECT_EQ(storedSelection(), "Fan.");
}

TEST_F(SetTest, InstancesAlreadyHoldingTheValueAreSkipped) {
  fan("A", "High", "x");
  auto outcome = run(R"({"selector":"Fan.","cmdOptions":["Mode=High"]})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(patches().size(), 2U);
  EXPECT_EQ(outcome.message, kAddedMode + "\n" + kAddedMode + "\nCommitting changes...");

  // Now every instance holds it: nothing is sent and the run says so.
  sim->clearRequests();
  auto again = run(R"({"selector":"Fan.","cmdOptions":["Mode=High"]})");
  EXPECT_EQ(code(again), 40);
  EXPECT_EQ(reason(again), setcmd::nothingChangedMessage(
                               setcmd::oneProperty("Mode", json::Value::String("High")).get()));
  EXPECT_TRUE(patches().empty());
}

TEST_F(SetTest, FailedPatchStopsWithTranscript) {
  sim->failWith("PATCH", "/redfish/v1/Chassis/1/Fans/B/", 400, "Base.1.0.PropertyValueNotInList");
  auto outcome = run(R"({"selector":"Fan.","cmdOptions":["Mode=High"]})");
  EXPECT_EQ(code(outcome), 45);
  EXPECT_EQ(reason(outcome), setcmd::kCommitFailedMessage);
  EXPECT_EQ(patches().size(), 2U);
  const std::string prefix =
      kAddedMode + "\n" + kAddedMode +
      "\nCommitting changes...\nChanges are being made to path: /redfish/v1/Chassis/1/Fans/A/\n"
      "[200] The operation completed successfully.\nChanges are being made to path: "
      "/redfish/v1/Chassis/1/Fans/B/\n[400] ";
  EXPECT_EQ(outcome.message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(outcome.message.back(), '\n');
  EXPECT_NE(sim->resource("/redfish/v1/Chassis/1/Fans/A/")->find("High"), std::string::npos);
}

TEST_F(SetTest, SecondEntryFailingOnTheSamePathIsShown) {
  sim->failNth("PATCH", "/redfish/v1/Chassis/1/Fans/A/", 2, 400);
  auto outcome = run(R"({"selector":"Fan.","filter":"Id=A","cmdOptions":["Mode=High","Name=q"]})");
  EXPECT_EQ(code(outcome), 45);
  EXPECT_NE(
      outcome.message.find("[200] The operation completed successfully.\n"
                           "Changes are being made to path: /redfish/v1/Chassis/1/Fans/A/\n[400] "),
      std::string::npos)
      << outcome.message;
}

TEST_F(SetTest, FiltersAndRefusals) {
  struct Case {
    const char* args;
    int code;
    const char* reason;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"cmdOptions":["Mode=High"]})", 26, "Nothing is selected or selection is read-only."},
          {R"({"selector":"Fan."})", 3, "Missing parameters for 'set' command."},
          {R"({"selector":"Fan.","cmdOptions":["Mode"]})", 3,
           "Invalid set parameter format. [Key]=[Value]"},
          {R"({"selector":"Fan.","filter":"Id","cmdOptions":["Mode=High"]})", 3,
           "Invalid filter parameter format [filter_attribute]=[filter_value]"},
          {R"({"selector":"Fan.","filter":"Id=Q","cmdOptions":["Mode=High"]})", 23,
           "Unable to locate instance for 'fan.' and filter 'Id=Q'"},
          {R"({"selector":"Power.","cmdOptions":["Mode=High"]})", 23,
           "Unable to locate instance for power."},
          {R"({"selector":"EthernetInterface.","cmdOptions":["IPv4Addresses/0/Address=1.2.3.4"]})",
           3,
           "For security reasons this request is discarded. Use `rawpatch` or the `load --force_network_config` "
           "command to modify the IP configuration of the Morva."},
          {R"({"selector":"Drive.","cmdOptions":["Mode=High"]})", 3,
           "Please provide the actual drive to modify using filter option"},
      }) {
    auto outcome = run(c.args);
    EXPECT_EQ(code(outcome), c.code) << c.args;
    EXPECT_EQ(reason(outcome), c.reason) << c.args;
  }
  EXPECT_TRUE(patches().empty());

  // Under a filter an instance whose read fails is not written blind.
  sim->failWith("GET", "/redfish/v1/Chassis/1/Fans/C/", 500);
  auto outcome = run(R"({"selector":"Fan.","filter":"Id=A","cmdOptions":["Mode=High"]})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(patches(),
            std::vector<std::string>{"/redfish/v1/Chassis/1/Fans/A/ {\"Mode\":\"High\"}"});

  // A property no instance holds, and protected leaves alone, change nothing.
  sim->clearFaults();
  EXPECT_EQ(code(run(R"({"selector":"Fan.","cmdOptions":["Speed=3"]})")), 40);
  EXPECT_EQ(code(run(R"({"selector":"Fan.","cmdOptions":["SerialNumber=1"]})")), 40);
  EXPECT_EQ(patches().size(), 1U);
}

TEST_F(SetTest, FixedRoutesPatchOnce) {
  ASSERT_TRUE(sim->putResource("/redfish/v1/Chassis/1/Power/", R"({"PowerControl":[{}]})").ok());
  auto power = run(
      R"({"selector":"Fan.","cmdOptions":["PowerControl/PowerLimit/LimitInWatts=100"],"verbose":true})");
  ASSERT_FALSE(power.error) << power.error->text();
  EXPECT_EQ(
      patches(),
      std::vector<std::string>{
          "/redfish/v1/Chassis/1/Power {\"PowerControl\":[{\"PowerLimit\":{\"LimitInWatts\":100}}]}"});
  EXPECT_NE(
      power.message.find("Changes are being made to path: /redfish/v1/Chassis/1/Power\n[200] "),
      std::string::npos);

  sim->clearRequests();
  auto drive = run(
      R"({"selector":"Drive.","filter":"x=/redfish/v1/Chassis/1/Fans/B/","cmdOptions":["Mode=Off","Name=d"]})");
  ASSERT_FALSE(drive.error) << drive.error->text();
  EXPECT_EQ(patches(), std::vector<std::string>{
                           "/redfish/v1/Chassis/1/Fans/B/ {\"Mode\":\"Off\",\"Name\":\"d\"}"});
}

TEST_F(SetTest, RebootAfterSuccess) {
  auto context = loggedIn(
      "set",
      R"({"selector":"Fan.","filter":"Id=B","cmdOptions":["Mode=High"],"reboot":"ForceRestart"})");
  context.CmdState = model::NewCommandState();
  auto outcome = setcmd::SetCommand().Execute(context);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.message, "");
  // The reboot logs the session out, as it always does.
  EXPECT_EQ(shown.str(), kAddedMode + "\nCommitting changes...\nLogging session out.\n");
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 1U);

  fan("B", "Low", "y");
  context.Dispatch = nullptr;
  auto unavailable = setcmd::SetCommand().Execute(context);
  EXPECT_EQ(code(unavailable), 255);
  EXPECT_EQ(reason(unavailable), "reboot command is unavailable");
}

}  // namespace
}  // namespace morvarest::commands
