// The bundle routes over HTTP on loopback: multipart uploads streamed to the manager, their
// refusals, and the JSON trigger and deletion answered with job ids.
#include <gtest/gtest.h>

#include "baseline/api.hpp"
#include "baseline/bundle.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/scoped_service_credential.hpp"
#include "support/bundle_fixture.hpp"

namespace baseline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Runs the bundle routes on a real server and client over loopback, with one FakePeer acting as
// store, activity sink and job tracker. Each test gets its own temp folder, depot, manager and
// server; send() adds the base URL and the credential, and upload() wraps a file in a multipart
// form. An accepted request answers 202 with a job id while the work goes on in the manager, so
// tests call waitIdle() before they read the job or the depot.
class UploadHttp : public ::testing::Test {
 protected:
  void SetUp() override { start(kMaxUploadBodyBytes); }
  // May be called again inside a test: manager and server are replaced, but the peer, the depot
  // folder and the credential carry over.
  void start(int64_t bodyCap) {
    if (server) (void)server->stop(std::chrono::seconds(5));
    Config cfg;
    cfg.BundleUploadMinReserveMB = 1;
    manager = std::make_shared<BaselineManager>(
        peer, std::make_shared<LocalDepotStore>(dir.str() + "/depot"), peer, peer, nullptr, cfg);
    // Accepts every component, so no test here depends on what the signature files hold.
    manager->verifyComponentFunc = [](const std::string&, const std::string&, const std::string&) {
      return common::Status();
    };
    common::http::ServerOptions options;
    options.maxStreamBytes = static_cast<size_t>(bodyCap);
    server = std::make_unique<common::http::Server>(options);
    registerRoutes(server->router(), std::make_shared<ApiServer>(
                                         ApiServer{std::make_shared<ManagerOperations>(manager),
                                                   std::make_shared<StdLogger>(), peer,
                                                   std::make_shared<const common::ServiceCredential>(
                                                       credential.credential())}));
    ASSERT_TRUE(server->start().ok());
  }
  void TearDown() override {
    // Jobs use the depot under dir, so they must finish before the members are destroyed.
    manager->waitIdle();
    (void)server->stop(std::chrono::seconds(5));
  }

  struct Reply {
    long status = 0;
    std::string body;
    // Empty when the body is not JSON or lacks the field, so a wrong reply just fails the
    // comparison.
    std::string code() const {
      auto doc = common::json::Document::parse(body);
      return doc.ok() ? std::string(doc->root().at("error.code").string().value_or("")) : "";
    }
    std::string message() const {
      auto doc = common::json::Document::parse(body);
      return doc.ok() ? std::string(doc->root().at("error.message").string().value_or("")) : "";
    }
    std::string jobId() const {
      auto doc = common::json::Document::parse(body);
      return doc.ok() ? std::string(doc->root().at("jobId").string().value_or("")) : "";
    }
  };

  // Works on a copy of the request, whose URL is only a path, so a caller can send the same object
  // again. Without an answer the status stays 0.
  Reply send(common::http::ClientRequest request) {
    request.url = server->baseUrl() + request.url;
    request.headers.set(std::string(common::kServiceCredentialHeader), credential.secret());
    auto answer = common::http::Client().send(request);
    EXPECT_TRUE(answer.ok()) << answer.error().text();
    if (!answer.ok()) return {};
    return {answer->status, answer->body};
  }
  Reply upload(const fs::path& file, const std::string& filename, const std::string& field = "file",
               const std::string& prefix = "") {
    common::http::ClientRequest request;
    request.method = "POST";
    request.url = prefix + "/v1/firmware-bundles";
    // The file part sits between two plain fields, so the handler has to pass over one before it
    // finds the file.
    request.multipart = {{"note", "before the file", {}, "", ""},
                         {field, "", file, filename, "application/zip"},
                         {"after", "ignored", {}, "", ""}};
    return send(request);
  }

  // Declared first so that it is destroyed last, after the server, the manager and the credential
  // made from its path.
  TempDir dir;
  common::testing::ScopedServiceCredential credential{dir.path()};
  std::shared_ptr<testing::FakePeer> peer = std::make_shared<testing::FakePeer>();
  std::shared_ptr<BaselineManager> manager;
  std::unique_ptr<common::http::Server> server;
};

TEST_F(UploadHttp, MultipartBundleIsStoredAndOnboarded) {
  testing::writeBundle(dir.path() / "tree", {});
  testing::zipFolder(dir.path() / "tree", dir.path() / "bundle.zip");
  // The second round sends the same archive through the other prefix. It also gets 202, because
  // the equal checksum is reported by the job; the first job must be done by then, hence
  // waitIdle() inside the loop.
  for (const std::string prefix : {"", "/brantis"}) {
    Reply reply = upload(dir.path() / "bundle.zip", "C:\\images\\SPP.zip", "file", prefix);
    ASSERT_EQ(reply.status, 202) << reply.body;
    manager->waitIdle();
    auto job = peer->job(reply.jobId());
    if (prefix.empty()) {
      EXPECT_EQ(job.state, kJobComplete) << job.message;
      // Only the last part of the Windows path in the form is kept.
      EXPECT_EQ(peer->bundles["2031.01.01"].FileName, "SPP.zip");
      EXPECT_EQ(peer->bundles["2031.01.01"].Name, "Kyr12 Service Pack");
    } else {
      EXPECT_EQ(job.message, "firmware bundle with identical checksum already exists: 2031.01.01");
    }
  }
  // Neither the onboarded upload nor the duplicate leaves its archive here. is_empty throws on a
  // missing folder, so the folder itself must remain.
  EXPECT_TRUE(fs::is_empty(dir.path() / "depot" / "tresk"));
}

TEST_F(UploadHttp, MultipartRefusals) {
  // Has the ZIP signature but is no archive; each upload of it below is refused for another
  // reason.
  testing::writeFile(dir.path() / "bundle.zip", "PK\x03\x04 rest");
  testing::writeFile(dir.path() / "notes.txt", "text");
  testing::writeFile(dir.path() / "fake.zip", "MZ not a zip");

  common::http::ClientRequest noBoundary;
  noBoundary.method = "POST";
  noBoundary.url = "/v1/firmware-bundles";
  noBoundary.headers.set("Content-Type", "multipart/form-data");
  noBoundary.body = "x";
  Reply r = send(noBoundary);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.message(), "invalid multipart Content-Type header");

  r = upload(dir.path() / "bundle.zip", "b.zip", "upload");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.code(), "BLM-0400002");
  EXPECT_EQ(r.message(), "missing 'file' field in multipart form");

  // Nothing follows the last slash, so no file name is left.
  r = upload(dir.path() / "bundle.zip", "dir/");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.message(), "missing filename in 'file' field");

  r = upload(dir.path() / "notes.txt", "notes.txt");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.message(), "bundle: invalid file: only .iso and .zip files are accepted");

  r = upload(dir.path() / "fake.zip", "fake.zip");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.message(), "bundle: invalid file: uploaded file does not have a valid ZIP signature");

  peer->countOverride = 10;
  r = upload(dir.path() / "bundle.zip", "b.zip");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.code(), "BLM-0422001");
  EXPECT_NE(r.message().find("bundle: capacity limit reached"), std::string::npos);
  peer->countOverride = -1;
  // None of the refusals above created a job, so the next upload gets the id job1.
  EXPECT_TRUE(peer->jobs.empty());

  // A body that grows past the cap while it is stored.
  start(4096);
  // 65,538 bytes against a cap of 4,096. The name and the leading PK pass the checks that stopped
  // the earlier files, so a job exists by the time saving fails and must end in the error state.
  testing::writeFile(dir.path() / "big.zip", "PK" + std::string(64 * 1024, 'b'));
  r = upload(dir.path() / "big.zip", "big.zip");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.message(), "failed to save uploaded file");
  EXPECT_EQ(peer->job("job1").state, kJobError);
  EXPECT_FALSE(fs::exists(dir.path() / "depot" / "tresk" / "job1_big.zip"));
}

TEST_F(UploadHttp, JsonTriggerAndDeleteAnswerWithJobs) {
  const fs::path tree = dir.path() / "depot" / "mounts" / "tree";  // inside the depot
  testing::writeBundle(tree, {});
  common::http::ClientRequest mount;
  mount.method = "POST";
  mount.url = "/v1/firmware-bundles";
  // The path is pasted in unescaped, so it must hold no quote or backslash.
  mount.body = R"({"mountLocation":")" + tree.string() + R"("})";
  Reply r = send(mount);
  ASSERT_EQ(r.status, 202) << r.body;
  manager->waitIdle();
  EXPECT_EQ(peer->job(r.jobId()).state, kJobComplete);

  common::http::ClientRequest del;
  del.method = "DELETE";
  del.url = "/brantis/v1/firmware-bundles/2031.01.01";
  r = send(del);
  ASSERT_EQ(r.status, 202) << r.body;
  manager->waitIdle();
  EXPECT_EQ(peer->job(r.jobId()).state, kJobComplete);
  EXPECT_TRUE(peer->bundles.empty());
  del.url = "/v1/firmware-bundles/2031.01.01";
  // With the bundle gone the route refuses at once instead of starting a job.
  EXPECT_EQ(send(del).status, 404);
}

// The health route answers whatever method reaches the service, bodies or not.
TEST_F(UploadHttp, HealthAnswersAnyMethod) {
  for (const char* method :
       {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE", "CONNECT"}) {
    common::http::ClientRequest request;
    request.method = method;
    // Built without send(), so the request carries no credential and the route must answer without
    // one.
    request.url = server->baseUrl() + "/healthz";
    auto answer = common::http::Client().send(request);
    ASSERT_TRUE(answer.ok()) << method << ": " << answer.error().text();
    EXPECT_EQ(answer->status, 204) << method;
    EXPECT_TRUE(answer->body.empty()) << method;
  }
  common::http::ClientRequest trace;
  trace.method = "TRACE";
  trace.url = server->baseUrl() + "/v1/firmware-bundles";
  auto refused = common::http::Client().send(trace);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 405) << "other routes keep their methods";
}

}  // namespace
}  // namespace baseline
