/*
 * Sends requests through the mounted routes and checks who answers them: the router itself, the
 * credential and identity checks, or an endpoint. RecordingEndpoints takes the place of the real
 * handlers and keeps a list of calls, so a test can tell from that list whether a request got
 * through and with which id and user. Most router tests talk to a server on the loopback address;
 * one calls a bare router to choose the caller's address, and one mounts the routes through
 * NewRouter on an empty database. The last test compares error bodies byte for byte.
 */
#include "internal/api/api.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/http_server.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/temp_folder.hpp"
#include "internal/database/cbl/component_packages.hpp"
#include "internal/api/respond/respond.hpp"

namespace {

using common::http::Request;
using common::http::Response;

// Answers 299 and notes which endpoint ran, with its id and the caller's identity.
class RecordingEndpoints : public pendrall::handlers::Endpoints {
 public:
  struct Call {
    std::string endpoint;
    std::string id;
    std::string user;
  };

  void CreateComponentPackages(Request& q, Response& r) override { note("create", q, r); }
  void ListComponentPackages(Request& q, Response& r) override { note("list", q, r); }
  void GetComponentPackage(Request& q, Response& r) override { note("get", q, r); }
  void RemoveComponentPackage(Request& q, Response& r) override { note("remove", q, r); }
  void BuildCustomTRESK(Request& q, Response& r) override { note("build", q, r); }

  // Returns a copy made under the lock, because server threads append to the list while the test
  // reads it.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // The id is empty on routes without one. The user is read from the request value stored under
  // the router's key, not from the header, so a recorded name proves that the identity check
  // passed it on.
  void note(const std::string& endpoint, Request& request, Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(
        {endpoint, request.pathParam("id"), request.value(pendrall::api::kUsernameKey)});
    response.setText(299, endpoint);
  }

  std::mutex mutex_;
  std::vector<Call> calls_;
};

class PendrallRouter : public ::testing::Test {
 protected:
  // Each test calls this itself because the header name can differ. On failure the assertion in it
  // ends just this function, not the calling test.
  void start(const std::string& header = "X-Forwarded-User") {
    server = std::make_unique<common::http::Server>(common::http::ServerOptions{});
    pendrall::api::mountRoutes(server->router(), credential.credential(), header, endpoints);
    ASSERT_TRUE(server->start().ok());
  }
  // The hub's call: the secret and the given headers.
  httplib::Headers fromHub(httplib::Headers headers) const {
    headers.emplace(std::string(common::kServiceCredentialHeader), credential.secret());
    return headers;
  }
  // server is null in a test that never starts one and in one that has already stopped and reset
  // it.
  void TearDown() override {
    if (server) (void)server->stop(std::chrono::seconds(5));
  }

  httplib::Result send(const std::string& method, const std::string& path,
                       const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", server->port());
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    return client.send(request);
  }

  // Order matters: the credential is built from the folder's path, so the folder comes first. The
  // server is declared last and so is destroyed first, while the endpoints and the credential
  // still exist.
  common::testing::TempFolder credentialFolder{"pendrall-credential"};
  common::testing::ScopedServiceCredential credential{credentialFolder.path()};
  std::shared_ptr<RecordingEndpoints> endpoints = std::make_shared<RecordingEndpoints>();
  std::unique_ptr<common::http::Server> server;
};

const char* const kUnauthorized =
    "{\"httpStatusCode\":401,\"errorCode\":\"QVX-PELLIRA-BRANTIS-0401009\",\"message\":\"missing "
    "forwarded identity\",\"errorDetails\":[{\"type\":\"qvx.pellira.kvtb.unauthorized\","
    "\"issues\":[]}]}\n";

TEST_F(PendrallRouter, HealthNeedsNoIdentity) {
  start();
  auto reply = send("GET", "/healthz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  auto head = send("HEAD", "/healthz");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

TEST_F(PendrallRouter, RouteTable) {
  start();
  // The name is in lower case here and in mixed case in start(), yet it counts, as header names
  // are compared without case.
  const httplib::Headers user = fromHub({{"x-forwarded-user", "alice"}});
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string endpoint;  // the handler that ran, or the whole body
    std::string id;
  };
  // Routes are matched before percent escapes are decoded. So a%2Fb is one segment and reaches the
  // handler as a/b, while a plain a/b is two segments and gives 404; a%3Ab:remove arrives as a:b,
  // while a:b:remove gives 404. A known path with a wrong method gives 405 with an empty body, and
  // a trailing slash makes a path unknown. The HEAD row leaves the endpoint empty, which skips the
  // check of the name.
  const Case cases[] = {
      {"POST", "/brantis/v1/component-packages", 299, "create", ""},
      {"GET", "/brantis/v1/component-packages", 299, "list", ""},
      {"GET", "/brantis/v1/component-packages?limit=5", 299, "list", ""},
      {"HEAD", "/brantis/v1/component-packages", 299, "", ""},
      {"GET", "/brantis/v1/component-packages/p-1", 299, "get", "p-1"},
      {"GET", "/brantis/v1/component-packages/a%2Fb", 299, "get", "a/b"},
      {"POST", "/internal/v1/component-packages/abc:remove", 299, "remove", "abc"},
      {"POST", "/internal/v1/component-packages/a%3Ab:remove", 299, "remove", "a:b"},
      {"POST", "/internal/v1/custom-tresk/build", 299, "build", ""},
      {"POST", "/internal/v1/component-packages/a:b:remove", 404, "404 page not found", ""},
      {"POST", "/internal/v1/component-packages/:remove", 404, "404 page not found", ""},
      {"POST", "/internal/v1/component-packages/abc", 404, "404 page not found", ""},
      {"GET", "/internal/v1/component-packages/abc", 404, "404 page not found", ""},
      {"GET", "/internal/v1/component-packages/abc:remove", 405, "", ""},
      {"DELETE", "/brantis/v1/component-packages", 405, "", ""},
      {"PUT", "/internal/v1/custom-tresk/build", 405, "", ""},
      {"GET", "/brantis/v1/component-packages/", 404, "404 page not found", ""},
      {"GET", "/healthz/", 404, "404 page not found", ""},
      {"GET", "/brantis/v1/component-packages/a/b", 404, "404 page not found", ""},
      {"GET", "/nothing", 404, "404 page not found", ""},
  };
  for (const Case& c : cases) {
    // Calls pile up over the whole table, so each case compares with the count just before it: one
    // more for 299, the same for a refusal.
    size_t before = endpoints->calls().size();
    auto reply = send(c.method, c.path, user);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
    auto calls = endpoints->calls();
    if (c.status == 299) {
      ASSERT_EQ(calls.size(), before + 1) << c.path;
      if (!c.endpoint.empty()) {
        EXPECT_EQ(calls.back().endpoint, c.endpoint) << c.path;
      }
      EXPECT_EQ(calls.back().id, c.id) << c.path;
      EXPECT_EQ(calls.back().user, "alice");
    } else {
      EXPECT_EQ(calls.size(), before) << c.path;
      if (c.method != "HEAD") {
        EXPECT_EQ(reply->body, c.endpoint) << c.method << " " << c.path;
      }
    }
  }
}

TEST_F(PendrallRouter, IdentityIsCheckedOnlyOnKnownRoutes) {
  start();
  // fromHub puts the right secret in each of the three sets, so the missing identity alone causes
  // the 401. An empty header value counts as no identity, just as an absent header does.
  for (const httplib::Headers& headers :
       {fromHub({}), fromHub({{"X-Forwarded-User", ""}}), fromHub({{"X-Other", "alice"}})}) {
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/brantis/v1/component-packages"},
             {"POST", "/brantis/v1/component-packages"},
             {"GET", "/brantis/v1/component-packages/p"},
             {"POST", "/internal/v1/component-packages/p:remove"},
             {"POST", "/internal/v1/custom-tresk/build"}}) {
      auto reply = send(method, path, headers);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 401) << path;
      EXPECT_EQ(reply->body, kUnauthorized) << path;
    }
  }
  EXPECT_TRUE(endpoints->calls().empty());
  // Unknown paths and methods are answered without the check.
  EXPECT_EQ(send("GET", "/brantis/v1/component-packages/")->status, 404);
  EXPECT_EQ(send("DELETE", "/brantis/v1/component-packages")->status, 405);
  EXPECT_EQ(send("POST", "/internal/v1/component-packages/a:b:remove")->status, 404);
}

// A local process that names a user but lacks the install's secret gets nothing: no listing, no
// build, no identity taken; health stays open.
TEST_F(PendrallRouter, EveryRouteButHealthAsksForTheServiceCredential) {
  start();
  // As long as the real secret, so the content and not the length decides.
  const std::string wrong(credential.secret().size(), '0');
  // Each set names a user, and the secret is absent, wrong or empty. The reply is the same for the
  // three and does not say which it was.
  for (const httplib::Headers& headers :
       {httplib::Headers{{"X-Forwarded-User", "alice"}},
        httplib::Headers{{"X-Forwarded-User", "alice"},
                         {std::string(common::kServiceCredentialHeader), wrong}},
        httplib::Headers{{"X-Forwarded-User", "alice"},
                         {std::string(common::kServiceCredentialHeader), ""}}}) {
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/brantis/v1/component-packages"},
             {"POST", "/brantis/v1/component-packages"},
             {"GET", "/brantis/v1/component-packages/p"},
             {"POST", "/internal/v1/component-packages/p:remove"},
             {"POST", "/internal/v1/custom-tresk/build"}}) {
      auto reply = send(method, path, headers);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 401) << path;
      EXPECT_EQ(reply->body,
                "{\"httpStatusCode\":401,\"errorCode\":\"QVX-PELLIRA-BRANTIS-0401010\","
                "\"message\":\"missing service credential\",\"errorDetails\":[{\"type\":"
                "\"qvx.pellira.kvtb.unauthorized\",\"issues\":[]}]}\n")
          << path;
    }
  }
  EXPECT_TRUE(endpoints->calls().empty());
  EXPECT_EQ(send("GET", "/healthz")->status, 200);
}

TEST_F(PendrallRouter, OnlyTheConfiguredHeaderCounts) {
  // Naming another header replaces X-Forwarded-User, which is then not accepted even as a second
  // choice.
  start("X-Remote-Identity");
  auto ignored =
      send("GET", "/brantis/v1/component-packages", fromHub({{"X-Forwarded-User", "alice"}}));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 401);
  // Both spellings are one header name to the httplib multimap, which keeps equal names in the
  // order given, so bob goes out ahead of carol.
  auto taken = send("GET", "/brantis/v1/component-packages",
                    fromHub({{"x-remote-identity", "bob"}, {"X-Remote-Identity", "carol"}}));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 299);
  ASSERT_EQ(endpoints->calls().size(), 1u);
  EXPECT_EQ(endpoints->calls()[0].user, "bob");  // the first value
}

TEST_F(PendrallRouter, IdentityFromAnotherHostIsRefused) {
  // The test client connects over loopback, so the router is called directly and remoteAddress is
  // set by hand. The user and the secret are right in each case, which leaves the address as the
  // one thing that decides.
  common::http::Router router;
  pendrall::api::mountRoutes(router, credential.credential(), "X-Forwarded-User", endpoints);
  for (const auto& [address, status] :
       std::vector<std::pair<std::string, int>>{{"127.0.0.1", 299},
                                                {"127.8.9.10", 299},
                                                {"::1", 299},
                                                {"::ffff:127.0.0.1", 299},
                                                {"10.0.0.5", 401},
                                                {"::ffff:10.0.0.5", 401},
                                                {"fe80::1", 401},
                                                {"", 401}}) {
    Request request;
    request.method = "GET";
    request.target = "/brantis/v1/component-packages";
    request.path = request.target;
    request.headers.set("X-Forwarded-User", "alice");
    request.headers.set(std::string(common::kServiceCredentialHeader), credential.secret());
    request.remoteAddress = address;
    Response response;
    router.handle(request, response);
    EXPECT_EQ(response.status, status) << address;
  }
}

TEST_F(PendrallRouter, NewRouterServesTheTable) {
  common::testing::TempFolder folder("pendrall-router");
  auto opened = pendrall::cbl::Open(folder.file("ostrel.db"));
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<pendrall::cbl::DB> db(std::move(opened).value());
  server = std::make_unique<common::http::Server>(common::http::ServerOptions{});
  pendrall::api::NewRouter(server->router(), credential.credential(), folder.file("depot"),
                           "X-Forwarded-User", db, folder.file("store"), 5030, "", 0, "/m.xml",
                           "/out");
  ASSERT_TRUE(server->start().ok());
  auto reply =
      send("GET", "/brantis/v1/component-packages", fromHub({{"X-Forwarded-User", "alice"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"offset\":0,\"count\":0,\"total\":0,\"items\":[]}\n");
  EXPECT_EQ(send("GET", "/healthz")->status, 200);
  (void)server->stop(std::chrono::seconds(5));
  // The database and the folder are locals and end before the fixture does, so the server that
  // uses them is stopped and dropped here. TearDown then finds a null server and skips its stop.
  server.reset();
}

TEST(PendrallRespond, ErrorBodiesTakeTheirTypeFromTheStatus) {
  struct Case {
    int status;
    const char* type;
  };
  // 422 and 418 have no type of their own and share the general one, so a client has to tell them
  // apart by status or code.
  for (const Case& c :
       {Case{400, "qvx.pellira.kvtb.bad_request"}, Case{401, "qvx.pellira.kvtb.unauthorized"},
        Case{404, "qvx.pellira.kvtb.not_found"}, Case{409, "qvx.pellira.kvtb.conflict"},
        Case{413, "qvx.pellira.kvtb.payload_too_large"}, Case{422, "qvx.pellira.kvtb.error"},
        Case{500, "qvx.pellira.kvtb.internal_error"}, Case{503, "qvx.pellira.kvtb.unavailable"},
        Case{507, "qvx.pellira.kvtb.insufficient_storage"}, Case{418, "qvx.pellira.kvtb.error"}}) {
    Response response;
    pendrall::respond::Error(response, c.status, "CODE", "m");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, "{\"httpStatusCode\":" + std::to_string(c.status) +
                                 ",\"errorCode\":\"CODE\",\"message\":\"m\",\"errorDetails\":[{"
                                 "\"type\":\"" +
                                 c.type + "\",\"issues\":[]}]}\n");
  }
  Response withIssues;
  // The message is escaped as JSON text, angle brackets and the ampersand included, while the
  // issues are passed as raw JSON and appear unchanged. The caller must therefore hand over valid
  // JSON.
  pendrall::respond::ErrorWithIssues(
      withIssues, 400, "QVX-PELLIRA-BRANTIS-0400002", "a <b> & c",
      common::json::RawJson{"[{\"code\":\"missing\",\"file\":\"x.rpm\"}]"});
  EXPECT_EQ(withIssues.body,
            "{\"httpStatusCode\":400,\"errorCode\":\"QVX-PELLIRA-BRANTIS-0400002\",\"message\":"
            "\"a \\u003cb\\u003e \\u0026 c\",\"errorDetails\":[{\"type\":"
            "\"qvx.pellira.kvtb.bad_request\",\"issues\":[{\"code\":\"missing\",\"file\":"
            "\"x.rpm\"}]}]}\n");
  EXPECT_EQ(withIssues.headers.value("Content-Type"), "application/json");
}

}  // namespace
