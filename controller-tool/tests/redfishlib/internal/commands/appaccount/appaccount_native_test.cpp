// The appaccount and app-token login commands on the native part morvarest links, against a
// software TPM and the simulated controller reached as the virtual NIC.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "apptoken/app_token_service.hpp"
#include "apptoken/constants.hpp"
#include "apptoken/detection.hpp"
#include "cmd/native/linked_native.hpp"
#include "common/clock.hpp"
#include "redfishlib/internal/commands/appaccount/appaccount.hpp"
#include "redfishlib/internal/commands/login/login.hpp"
#include "redfishlib/output/results.hpp"
#include "settings/native_settings.hpp"
#include "support/session_command_fixture.hpp"
#include "support/software_tpm.hpp"
#include "support/vnic_fixture.hpp"

namespace morvarest {
namespace {

const std::string kAccounts = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";
const std::string kOwnId = Morva::VNIC::HOSTAPP_ID;

class AppAccountOnNative : public testing::SessionCommandTest {
 protected:
  void SetUp() override {
    testing::SessionCommandTest::SetUp();
    redfish_sim::Options options;
    options.generation = 7;
    startSimulator(options);
    vnicURL = sim->url();
    native = &nativelink::LinkedNativeFunctions();

    ASSERT_TRUE(tpm_.running());
    scope_ = std::make_unique<native_testing::TpmStoreScope>(tpm_);
    // The native side finds the controller through the environment: no host-interface record,
    // nobody at the fixed address, no controller device among the PCI devices.
    native_testing::writeBytes(folder_.file("dmi.bin"), native_testing::smbiosTable(nullptr));
    qxsrv::SMBios.SetTablePath(folder_.file("dmi.bin"));
    Morva::VNIC::ReadinessSettings readiness;
    readiness.fixedAddress = "127.36.38.2";
    readiness.connectTimeoutMs = 2000;
    static const common::ManualClock instant(common::ManualClock::Mode::kAdvanceOnSleep);
    readiness.clock = &instant;  // the settings outlive the test
    readiness.isAdmin = [] { return true; };
    Morva::VNIC::SetReadinessSettings(readiness);
    ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
    ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(sim->port()).c_str(), 1);
    ::mkdir(folder_.file("pci").c_str(), 0700);
    Morva::UTIL::SetPciDevicesRoot(folder_.file("pci"));
  }
  void TearDown() override {
    Morva::UTIL::SetPciDevicesRoot(morva::settings::kPciDevicesRoot);
    ::unsetenv("QVX_VNIC_SERVICE_IP");
    ::unsetenv("QVX_VNIC_SERVICE_PORT");
    Morva::VNIC::SetReadinessSettings(Morva::VNIC::DefaultReadinessSettings());
    qxsrv::SMBios.SetTablePath(qxsrv::kSmbiosTablePath);
    scope_.reset();
    testing::SessionCommandTest::TearDown();
  }

  model::CommandOutcome appaccount(const std::string& args, bool credentials = true) {
    auto context =
        contextFor("appaccount", credentials ? basicHost() : plainHost(sim->url()), args);
    context.IsAdministrator = [] { return true; };
    return commands::appaccount::AppAccountCommand().Execute(context);
  }
  model::CommandOutcome login() {
    auto context = contextFor("login", plainHost(sim->url()), R"({"s": true})");
    return commands::login::LoginCommand().Execute(context);
  }

  bool inTpm() {
    bool exists = false;
    EXPECT_EQ(Morva::VNIC::AppIdExistsInTPM(ustl::string(kOwnId.c_str()), exists), 0);
    return exists;
  }
  std::string storedToken() {
    ustl::string token;
    Morva::VNIC::RetrieveAppToken(ustl::string(kOwnId.c_str()), ustl::string(Morva::VNIC::SALT),
                                  token);
    return token.c_str();
  }
  // The controller's accounts for the tool, as "<Id> <token>" of the simulator's record.
  std::vector<std::string> ownAccounts() {
    std::vector<std::string> out;
    auto text = sim->resource(kAccounts, true);
    auto document = json::Value::Parse(text.value_or("{}"));
    if (!document.ok() || !document->get().HasMember("Members")) return out;
    for (const auto& member : document->get()["Members"].GetArray()) {
      if (member["HostAppId"].GetString() != kOwnId) continue;
      out.push_back(std::string(member["Id"].GetString()) + " " +
                    member["Oem"]["Qvx"]["SimulatorToken"].GetString());
    }
    return out;
  }
  std::string reason(const model::CommandOutcome& outcome) {
    return outcome.result.ErrorReason.AsString();
  }

  native_testing::TempFolder folder_;
  native_testing::SoftwareTpm tpm_;
  std::unique_ptr<native_testing::TpmStoreScope> scope_;
};

TEST_F(AppAccountOnNative, CreateLoginDetailsDelete) {
  auto created = appaccount(R"({"self": true, "cmdOptions": ["create"]})");
  ASSERT_EQ(created.result.Status, "success") << reason(created);
  EXPECT_EQ(created.message, "Application account has been generated and saved successfully.");
  ASSERT_TRUE(inTpm());
  auto accounts = ownAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  std::string generated = storedToken();
  EXPECT_EQ(accounts[0].substr(accounts[0].find(' ') + 1), generated);
  EXPECT_EQ(sim->liveSessionCount(), 0u) << "the registration's sessions are closed";

  auto exists = appaccount(R"({"self": true, "cmdOptions": ["exists"]})", false);
  EXPECT_EQ(exists.message, "Application account exists for this host application.");

  // The login ratchets the stored token on (controller and TPM agree) and keeps its session.
  auto session = login();
  ASSERT_EQ(session.result.Status, "success") << reason(session);
  ASSERT_EQ(sim->liveSessionCount(), 1u);
  std::string token = sim->liveSessionTokens().front();
  EXPECT_EQ(session.message, "Session ID:" + token + "\n");
  auto record = stored(hostKey());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->Token, token);
  EXPECT_NE(storedToken(), generated);
  accounts = ownAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].substr(accounts[0].find(' ') + 1), storedToken());

  auto details = appaccount(R"({"self": true, "cmdOptions": ["details"]})", false);
  EXPECT_EQ(details.message,
            "Application Name: MorvaRest\nApplication Id: **" + kOwnId.substr(32) +
                "\nApp account exists in TPM: yes\nApp account exists in Morva: yes\n");

  auto deleted = appaccount(R"({"self": true, "cmdOptions": ["delete"]})");
  ASSERT_EQ(deleted.result.Status, "success") << reason(deleted);
  EXPECT_FALSE(inTpm());
  EXPECT_TRUE(ownAccounts().empty());
  EXPECT_EQ(sim->liveSessionCount(), 1u) << "only the login's session is left, for its owner";
}

TEST_F(AppAccountOnNative, FailuresLeaveNothingBehind) {
  // The controller creates the account but answers without its token: the account goes again.
  redfish_sim::FaultRule noToken;
  noToken.method = "POST";
  noToken.path = kAccounts;
  noToken.kind = redfish_sim::FaultKind::kAlterHeader;
  noToken.header = "X-Auth-AppToken";
  int fault = sim->addFault(noToken);
  auto created = appaccount(R"({"self": true, "cmdOptions": ["create"]})");
  EXPECT_EQ(created.result.Status, "failed");
  EXPECT_FALSE(inTpm());
  EXPECT_TRUE(ownAccounts().empty());
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  sim->removeFault(fault);

  // No token in the TPM: the login never reaches the controller's session service.
  sim->clearRequests();
  auto session = login();
  EXPECT_EQ(session.result.ErrorCode(), output::RCAccountDoesNotExist);
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions/"), 0u);

  // A token the controller has made inactive: no session is opened or stored.
  ASSERT_EQ(appaccount(R"({"self": true, "cmdOptions": ["create"]})").result.Status, "success");
  auto accounts = ownAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  std::string id = accounts[0].substr(0, accounts[0].find(' '));
  ASSERT_TRUE(sim->patchResource(kAccounts + id, R"({"Oem": {"Qvx": {"Active": false}}})").ok());
  session = login();
  EXPECT_EQ(session.result.ErrorCode(), output::RCInactiveAppAccountToken);
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  EXPECT_FALSE(stored(hostKey()).ok());

  // Reactivation recreates the token; the login then works again.
  auto renewed = appaccount(R"({"self": true, "cmdOptions": ["reactivate"]})");
  ASSERT_EQ(renewed.result.Status, "success") << reason(renewed);
  session = login();
  EXPECT_EQ(session.result.Status, "success") << reason(session);
  EXPECT_EQ(sim->liveSessionCount(), 1u);
}

}  // namespace
}  // namespace morvarest
