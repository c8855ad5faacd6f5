// The actions that look only at the controller and the environment: the type for the package,
// the dialog skip, and the credentials from the environment; with the kit's failure statuses.
#include <string>
#include <vector>

#include "redfish_sim/simulator.hpp"
#include "support/action_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using setwick_testing::ActionFixture;

class SetwickControllerType : public ActionFixture {};

TEST_F(SetwickControllerType, EnvironmentCredentialsWithTheirPauses) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string env, user, password;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"both present",
       {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", "pw"}},
       "YES",
       "admin",
       "pw",
       {}},
      {"only the user name",
       {{"MORVA_USERNAME", "admin"}},
       "NO",
       "admin",
       "<unset>",
       {500, 500, 500}},
      {"neither", {}, "NO", "<unset>", "<unset>", {500, 500, 500, 500, 500, 500}},
      {"an empty password is present but not set",
       {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", ""}},
       "NO",
       "admin",
       "<unset>",
       {}},
  };
  for (const auto& c : cases) {
    environment_ = c.environment;
    clearHostSleeps();
    auto run = this->run("EnvironmentVariable");
    EXPECT_EQ(run.status, 0u) << c.name;
    EXPECT_EQ(run.property("ENV"), c.env) << c.name;
    EXPECT_EQ(run.property("MORVA_USERNAME"), c.user) << c.name;
    EXPECT_EQ(run.property("MORVA_PASSWORD"), c.password) << c.name;
    EXPECT_EQ(hostSleeps(), c.sleeps) << c.name;
    EXPECT_TRUE(run.log.empty()) << c.name;
  }
}

TEST_F(SetwickControllerType, DepCheckNamesTheType) {
  admin_ = false;  // the virtual NIC is never usable here: only the PCI ids count
  apply();
  struct Case {
    const char* name;
    std::vector<setwick_testing::PciIds> devices;
    const char* type;
  } cases[] = {
      {"generation 7", {setwick_testing::kGeneration7}, "MORVA7"},
      {"above 7 behind another device",
       {setwick_testing::kOtherMaker, setwick_testing::kAbove7},
       "MORVA7_Above"},
      {"no controller (detection fails)", {setwick_testing::kOtherMaker}, "VM"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(pciRoot_);
    ::mkdir(pciRoot_.c_str(), 0700);
    for (const auto& device : c.devices) addDevice(device);
    auto run = this->run("DepCheck");
    EXPECT_EQ(run.status, 0u) << c.name;
    EXPECT_EQ(run.property("MORVATYPE"), c.type) << c.name;
  }
  // The status is that of setting the property.
  EXPECT_EQ(DepCheck(nullptr), setwick::kStatusInvalidHandle);
}

TEST_F(SetwickControllerType, DepCheckReadsTheGenerationOverTheVirtualNic) {
  redfish_sim::Options options;
  options.generation = 10;
  auto sim = redfish_sim::Simulator::start(std::move(options));
  ASSERT_TRUE(sim.ok()) << sim.error().text();
  vnicAt(static_cast<uint16_t>((*sim)->port()));
  EXPECT_EQ(run("DepCheck").property("MORVATYPE"), "MORVA7_Above");
}

TEST_F(SetwickControllerType, SetSkipDialogRows) {
  auto sim = redfish_sim::Simulator::start({});
  ASSERT_TRUE(sim.ok()) << sim.error().text();
  const std::string prefix = "SetSkipDialog:  ";
  struct Case {
    const char* name;
    bool controller;
    bool vnic;
    std::string lastLine;
    std::string skip;
  } cases[] = {
      {"ready", true, true, "SKIP_DIALOG set to NO (VNIC ready).", "NO"},
      {"virtual NIC not ready", true, false, "Morva not detected or VNIC not ready.", "<unset>"},
      {"no controller", false, false, "DetectMORVA failed with error code: -60", "<unset>"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(pciRoot_);
    ::mkdir(pciRoot_.c_str(), 0700);
    if (c.controller) addDevice(setwick_testing::kGeneration7);
    admin_ = c.vnic;  // a host that may not use the virtual NIC
    if (c.vnic)
      vnicAt(static_cast<uint16_t>((*sim)->port()));
    else
      apply();
    auto run = this->run("SetSkipDialog");
    EXPECT_EQ(run.status, 0u) << c.name;
    ASSERT_FALSE(run.log.empty()) << c.name;
    EXPECT_EQ(run.log.front(), prefix + "SetSkipDialog: Evaluating conditions...") << c.name;
    EXPECT_EQ(run.log.back(), prefix + c.lastLine) << c.name;
    EXPECT_EQ(run.property("SKIP_DIALOG"), c.skip) << c.name;
    if (c.vnic) {
      EXPECT_TRUE(run.has(prefix + "Detected Morva Type: 7 (Morva7+)")) << c.name;
    }
  }
}

TEST_F(SetwickControllerType, KitFailureAndCancel) {
  addDevice(setwick_testing::kGeneration7);
  admin_ = false;
  apply();
  // Without a handle there is nothing to log to.
  EXPECT_EQ(SetSkipDialog(nullptr), setwick::kStatusInstallFailure);

  // Before the module-wide set-up the kit refuses, and says so in the log.
  setwick::KitModuleFinalize();
  auto refused = run("SetSkipDialog");
  setwick::KitModuleInitialize();
  EXPECT_EQ(refused.status, setwick::kStatusInstallFailure);
  EXPECT_EQ(refused.log,
            std::vector<std::string>{"SetSkipDialog:  Error 0x643: Failed to initialize"});

  // The installer answering a line with a cancel turns the status into the user exit.
  auto cancelled = run("SetSkipDialog", {}, true);
  EXPECT_EQ(cancelled.status, setwick::kStatusUserExit);
  EXPECT_EQ(cancelled.log.back(), "SetSkipDialog:  Morva not detected or VNIC not ready.");
}

}  // namespace
