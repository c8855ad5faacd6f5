#include "app/server/workflows/onboarding_job.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "api/api_fixture.hpp"
#include "app/server/config/config.hpp"
#include "app/server/jobs/engine.hpp"

namespace fm::workflows {
namespace {

using api::testing::APITest;

// A child's time limit is kept on the engine's clock from its queueing: the controller read runs on
// a context that ends there, and a read the limit cuts short ends the child with the deadline's
// text.
TEST_F(APITest, OnboardingChildsLimitRunsOnTheEnginesClock) {
  common::ManualClock clock;
  jobs::Engine engine(jobs::jobStoreOf(services_), services_.Settings.Jobs, &clock);
  jobs::attachJobEngine(services_, engine);
  const std::chrono::minutes limit(services_.Settings.Jobs.OnboardingTimeoutMinutes);
  ASSERT_GT(limit.count(), 0);

  std::optional<common::Clock::TimePoint> deadline;
  common::Status whenRead;
  services_.OnboardServer = [&](const morvaadapter::models::Context& ctx,
                                const morvaadapter::Target&,
                                const std::shared_ptr<morvaadapter::models::Logger>&)
      -> common::Result<morvaadapter::Onboarded> {
    deadline = ctx.deadline();
    whenRead = ctx.err();
    clock.advance(limit);  // the read outlasts the limit
    if (common::Status ended = ctx.err(); !ended) return ended.error();
    return common::Error("the read was not cut short");
  };
  const common::Clock::TimePoint queued = clock.now();
  addJob("child-1", "PENDING", "ServerOnboarding.New");
  executeServerOnboardingJob(services_, "child-1", "no-parent", "r",
                             {"10.0.0.1", "u", "p", "node", "", ""});
  jobs::attachJobEngine(services_, *engine_);

  EXPECT_EQ(deadline, queued + limit);
  EXPECT_TRUE(whenRead.ok());
  EXPECT_EQ(job("child-1").State, "ERROR");
  EXPECT_EQ(job("child-1").Status, "context deadline exceeded");
}

}  // namespace
}  // namespace fm::workflows
