#include <gtest/gtest.h>

#include "redfishlib/internal/commands/bootorder/bootorder.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands::bootorder {
namespace {

using V = std::vector<std::string>;

TEST(BootOrderDiffer, FoldsRemovalsAndAdditionsIntoMoves) {
  struct Case {
    V before;
    V after;
    std::vector<ListPatchOp> ops;
  };
  for (const Case& c : std::vector<Case>{
           {{"W", "X", "Y", "Z"}, {"Y", "W", "X", "Z"}, {{2, 0, 2}}},
           {{"W", "X"}, {"X", "W"}, {{2, 1, 0}}},
           {{"W", "X", "Y", "Z"}, {"Z", "Y", "X", "W"}, {{2, 2, 1}, {2, 0, 3}, {2, 3, 1}}},
           {{"W"}, {"W", "N"}, {{1, 1, 0}}},
           {{"W", "X"}, {"W", "X"}, {}},
       }) {
    EXPECT_EQ(compareArrays(c.before, c.after), c.ops);
  }
  EXPECT_EQ(
      formatMoveBootOrderPatchTranscript({"W", "X", "Y", "Z"}, {"Y", "W", "X", "Z"}),
      "Added the following patch:\n{\n  \"PersistentBootConfigOrder/0\": \"move /PersistentBootConfigOrder/2\"\n}\n");
  EXPECT_EQ(formatMoveBootOrderPatchTranscript({}, {"A"}), "");
}

TEST(BootOrderPatterns, MatchLikeFileNames) {
  const V entries = {"NIC.LOM.1.1.IPv4", "nic.Slot.2", "HD.Emb\\1", "Cd", "Usb"};
  struct Case {
    const char* pattern;
    V matches;
  };
  for (const Case& c : std::vector<Case>{
           {"nic*", {"NIC.LOM.1.1.IPv4", "nic.Slot.2"}},
           {"NIC.LOM.?.1.*", {"NIC.LOM.1.1.IPv4"}},
           {"hd*", {}},  // "*" does not cross a backslash
           {"hd.emb\\?", {"HD.Emb\\1"}},
           {"[cu]?*", {"Cd", "Usb"}},
           {"[^c]sb", {"Usb"}},
           {"[a-c]d", {"Cd"}},
           {"[cd", {}},
           {"*", {"NIC.LOM.1.1.IPv4", "nic.Slot.2", "Cd", "Usb"}},
       }) {
    EXPECT_EQ(fnmatch(entries, c.pattern), c.matches) << c.pattern;
  }
}

class BootOrderTest : public testing::AdminCommandTest {
 protected:
  static constexpr const char* kSettings = "/redfish/v1/Systems/1/Bios/Oem/Qvx/Boot/settings/";
  model::CommandOutcome run(const std::string& args) {
    auto context = adminContext("bootorder", basicHost(), args);
    context.CmdState = model::NewCommandState();
    return BootOrderCommand().Execute(context);
  }
  std::vector<std::string> patches() const {
    std::vector<std::string> out;
    for (const auto& request : sim->requests()) {
      if (request.method == "PATCH") out.push_back(request.path + " " + request.body);
    }
    return out;
  }
};

const std::string kOrderLines =
    "\t1. HD.EmbSATA.1.1 (Embedded SATA Port 1 HDD : Disk A)\n"
    "\t2. NIC.LOM.1.1.IPv4 (Embedded LOM 1 Port 1 : Network Adapter - NIC (PXE IPv4))\n"
    "\t3. NIC.LOM.1.1.IPv6 (Embedded LOM 1 Port 1 : Network Adapter - NIC (PXE IPv6))\n"
    "\t4. Generic.USB.1.1 (Generic USB Boot)\n";

TEST_F(BootOrderTest, DisplaysOrderOverrideTargetsAndUefiOptions) {
  auto shown = run("{}");
  ASSERT_FALSE(shown.error) << shown.error->text();
  EXPECT_EQ(
      shown.message,
      "Current Persistent Boot Order:\n" + kOrderLines +
          "\nContinuous and one time boot options:\n\t1. None\n\t2. Pxe\n\t3. Cd\n\t4. Hdd\n\t5. Usb\n"
          "\t6. UefiShell\n\t7. UefiTarget\n"
          "\nContinuous and one time boot uefi options:\n"
          "\t1. HD.EmbSATA.1.1 (Embedded SATA Port 1 HDD : Disk A)\n"
          "\t2. NIC.LOM.1.1.IPv4 (Embedded LOM 1 Port 1 : Network Adapter - NIC (PXE IPv4))\n");
  EXPECT_TRUE(patches().empty());

  auto json = run(R"({"outputType":"json","verbose":true,"reboot":"ForceRestart"})");
  ASSERT_FALSE(json.error);
  EXPECT_EQ(
      json.message,
      "Selected option(s): #Bios.v1_0_4.Bios\nSelected option(s): #ComputerSystem.v1_13_0.ComputerSystem\n"
      "Selected option(s): #QvxServerBootSettings.v2_0_0.QvxServerBootSettings\n\n"
      "[\n  {\n    \"PersistentBootConfigOrder\": [\n      \"HD.EmbSATA.1.1\",\n      \"NIC.LOM.1.1.IPv4\",\n"
      "      \"NIC.LOM.1.1.IPv6\",\n      \"Generic.USB.1.1\"\n    ]\n  }\n]");
  // A display never reboots.
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 0U);

  ASSERT_TRUE(
      sim->patchResource(
             "/redfish/v1/Systems/1/",
             R"({"Boot":{"BootSourceOverrideEnabled":"Once","BootSourceOverrideTarget":"Pxe"}})")
          .ok());
  EXPECT_NE(run("{}").message.find("\n\nCurrent one time boot: Pxe\n\nContinuous"),
            std::string::npos);
}

TEST_F(BootOrderTest, NumericReorderAndItsRefusals) {
  auto moved = run(R"({"cmdOptions":["[ 3 , 1 ]"],"verbose":true})");
  ASSERT_FALSE(moved.error) << moved.error->text();
  EXPECT_EQ(
      patches(),
      V{std::string(kSettings) +
        R"( {"PersistentBootConfigOrder":["NIC.LOM.1.1.IPv6","HD.EmbSATA.1.1","NIC.LOM.1.1.IPv4","Generic.USB.1.1"]})"});
  EXPECT_EQ(
      moved.message,
      "Selected option(s): #Bios.v1_0_4.Bios\nSelected option(s): #ComputerSystem.v1_13_0.ComputerSystem\n"
      "Selected option(s): #QvxServerBootSettings.v2_0_0.QvxServerBootSettings\n"
      "Selected option(s): #QvxServerBootSettings.v2_0_0.QvxServerBootSettings\n"
      "Added the following patch:\n{\n  \"PersistentBootConfigOrder/0\": \"move /PersistentBootConfigOrder/2\"\n}\n"
      "Committing changes...\nChanges are being made to path: " +
          std::string(kSettings) + "\n[200] The operation completed successfully.");

  const std::string invalid =
      "Error: Invalid entry number passed to bootorder. Please \n       run bootorder without arguments for possible "
      "boot \n       order numbers. ";
  struct Case {
    const char* argument;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"[]", invalid.c_str()},
           {"[0]", invalid.c_str()},
           {"[x]", invalid.c_str()},
           {"[5]", invalid.c_str()},
           {"[2,2]", invalid.c_str()},
           {"[1,2,3,4,1]",
            "Error: Number of entries is greater than the current boot order length."}}) {
    auto refused = run(std::string(R"({"cmdOptions":[")") + c.argument + R"("]})");
    EXPECT_EQ(code(refused), 3) << c.argument;
    EXPECT_EQ(reason(refused), c.reason) << c.argument;
  }
  EXPECT_EQ(patches().size(), 1U);
  // Picking the entries in their present order changes nothing.
  auto same = run(R"({"cmdOptions":["[1]"]})");
  EXPECT_EQ(code(same), 40);
}

TEST_F(BootOrderTest, PatternReorder) {
  auto moved = run(R"({"cmdOptions":["generic*","nic*ipv6"]})");
  ASSERT_FALSE(moved.error) << moved.error->text();
  EXPECT_EQ(
      patches(),
      V{std::string(kSettings) +
        R"( {"PersistentBootConfigOrder":["Generic.USB.1.1","NIC.LOM.1.1.IPv6","HD.EmbSATA.1.1","NIC.LOM.1.1.IPv4"]})"});
  EXPECT_EQ(moved.message.substr(moved.message.size() - 21), "Committing changes...");

  auto all = run(R"({"cmdOptions":["*","cd"],"ignorematcherror":true})");
  EXPECT_EQ(code(all), 40);
  auto missing = run(R"({"cmdOptions":["*","cd"]})");
  EXPECT_EQ(code(missing), 3);
  EXPECT_EQ(
      reason(missing),
      "Error: Invalid entry passed: cd. Please run bootorder to check for possible values and reevaluate.\n");
  EXPECT_EQ(
      missing.error->text(),
      "Invalid entry passed: cd. Please run bootorder to check for possible values and reevaluate.\n");
}

TEST_F(BootOrderTest, OverridesSendOnlyWhatChanges) {
  auto once = run(R"({"onetimeboot":"pxe","continuousboot":"Cd"})");
  ASSERT_FALSE(once.error) << once.error->text();
  EXPECT_EQ(
      patches(),
      V{R"(/redfish/v1/Systems/1/ {"Boot":{"BootSourceOverrideEnabled":"Once","BootSourceOverrideTarget":"Pxe"}})"});
  EXPECT_EQ(
      once.message,
      "Added the following patch:\n{\n  \"Boot/BootSourceOverrideTarget\": \"Pxe\"\n}\n"
      "Added the following patch:\n{\n  \"Boot/BootSourceOverrideEnabled\": \"Once\"\n}\nCommitting changes...");

  auto again = run(R"({"onetimeboot":"Pxe"})");
  EXPECT_EQ(code(again), 40);
  EXPECT_EQ(reason(again), "Error: Entry is the current boot setting.");
  EXPECT_EQ(again.error->text(), "Entry is the current boot setting.");

  sim->clearRequests();
  ASSERT_FALSE(run(R"({"continuousboot":"PXE"})").error);
  EXPECT_EQ(patches(),
            V{R"(/redfish/v1/Systems/1/ {"Boot":{"BootSourceOverrideEnabled":"Continuous"}})"});

  sim->clearRequests();
  ASSERT_FALSE(run(R"({"onetimeboot":"nic.lom.1.1.ipv4"})").error);
  EXPECT_EQ(
      patches(),
      V{R"x(/redfish/v1/Systems/1/ {"Boot":{"BootSourceOverrideEnabled":"Once","UefiTargetBootSourceOverride":"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(001122334455,0x1)/IPv4(0.0.0.0)"}})x"});

  ASSERT_FALSE(run(R"({"disablebootflag":true})").error);
  auto none = run(R"({"disablebootflag":true,"verbose":true})");
  EXPECT_EQ(code(none), 40);
  EXPECT_EQ(reason(none), "Error: Entry is the current boot setting.\n");
  EXPECT_EQ(
      none.message,
      "Selected option(s): #Bios.v1_0_4.Bios\nSelected option(s): #ComputerSystem.v1_13_0.ComputerSystem\n");

  auto unknown = run(R"({"continuousboot":"Floppy"})");
  EXPECT_EQ(code(unknown), 3);
  EXPECT_EQ(
      reason(unknown),
      "Invalid entry passed for one time boot. Please run boot \n       order without arguments to view available options.\n");
}

TEST_F(BootOrderTest, SecureBootKeysAndReboot) {
  auto deleted = run(R"({"securebootkeys":"DELETEPK","verbose":true,"cmdOptions":["[2,1]"]})");
  ASSERT_FALSE(deleted.error) << deleted.error->text();
  EXPECT_EQ(deleted.message, "[200] The operation completed successfully.");
  EXPECT_NE(sim->resource("/redfish/v1/Systems/1/SecureBoot/")->find("SetupMode"),
            std::string::npos);
  EXPECT_TRUE(patches().empty());

  auto invalid = run(R"({"securebootkeys":"AllKeys"})");
  EXPECT_EQ(code(invalid), 3);
  EXPECT_EQ(reason(invalid), "Error: AllKeys is not a valid option for the securebootkeys flag.");

  ASSERT_TRUE(sim->putResource("/redfish/v1/Systems/1/SecureBoot/", R"({"Actions":{}})").ok());
  auto noAction = run(R"({"securebootkeys":"defaultkeys"})");
  EXPECT_EQ(code(noAction), 13);
  EXPECT_EQ(reason(noAction), "ResetKeys action not found in SecureBoot resource");

  // A change with a reboot prints its text first and returns nothing.
  auto context = loggedIn("bootorder", R"({"cmdOptions":["[2]"],"reboot":"ForceRestart"})");
  auto rebooted = BootOrderCommand().Execute(context);
  ASSERT_FALSE(rebooted.error) << rebooted.error->text();
  EXPECT_EQ(rebooted.message, "");
  EXPECT_EQ(shown.str().substr(0, 27), "Added the following patch:\n");
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"), 1U);
}

TEST_F(BootOrderTest, MissingResourcesFailWithCodes) {
  ASSERT_TRUE(sim->putResource(kSettings, R"({"Name":"Pending"})").ok());
  auto noOrder = run(R"({"cmdOptions":["[1]"]})");
  EXPECT_EQ(code(noOrder), 13);
  EXPECT_EQ(reason(noOrder), "No entries found in current boot order.\n\n");

  ASSERT_TRUE(sim->putResource("/redfish/v1/ResourceDirectory/", R"({"Instances":[]})").ok());
  auto none = run("{}");
  EXPECT_EQ(code(none), 23);
  EXPECT_EQ(reason(none), "Unable to locate instance for qvxserverbootsettings.");
}

}  // namespace
}  // namespace morvarest::commands::bootorder
