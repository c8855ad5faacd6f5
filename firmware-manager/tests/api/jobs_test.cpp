/*
 * Checks the public jobs routes over a running server: creating, patching, cancelling, reading and
 * listing jobs. The fixture replaces the job executor with one that only records what it was asked
 * to start, so a created job stays PENDING until a test changes it. Tests put rows in place with
 * addJob, or change them with direct SQL, to set up conflicts and limits before they call the API.
 * The started list is shared between the server's side and the test and is read and written under
 * the mutex. The last test converts a database row without a server.
 */
#include "app/server/api/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/server/jobs/engine.hpp"
#include "common/http_client.hpp"
#include "common/json_dom.hpp"
#include "support/api_fixture.hpp"
#include "support/stored_rows.hpp"
#include "support/temp_dir.hpp"

namespace fm::api {
namespace {

namespace json = common::json;

using fm::testing::Answer;

// One call of the job executor, kept so that a test can compare what was handed over with what the
// API answered.
struct Started {
  std::string id, templateID, params;
};

// The jobs routes behind the real middleware, served over HTTPS on loopback.
class JobsAPI : public fm::testing::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // Installed before the server starts, so no request can arrive while the executor is being
    // replaced. It stores the arguments and returns without running anything.
    services_.JobExecutor = [this](const std::string& id, const std::string& templateID,
                                   const std::string& params, const std::string&) {
      std::lock_guard lock(mutex_);
      started_.push_back({id, templateID, params});
    };
    startServer({jobsRouteGroup()});

    // The one server that jobs can refer to. Its address, not its name, is what the activity check
    // further down looks for.
    database::Server server;
    server.ID = "P1+S1";
    server.Name = "node-1";
    server.Type = "brantis/server";
    server.MorvaIP = "10.0.0.5";
    server.ResourceURI = "/brantis/v1/servers/P1+S1";
    server.CreatedAt = server.UpdatedAt = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(servers_->Create({}, server).ok());
  }

  void addJob(const std::string& id, const std::string& state, const std::string& templateID = "",
              const std::string& resourceID = "") {
    database::Job j = fm::testing::jobRow(id, "Job.New", state);
    // The number of stored jobs becomes the last digit of the time, so for up to ten jobs each one
    // is a second newer than the one before: with three rows stored, the next gets
    // 2025-01-01T00:00:03Z. The listing test relies on this order.
    j.CreatedAt = j.UpdatedAt =
        "2025-01-01T00:00:0" + std::to_string(count("SELECT COUNT(*) FROM jobs")) + "Z";
    if (!templateID.empty()) j.JobTemplate = templateID;
    // The resource type is set together with the id, since a job is tied to a server by both.
    if (!resourceID.empty()) {
      j.ResourceID = resourceID;
      j.ResourceType = "brantis/server";
    }
    ASSERT_TRUE(jobs_->Create({}, j).ok());
  }

  std::mutex mutex_;
  std::vector<Started> started_;
};

// Held as std::string so that the ids can be joined into JSON bodies with +.
const std::string kUpdate(jobs::kTemplateFirmwareUpdate);
const std::string kCompliance(jobs::kTemplateCompliance);

TEST_F(JobsAPI, CreateChecksInOrderAndStartsTheTemplate) {
  struct Case {
    std::string name, body;
    long status;
    std::string errorCode, key;
  };
  // Each body passes the checks of the earlier stages and fails at the next: readable JSON,
  // resource type, resource id, known template, existing server. The last one goes over the size
  // limit and is answered like unreadable JSON, with 400.
  const std::vector<Case> cases = {
      {"not json", "{", 400, "QVX-PELLIRA-BRANTIS-0400001", "Invalid request body"},
      {"params not an object", R"({"resourceType":"x","resourceId":"y","jobParams":[1]})", 400,
       "QVX-PELLIRA-BRANTIS-0400001", "Invalid request body"},
      {"no type", R"({"resourceId":"y"})", 400, "QVX-PELLIRA-BRANTIS-0400002",
       "Resource type is required"},
      {"no id", R"({"resourceType":"x"})", 400, "QVX-PELLIRA-BRANTIS-0400003",
       "Resource ID is required"},
      {"bad template", R"({"resourceType":"x","resourceId":"y","jobTemplate":"nope"})", 400,
       "QVX-PELLIRA-BRANTIS-0400001", "Invalid job template ID provided"},
      {"unknown server",
       R"({"resourceType":"brantis/server","resourceId":"nope","jobTemplate":")" + kCompliance +
           "\"}",
       404, "QVX-PELLIRA-BRANTIS-0404001", "The specified resource was not found"},
      {"oversized", R"({"resourceType":"x","resourceId":")" + std::string(1048576, 'a') + "\"}",
       400, "QVX-PELLIRA-BRANTIS-0400001", "Invalid request body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("POST", "/brantis/v1/jobs", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.text("errorCode"), c.errorCode);
    EXPECT_EQ(answer.text("message"), c.key);
  }
  // None of the refused requests may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);

  // Discovery is accepted without a resource type or id, unlike the cases above.
  auto discovery = call("POST", "/brantis/v1/jobs",
                        R"({"jobTemplate":")" + std::string(jobs::kTemplateDiscovery) +
                            R"(","jobParams":{"username":"u","password":"p","b":1,"a":"x"}})");
  ASSERT_EQ(discovery.status, 201) << discovery.body;
  EXPECT_EQ(discovery.text("name"), "ServerDiscovery.New");
  EXPECT_EQ(discovery.text("state"), "PENDING");
  EXPECT_EQ(discovery.text("status"), "Initializing");
  EXPECT_EQ(discovery.headers.value("Location"), "/brantis/v1/jobs/" + discovery.text("id"));
  // The answer leaves out the user name and password, while the executor below receives them. Keys
  // come out sorted in both, so the text can be compared directly.
  EXPECT_EQ(json::encode(discovery.doc.root().member("jobParams")), R"({"a":"x","b":1})");
  // A result code that is not set yet is written as an empty object.
  EXPECT_EQ(json::encode(discovery.doc.root().member("resultCode")), "{}");
  {
    // The lock ends with this block. If it were still held during the next request, an executor
    // call would wait for the mutex while the test waits for the answer.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].id, discovery.text("id"));
    EXPECT_EQ(started_[0].params, R"({"a":"x","b":1,"password":"p","username":"u"})");
  }

  auto recorded = call("POST", "/brantis/v1/jobs", R"({"resourceType":"x","resourceId":"y"})");
  ASSERT_EQ(recorded.status, 201);
  EXPECT_EQ(recorded.text("name"), "Job.New");
  EXPECT_FALSE(recorded.doc.root().member("jobParams").exists());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(started_.size(), 1u);  // without a template nothing starts
}

TEST_F(JobsAPI, ConflictsAndTheRunningCap) {
  // A resource id with quotes stays a value: it matches nothing instead of changing the query.
  addJob("fw1", "RUNNING", kUpdate, "P1+S1");
  const std::string create =
      R"({"resourceType":"brantis/server","resourceId":"P1+S1","jobTemplate":")" + kUpdate + "\"}";
  // The running update fw1 blocks a second one for the same server, and the message names the job
  // that is in the way.
  auto conflict = call("POST", "/brantis/v1/jobs", create);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.text("errorCode"), "QVX-PELLIRA-BRANTIS-0409011");
  EXPECT_NE(conflict.text("message").find("existing job: fw1, state: RUNNING"), std::string::npos);
  EXPECT_EQ(conflict.text("errorDetails[0].issues[0].description"),
            "Server already has a RUNNING firmware update job");

  // Finishing fw1 lifts the first conflict, so the pending compliance job becomes the reason for
  // the refusal, with its own code.
  exec("UPDATE jobs SET state = 'COMPLETE' WHERE id = 'fw1'");
  addJob("c1", "PENDING", kCompliance, "P1+S1");
  auto pending = call("POST", "/brantis/v1/jobs", create);
  EXPECT_EQ(pending.text("errorCode"), "QVX-PELLIRA-BRANTIS-0409012");
  // This refusal also records one activity, under the address of the server.
  EXPECT_EQ(
      count(
          "SELECT COUNT(*) FROM activities WHERE activity_key = 'firmware.update.compliance_pending' "
          "AND resource_name = '10.0.0.5'"),
      1);
  exec("UPDATE jobs SET state = 'COMPLETE' WHERE id = 'c1'");

  // With 39 jobs running, one more fits below the limit of 40.
  for (int i = 0; i < 39; ++i) addJob("r" + std::to_string(i), "RUNNING");
  addJob("waiting", "PENDING");  // PENDING jobs do not count
  EXPECT_EQ(call("POST", "/brantis/v1/jobs", create).status, 201);
  // The new job is still PENDING because the executor does nothing, so it is set to RUNNING here
  // as number 40. The rows from addJob have another name and are not touched.
  exec("UPDATE jobs SET state = 'RUNNING' WHERE name = 'FirmwareUpdate.New'");
  auto capped = call("POST", "/brantis/v1/jobs", R"({"resourceType":"x","resourceId":"y"})");
  EXPECT_EQ(capped.status, 409);
  EXPECT_EQ(capped.text("message"),
            "Maximum concurrent jobs limit (40) reached; retry after an active job completes");
  EXPECT_EQ(capped.text("errorDetails[0].issues[0].description"), "40 jobs currently RUNNING");
}

// The check for a conflict and the insert must act as one step. If two requests could both check
// before either inserted, more than one would be answered with 201. The winner stays PENDING, so a
// waiting update blocks others as well.
TEST_F(JobsAPI, ConcurrentUpdateCreationsForOneServerYieldOneJob) {
  const std::string create =
      R"({"resourceType":"brantis/server","resourceId":"P1+S1","jobTemplate":")" + kUpdate + "\"}";
  // The counters are atomic because the threads raise them at the same time; the checks wait until
  // all threads have been joined.
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto answer = call("POST", "/brantis/v1/jobs", create);
      (answer.status == 201 ? created : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), 3);
}

// A patch body of exactly `size` bytes that is a valid update.
std::string patchOfSize(size_t size) {
  const std::string head = R"({"statusDetails":{"pad":")";
  const std::string tail = "\"}}";
  // The head has 25 bytes and the tail 3, so a size of 1048576 is filled with 1048548 letters. The
  // size must be at least 28, or the unsigned subtraction would wrap around.
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST_F(JobsAPI, PatchBodyIsCappedAtOneMebibyte) {
  struct Case {
    size_t size;
    int status;
  };
  // The limit is inclusive: 1048576 bytes pass and one byte more is refused. The largest body
  // shows that going far beyond it gets the same orderly answer.
  const std::vector<Case> cases = {{1048576, 200}, {1048577, 400}, {size_t{4} * 1048576, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string id = "cap-" + std::to_string(c.size);
    addJob(id, "PENDING");
    auto answer = call("PATCH", "/brantis/v1/jobs/" + id, patchOfSize(c.size));
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(answer.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400001");
      EXPECT_EQ(answer.text("message"), "Invalid request body");
    }
  }
}

TEST_F(JobsAPI, PatchCancelAndRead) {
  addJob("j", "PENDING");
  // The percentage has no field of its own in the answer; it is merged into statusDetails next to
  // step. The patch raises the generation to 2.
  auto patched = call(
      "PATCH", "/brantis/v1/jobs/j",
      R"({"state":"RUNNING","percentComplete":40,"statusDetails":{"step":"a"},"results":{"x":1},)"
      R"("errorDetails":[{"code":"E1","message":"m"}]})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(json::encode(patched.doc.root().member("statusDetails")),
            R"({"percentComplete":40,"step":"a"})");
  EXPECT_EQ(patched.doc.root().member("generation").int64().value_or(0), 2);
  EXPECT_EQ(patched.text("errorDetails[0].code"), "E1");

  // A running job cannot be cancelled, and a finished one is refused further down with a different
  // code.
  auto running = call("POST", "/brantis/v1/jobs/j/cancel");
  EXPECT_EQ(running.text("errorCode"), "QVX-PELLIRA-BRANTIS-0409001");

  // Results are merged across patches, so x from the first one is kept beside y. The success code
  // follows from the state and was not sent.
  auto complete = call("PATCH", "/brantis/v1/jobs/j", R"({"state":"COMPLETE","results":{"y":2}})");
  EXPECT_EQ(complete.text("resultCode"), "SUCCESS");
  EXPECT_EQ(json::encode(complete.doc.root().member("results")), R"({"x":1,"y":2})");
  // COMPLETE is final: going back to RUNNING is a conflict, but sending COMPLETE again is
  // accepted, so a repeated report does no harm.
  EXPECT_EQ(call("PATCH", "/brantis/v1/jobs/j", R"({"state":"RUNNING"})").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0409003");
  EXPECT_EQ(call("PATCH", "/brantis/v1/jobs/j", R"({"state":"COMPLETE"})").status, 200);
  EXPECT_EQ(call("POST", "/brantis/v1/jobs/j/cancel").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0409002");

  addJob("k", "PENDING");
  EXPECT_EQ(call("PATCH", "/brantis/v1/jobs/k", R"({"state":"DONE"})").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0400002");
  // 101 lies just above the allowed percentage.
  EXPECT_EQ(call("PATCH", "/brantis/v1/jobs/k", R"({"percentComplete":101})").text("message"),
            "Invalid percentComplete value");
  auto cancelled = call("POST", "/brantis/v1/jobs/k/cancel");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.text("state"), "CANCELLED");
  EXPECT_EQ(cancelled.text("resultCode"), "CANCELLED");

  addJob("n", "PENDING");
  // Cancelling depends on this flag too: the job is PENDING like k, which could be cancelled, but
  // it is refused.
  exec("UPDATE jobs SET cancellable = 0 WHERE id = 'n'");
  EXPECT_EQ(call("POST", "/brantis/v1/jobs/n/cancel").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0400004");
  EXPECT_EQ(call("GET", "/brantis/v1/jobs/missing").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0404002");
  EXPECT_EQ(call("GET", "/brantis/v1/jobs/n").text("id"), "n");
}

TEST_F(JobsAPI, ListPagesFiltersAndSorts) {
  // Jobs with even numbers are RUNNING and the others PENDING. l5 is created last and therefore
  // has the latest time.
  for (int i = 0; i < 6; ++i) addJob("l" + std::to_string(i), i % 2 == 0 ? "RUNNING" : "PENDING");
  struct Case {
    std::string query;
    int64_t count, total;
    std::string first;
  };
  // Without a sort the newest job comes first. When limit and count are both given, limit decides,
  // so 2 items come back. The offset of 4 leaves 2 of 6 items while the total stays 6. An empty
  // first id means that it is not compared; for the sort by name all jobs were created with the
  // same one.
  const std::vector<Case> cases = {
      {"", 6, 6, "l5"},
      {"?count=0", 0, 6, ""},
      {"?count=-3", 6, 6, "l5"},  // a negative size reads as the default
      {"?limit=2&count=50", 2, 6, "l5"},
      {"?filter=state%20eq%20'RUNNING'&sort=created_at%20asc", 3, 3, "l0"},
      {"?offset=4&sort=name", 2, 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = call("GET", "/brantis/v1/jobs" + c.query);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.doc.root().member("count").int64().value_or(-1), c.count);
    EXPECT_EQ(answer.doc.root().member("total").int64().value_or(-1), c.total);
    if (!c.first.empty()) {
      EXPECT_EQ(answer.text("items[0].id"), c.first);
    }
  }
  // A filter that does not parse is the caller's fault.
  auto malformed = call("GET", "/brantis/v1/jobs?filter=bogus");
  EXPECT_EQ(malformed.status, 400) << malformed.body;
  EXPECT_EQ(malformed.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400004");
  std::string tooLong = "/brantis/v1/jobs?filter=name%20in%20(a";
  // One value is already in the list, so the loop brings it to 1001, one above the limit.
  for (size_t i = 0; i < database::kMaxFilterValues; ++i) tooLong += ",a";
  auto refused = call("GET", tooLong + ")");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400001");
  EXPECT_EQ(refused.text("message"), "invalid filter: more than 1000 values");
  EXPECT_EQ(refused.text("errorDetails[0].type"), "qvx.pellira.jobs.bad_request");
}

TEST(JobConversion, HidesCredentialsAndDefaultsEmptyColumns) {
  database::Job job;
  job.ID = "x";
  job.Type = "brantis/job";
  job.Name = "n";
  // Both parameters are credentials. Once they are removed nothing is left, and jobParams is
  // missing from the output altogether.
  job.JobParams = R"({"username":"u","password":"p"})";
  // Text that is not JSON becomes an empty object, so one bad column does not spoil the answer. An
  // empty list of error details is left out.
  job.Results = "not json";
  job.ErrorDetails = "[]";
  auto encoded = json::encode(convertJobToAPI(job));
  EXPECT_EQ(encoded,
            R"({"id":"x","type":"brantis/job","name":"n","generation":1,"deleteOnComplete":false,)"
            R"("cancellable":true,"resultCode":{},"results":{},"statusDetails":{}})");
}

}  // namespace
}  // namespace fm::api
