// The token actions end to end: the install's environment and controller checks, the account and
// token created on the simulated controller and in a software TPM, and their removal; then each
// row that must fail without creating anything, and the credentials the actions must never leak.
#include <memory>
#include <string>
#include <vector>

#include "apptoken/app_token_service.hpp"
#include "apptoken/constants.hpp"
#include "common/json_dom.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/action_fixture.hpp"
#include "support/software_tpm.hpp"

#include <gtest/gtest.h>

namespace {

namespace VNIC = Morva::VNIC;
using Properties = std::vector<std::pair<std::string, std::string>>;

const std::string kAccounts = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";
const std::string kPassword = "admin-password";
const char kCreated[] = "Successfully created the application account on this system.";
const char kFailed[] =
    "Unable to create application account on this system. Note that the application account can "
    "be created by running \"morvarest appaccount create --self -u username -p password\" command "
    "post installation. Click Install to continue.";

class SetwickAppToken : public setwick_testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    ASSERT_TRUE(tpm_.running());
    scope_ = std::make_unique<native_testing::TpmStoreScope>(tpm_);
    auto sim = redfish_sim::Simulator::start({});
    ASSERT_TRUE(sim.ok()) << sim.error().text();
    sim_ = std::move(*sim);
    addDevice(setwick_testing::kGeneration7);
    vnicAt(static_cast<uint16_t>(sim_->port()));
  }
  void TearDown() override {
    sim_.reset();
    scope_.reset();
    ActionFixture::TearDown();
  }

  // Host application ids of the controller's app accounts.
  std::vector<std::string> accountIds() const {
    std::vector<std::string> ids;
    auto text = sim_->resource(kAccounts, true);
    if (!text) return ids;
    auto document = common::json::Document::parse(*text);
    if (!document.ok()) return ids;
    auto members = document->root().member("Members");
    for (size_t i = 0; i < members.size(); ++i)
      ids.emplace_back(members.element(i).member("HostAppId").string().value_or(""));
    return ids;
  }
  bool inTpm() const {
    bool exists = false;
    EXPECT_EQ(VNIC::AppIdExistsInTPM(ustl::string(VNIC::HOSTAPP_ID), exists), 0);
    return exists;
  }
  // Nothing of the tool on either side, and no session left open.
  void expectNothingCreated(const std::string& context) {
    EXPECT_FALSE(inTpm()) << context;
    EXPECT_TRUE(accountIds().empty()) << context;
    EXPECT_EQ(sim_->liveSessionCount(), 0u) << context;
  }
  // Everything the actions showed: log, report and event log.
  std::string shown(const setwick_testing::ActionRun& run) const {
    std::string text = run.report;
    for (const auto& line : run.log) text += line + "\n";
    return text + events();
  }
  static Properties carried(const setwick_testing::ActionRun& run, Properties more = {}) {
    Properties out(run.properties.begin(), run.properties.end());
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }

  native_testing::SoftwareTpm tpm_;
  std::unique_ptr<native_testing::TpmStoreScope> scope_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
};

TEST_F(SetwickAppToken, InstallFromTheEnvironmentThenUninstallLeavesNothing) {
  environment_ = {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", kPassword}};
  auto environment = run("EnvironmentVariable");
  ASSERT_EQ(environment.property("ENV"), "YES");
  auto type = run("DepCheck", carried(environment));
  ASSERT_EQ(type.property("MORVATYPE"), "MORVA7");

  auto created = run("AppToken", carried(type));
  EXPECT_EQ(created.status, 0u);
  EXPECT_EQ(created.property("APPTOKEN"), kCreated);
  EXPECT_TRUE(inTpm());
  EXPECT_EQ(accountIds(), std::vector<std::string>{VNIC::HOSTAPP_ID});
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
  EXPECT_EQ(events(), std::string("MorvaRest Installer: INFORMATION: ") + kCreated + "\n");
  EXPECT_EQ(shown(created).find(kPassword), std::string::npos);

  // A second install finds the token and creates nothing more.
  size_t posts = sim_->countRequests("POST", kAccounts);
  EXPECT_EQ(run("AppToken", carried(type)).property("APPTOKEN"), kCreated);
  EXPECT_EQ(sim_->countRequests("POST", kAccounts), posts);

  auto removed = run("Remove_CustomAction2");
  EXPECT_EQ(removed.status, 0u);
  EXPECT_EQ(removed.log, (std::vector<std::string>{
                             "Remove_CustomAction2:  Custom action initialized.",
                             "Remove_CustomAction2:  AppToken removed successfully.",
                         }));
  expectNothingCreated("after removal");
  EXPECT_EQ(run("Remove_CustomAction2").log.back(),
            "Remove_CustomAction2:  AppId does not exist. Skipping token removal.");
}

TEST_F(SetwickAppToken, GenerateActionCreatesOnceAndNeverLogsThePassword) {
  Properties credentials = {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", kPassword}};
  auto generated = run("Generate_CustomAction1", credentials);
  EXPECT_EQ(generated.status, 0u);
  EXPECT_EQ(generated.property("SKIP_DIALOG"), "0");
  EXPECT_EQ(generated.log,
            (std::vector<std::string>{
                "Generate_CustomAction1:  Initialized.",
                "Generate_CustomAction1:  MORVA_USERNAME: 'admin'",
                "Generate_CustomAction1:  AppToken successfully generated and saved.",
            }));
  EXPECT_TRUE(inTpm());
  EXPECT_EQ(accountIds(), std::vector<std::string>{VNIC::HOSTAPP_ID});
  EXPECT_EQ(shown(generated).find(kPassword), std::string::npos);

  auto again = run("Generate_CustomAction1", credentials);
  EXPECT_EQ(again.log.back(),
            "Generate_CustomAction1:  AppId already exists in TPM. Skipping token generation.");
  EXPECT_EQ(accountIds().size(), 1u);
}

TEST_F(SetwickAppToken, OwnerAuthorizationTexts) {
  struct Case {
    const char* name;
    VNIC::AutoProvisioning provisioning;
    std::string text;
  } cases[] = {
      {"owner value handed to the TPM", VNIC::AutoProvisioning::Disabled,
       "Successfully created the application account on this system. NOTE: The TPM Owner "
       "Authorization value may not have been validated. If a TPM NV index from a prior "
       "installation or another application already existed, the owner authorization is not "
       "required and was not checked by the TPM. To verify your TPM owner authorization is "
       "correct, use the TPM management console or run \"tpm2_changeauth owner\" on the command "
       "line."},
      {"owner managed by the platform", VNIC::AutoProvisioning::Enabled,
       "Application account created successfully. NOTE: Windows TPM Auto-Provisioning is enabled "
       "on this system. The TPM Owner Authorization value you entered was not validated or used "
       "\u2014 Windows manages the TPM owner hierarchy automatically. To test TPM owner auth "
       "enforcement (RC 153/154), disable auto-provisioning first."},
  };
  for (const auto& c : cases) {
    // A provisioned TPM of its own, so the token's index is made under the owner's value; the
    // platform that manages the owner keeps only the lockout value set.
    native_testing::SoftwareTpm tpm;
    bool managed = c.provisioning == VNIC::AutoProvisioning::Enabled;
    ASSERT_TRUE(managed ? tpm.ok("tpm2_changeauth", {"-c", "lockout", "lockout-secret"})
                        : tpm.provision("owner-secret"))
        << c.name;
    scope_.reset();
    scope_ = std::make_unique<native_testing::TpmStoreScope>(tpm, c.provisioning);
    auto row = run("AppToken", {{"ENV", "NO"},
                                {"MORVATYPE", "MORVA7_Above"},
                                {"USER_NAME", "admin"},
                                {"PASSWORD", kPassword},
                                {"TPM_OWNERAUTH", "owner-secret"}});
    EXPECT_EQ(row.property("APPTOKEN"), c.text) << c.name;
    EXPECT_TRUE(inTpm()) << c.name;
    EXPECT_EQ(shown(row).find("owner-secret"), std::string::npos) << c.name;
    EXPECT_EQ(run("Remove_CustomAction2").log.back(),
              "Remove_CustomAction2:  AppToken removed successfully.")
        << c.name;
    scope_.reset();
  }
}

TEST_F(SetwickAppToken, AppTokenFailureRowsCreateNothing) {
  std::string tooLong(512, 'x');
  struct Case {
    const char* name;
    Properties properties;
    bool vnic = true;
  } cases[] = {
      {"no controller",
       {{"ENV", "NO"}, {"MORVATYPE", "VM"}, {"USER_NAME", "admin"}, {"PASSWORD", kPassword}}},
      {"an older generation",
       {{"ENV", "NO"}, {"MORVATYPE", "MORVA6"}, {"USER_NAME", "admin"}, {"PASSWORD", kPassword}}},
      {"virtual NIC not ready",
       {{"ENV", "NO"}, {"MORVATYPE", "MORVA7"}, {"USER_NAME", "admin"}, {"PASSWORD", kPassword}},
       false},
      {"dialog password empty",
       {{"ENV", "NO"}, {"MORVATYPE", "MORVA7"}, {"USER_NAME", "admin"}, {"PASSWORD", ""}}},
      {"type unreadable (512 bytes)",
       {{"ENV", "NO"},
        {"MORVATYPE", "MORVA7" + tooLong},
        {"USER_NAME", "admin"},
        {"PASSWORD", kPassword}}},
      {"type unreadable sends ENV=YES to the dialog values, which are empty",
       {{"ENV", "YES"},
        {"MORVATYPE", tooLong},
        {"MORVA_USERNAME", "admin"},
        {"MORVA_PASSWORD", kPassword}}},
      {"environment password of 512 bytes",
       {{"ENV", "YES"},
        {"MORVATYPE", "MORVA7"},
        {"MORVA_USERNAME", "admin"},
        {"MORVA_PASSWORD", tooLong}}},
      {"wrong password",
       {{"ENV", "YES"},
        {"MORVATYPE", "MORVA7"},
        {"MORVA_USERNAME", "admin"},
        {"MORVA_PASSWORD", "wrong-password"}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(eventLog_);
    admin_ = c.vnic;
    apply();
    auto row = run("AppToken", c.properties);
    EXPECT_EQ(row.status, 0u) << c.name;
    EXPECT_EQ(row.property("APPTOKEN"), kFailed) << c.name;
    EXPECT_EQ(events(), std::string("MorvaRest Installer: WARNING: ") + kFailed + "\n") << c.name;
    expectNothingCreated(c.name);
  }
  // An event source that cannot be registered writes no event; the outcome stays.
  eventLogWorks_ = false;
  std::filesystem::remove(eventLog_);
  auto row = run("AppToken", {{"ENV", "NO"}, {"MORVATYPE", "VM"}});
  EXPECT_EQ(row.property("APPTOKEN"), kFailed);
  EXPECT_FALSE(std::filesystem::exists(eventLog_));
}

TEST_F(SetwickAppToken, GenerateActionRows) {
  const std::string head = "Generate_CustomAction1:  ";
  const std::string warning =
      head + "WARNING: Application account was NOT created. User can create it post-install via: "
             "morvarest appaccount create --self -u <user> -p <pass> --owner_auth <auth>";
  struct Case {
    const char* name;
    Properties properties;
    bool vnic;
    uint32_t status;
    std::vector<std::string> tail;  // the last log lines
  } cases[] = {
      {"virtual NIC not ready: nothing after the start", {}, false, 0, {head + "Initialized."}},
      {"user name not readable",
       {{"MORVA_USERNAME", "\xff"}},
       true,
       1603,
       {head + "Error 0x57: Failed to retrieve MORVA_USERNAME property"}},
      {"password not readable",
       {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", "\xc3"}},
       true,
       1603,
       {head + "Error 0x57: Failed to retrieve PASSWORD property"}},
      {"wrong password",
       {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", "wrong-password"}},
       true,
       0,
       {head + "GenerateAndSaveAppToken failed, errorCode: -8", warning}},
      // The test runs in the C locale: a password beyond ASCII has no 8-bit form there, and no
      // stand-in text is sent in its place.
      {"password without an 8-bit form",
       {{"MORVA_USERNAME", "admin"}, {"MORVA_PASSWORD", "p\xc3\xa4sswort"}},
       true,
       0,
       {head + "Error 0x57: The user name or password has characters the current locale cannot "
               "convert",
        warning}},
  };
  for (const auto& c : cases) {
    admin_ = c.vnic;
    apply();
    size_t sessionPosts = sim_->countRequests("POST", "/redfish/v1/SessionService/Sessions/");
    auto row = run("Generate_CustomAction1", c.properties);
    EXPECT_EQ(row.status, c.status) << c.name;
    ASSERT_GE(row.log.size(), c.tail.size()) << c.name;
    EXPECT_EQ(
        std::vector<std::string>(row.log.end() - static_cast<long>(c.tail.size()), row.log.end()),
        c.tail)
        << c.name;
    EXPECT_EQ(row.property("SKIP_DIALOG"), c.vnic ? "0" : "<unset>") << c.name;
    expectNothingCreated(c.name);
    if (std::string(c.name) != "wrong password") {
      EXPECT_EQ(sim_->countRequests("POST", "/redfish/v1/SessionService/Sessions/"), sessionPosts)
          << c.name << ": no login";
    }
  }
}

TEST_F(SetwickAppToken, RemoveActionRows) {
  const std::string head = "Remove_CustomAction2:  ";
  // The controller says generation 6 over the virtual NIC.
  std::filesystem::remove_all(pciRoot_);
  ::mkdir(pciRoot_.c_str(), 0700);
  redfish_sim::Options options;
  options.generation = 6;
  auto older = redfish_sim::Simulator::start(std::move(options));
  ASSERT_TRUE(older.ok()) << older.error().text();
  vnicAt(static_cast<uint16_t>((*older)->port()));
  EXPECT_EQ(run("Remove_CustomAction2").log.back(),
            head + "VNIC is not ready or Morva type is not Morva7+.");

  // No controller at all.
  admin_ = false;
  apply();
  EXPECT_EQ(run("Remove_CustomAction2").log.back(), head + "DetectMORVA failed. ErrorCode: -60");

  // The TPM does not answer.
  addDevice(setwick_testing::kGeneration7);
  admin_ = true;
  vnicAt(static_cast<uint16_t>(sim_->port()));
  VNIC::TpmSettings broken = VNIC::CurrentTpmSettings();
  broken.tcti = "swtpm:host=127.0.0.1,port=1";
  VNIC::TpmSettings previous = VNIC::SetTpmSettings(broken);
  auto row = run("Remove_CustomAction2");
  VNIC::SetTpmSettings(previous);
  EXPECT_EQ(row.status, 0u);
  EXPECT_TRUE(row.log.back().starts_with(head + "AppIdExistsInTPM failed. ErrorCode: -"))
      << row.log.back();

  // Cancelled by the user: the installer gets the user exit.
  EXPECT_EQ(run("Remove_CustomAction2", {}, true).status, setwick::kStatusUserExit);
}

}  // namespace
