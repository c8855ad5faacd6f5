/*
 * Runs the component-package routes against an in-process HTTP server that plays the backing
 * service, so a test can compare what the client sent, what reached the service and what came
 * back. Requests go through the hub that the fixture starts; the fake records headers, target and
 * completed uploads under one mutex, because its handlers run on server threads while the test
 * thread reads them. Accepted deletes finish in background jobs, so a test waits for the shared
 * wait group before it reads job rows or activities. The service address is set before the hub
 * starts, and a test that changes it restarts the hub.
 */
#include "app/server/api/component_packages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/wait_group.hpp"
#include "support/api_fixture.hpp"

namespace fm::api {
namespace {

// The first three fields are what a lookup by id reports. removeStatus never appears in that
// answer: it is the HTTP status the fake gives when asked to remove the package.
struct Package {
  std::string name;
  std::string state;
  std::string primaryFileName;
  int removeStatus = 200;
};

// A stand-in for the custom-bundle service: packages by id, and what it saw of each request.
class FakePackageService {
 public:
  // The handlers capture this and use members declared after server_. That works because the
  // server starts only at the end of the constructor body, when all members exist and all routes
  // are registered.
  FakePackageService() : server_(common::http::ServerOptions{}) {
    using common::http::Request;
    using common::http::Response;
    auto& router = server_.router();
    router.get("/brantis/v1/component-packages", [this](Request& q, Response& r) {
      remember(q);
      r.setJson(200, R"({"count":0,"items":[]})");
    });
    router.get("/brantis/v1/component-packages/{id}", [this](Request& q, Response& r) {
      remember(q);
      // remember() takes the same non-recursive mutex, so it has to return before this lock is
      // taken; calling it below this line would deadlock.
      std::lock_guard lock(mutex_);
      const std::string id = q.pathParam("id");
      // A success status with a body that doesn't parse, so the caller can't rely on the status
      // alone. The delete test expects 502 for this id.
      if (id == "broken") return r.setText(200, "not json");
      auto found = packages_.find(id);
      if (found == packages_.end()) return r.setJson(404, R"({"message":"not found"})");
      const Package& p = found->second;
      // Doubled braces are literal braces for fmt. The encoded values bring their own quotes and
      // escapes, so the pattern puts none around the placeholders.
      r.setJson(200, fmt::format(R"({{"name":{},"qvx":{{"state":{},"primaryFileName":{}}}}})",
                                 common::json::encode(p.name), common::json::encode(p.state),
                                 common::json::encode(p.primaryFileName)));
    });
    // The body is streamed: the handler starts before the upload is complete and pulls the data
    // itself. That lets it answer early and notice an upload that breaks off.
    router.post("/brantis/v1/component-packages",
                [this](Request& q, Response& r) {
                  remember(q);
                  // Answers without reading any of the body, which leaves the sender in the middle
                  // of its upload.
                  if (q.headers.has("X-Answer-Early"))
                    return r.setJson(413, R"({"message":"too large"})");
                  std::string file;
                  std::string filename;
                  auto keep = [&](std::string_view chunk) {
                    file.append(chunk);
                    return true;
                  };
                  auto read = q.isMultipart() ? q.readMultipart(
                                                    [&](const common::http::FormPart& part) {
                                                      // Each part overwrites the name, so the last part's
                                                      // name is the one echoed in the answer. A plain body
                                                      // has no parts and leaves it empty.
                                                      filename = part.filename;
                                                      return true;
                                                    },
                                                    keep)
                                              : q.readBody(keep);
                  // A failed read is counted but leaves uploaded_ as it was, so tests can tell a
                  // broken upload from a shorter complete one. The lock is released before the
                  // notification, so a woken waiter doesn't run straight into a held mutex.
                  if (!read) {
                    {
                      std::lock_guard lock(mutex_);
                      ++failedReads_;
                    }
                    changed_.notify_all();
                    return r.setText(400, read.error().text());
                  }
                  {
                    // Reached only after the whole body was read, so uploaded_ holds complete
                    // uploads and no partial ones.
                    std::lock_guard lock(mutex_);
                    uploaded_ = file;
                  }
                  // Two items come back but only p1 has a name. The upload test relies on this to
                  // show that the unnamed p2 leads to no activity.
                  r.setJson(
                      201,
                      R"({"count":2,"items":[{"id":"p1","name":"n1","qvx":{"primaryFileName":")" +
                          filename + R"("}},{"id":"p2","name":"","qvx":{"primaryFileName":""}}]})");
                },
                {.streamBody = true});
    router.post("/internal/v1/component-packages/{id}", [this](Request& q, Response& r) {
      remember(q);
      std::string id = q.pathParam("id");
      // The path segment may carry a suffix after a colon: "ok:x" becomes "ok". Without a colon,
      // find gives npos and substr keeps the whole id.
      id = id.substr(0, id.find(':'));
      std::lock_guard lock(mutex_);
      removed_.push_back(id);
      // count() comes first because operator[] would insert a default package for an unknown id,
      // and later lookups would then find it.
      int status = packages_.count(id) ? packages_[id].removeStatus : 404;
      r.setText(status, status == 409 ? "busy" : "");
    });
    // The server has to be listening before url() is used, since the fixture builds the hub's
    // service address from it.
    EXPECT_TRUE(server_.start().ok());
  }

  std::string url() const { return server_.baseUrl(); }
  void add(const std::string& id, Package package) {
    std::lock_guard lock(mutex_);
    packages_[id] = std::move(package);
  }
  // Returns a copy made under the lock, so the caller can inspect it while later requests
  // overwrite the stored headers.
  common::http::Headers lastHeaders() {
    std::lock_guard lock(mutex_);
    return lastHeaders_;
  }
  std::string lastTarget() {
    std::lock_guard lock(mutex_);
    return lastTarget_;
  }
  std::string uploaded() {
    std::lock_guard lock(mutex_);
    return uploaded_;
  }
  // True once `count` uploads' reads have failed (a safety limit, not a timing).
  bool waitForFailedReads(int count) {
    std::unique_lock lock(mutex_);
    // The count runs from construction, not from this call, so callers pass a running total.
    // Failures that happened before the call satisfy the predicate at once; after 30 seconds
    // without enough of them the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [this, count] { return failedReads_ >= count; });
  }

 private:
  // Locks by itself, so handlers call it before taking mutex_.
  void remember(const common::http::Request& request) {
    std::lock_guard lock(mutex_);
    lastHeaders_ = request.headers;
    lastTarget_ = request.target;
  }

  common::http::Server server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int failedReads_ = 0;
  std::map<std::string, Package> packages_;
  common::http::Headers lastHeaders_;
  std::string lastTarget_;
  std::string uploaded_;
  std::vector<std::string> removed_;
};

class ComponentPackages : public fm::testing::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // The added slash checks joining too: the proxy test still expects the target to begin with a
    // single slash.
    services_.CustomTRESK.Address = cbl_.url() + "/";
    // Delete jobs register with this group, which lets tests and TearDown wait for them.
    services_.JobWaitGroup = &workers_;
    startServer({componentPackagesRouteGroup()});
  }
  void TearDown() override {
    // Waits for jobs before the base class tears down, because a job still running would use the
    // database and services being dismantled.
    EXPECT_TRUE(workers_.WaitFor(std::chrono::seconds(30)));
    APITest::TearDown();
  }

  // Rows come in insertion order. A failed query gives an empty list, just as an empty table does,
  // and a column that isn't text becomes an empty string.
  std::vector<std::pair<std::string, std::string>> activities() {
    std::vector<std::pair<std::string, std::string>> out;
    auto rows =
        db_->QueryContext({}, "SELECT activity_key, resource_name FROM activities ORDER BY rowid");
    if (!rows.ok()) return out;
    for (const auto& row : rows->rows()) {
      auto text = [&row](size_t i) {
        const auto* value = std::get_if<std::string>(&row[i]);
        return value != nullptr ? *value : std::string();
      };
      out.emplace_back(text(0), text(1));
    }
    return out;
  }

  FakePackageService cbl_;
  common::WaitGroup workers_;
};

// The client forges both identity headers. Checking that each occurs exactly once shows that the
// hub replaced the forged value instead of adding its own beside it; the client's Authorization
// header must not travel on at all.
TEST_F(ComponentPackages, ProxyReplacesCredentialsWithTheAuthenticatedUserAndTheServiceCredential) {
  auto answer = call("GET", "/brantis/v1/component-packages?offset=5&limit=2", "",
                     {{"X-Forwarded-User", "mallory"},
                      {std::string(common::kServiceCredentialHeader), "caller's guess"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"count":0,"items":[]})");
  auto seen = cbl_.lastHeaders();
  EXPECT_EQ(seen.value("X-Forwarded-User"), "root");
  EXPECT_EQ(seen.getAll("X-Forwarded-User").size(), 1u);
  EXPECT_FALSE(seen.has("Authorization"));
  EXPECT_EQ(seen.getAll(common::kServiceCredentialHeader).size(), 1u);
  EXPECT_EQ(seen.value(common::kServiceCredentialHeader), services_.ServiceCredential->secret());
  // The query string must arrive unchanged, so paging is left to the service.
  EXPECT_EQ(cbl_.lastTarget(), "/brantis/v1/component-packages?offset=5&limit=2");

  // An error from the service is relayed with its own status and body, not rewrapped in the hub's
  // error format.
  auto missing = call("GET", "/brantis/v1/component-packages/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"message":"not found"})");
}

TEST_F(ComponentPackages, UploadStreamsThroughAndRecordsOneActivityPerNamedPackage) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which doesn't divide a power-of-two block size, so a
  // dropped, doubled or swapped block changes the content. The extra 17 bytes leave a partial
  // block at the end.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  fm::testing::TempDir files;
  const std::string path = files.file("bios.fwpkg");
  { std::ofstream(path, std::ios::binary) << content; }
  auto out = request("POST", "/brantis/v1/component-packages");
  out.multipart.push_back({"file", "", path, "bios.fwpkg", "application/octet-stream"});
  auto answer = send(out);
  EXPECT_EQ(answer.status, 201);
  EXPECT_NE(answer.body.find(R"("primaryFileName":"bios.fwpkg")"), std::string::npos);
  // The size check prints two numbers on failure. The content is compared inside EXPECT_TRUE so
  // that a mismatch doesn't print megabytes.
  EXPECT_EQ(cbl_.uploaded().size(), content.size());
  EXPECT_TRUE(cbl_.uploaded() == content);
  EXPECT_EQ(cbl_.lastHeaders().value("X-Forwarded-User"), "root");
  auto recorded = activities();
  // Stops here on a wrong count, since the next line indexes the first row. The activity carries
  // the file name, not the package name n1.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], (std::pair<std::string, std::string>{"component_package.upload.success",
                                                              "bios.fwpkg"}));
}

// Pendrall keeps a package under its file name: one holding a control character is refused at the
// hub with 400, and Pendrall keeps nothing of the form.
TEST_F(ComponentPackages, AFileNameWithAControlCharacterIsRefused) {
  const std::string before = cbl_.uploaded();
  // A low control byte, DEL and a tab. The hex escapes end at the dot, which is not a hex digit.
  for (const char* name : {"bios\x01.fwpkg", "bios\x7f.fwpkg", "bios\t.fwpkg"}) {
    SCOPED_TRACE(name);
    auto out = request("POST", "/brantis/v1/component-packages");
    out.headers.set("Content-Type", "multipart/form-data; boundary=b");
    // The form is written by hand so that the control byte goes into the part header unescaped.
    out.body = std::string("--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"") +
               name + "\"\r\n\r\npayload\r\n--b--\r\n";
    auto answer = send(out);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find("The file name must not contain control characters."),
              std::string::npos)
        << answer.body;
  }
  EXPECT_TRUE(cbl_.uploaded() == before);
  EXPECT_TRUE(activities().empty());
}

TEST_F(ComponentPackages, AnAnswerBeforeTheWholeUploadEndsTheExchange) {
  auto out = request("POST", "/brantis/v1/component-packages");
  // The hub has to pass this header on for the fake to answer early. It must then relay the 413
  // although the service never took the 8 MiB body.
  out.headers.set("X-Answer-Early", "1");
  out.headers.set("Content-Type", "application/octet-stream");
  out.body = std::string(8 * 1024 * 1024, 'x');
  auto answer = send(out);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body, R"({"message":"too large"})");
}

// A plain body goes up in whole blocks, across their edges; one the client breaks off, plain or a
// form's file, reaches the service as a failed read, never as a shorter whole upload.
TEST_F(ComponentPackages, PlainUploadsArriveWholeAndOneBrokenOffNeverLooksWhole) {
  // One byte, then one below, exactly at and one above 65536, then 48 such blocks plus 17 bytes.
  // Losing the tail or mishandling a full last block would show here.
  for (std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 17}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
    auto out = request("POST", "/brantis/v1/component-packages");
    out.headers.set("Content-Type", "application/octet-stream");
    out.body = content;
    EXPECT_EQ(send(out).status, 201);
    EXPECT_TRUE(cbl_.uploaded() == content) << cbl_.uploaded().size();
  }

  // The last complete upload of the loop above; neither broken one may replace it.
  const std::string before = cbl_.uploaded();
  const std::string head = "--b\r\nContent-Disposition: form-data; name=\"files\"; "
                           "filename=\"p.bin\"\r\n\r\n";
  int broken = 0;
  for (const std::string type : {"application/octet-stream", "multipart/form-data; boundary=b"}) {
    SCOPED_TRACE(type);
    const std::string opening = type.starts_with("multipart") ? head : "";
    auto out = request("POST", "/brantis/v1/component-packages");
    out.headers.set("Content-Type", type);
    // The declared length is far more than the reader delivers, so the receiver can tell that the
    // body is short.
    out.bodyLength = std::int64_t{4} * 1024 * 1024;
    std::size_t sent = 0;
    out.bodyReader = [&sent, &opening](char* buffer, std::size_t capacity) -> long {
      // Ends with an error after at least 307200 bytes. With a 16384-byte buffer, 19 calls deliver
      // 311296 bytes and the 20th fails.
      if (sent >= std::size_t{300} * 1024) return -1;
      std::memset(buffer, 'y', capacity);
      // The form's opening overwrites the start of the first block, so the rest counts as file
      // content. For a plain body the opening is empty and nothing is copied.
      if (sent == 0) opening.copy(buffer, std::min(capacity, opening.size()));
      sent += capacity;
      return static_cast<long>(capacity);
    };
    common::http::ClientOptions options;
    options.caFile = caFile_;
    EXPECT_FALSE(common::http::Client(options).send(out).ok());
    // The client can return before the service notices the break, so the test waits for the failed
    // read before it checks that nothing was stored. The expected total is 1, then 2.
    EXPECT_TRUE(cbl_.waitForFailedReads(++broken));
    EXPECT_TRUE(cbl_.uploaded() == before);
  }
}

TEST_F(ComponentPackages, UnreachableServiceAnswers502) {
  // Nothing is expected to listen on this loopback port, so the connection fails quickly. The hub
  // is restarted to pick up the new address.
  services_.CustomTRESK.Address = "http://127.0.0.1:1";
  server_.reset();
  startServer({componentPackagesRouteGroup()});
  auto first = call("GET", "/brantis/v1/component-packages");
  auto second = call("GET", "/brantis/v1/component-packages");
  EXPECT_EQ(first.status, 502);
  EXPECT_EQ(first.text("message"), "Component Packages service is unavailable");
  EXPECT_EQ(first.text("errorCode"), "QVX-PELLIRA-BRANTIS-0502001");
  EXPECT_EQ(first.text("errorDetails[0].type"), "qvx.pellira.internal_error");
  // Two identical failures must still get different debug ids, so that each can be traced
  // separately.
  EXPECT_NE(first.text("debugId"), second.text("debugId"));
}

// The hub looks the package up first and refuses at once with 404, 409 or 502; otherwise it
// answers 202 and a job does the removal. In the job 200, 204 and 404 all count as deleted,
// because a package already gone is the wanted result.
TEST_F(ComponentPackages, DeleteChecksTheStateAndRunsAJob) {
  cbl_.add("ok", {"n", "VALIDATED", "ok.fwpkg", 200});
  cbl_.add("nocontent", {"n", "VALIDATED", "nc.fwpkg", 204});
  cbl_.add("vanished", {"n", "DELETE_FAILED", "v.fwpkg", 404});
  cbl_.add("refused", {"n", "VALIDATED", "r.fwpkg", 409});
  // Without a file name the activity falls back to the package name "n"; the next package has
  // neither, so its id is recorded.
  cbl_.add("odd", {"n", "VALIDATED", "", 500});
  cbl_.add("nameless", {"", "VALIDATED", "", 200});
  cbl_.add("uploading", {"n", "UPLOADING", "u.fwpkg", 200});

  // errorCode applies to immediate refusals, finalState and finalStatus to accepted deletes; the
  // other side stays empty.
  struct Case {
    const char* id;
    long status;
    std::string errorCode;
    std::string finalState;
    std::string finalStatus;
  };
  const std::vector<Case> cases = {
      {"ok", 202, "", "COMPLETE", "Component package deleted"},
      {"nocontent", 202, "", "COMPLETE", "Component package deleted"},
      {"vanished", 202, "", "COMPLETE", "Component package deleted"},
      {"refused", 202, "", "ERROR", "Component package is not in a deletable state"},
      {"odd", 202, "", "ERROR", "custom-tresk remove returned status 500"},
      {"nameless", 202, "", "COMPLETE", "Component package deleted"},
      {"uploading", 409, "QVX-PELLIRA-BRANTIS-0409002", "", ""},
      {"unknown", 404, "QVX-PELLIRA-BRANTIS-0404001", "", ""},
      {"broken", 502, "QVX-PELLIRA-BRANTIS-0502001", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto answer = call("DELETE", std::string("/brantis/v1/component-packages/") + c.id);
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 202) {
      EXPECT_EQ(answer.text("errorCode"), c.errorCode);
      continue;
    }
    const std::string jobID = answer.text("jobId");
    EXPECT_EQ(answer.headers.value("Location"), "/brantis/v1/jobs/" + jobID);
    // The job runs after the 202 answer, so its row is final only once the group is idle.
    ASSERT_TRUE(workers_.WaitFor(std::chrono::seconds(30)));
    auto job = jobs_->GetByID({}, jobID);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->State, c.finalState);
    EXPECT_EQ(job->Status, c.finalStatus);
    EXPECT_EQ(job->ResourceID, c.id);
    EXPECT_EQ(job->JobTemplate, std::string(kComponentPackageDeleteTemplate));
    if (c.finalState == "COMPLETE") {
      EXPECT_NE(job->Results.value_or("").find(R"("deleted":true)"), std::string::npos);
    }
  }
  auto uploading = call("DELETE", "/brantis/v1/component-packages/uploading");
  EXPECT_EQ(uploading.text("message"),
            "Component package is not in a deletable state (state: UPLOADING)");
  auto broken = call("DELETE", "/brantis/v1/component-packages/broken");
  EXPECT_EQ(broken.text("message"),
            localization_->ResolveError("en", "COMPONENT_PACKAGE_SERVICE_UNAVAILABLE", {}));

  // Read after the loop, when every accepted job has ended and written its last activity.
  auto recorded = activities();
  auto has = [&](const std::string& key, const std::string& resource) {
    return std::find(recorded.begin(), recorded.end(),
                     std::pair<std::string, std::string>{key, resource}) != recorded.end();
  };
  EXPECT_TRUE(has("component_package.delete.in_progress", "ok.fwpkg"));
  EXPECT_TRUE(has("component_package.delete.success", "ok.fwpkg"));
  EXPECT_TRUE(has("component_package.delete.success", "v.fwpkg"));
  EXPECT_TRUE(has("component_package.delete.failed", "r.fwpkg"));
  EXPECT_TRUE(has("component_package.delete.failed", "n"));
  EXPECT_TRUE(has("component_package.delete.success", "nameless"));
}

}  // namespace
}  // namespace fm::api
