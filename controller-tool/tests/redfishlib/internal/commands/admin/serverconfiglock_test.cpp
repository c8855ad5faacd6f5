#include <gtest/gtest.h>

#include "redfishlib/internal/commands/serverconfigurationlock/serverconfigurationlock.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands::serverconfigurationlock {
namespace {

constexpr const char* kSettings = "/redfish/v1/systems/1/bios/serverconfiglock/settings/";
const std::string kPassword = "0123456789abcdef";  // 16 bytes

class LockTest : public testing::AdminCommandTest {
 protected:
  model::CommandOutcome run(const std::string& args) {
    auto context = adminContext("serverconfiglock", basicHost(), args);
    ServerconfigurationlockCommand command;
    if (auto checked = command.Validate(context); !checked.ok()) {
      model::CommandOutcome refused;
      refused.result = output::CommandResult::Failed(0, AsValidationError(checked.error())->RC,
                                                     checked.error().text());
      return refused;
    }
    return command.Execute(context);
  }
};

TEST_F(LockTest, ChecksEnablesDisablesAndDisplays) {
  struct Case {
    std::string args;
    std::string text;
  };
  for (
      const Case& c : std::vector<Case>{
          {"{}", "Please provide either enable, disable and display subcommand."},
          {R"({"cmdOptions":["lock"]})", "lock is not a valid option for this command."},
          {R"({"cmdOptions":["enable"],"serverconfiglockpassword":" 0123456789abcde "})",
           "Length of password requires min of 16 and max of 31 characters"},
          {R"({"cmdOptions":["enable"],"serverconfiglockpassword":")" + kPassword + "\"}",
           "ServerConfigLockExcludeFwRevs value invalid set only true or false"},
          {R"({"cmdOptions":["disable"],"serverconfiglockpassword":")" + kPassword +
               R"(","serverconfiglockdisable":"yes"})",
           "ServerConfigLockDisable value invalid set only true or false"},
          {R"({"cmdOptions":["display"],"foo":"1"})",
           "serverconfigurationlock: error: The option foo is not available for serverconfigurationlock"},
      }) {
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.result.ErrorCode(), 3) << c.args;
    EXPECT_EQ(outcome.result.ErrorReason.AsString(), c.text);
  }

  auto enabled = run(R"({"cmdOptions":[" ENABLE "],"serverconfiglockpassword":" )" + kPassword +
                     R"( ","serverconfiglockexcludefwrevs":" TRUE "})");
  ASSERT_EQ(enabled.result.Status, output::kStatusSuccess) << enabled.result.ErrorReason.AsString();
  EXPECT_EQ(
      enabled.message,
      "payload: {'ServerConfigLockExcludeFwRevs':'True','ServerConfigLockPassword':'******'}\nSCS enabled "
      "successfully\nHelp: System Reboot is required after changing the serverconfiglock settings");
  EXPECT_EQ(sim->countRequests("PATCH", kSettings), 1u);
  EXPECT_EQ(log.sink->count(kPassword), 0u);

  // The simulator keeps what was written, password included; display never shows it.
  auto shown = run(R"({"cmdOptions":["display"]})");
  EXPECT_EQ(
      shown.message,
      "Server Configuration Lock setting details ...\nId:settings\nOem:map[A:1]\nServerConfigLockExcludeFwRevs:True\n"
      "ServerConfigLockPassword:******\nServerConfigLockStatus:Disabled");

  sim->failWith("PATCH", kSettings, 404, "Base.1.18.ResourceMissingAtURI");
  auto unsupported = run(R"({"cmdOptions":["disable"],"serverconfiglockpassword":")" + kPassword +
                         R"(","serverconfiglockdisable":"false"})");
  EXPECT_EQ(unsupported.result.ErrorCode(), 54);
  EXPECT_EQ(unsupported.result.ErrorReason.AsString(),
            "Morva FW version on this server doesnt support SCS");
  sim->clearFaults();
  sim->failWith("PATCH", kSettings, 400);
  auto refused = run(R"({"cmdOptions":["disable"],"serverconfiglockpassword":")" + kPassword +
                     R"(","serverconfiglockdisable":"false"})");
  EXPECT_EQ(refused.result.ErrorCode(), 255);
  EXPECT_EQ(refused.result.ErrorReason.AsString(), "failed to disable server configuration lock");

  rapidjson::Document oem;
  oem.Parse(R"({"Oem":{"Qvx":{"Links":{"ServerConfigLock":{"@odata.id":"/x/OEM/y"}}}}})");
  EXPECT_EQ(fetchSettingsPath("/rest/v1/systems/1/bios", &oem),
            "/rest/v1/systems/1/bios/oem/qvx/serverconfiglock/settings/");
}

}  // namespace
}  // namespace morvarest::commands::serverconfigurationlock
