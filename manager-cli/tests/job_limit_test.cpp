// A target whose analysis or update job the hub refuses for its running-job limits.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cmd/run.hpp"
#include "common/temp_folder.hpp"
#include "support/scripted_peer.hpp"

namespace ostrel::cmd {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::listJson;
using testing::ScriptedPeer;

const std::string kServer =
    R"({"id":"s1","type":"brantis/server","ipAddress":"10.1.1.5","serverGeneration":"KYR_12",)"
    R"("oem":{"qvx":{"credentialsRequired":false}},"lastFirmwareUpdate":{},)"
    R"("lastAnalysisOperation":{"status":"OK","hasDependencyFailures":false}})";

Answer limitReached(const std::string& what) {
  return Answer{409,
                R"({"httpStatusCode":409,"errorCode":"QVX-PELLIRA-BRANTIS-0409010","message":)"
                R"("Maximum concurrent )" +
                    what + R"( limit (5) reached; retry after an active job completes"})",
                {}};
}

struct JobLimitTest : ::testing::Test {
  ScriptedPeer peer;
  common::testing::TempFolder folder{"ostrel-cli-limit"};
  std::ostringstream out, err;
  std::string iso = folder.write("isos/tresk-2026.ISO", "iso bytes");
  common::ManualClock clock{common::ManualClock::Mode::kAdvanceOnSleep};

  void SetUp() override {
    peer.on("GET", "/brantis/v1/firmware-bundles",
            Answer{200,
                   listJson({R"({"id":"b1","displayName":"Bundle","bundleGeneration":)"
                             R"("BUNDLE_KYR_12","qvx":{"locationUrl":"/depot/tresk-2026.ISO",)"
                             R"("fileName":"x.iso","state":"INVENTORY_COMPLETED"}})"}),
                   {}});
    peer.on("GET", "/brantis/v1/servers", Answer{200, listJson({kServer}), {}});
    peer.on("GET", "/brantis/v1/servers/s1", Answer{200, kServer, {}});
    peer.on("GET", "/brantis/v1/jobs/an1",
            Answer{200,
                   testing::jobJson("an1", "COMPLETE", "Complete", R"("SUCCESS")",
                                    R"({"analyze_failed_devices":[]})"),
                   {}});
    peer.on("GET", "/brantis/v1/jobs/up1",
            Answer{200, testing::jobJson("up1", "COMPLETE", "Complete", R"("SUCCESS")", "{}"), {}});
    peer.on("GET", "/brantis/v1/activities", Answer{200, testing::activitiesJson({}), {}});
  }
  RunOutcome run() {
    RunOptions options;
    options.host = "localhost";
    options.port = peer.port();
    options.Token = "tok";
    options.UseLocation = iso;
    options.Targets = {TargetNode{"10.1.1.5", "admin", "pw"}};
    return runUpdate(options, Streams{out, err}, clock);
  }
};

const Answer kAnalysisAccepted{202,
                               testing::jobJson("an1", "PENDING", "Initializing"),
                               {{"Location", "/brantis/v1/jobs/an1"}}};
const Answer kUpdateAccepted{201,
                             testing::jobJson("up1", "PENDING", "Initializing"),
                             {{"Location", "/brantis/v1/jobs/up1"}}};

TEST_F(JobLimitTest, RefusedForTheLimitsTheTargetAsksAgainUntilTheHubTakesTheJob) {
  peer.onSequence("POST", "/brantis/v1/analyze-firmware-update",
                  {limitReached("analyze jobs"), limitReached("analyze jobs"), kAnalysisAccepted});
  peer.onSequence("POST", "/brantis/v1/jobs", {limitReached("jobs"), kUpdateAccepted});
  const auto start = clock.now();
  RunOutcome outcome = run();
  ASSERT_FALSE(outcome.error) << outcome.error->text() << err.str();
  EXPECT_EQ(outcome.exitCode, 0) << err.str();
  EXPECT_EQ(peer.count("POST", "/brantis/v1/analyze-firmware-update"), 3u);
  EXPECT_EQ(peer.count("POST", "/brantis/v1/jobs"), 2u);
  // Each refusal waits one poll interval on the run's clock before asking again.
  EXPECT_GE(clock.now() - start, 15s);
  EXPECT_NE(err.str().find("[10.1.1.5] The server is running its most jobs at once; waiting for "
                           "one to end\n"),
            std::string::npos)
      << err.str();
}

struct Refusal {
  const char* name;
  Answer analysis;
  size_t posts;  // analysis requests the target sends
};

class StillFails : public JobLimitTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StillFails, WithTheRefusalAsTheTargetsError) {
  peer.on("POST", "/brantis/v1/analyze-firmware-update", GetParam().analysis);
  RunOutcome outcome = run();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.exitCode, -4);
  EXPECT_NE(err.str().find("analyze-firmware-update: QVX-PELLIRA-BRANTIS-04090"), std::string::npos)
      << err.str();
  EXPECT_EQ(peer.count("POST", "/brantis/v1/analyze-firmware-update"), GetParam().posts);
  EXPECT_EQ(peer.count("POST", "/brantis/v1/jobs"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    JobLimit, StillFails,
    ::testing::Values(
        Refusal{"AJobAlreadyRunningOnTheServer",
                Answer{409,
                       R"({"httpStatusCode":409,"errorCode":"QVX-PELLIRA-BRANTIS-0409011",)"
                       R"("message":"A firmware update job is already running for this server"})",
                       {}},
                1},
        // Every 5 seconds for the poller's two hours, then the refusal ends the target as before.
        Refusal{"ALimitFullForThePollersWholeWait", limitReached("analyze jobs"), 1441}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::cmd
