/*
 * Checks which servers are picked for logout after a restart and how logoutAbortedSessions reaches
 * them. Tests store servers and jobs through real repositories, then pass in an adapter factory
 * whose adapters record the logout instead of contacting a node. The record is filled from the
 * adapter configuration, so it shows the address, fingerprint and mode chosen for each server. The
 * servers must be collected before the stale jobs are reconciled, since that step ends the jobs
 * they are found by.
 */
#include "app/server/workflows/fwupdate/aborted_sessions.hpp"

#include <gtest/gtest.h>

#include "app/server/database/job_repository.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"
#include "support/database_fixture.hpp"
#include "support/idle_adapter.hpp"
#include "support/stored_rows.hpp"

namespace fm::fwupdate {
namespace {

struct Logout {
  std::string serverID;
  std::string address;
  std::string fingerprint;
  bool remote = false;
};

// Records each logout; the servers in `refusing` answer it with a failure.
class LogoutAdapter : public fm::testing::IdleAdapter {
 public:
  // The list is borrowed and has to outlive the adapter; here it belongs to the test fixture.
  LogoutAdapter(std::vector<Logout>* seen, Logout logout, bool refuse)
      : seen_(seen), logout_(std::move(logout)), refuse_(refuse) {}
  OperationResult DisconnectNode(const Context&) override {
    // Recorded before the answer is chosen, so a refused logout appears in the list but not in the
    // count of successes.
    seen_->push_back(logout_);
    OperationResult out;
    if (refuse_) {
      out.StatusCode = 1;
      out.Message = "refused";
    }
    return out;
  }

 private:
  std::vector<Logout>* seen_;
  Logout logout_;
  bool refuse_;
};

class AbortedSessionsTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    jobs_ = database::NewJobRepository(*db_);
    servers_ = database::NewServerRepository(*db_);
    activities_ = database::NewActivityRepository(*db_);
    // The dependencies hold plain pointers; the unique_ptr members of the fixture own the
    // repositories and keep them alive.
    services_.Jobs = jobs_.get();
    services_.Servers = servers_.get();
    services_.Activities = activities_.get();
  }
  void addServer(const std::string& id, std::optional<std::string> address,
                 const std::string& fingerprint = "") {
    database::Server server;
    server.ID = id;
    server.MorvaIP = std::move(address);
    // An empty fingerprint leaves the field unset instead of storing empty text.
    if (!fingerprint.empty()) server.CertificateFingerprint = fingerprint;
    server.Name = id;
    server.Type = "brantis/server";
    server.ResourceURI = "/brantis/v1/servers/" + id;
    server.CreatedAt = server.UpdatedAt = fm::testing::kStoredAt;
    ASSERT_TRUE(servers_->Create({}, server).ok());
  }
  void addJob(const std::string& id, const std::string& state, const std::string& resourceType,
              const std::string& resourceID) {
    database::Job job = fm::testing::jobRow(id, "Job.New", state);
    job.StatusDetails = "{}";
    // Empty arguments leave the fields unset, which gives a job that is tied to no resource.
    if (!resourceType.empty()) job.ResourceType = resourceType;
    if (!resourceID.empty()) job.ResourceID = resourceID;
    ASSERT_TRUE(jobs_->Create({}, job).ok());
  }
  SessionAdapterFactory factory(const std::set<std::string>& refusing = {}) {
    // The set is copied into the factory because the argument may be a temporary. The fixture is
    // captured by pointer, so the factory must not outlive the test.
    return [this, refusing](morvaadapter::models::AdapterConfig& config, const std::string& id)
               -> common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>> {
      Logout logout{id, config.MORVAIPAddress, config.CertificateFingerprint,
                    config.Mode == morvaadapter::models::NodeMode::kRemote};
      return std::unique_ptr<morvaadapter::MORVAAdapter>(
          std::make_unique<LogoutAdapter>(&seen_, logout, refusing.count(id) > 0));
    };
  }

  std::unique_ptr<database::JobRepository> jobs_;
  std::unique_ptr<database::ServerRepository> servers_;
  std::unique_ptr<database::ActivityRepository> activities_;
  WorkflowDeps services_;
  std::vector<Logout> seen_;
};

TEST_F(AbortedSessionsTest, EachServerOfAJobTheRestartEndsIsLoggedOutOnce) {
  addServer("s1", "10.0.0.1", "AA:BB");
  addServer("s2", "10.0.0.2");
  addServer("s3", "10.0.0.3");
  addServer("local", "localhost");
  addServer("gone", std::nullopt);
  addJob("update", "RUNNING", "brantis/server", "s1");
  addJob("compliance", "STALLED", "brantis/server", "s1");
  addJob("waiting", "PENDING", "brantis/server", "s2");
  addJob("finished", "COMPLETE", "brantis/server", "s3");
  addJob("failed", "ERROR", "brantis/server", "s3");
  addJob("bundle", "RUNNING", "brantis/firmware-bundle", "s3");
  addJob("onboarding", "RUNNING", "", "");
  addJob("localUpdate", "RUNNING", "brantis/server", "local");
  addJob("noAddress", "RUNNING", "brantis/server", "gone");
  addJob("deleted", "RUNNING", "brantis/server", "missing");

  auto servers = serversOfUnfinishedJobs(services_);
  ASSERT_TRUE(servers.ok()) << servers.error().text();
  // The choice goes by jobs alone. s1 has two unfinished jobs but appears once. s3 is left out
  // because its server jobs have ended and its running job is for a firmware bundle. "gone" and
  // "missing" are still listed, although neither can be reached.
  EXPECT_EQ(*servers, (std::set<std::string>{"gone", "local", "missing", "s1", "s2"}));

  ASSERT_TRUE(
      jobs::ReconcileStaleJobs(*jobs::jobStoreOf(services_), jobs::activitySinkOf(services_)).ok());
  // Of the five names, "gone" has no address and "missing" has no row, so three adapters are
  // asked. s2 refuses, which leaves 2.
  EXPECT_EQ(logoutAbortedSessions({}, services_, *servers, factory({"s2"})), 2);
  ASSERT_EQ(seen_.size(), 3u);  // a server without an address is not reached; s2 refused
  // The set is sorted, so the logouts come as local, s1, s2. The address "localhost" gives a mode
  // other than remote.
  EXPECT_EQ(seen_[0].serverID, "local");
  EXPECT_FALSE(seen_[0].remote);
  EXPECT_EQ(seen_[1].serverID, "s1");
  EXPECT_EQ(seen_[1].address, "10.0.0.1");
  EXPECT_EQ(seen_[1].fingerprint, "AA:BB");
  EXPECT_TRUE(seen_[1].remote);
  EXPECT_EQ(seen_[2].serverID, "s2");

  // A second start finds no job left in flight.
  servers = serversOfUnfinishedJobs(services_);
  ASSERT_TRUE(servers.ok());
  EXPECT_TRUE(servers->empty());
}

TEST_F(AbortedSessionsTest, AServerWhoseAdapterCannotBeMadeDoesNotStopTheOthers) {
  addServer("s1", "10.0.0.1");
  addServer("s2", "10.0.0.2");
  SessionAdapterFactory inner = factory();
  SessionAdapterFactory failing =
      [inner](
          morvaadapter::models::AdapterConfig& config,
          const std::string& id) -> common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>> {
    // Fails before the inner factory is called, so nothing is recorded for s1. As s1 sorts first,
    // the failure comes before s2 has been tried.
    if (id == "s1") return common::Error("no cache folder");
    return inner(config, id);
  };
  EXPECT_EQ(logoutAbortedSessions({}, services_, {"s1", "s2"}, failing), 1);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].serverID, "s2");
}

}  // namespace
}  // namespace fm::fwupdate
