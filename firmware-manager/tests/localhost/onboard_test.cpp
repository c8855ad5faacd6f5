// Local-server onboarding over a real store with scripted controller steps: the record forms
// (stub, onboarded), the detection outcomes, credentials and the onboarding job.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/server/localhost/onboard.hpp"
#include "support/database_fixture.hpp"

namespace fm::localhost {
namespace {

using morvaadapter::LocalhostDiscoveryInfo;
using morvaadapter::LocalhostMORVAInfo;
using morvaadapter::Onboarded;

struct Scripted {
  std::vector<common::Result<LocalhostMORVAInfo>> detections;  // one per call; the last repeats
  common::Result<LocalhostDiscoveryInfo> discovery = LocalhostDiscoveryInfo{};
  common::Result<Onboarded> onboarded = Onboarded{};
  std::optional<bool> drell;  // unset: no installation step
  int detectCalls = 0;
  std::vector<std::pair<std::string, std::string>>
      credentialsSeen;  // (user, password) of discovery
};

LocalhostMORVAInfo morva7(std::string security = "Production") {
  return LocalhostMORVAInfo{4, "Morva 7", std::move(security), true};
}

Onboarded machine(std::string product = "P123", std::string serial = "SN-1") {
  Onboarded out;
  out.info.HWProductID = std::move(product);
  out.info.HWSerialNumber = std::move(serial);
  out.info.HWModel = "Model 9";
  out.info.HostOSType = 3;
  out.firmware = {{"BIOS", "1.0", "ctx", "0.9"}, {"NIC", "2.0", "", ""}};
  out.software = {{"Driver", "3.1", "dc"}};
  return out;
}

class LocalhostOnboard : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    servers_ = database::NewServerRepository(*db_);
    discovered_ = database::NewDiscoveredMORVARepository(*db_);
    firmware_ = database::NewFirmwareInventoryRepository(*db_);
    software_ = database::NewSoftwareInventoryRepository(*db_);
  }

  LocalhostDeps deps() {
    LocalhostDeps deps;
    deps.Servers = servers_.get();
    deps.DiscoveredMORVAs = discovered_.get();
    deps.FirmwareInventory = firmware_.get();
    deps.SoftwareInventory = software_.get();
    deps.Store = db_.get();
    deps.RecordActivity = [this](const common::Context&, const std::string& key,
                                 const ActivityParams& params) {
      activities_.push_back(key);
      if (params) activityParams_[key] = *params;
    };
    deps.steps.newLog = [] { return LogPtr(); };
    deps.steps.detectMorva = [this](const common::Context&, const LogPtr&) {
      size_t index = std::min<size_t>(script_.detectCalls++, script_.detections.size() - 1);
      return script_.detections[index];
    };
    deps.steps.discoveryInfo = [this](const common::Context&, bool, const std::string& user,
                                      const std::string& password, LogPtr) {
      script_.credentialsSeen.emplace_back(user, password);
      return script_.discovery;
    };
    deps.steps.onboardLocalhost =
        [this](const common::Context&, const std::string&, const std::string&, const std::string&,
               bool, const std::string&, const LogPtr&) { return script_.onboarded; };
    if (script_.drell) {
      deps.steps.drellConfigure = [this](const common::Context&, const LogPtr&,
                                         const RecordActivityFunc&) { return *script_.drell; };
    }
    return deps;
  }

  std::optional<database::Server> local() {
    auto found = servers_->FindByMorvaIP({}, "localhost");
    if (!found) return std::nullopt;
    return *found;
  }

  Scripted script_;
  std::vector<std::string> activities_;
  std::map<std::string, std::map<std::string, std::string>> activityParams_;
  std::unique_ptr<database::ServerRepository> servers_;
  std::unique_ptr<database::DiscoveredMORVARepository> discovered_;
  std::unique_ptr<database::FirmwareInventoryRepository> firmware_;
  std::unique_ptr<database::SoftwareInventoryRepository> software_;
};

TEST(ServerID, SanitiseAndValidate) {
  struct Case {
    std::string product, serial;
    std::string id;      // "" when invalid
    std::string reason;  // "" when valid
  };
  const Case cases[] = {
      {"  P+12+3 ", "SN-9", "P123+SN-9", ""},
      {"", "  ", "", "both_empty"},
      {"", "S", "", "product_empty"},
      {"P", "+", "", "serial_empty"},
      {"P\xC3\xA9", "S", "", "product_invalid"},  // a non-ASCII letter
      {"P", "S N", "", "serial_invalid"},
      {"P_1", "S N", "", "product_invalid"},  // first failing test wins
  };
  for (const Case& c : cases) {
    morvaadapter::ServerInfo info;
    info.HWProductID = c.product;
    info.HWSerialNumber = c.serial;
    auto id = sanitizeAndValidateServerID(info);
    if (c.reason.empty()) {
      ASSERT_TRUE(id.ok()) << c.product;
      EXPECT_EQ(*id, c.id);
      continue;
    }
    ASSERT_FALSE(id.ok()) << c.product;
    EXPECT_TRUE(id.error().is(ErrInvalidServerID));
    ASSERT_NE(id.error().as<ServerIDValidationError>(), nullptr);
    EXPECT_EQ(id.error().as<ServerIDValidationError>()->Reason, c.reason);
  }
  EXPECT_EQ(serverIDReasonCode("both_empty"), "SERVER_ID_COMPONENTS_EMPTY");
  EXPECT_EQ(serverIDReasonCode("serial_invalid"), "SERVER_ID_SERIAL_INVALID");
  EXPECT_EQ(
      makeServerIDValidationError({"serial_invalid", "", "S N"}).text(),
      "localhost: invalid server ID components (reason=serial_invalid, productId=\"\", serialNumber=\"S N\")");
}

TEST_F(LocalhostOnboard, FullyOnboardedRecordSkipsTheTool) {
  script_.detections = {morva7()};
  script_.onboarded = machine();
  ASSERT_TRUE(AddLocalhost({}, deps()).ok());
  ASSERT_EQ(script_.detectCalls, 1);
  ASSERT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_EQ(script_.detectCalls, 1);
}

TEST_F(LocalhostOnboard, StubThenOnboardThenReonboard) {
  script_.detections = {morva7("HighSecurity")};
  ASSERT_TRUE(AddLocalhost({}, deps()).ok());
  auto stub = local();
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->ID, "localhost");
  EXPECT_EQ(stub->LastFwStatus, "credentials_required");
  EXPECT_EQ(stub->SecurityState, "HighSecurity");
  EXPECT_EQ(stub->CredentialsRequired, 1);
  EXPECT_EQ(activities_, std::vector<std::string>{"localhost.add.credentials_required"});

  // The discovery fails in another way: the existing stub is updated under its own id.
  script_.detections = {morva7()};
  script_.discovery = common::Error("no channel");
  ASSERT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_EQ(local()->ID, "localhost");
  EXPECT_EQ(local()->LastFwStatus, "unsupported");
  EXPECT_EQ(local()->SecurityState.value_or(""), "");
  EXPECT_EQ(activities_.size(), 1u);

  script_.discovery = LocalhostDiscoveryInfo{"None"};
  script_.onboarded = machine(" P+123 ", "SN-1");
  ASSERT_TRUE(AddLocalhost({}, deps()).ok());
  auto full = local();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ID, "P123+SN-1");
  EXPECT_EQ(full->HwProductID, "P123");
  EXPECT_EQ(full->LastFwStatus, "onboarded");
  EXPECT_EQ(full->CredentialsRequired, 0);
  EXPECT_EQ(full->HostOsType, 3);
  EXPECT_FALSE(servers_->GetByID({}, "localhost").ok());
  EXPECT_EQ(activities_.back(), "localhost.add.success");
  EXPECT_EQ(firmware_->ListByServerID({}, "P123+SN-1")->size(), 2u);
  EXPECT_EQ(discovered_->GetByIP({}, "localhost")->DiscoveryType, "auto");

  // Re-onboarding with credentials keeps the created time and the stored credentials, and the
  // inventory is replaced, never doubled.
  ASSERT_TRUE(servers_
                  ->Update({}, full->ID,
                           {{"morva_uname", "sealed-u"}, {"created_at", "2020-01-01T00:00:00Z"}})
                  .ok());
  ASSERT_TRUE(AddLocalhostWithCredentials({}, "admin", "pw", deps()).ok());
  auto again = local();
  EXPECT_EQ(again->CreatedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(again->MorvaUname, "sealed-u");
  EXPECT_EQ(firmware_->ListByServerID({}, "P123+SN-1")->size(), 2u);
  EXPECT_EQ(software_->ListByServerID({}, "P123+SN-1")->size(), 1u);
}

TEST_F(LocalhostOnboard, DetectionOutcomes) {
  struct Case {
    common::Error error;
    std::string activity;
  };
  const Case cases[] = {
      {morvaadapter::ErrDrellDLLNotFound, "localhost.add.drell_missing"},
      {morvaadapter::ErrNoMorvaDetected, "localhost.add.no_morva"},
      {morvaadapter::ErrMorvaGenerationUnsupported.withCause(common::Error("3")),
       "localhost.add.unsupported_morva_version"},
      {common::Error("boom"), "localhost.add.detect_failed"},
  };
  for (const Case& c : cases) {
    activities_.clear();
    script_ = {};
    script_.detections = {c.error};
    EXPECT_TRUE(AddLocalhost({}, deps()).ok());
    EXPECT_EQ(activities_, std::vector<std::string>{c.activity}) << c.error.text();
    EXPECT_FALSE(local());
  }

  // A missing driver: the installation step decides.
  activities_.clear();
  script_ = {};
  script_.detections = {morvaadapter::ErrDrellDriverMissing};
  script_.drell = false;
  EXPECT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_TRUE(activities_.empty());
  EXPECT_EQ(script_.detectCalls, 1);

  script_ = {};
  script_.detections = {morvaadapter::ErrDrellDriverMissing, morva7()};
  script_.drell = true;
  script_.onboarded = machine();
  EXPECT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_EQ(script_.detectCalls, 2);
  EXPECT_EQ(local()->ID, "P123+SN-1");
}

TEST_F(LocalhostOnboard, ManagersAppAccountsAndBadIDs) {
  script_.detections = {morva7()};
  script_.discovery = LocalhostDiscoveryInfo{"Other Suite"};
  EXPECT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_FALSE(local());
  EXPECT_EQ(activityParams_["localhost.add.external_manager"]["manager"], "Other Suite");

  auto skipped = AddLocalhostWithCredentials({}, "u", "p", deps());
  ASSERT_FALSE(skipped.ok());
  EXPECT_TRUE(skipped.error().is(ErrOnboardSkipped));
  EXPECT_EQ(skipped.error().text(), "localhost: onboard skipped: managed by Other Suite");

  script_.discovery = morvaadapter::ErrMorvaHighSecurity;
  EXPECT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_EQ(local()->LastFwStatus, "credentials_required");
  EXPECT_EQ(activities_.back(), "localhost.add.app_account_required");

  script_.discovery = LocalhostDiscoveryInfo{};
  script_.onboarded = machine("P1", " S N ");
  auto bad = AddLocalhost({}, deps());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().is(ErrInvalidServerID));
  EXPECT_EQ(activities_.back(), "server.add.failed");
  EXPECT_EQ(activityParams_["server.add.failed"],
            (std::map<std::string, std::string>{{"reason", "SERVER_ID_SERIAL_INVALID"},
                                                {"serialNumber", "S N"}}));

  script_.onboarded = common::Error("tool failed");
  EXPECT_TRUE(AddLocalhost({}, deps()).ok());
  EXPECT_EQ(local()->LastFwStatus, "onboard_failed");
}

TEST_F(LocalhostOnboard, CredentialsOfFreshRecordsAndTheJob) {
  script_.detections = {morva7()};
  script_.onboarded = machine();
  LocalhostDeps sealing = deps();
  sealing.EncryptCredential = [](const std::string& plain) -> common::Result<std::string> {
    return "enc:" + plain;
  };
  ASSERT_TRUE(AddLocalhostWithCredentials({}, "", "pw", sealing).ok());
  EXPECT_FALSE(local()->MorvaUname);
  EXPECT_FALSE(local()->MorvaPassword);
  ASSERT_TRUE(servers_->Delete({}, local()->ID).ok());
  ASSERT_TRUE(AddLocalhostWithCredentials({}, "admin", "pw", sealing).ok());
  EXPECT_EQ(local()->MorvaUname, "enc:admin");
  EXPECT_EQ(local()->MorvaPassword, "enc:pw");

  // The job uses the record's own credentials, not GetCredentials.
  std::vector<std::string> states;
  auto setState = [&](const common::Context&, const std::string&, const std::string& state,
                      const std::string& message) {
    states.push_back(state + ":" + message);
    return common::Status{};
  };
  LocalhostDeps job = deps();
  bool asked = false;
  job.GetCredentials = [&]() -> common::Result<std::pair<std::string, std::string>> {
    asked = true;
    return std::pair<std::string, std::string>{"x", "y"};
  };
  auto open = [](const std::string& stored) -> common::Result<std::string> {
    return stored.substr(4);
  };
  ASSERT_TRUE(ExecuteOnboardJob({}, "J1", setState, open, job).ok());
  EXPECT_FALSE(asked);
  EXPECT_EQ(script_.credentialsSeen.back(), (std::pair<std::string, std::string>{"admin", "pw"}));
  EXPECT_EQ(states, std::vector<std::string>{"RUNNING:Localhost onboard started"});

  ASSERT_TRUE(servers_->Delete({}, local()->ID).ok());
  LocalhostDeps bare = deps();
  auto none = ExecuteOnboardJob({}, "J2", setState, open, bare);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(),
            "localhost onboard: no server record and no credentials function provided");
  ASSERT_TRUE(ExecuteOnboardJob({}, "J3", setState, open, job).ok());
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace fm::localhost
