#include <gtest/gtest.h>

#include <sstream>

#include "client/poller.hpp"
#include "support/scripted_peer.hpp"

namespace ostrel::client {
namespace {

using testing::Answer;
using testing::ScriptedPeer;

// Time moves only when the poller sleeps.
struct FakeTime {
  common::ManualClock manual{common::ManualClock::Mode::kAdvanceOnSleep};
  std::size_t seen = 0;
  const Clock& clock() const { return manual; }
  // The sleeps since the last clear().
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::vector<std::chrono::milliseconds> out;
    auto all = manual.sleeps();
    for (std::size_t i = seen; i < all.size(); ++i) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(all[i]));
    }
    return out;
  }
  void clear() { seen = manual.sleeps().size(); }
};

struct PollerFixture : ::testing::Test {
  ScriptedPeer peer;
  std::unique_ptr<Client> client = peer.client();
  std::ostringstream out;
  Sink sink{out};
  FakeTime time;

  Poller poller(std::string serverIP = "") {
    Poller p = NewPoller(*client, &sink);
    p.clock = time.clock();
    p.ServerIP = std::move(serverIP);
    return p;
  }
  void jobStates(const std::vector<std::pair<std::string, std::string>>& stateAndStatus) {
    std::vector<Answer> answers;
    answers.reserve(stateAndStatus.size());
    for (const auto& [state, status] : stateAndStatus) {
      answers.push_back(Answer{200, testing::jobJson("j1", state, status), {}});
    }
    peer.onSequence("GET", "/brantis/v1/jobs/j1", answers);
  }
  void serverAt(const std::string& address) {
    peer.on("GET", "/brantis/v1/servers", Answer{200, testing::serversJson({{"s1", address}}), {}});
  }
};

TEST_F(PollerFixture, CompleteAtTheFirstReadReturnsAtOnce) {
  for (const char* state : {"COMPLETE", "completed"}) {
    peer.on("GET", "/brantis/v1/jobs/j1", Answer{200, testing::jobJson("j1", state, "Done"), {}});
    out.str("");
    time.clear();
    Poller p = poller();
    common::Result<models::Job> job = p.Wait("j1");
    ASSERT_TRUE(job) << job.error().text();
    EXPECT_EQ(job->status, "Done");
    EXPECT_EQ(out.str(), "\n");
    EXPECT_TRUE(time.sleeps().empty());
  }
  EXPECT_EQ(peer.count("GET", "/brantis/v1/jobs/j1"), 2u);
}

TEST_F(PollerFixture, WithoutServerAddressPrintsOneDotWhileRunning) {
  jobStates({{"PENDING", ""}, {"RUNNING", ""}, {"RUNNING", ""}, {"COMPLETE", "Complete"}});
  Poller p = poller();
  ASSERT_TRUE(p.Wait("j1"));
  EXPECT_EQ(out.str(), ".\n");
  EXPECT_EQ(time.sleeps(), std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(5)));
  EXPECT_EQ(peer.count("GET", "/brantis/v1/activities"), 0u);
}

TEST_F(PollerFixture, UnknownStateIsWaitedOnUntilTheDeadline) {
  jobStates({{"QUEUED", ""}});
  Poller p = poller();
  p.MaxWait = std::chrono::minutes(1);
  common::Result<models::Job> job = p.Wait("j1");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().text(), "timed out waiting for job j1 after 1m0s");
  // Reads at 0, 5, ..., 60 s are not yet after the deadline; the read at 65 s is.
  EXPECT_EQ(time.sleeps().size(), 13u);
  EXPECT_EQ(out.str(), ".\n");
}

TEST_F(PollerFixture, EndStatesGiveTheirErrors) {
  struct Case {
    std::string state;
    std::string status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ERROR", "firmware bundle with identical checksum already exists: b7",
       "job j1 reached state ERROR: firmware bundle with identical checksum already exists: b7"},
      {"Stalled", "", "job j1 reached state Stalled"},
      {"ABORTED", "gone", "job j1 reached state ABORTED: gone"},
      {"FAILED", "x", "job j1 reached state FAILED: x"},
      {"cancelled", "whatever", "job j1 was cancelled"},
  };
  for (const Case& c : cases) {
    jobStates({{c.state, c.status}});
    Poller p = poller();
    common::Result<models::Job> job = p.Wait("j1");
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().text(), c.expected);
  }
}

TEST_F(PollerFixture, FailedReadEndsTheWait) {
  peer.on("GET", "/brantis/v1/jobs/j1",
          Answer{404, R"({"errorCode":"JOB_NOT_FOUND","message":"Job not found"})", {}});
  Poller p = poller();
  common::Result<models::Job> job = p.Wait("j1");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().text(), "polling job j1: JOB_NOT_FOUND: Job not found");
}

TEST_F(PollerFixture, ExpiredTokenDuringAPollLogsInOnceAgainAndGoesOn) {
  const Answer expired{401, R"({"errorCode":"UNAUTHORIZED","message":"token expired"})", {}};
  const Answer running{200, testing::jobJson("j1", "RUNNING", ""), {}};
  const Answer complete{200, testing::jobJson("j1", "COMPLETE", "Complete"), {}};
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    bool canLogIn;
    bool loginFails;
    std::string error;  // empty: the wait ends COMPLETE
    int logins;
    std::vector<std::string> bearers;
  };
  const std::vector<Case> cases = {
      {"renewed and finished",
       {running, expired, complete},
       true,
       false,
       "",
       1,
       {"tok", "tok", "new1"}},
      {"renewed twice in a long wait",
       {expired, running, expired, complete},
       true,
       false,
       "",
       2,
       {"tok", "new1", "new1", "new2"}},
      {"second 401 in a row fails",
       {expired, expired, complete},
       true,
       false,
       "polling job j1: session expired or authentication failed (401 Unauthorized)",
       1,
       {"tok", "new1"}},
      {"login refused",
       {expired, complete},
       true,
       true,
       "polling job j1: renewing the session: auto-login failed: http 401: refused",
       1,
       {"tok"}},
      {"no login to repeat",
       {expired, complete},
       false,
       false,
       "polling job j1: session expired or authentication failed (401 Unauthorized)",
       0,
       {"tok"}},
  };
  for (const Case& c : cases) {
    ScriptedPeer casePeer;
    casePeer.onSequence("GET", "/brantis/v1/jobs/j1", c.answers);
    std::unique_ptr<Client> api = casePeer.client("tok");
    int logins = 0;
    if (c.canLogIn) {
      api->relogin = [&logins, &c]() -> common::Result<LoginResult> {
        ++logins;
        if (c.loginFails) {
          return common::Error::wrap("auto-login failed", common::Error("http 401: refused"));
        }
        return LoginResult{"new" + std::to_string(logins), "refresh", 7200};
      };
    }
    Poller p = NewPoller(*api, &sink);
    p.clock = time.clock();
    common::Result<models::Job> job = p.Wait("j1");
    if (c.error.empty()) {
      ASSERT_TRUE(job) << c.name << ": " << job.error().text();
      EXPECT_EQ(job->state, "COMPLETE") << c.name;
    } else {
      ASSERT_FALSE(job) << c.name;
      EXPECT_EQ(job.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(logins, c.logins) << c.name;
    std::vector<std::string> bearers;
    for (const testing::SeenRequest& seen : casePeer.requests()) {
      auto header = seen.headers.find("Authorization");
      bearers.push_back(header == seen.headers.end() ? "" : header->second.substr(7));
    }
    EXPECT_EQ(bearers, c.bearers) << c.name;
  }
}

TEST_F(PollerFixture, ActivityMessagesArePrintedOncePerChangeWithTheAddress) {
  serverAt("10.1.1.5");
  jobStates({{"RUNNING", ""},
             {"RUNNING", ""},
             {"RUNNING", ""},
             {"RUNNING", ""},
             {"COMPLETE", "Complete"}});
  peer.onSequence(
      "GET", "/brantis/v1/activities",
      {Answer{200, testing::activitiesJson({}), {}},
       Answer{200,
              testing::activitiesJson(
                  {{"other", "not mine"}, {"j1", "Uploading components: a.fwpkg, b.zip"}}),
              {}},
       Answer{200, testing::activitiesJson({{"j1", "Uploading components: a.fwpkg, b.zip"}}), {}},
       Answer{200, testing::activitiesJson({{"j1", "Uploading components: b.zip, c.rpm"}}), {}}});
  Poller p = poller("10.1.1.5");
  ASSERT_TRUE(p.Wait("j1"));
  EXPECT_EQ(out.str(), ".\n"
                       "[10.1.1.5] Uploading components: a.fwpkg, b.zip\n"
                       "[10.1.1.5] Uploading components: b.zip, c.rpm\n"
                       "\n");
  EXPECT_EQ(p.UploadedComponents, (std::vector<std::string>{"a.fwpkg", "b.zip", "c.rpm"}));
  std::vector<testing::SeenRequest> seen = peer.requests();
  auto activity = std::find_if(seen.begin(), seen.end(), [](const testing::SeenRequest& r) {
    return r.target.starts_with("/brantis/v1/activities");
  });
  ASSERT_NE(activity, seen.end());
  EXPECT_EQ(activity->target,
            "/brantis/v1/activities?limit=5&associatedServerUri=/brantis/v1/servers/s1"
            "&sort=createdAt+desc");
}

TEST_F(PollerFixture, FailedActivityLookupsWarnOnceInVerboseModeAndPrintADot) {
  peer.on("GET", "/brantis/v1/servers", Answer{200, testing::serversJson({}), {}});
  jobStates({{"RUNNING", ""}, {"RUNNING", ""}, {"COMPLETE", ""}});
  std::ostringstream verboseOut;
  Sink verbose(verboseOut);
  client->verbose = &verbose;
  Poller p = poller("10.1.1.5");
  ASSERT_TRUE(p.Wait("j1"));
  EXPECT_EQ(out.str(),
            "Warning: Failed to fetch activity message for job j1: no server found with IP "
            "address: 10.1.1.5\n.\n");
  EXPECT_EQ(verboseOut.str(), "");  // activity lookups are quiet
}

TEST_F(PollerFixture, FailureShowsTheNewestActivityMessageFirst) {
  serverAt("fe80::1");
  jobStates({{"ERROR", "Failed"}});
  peer.on("GET", "/brantis/v1/activities",
          Answer{200, testing::activitiesJson({{"j1", "Update failed\n\nNote: see log"}}), {}});
  Poller p = poller("fe80::1");
  common::Result<models::Job> job = p.Wait("j1");
  ASSERT_FALSE(job);
  EXPECT_EQ(out.str(), "[fe80::1] Update failed\n[fe80::1] Note: see log\n\n");
  EXPECT_EQ(job.error().text(), "job j1 reached state ERROR: Failed");
}

TEST(PollerTest, NoClientIsRefused) {
  Poller p;
  EXPECT_EQ(p.Wait("j").error().text(), "poller or client is nil");
}

TEST(JobIDFromLocationTest, TakesTheLastPathElement) {
  EXPECT_EQ(*JobIDFromLocation("/brantis/v1/jobs/1234/"), "1234");
  EXPECT_EQ(*JobIDFromLocation("/brantis/v1/jobs/abc"), "abc");
  EXPECT_EQ(JobIDFromLocation("").error().text(), "Location header is empty");
  EXPECT_EQ(JobIDFromLocation("/").error().text(), "cannot extract job ID from location \"/\"");
  EXPECT_EQ(JobIDFromLocation("/jobs/.").error().text(),
            "cannot extract job ID from location \"/jobs/.\"");
}

TEST(ActivityFilterTest, KeepsTheJobsMessagesInOrderWithNotesOnTheirOwnLine) {
  std::vector<models::Activity> activities(3);
  activities[0].source.resourceUri = "/brantis/v1/jobs/j2";
  activities[0].message = "first\n\nNote: a\n\nNote: b";
  activities[1].source.resourceUri = "/brantis/v1/jobs/j1";
  activities[1].message = "other";
  activities[2].source.resourceUri = "/brantis/v1/jobs/j2";
  activities[2].message = "second";
  EXPECT_EQ(filterActivitiesByJobURI(activities, "/brantis/v1/jobs/j2"),
            (std::vector<std::string>{"first\nNote: a\nNote: b", "second"}));
}

}  // namespace
}  // namespace ostrel::client
