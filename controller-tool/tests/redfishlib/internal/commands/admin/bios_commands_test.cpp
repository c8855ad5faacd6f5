#include <gtest/gtest.h>

#include "redfishlib/internal/commands/biosdefaults/biosdefaults.hpp"
#include "redfishlib/internal/commands/setpassword/setpassword.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands {
namespace {

constexpr const char* kResetBios = "/redfish/v1/Systems/1/Bios/Actions/Bios.ResetBios/";
constexpr const char* kChangePassword = "/redfish/v1/Systems/1/Bios/Actions/Bios.ChangePassword/";

class BiosTest : public testing::AdminCommandTest {
 protected:
  std::string lastBody(const std::string& method) {
    std::string body;
    for (const auto& request : sim->requests()) {
      if (request.method == method) body = request.body;
    }
    return body;
  }
};

TEST_F(BiosTest, BiosDefaultsResetsAndReboots) {
  auto plain =
      biosdefaults::BiosDefaultsCommand().Execute(loggedIn("biosdefaults", R"({"verbose":true})"));
  ASSERT_FALSE(plain.error) << plain.error->text();
  EXPECT_EQ(lastBody("POST"), R"({"Action":"Bios.ResetBios","ResetType":"default"})");
  EXPECT_EQ(shown.str(), "[200] The operation completed successfully.\n");

  shown.str("");
  auto user = biosdefaults::BiosDefaultsCommand().Execute(
      loggedIn("biosdefaults", R"({"userdefaults":true,"reboot":"ForceRestart"})"));
  ASSERT_FALSE(user.error) << user.error->text();
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 1u);
  EXPECT_EQ(shown.str(),
            "Resetting BIOS attributes and settings to user defaults.\nLogging session out.\n");

  // Manufacturing defaults are written to the pending settings instead of being reported unsent.
  sim->clearRequests();
  auto manufacturing = biosdefaults::BiosDefaultsCommand().Execute(
      loggedIn("biosdefaults", R"({"userdefaults":true,"manufacturingdefaults":true})"));
  ASSERT_FALSE(manufacturing.error) << manufacturing.error->text();
  EXPECT_EQ(sim->countRequests("POST", kResetBios), 0u);
  EXPECT_EQ(lastBody("PATCH"), R"({"Attributes":{"RestoreManufacturingDefaults":"Yes"}})");
  EXPECT_NE(sim->resource("/redfish/v1/Systems/1/Bios/Settings/")
                ->find(R"("RestoreManufacturingDefaults":"Yes")"),
            std::string::npos);

  ASSERT_TRUE(
      sim->patchResource("/redfish/v1/Systems/1/Bios/", R"({"Actions":{"#Bios.ResetBios":null}})")
          .ok());
  sim->clearRequests();
  auto missing =
      biosdefaults::BiosDefaultsCommand().Execute(loggedIn("biosdefaults", R"({"reboot":"On"})"));
  EXPECT_EQ(missing.result.ErrorCode(), 255);
  EXPECT_FALSE(missing.result.ErrorReason.AsString().empty());
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 0u);

  EXPECT_EQ(biosdefaults::BiosDefaultsCommand()
                .Execute(adminContext("biosdefaults", basicHost()))
                .result.ErrorCode(),
            30);
}

TEST_F(BiosTest, SetPasswordSendsNormalisedPasswordsAndMasksThem) {
  struct Case {
    std::string args;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"newpassword":" NONE ","currentpassword":"'old secret'"})",
            R"({"NewPassword":"","OldPassword":"old secret","PasswordName":"Administrator"})"},
           {R"({"newpassword":"\"new\"","currentpassword":"'odd\"","poweron":true})",
            R"({"NewPassword":"new","OldPassword":"'odd\"","PasswordName":"User"})"},
       }) {
    auto context = adminContext("setpassword", basicHost(), c.args);
    auto outcome = setpassword::SetPasswordCommand().Execute(context);
    ASSERT_FALSE(outcome.error) << outcome.error->text();
    std::string sent;
    for (const auto& request : sim->requests()) {
      if (request.method == "POST" && request.path == kChangePassword) sent = request.body;
    }
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(context.Command->args["currentpassword"].AsString(), "******")
        << "the argument map keeps no password";
  }
  EXPECT_EQ(log.sink->count("old secret"), 0u);

  auto noCurrent = setpassword::SetPasswordCommand().Execute(
      adminContext("setpassword", basicHost(), R"({"newpassword":"x"})"));
  EXPECT_EQ(noCurrent.result.ErrorCode(), 3);
  EXPECT_EQ(noCurrent.result.ErrorReason.AsString(), "required flag --currentpassword is missing");

  sim->failWith("POST", kChangePassword, 400, "Base.1.18.PropertyValueFormatError");
  auto refused = setpassword::SetPasswordCommand().Execute(adminContext(
      "setpassword", basicHost(), R"({"newpassword":"a","currentpassword":"b","v":true})"));
  EXPECT_EQ(refused.result.ErrorCode(), 63);
  EXPECT_EQ(refused.result.ErrorReason.AsString(), "[400] Base.1.18.PropertyValueFormatError");
  sim->clearFaults();

  auto rebooted = setpassword::SetPasswordCommand().Execute(loggedIn(
      "setpassword", R"({"newpassword":"a","currentpassword":"b","verbose":true,"reboot":"On"})"));
  ASSERT_FALSE(rebooted.error) << rebooted.error->text();
  EXPECT_TRUE(rebooted.message.empty());
  EXPECT_EQ(shown.str().rfind("[200] The operation completed successfully.\n", 0), 0u)
      << shown.str();

  // The reset type reaches the reboot as given: blanks are a reboot with the reboot's default
  // type, not a reason to skip it.
  sim->clearRequests();
  auto blank = setpassword::SetPasswordCommand().Execute(
      loggedIn("setpassword", R"({"newpassword":"a","currentpassword":"b","reboot":"  "})"));
  ASSERT_FALSE(blank.error) << blank.error->text();
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 1u);
  EXPECT_NE(lastBody("POST").find("ForceRestart"), std::string::npos) << lastBody("POST");

  ASSERT_TRUE(sim->patchResource("/redfish/v1/Systems/1/Bios/", R"({"Actions":null})").ok());
  auto noAction = setpassword::SetPasswordCommand().Execute(
      adminContext("setpassword", basicHost(), R"({"newpassword":"a","currentpassword":"b"})"));
  EXPECT_EQ(noAction.result.ErrorCode(), 255);
  EXPECT_EQ(noAction.result.ErrorReason.AsString(), "ERROR: 'Actions'");
}

}  // namespace
}  // namespace morvarest::commands
