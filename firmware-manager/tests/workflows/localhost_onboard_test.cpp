#include "app/server/workflows/localhost_onboard.hpp"

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/morvaadapter/factory.hpp"

namespace fm::workflows {
namespace {

using api::testing::APITest;

// The local-server steps answer from the test; the controller is a Morva 7 without external
// manager.
class LocalhostOnboardJob : public APITest {
 protected:
  localhost::LocalhostDeps deps() {
    localhost::LocalhostDeps deps;
    deps.Servers = servers_.get();
    deps.DiscoveredMORVAs = discovered_.get();
    deps.FirmwareInventory = firmware_.get();
    deps.SoftwareInventory = software_.get();
    deps.steps.newLog = [] { return localhost::LogPtr(); };
    deps.steps.detectMorva = [](const common::Context&, const localhost::LogPtr&) {
      return common::Result<morvaadapter::LocalhostMORVAInfo>(
          morvaadapter::LocalhostMORVAInfo{4, "Morva 7", "Production", true});
    };
    deps.steps.discoveryInfo =
        [this](const common::Context&, bool, const std::string& user, const std::string& password,
               localhost::LogPtr) -> common::Result<morvaadapter::LocalhostDiscoveryInfo> {
      seen_.push_back(user + "/" + password);
      return morvaadapter::LocalhostDiscoveryInfo{manager_};
    };
    deps.steps.onboardLocalhost =
        [this](const common::Context&, const std::string&, const std::string&, const std::string&,
               bool, const std::string&,
               const localhost::LogPtr&) -> common::Result<morvaadapter::Onboarded> {
      if (!connectError_.empty())
        return morvaadapter::models::wrapf(morvaadapter::ErrDrellConnectFailed, connectError_);
      morvaadapter::Onboarded out;
      out.info.HWProductID = "P123";
      out.info.HWSerialNumber = serial_;
      out.info.HWModel = "Model 9";
      out.firmware = {{"BIOS", "1.0", "", ""}};
      return out;
    };
    return deps;
  }

  std::string queue(const std::string& params) {
    const std::string id = "lh-" + std::to_string(++queued_);
    addJob(id, "PENDING", "LocalhostOnboard.New");
    EXPECT_TRUE(jobs_->Update({}, id, {{"job_params", params}}).ok());
    return id;
  }

  std::string sealed(const std::string& plain) {
    return crypto::Encrypt(plain, services_.DEK).value();
  }

  std::string manager_ = "None";
  std::string serial_ = "SN-1";
  std::string connectError_;
  std::vector<std::string> seen_;
  int queued_ = 0;
};

TEST_F(LocalhostOnboardJob, CredentialsFromTheJobOnboardTheLocalServer) {
  const std::string id =
      queue(R"({"username":")" + sealed("admin") + R"(","password":")" + sealed("secret") + "\"}");
  ASSERT_TRUE(executeLocalhostOnboardJob(services_, common::Context(), id, deps()).ok());
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.front(), "admin/secret");
  auto local = servers_->FindByMorvaIP({}, "localhost");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->ID, "P123+SN-1");
  EXPECT_TRUE(local->MorvaPassword->starts_with("aes256:"));
  auto keys = activityKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "server.add.localhost_success"), keys.end());
  EXPECT_EQ(job(id).State, "RUNNING");  // the engine completes it

  // With the record stored, "{}" onboards again with the record's own credentials.
  seen_.clear();
  ASSERT_TRUE(executeLocalhostOnboardJob(services_, common::Context(), queue("{}"), deps()).ok());
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.front(), "admin/secret");
}

// Every step of the local onboarding runs on the job's own context: its clock and its deadline.
TEST_F(LocalhostOnboardJob, EveryStepRunsOnTheJobsContext) {
  common::ManualClock clock;
  const common::Context ctx(std::stop_token{}, clock.now() + std::chrono::minutes(30), clock);
  std::vector<std::string> steps;
  auto check = [&](const char* step, const common::Context& seen) {
    EXPECT_EQ(&seen.clock(), &clock) << step;
    EXPECT_EQ(seen.deadline(), ctx.deadline()) << step;
    steps.push_back(step);
  };
  localhost::LocalhostDeps local = deps();
  local.steps.detectMorva = [&, detect = local.steps.detectMorva](const common::Context& seen,
                                                                  const localhost::LogPtr& log) {
    check("detect", seen);
    return detect(seen, log);
  };
  local.steps.discoveryInfo = [&, discovery = local.steps.discoveryInfo](
                                  const common::Context& seen, bool appToken,
                                  const std::string& user, const std::string& password,
                                  const localhost::LogPtr& log) {
    check("discovery", seen);
    return discovery(seen, appToken, user, password, log);
  };
  local.steps.onboardLocalhost = [&, onboard = local.steps.onboardLocalhost](
                                     const common::Context& seen, const std::string& type,
                                     const std::string& manager, const std::string& user,
                                     bool appToken, const std::string& password,
                                     const localhost::LogPtr& log) {
    check("onboard", seen);
    return onboard(seen, type, manager, user, appToken, password, log);
  };
  const std::string id =
      queue(R"({"username":")" + sealed("admin") + R"(","password":")" + sealed("secret") + "\"}");
  ASSERT_TRUE(executeLocalhostOnboardJob(services_, ctx, id, local).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"detect", "discovery", "onboard"}));
}

TEST_F(LocalhostOnboardJob, JobCancelledBeforeItsRunStaysCancelled) {
  const std::string id =
      queue(R"({"username":")" + sealed("admin") + R"(","password":")" + sealed("secret") + "\"}");
  ASSERT_TRUE(
      jobs::updateJobState(*jobs_, id, jobs::kStateCancelled, "Job has been cancelled").ok());
  ASSERT_TRUE(executeLocalhostOnboardJob(services_, common::Context(), id, deps()).ok());
  EXPECT_EQ(job(id).State, "CANCELLED");
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(servers_->FindByMorvaIP({}, "localhost").ok());
}

TEST_F(LocalhostOnboardJob, FailuresBecomeJobStatesOrEngineErrors) {
  // Half the credentials and no record.
  auto missing = executeLocalhostOnboardJob(services_, common::Context(),
                                            queue(R"({"username":"x"})"), deps());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "localhost onboard: no server record and no credentials function provided");

  auto undecodable = executeLocalhostOnboardJob(
      services_, common::Context(),
      queue(R"({"username":")" + sealed("a") + R"(","password":"aes256:AAAA"})"), deps());
  ASSERT_FALSE(undecodable.ok());
  EXPECT_NE(undecodable.error().text().find("failed to decrypt job-params password"),
            std::string::npos)
      << undecodable.error().text();

  const std::string creds =
      R"({"username":")" + sealed("a") + R"(","password":")" + sealed("b") + "\"}";
  serial_ = "AB/12";
  const std::string rejected = queue(creds);
  ASSERT_TRUE(executeLocalhostOnboardJob(services_, common::Context(), rejected, deps()).ok());
  EXPECT_EQ(job(rejected).State, "ERROR");
  EXPECT_EQ(
      job(rejected).Status,
      "Invalid server hardware serial number [AB/12]\n\nNote: only alphanumeric characters or hyphens are allowed");
  auto keys = activityKeys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.add.failed"), 1);

  serial_ = "SN-1";
  manager_ = "Fleet One";
  const std::string skipped = queue(creds);
  ASSERT_TRUE(executeLocalhostOnboardJob(services_, common::Context(), skipped, deps()).ok());
  EXPECT_EQ(job(skipped).State, "ERROR");
  EXPECT_EQ(job(skipped).Status,
            "Onboarding skipped: server is managed by external manager (Fleet One)");

  manager_ = "None";
  connectError_ = "no channel";
  auto channel = executeLocalhostOnboardJob(services_, common::Context(), queue(creds), deps());
  ASSERT_FALSE(channel.ok());
  keys = activityKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "morva.credentials.connect_failed"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "server.add.localhost_success"), keys.end());
}

}  // namespace
}  // namespace fm::workflows
