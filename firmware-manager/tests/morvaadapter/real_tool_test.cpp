// The adapter running the real controller tool against the simulated controller: login, the full
// inventory, the update agent's mode and logout, with no session left open.
#include <gtest/gtest.h>

#include <fstream>

#include "app/server/workflows/fwupdate/upload.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/factory.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/clock.hpp"
#include "common/context.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/confined_tool.hpp"
#include "support/temp_dir.hpp"

namespace fm::morvaadapter {
namespace {

#ifdef MORVAREST_BIN

// Each test gets its own directory, simulator and copy of the tool setup, so sessions, logs and
// changed resources do not carry over. The tests are compiled only when MORVAREST_BIN is defined.
class RealTool : public ::testing::Test {
 protected:
  void SetUp() override {
    redfish_sim::Options options;
    // The generation has to agree with the Morva 6 type that target() reports.
    options.generation = 6;
    options.cert_dir = dir_.path() / "sim-ca";
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    sim_ = std::move(started).value();
    const auto certs = dir_.path() / "certs";
    // The tool lies below the same install directory that is set as installRoot further down; the
    // two must agree for the adapter to find it.
    const auto tool = dir_.path() / "install" / "rest" / "morvarest" / "morvarest";
    fm::testing::writeConfinedTool(tool, MORVAREST_BIN, sim_->caCertificatePath(), certs,
                                   dir_.path() / "home");
    // The confined tool depends on private mounts, so the test is skipped where they do not work.
    // TearDown runs even after a skip, here with the simulator started and the logger not yet
    // initialised.
    if (!fm::testing::privateMountsWork()) GTEST_SKIP() << "no private mount namespace here";

    env_.settings.LogDir = (dir_.path() / "logs").string();
    config::LogConfig log;
    // Both settings name one directory, and the inventory test looks for the server's log file
    // below it.
    log.Dir = env_.settings.LogDir;
    ASSERT_TRUE(logger::Init(log).ok());
    env_.settings.CLIVersion = "v2";
    env_.settings.Runtime.installRoot = (dir_.path() / "install").string();
    // The adapter takes the address without its scheme.
    address_ = sim_->url().substr(std::string("https://").size());
  }
  void TearDown() override {
    logger::Shutdown();
    // The pointer is still null when the simulator failed to start, because a fatal failure in
    // SetUp does not keep TearDown from running.
    if (sim_) sim_->stop();
  }

  // The default password is the one the simulator accepts; a test passes another to be refused.
  // With the fingerprint left empty, login goes ahead without a pinned certificate.
  Target target(std::string password = "admin-password") const {
    return Target{.address = address_,
                  .username = "admin",
                  .password = std::move(password),
                  .morvaType = "Morva 6",
                  .fingerprint = ""};
  }

  // Declared first and so destroyed last, after the simulator that was given a directory inside
  // it.
  fm::testing::TempDir dir_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
  Environment env_;
  std::string address_;
  // The waits between retries pass at once on this clock, which remembers each.
  common::ManualClock waitClock_{common::ManualClock::Mode::kAdvanceOnSleep};
  // Must follow the clock it is built with, since members are initialised in the order of
  // declaration.
  const common::Context ctx_{std::stop_token{}, waitClock_};
};

TEST_F(RealTool, FullInventoryAndUpdateAgentModeWithoutLeftoverSessions) {
  // Starting from AutoStage makes the later switch to AutoDeploy a real change and not a value
  // that was there anyway.
  ASSERT_TRUE(sim_->patchResource("/redfish/v1/Systems/1/qxkeld", R"({"Mode":"AutoStage"})").ok());
  auto inventory = GetFullInventoryFromMORVA(ctx_, env_, target(), true, "server-1");
  ASSERT_TRUE(inventory.ok()) << inventory.error().text();
  EXPECT_FALSE(inventory->firmwareMembers.empty());
  EXPECT_FALSE(inventory->softwareMembers.empty());
  common::json::View system = inventory->system.root();
  EXPECT_TRUE(system.member("Model").isString());
  // The mode lives in a resource of its own on the controller; the inventory joins it into the
  // system document under Keld.
  EXPECT_EQ(system.at("Keld.Mode").string(), std::optional<std::string_view>("AutoStage"));
  EXPECT_TRUE(system.member("DateTime").exists());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "logs" / "server-1" / "server.log"));

  // The inventory is passed in to be updated in place, so both the local copy and the controller
  // have to show the new mode.
  auto patched = EnsureKELDAutoDeployMode(ctx_, env_, target(), true, "server-1", *inventory);
  ASSERT_TRUE(patched.ok()) << patched.error().text();
  EXPECT_EQ(inventory->system.root().at("Keld.Mode").string(),
            std::optional<std::string_view>("AutoDeploy"));
  // Asking the simulator directly shows what the controller holds, without relying on the adapter
  // under test. A missing resource becomes an empty text, which fails to parse and stops the test.
  auto stored = common::json::Document::parse(
      sim_->resource("/redfish/v1/Systems/1/qxkeld", false).value_or(""));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->root().member("Mode").string(), std::optional<std::string_view>("AutoDeploy"));
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

// The tool exits 63 for a 404; optional resources the controller lacks are read once, untried
// again.
TEST_F(RealTool, MissingOptionalResourcesAreReadOnceWithoutRetries) {
  for (const char* path :
       {"/redfish/v1/Managers/1/VirtualMedia/2", "/redfish/v1/Managers/1/NetworkProtocol"}) {
    (void)sim_->removeResource(path);  // some controllers never had it
    ASSERT_FALSE(sim_->resource(path).has_value()) << path;
  }
  auto inventory = GetFullInventoryFromMORVA(ctx_, env_, target(), false, "server-1");
  ASSERT_TRUE(inventory.ok()) << inventory.error().text();
  EXPECT_FALSE(inventory->firmwareMembers.empty());
  // Each wait between retries would be recorded by the clock, so an empty list means that no read
  // was tried again after a pause.
  EXPECT_TRUE(waitClock_.sleeps().empty());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST_F(RealTool, OnboardingReadsAndRefusedLogin) {
  auto onboarded = OnboardServerFromMORVA(ctx_, env_, target(), nullptr);
  ASSERT_TRUE(onboarded.ok()) << onboarded.error().text();
  EXPECT_FALSE(onboarded->info.HWModel.empty());
  EXPECT_FALSE(onboarded->firmware.empty());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  // A wrong password must surface as the tool's plain login message, and the failed attempt must
  // not leave a session behind.
  auto refused = GetFullInventoryFromMORVA(ctx_, env_, target("wrong-password"), false, "server-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Login failed. Invalid credentials");
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST_F(RealTool, InstallSetAddAtTheLimitIsRecognisedThoughTheMessageLacksTheId) {
  // The simulator answers the post with this error, while the tool prints a message without the
  // id, so recognition has to work from the tool's words.
  sim_->failWith("POST", "/redfish/v1/UpdateService/InstallSets", 400,
                 "Base.1.18.CreateLimitReachedForResource");
  const auto file = dir_.path() / "installset.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(file) << R"({"Name":"OSTREL_limit","Sequence":[]})";
  // This test drives the adapter itself instead of a controller function, so it fills in the
  // config and has to connect and disconnect on its own.
  models::AdapterConfig config;
  config.MORVAIPAddress = address_;
  config.Mode = models::NodeMode::kRemote;
  config.NoAppToken = true;
  config.Username = "admin";
  config.Password = "admin-password";
  ApplyServerLogDir(env_.settings, config, "server-1", address_);
  auto adapter = env_.makeAdapter(config);
  ASSERT_TRUE(adapter.ok()) << adapter.error().text();
  ASSERT_EQ((*adapter)->ConnectNode(ctx_).StatusCode, 0);
  auto added = (*adapter)->ExecuteInstallSetAdd(ctx_, file.string());
  EXPECT_NE(added.StatusCode, 0);
  EXPECT_TRUE(fwupdate::isInstallSetLimitReached(&added)) << added.Message << " / " << added.Text;
  (*adapter)->DisconnectNode(ctx_);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

// A component the tool cannot unpack is refused by the tool itself: run once, marked as refused
// for good (the update job tries it no more), with the tool's own words.
TEST_F(RealTool, AComponentTheToolCannotUnpackIsRunOnceAndItsReasonKept) {
  const auto file = dir_.path() / "broken.fwpkg";
  std::ofstream(file) << "not an archive";
  models::AdapterConfig config;
  config.MORVAIPAddress = address_;
  config.Mode = models::NodeMode::kRemote;
  config.NoAppToken = true;
  config.Username = "admin";
  config.Password = "admin-password";
  ApplyServerLogDir(env_.settings, config, "server-1", address_);
  auto adapter = env_.makeAdapter(config);
  ASSERT_TRUE(adapter.ok()) << adapter.error().text();
  ASSERT_EQ((*adapter)->ConnectNode(ctx_).StatusCode, 0);
  // Forgets the requests made by the login, so the count below covers the upload alone.
  sim_->clearRequests();
  auto uploaded = (*adapter)->ExecuteUploadComp(ctx_, file.string());
  EXPECT_NE(uploaded.StatusCode, 0);
  EXPECT_TRUE(uploaded.Permanent);
  EXPECT_NE(uploaded.Message.find("Unable to unpack file"), std::string::npos) << uploaded.Message;
  // The tool gives up while unpacking, before anything is sent, so the controller sees no upload
  // request.
  EXPECT_EQ(sim_->countRequests("POST", "/redfish/v1/UpdateService/upload"), 0u);
  (*adapter)->DisconnectNode(ctx_);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

#endif

}  // namespace
}  // namespace fm::morvaadapter
