/*
 * Drives the registered API routes mostly in memory: a request is built by hand, passed to the
 * router, and the finished response is checked for status, headers and error envelope. A small
 * probe route stands behind the bearer check, so a token, its stored session and the caller's
 * address must agree before it answers. The fixture's session store, token manager and handler are
 * shared by the routes and the tests, which is how a test can end a session or swap a store
 * between two requests. Two tests use a real server instead, and the rest call response and
 * parameter helpers directly.
 */
#include "app/server/api/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/startup.hpp"
#include "common/clock.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace fm::api {
namespace {

using ::testing::HasSubstr;

// A copy of what the router produced. The two readers parse the body on each call and return an
// empty string when it is not JSON or the member is not a string, so a plain body such as `root`
// gives an empty code instead of a crash.
struct Answer {
  int status = 0;
  std::string body;
  common::http::Headers headers;
  std::string errorCode() const {
    auto document = common::json::Document::parse(body);
    return document.ok() ? std::string(document->root().at("errorCode").string().value_or("")) : "";
  }
  std::string message() const {
    auto document = common::json::Document::parse(body);
    return document.ok() ? std::string(document->root().at("message").string().value_or("")) : "";
  }
};

class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto catalogues = localization::Load(false);
    ASSERT_TRUE(catalogues.ok());
    localization_ = std::make_unique<localization::Service>(std::move(*catalogues));
    jwt_ = std::move(*auth::JWTManager::New(common::Bytes(48, 7), std::chrono::minutes(5)));
    // The handler keeps plain pointers to fixture members. OSAuth stays unset here, so the tests
    // that don't install an authenticator run without an account check.
    handler_.Sessions = &sessions_;
    handler_.JWT = jwt_.get();
    services_.Auth = &handler_;
    services_.Localization = localization_.get();
    // Mounted at `/brantis/v1/probe`. Echoing the user name shows that the bearer check passed it
    // on to the handler, not merely that it let the request through.
    RegisterRoutes(router_, services_, {{"/probe", [](common::http::Router& group, Services&) {
                                           group.get("", [](auto& request, auto& response) {
                                             response.setText(200, request.value(kUsernameKey));
                                           });
                                           // Writes a complete 200 answer before throwing, so the
                                           // test can tell whether the half-finished response is
                                           // replaced.
                                           group.get("/panic", [](auto&, auto& response) -> void {
                                             response.setText(200, "half");
                                             throw std::runtime_error("boom");
                                           });
                                         }}});
  }

  // Stores a session and signs a token with the same session id, user and address; the bearer
  // check compares them. The session lasts one hour by the store's own clock. Tests get a fresh
  // fixture, so the default id `s1` does not collide between them.
  std::string tokenFor(const std::string& ip, const std::string& session = "s1") {
    auto now = sessions_.now();
    EXPECT_TRUE(
        sessions_.Create({session, "root", ip, "r-" + session, now, now + std::chrono::hours(1)})
            .ok());
    return *jwt_->Generate(session, "root", ip);
  }

  Answer call(const std::string& method, const std::string& target,
              common::http::Headers headers = {}, const std::string& peer = "127.0.0.1") {
    common::http::Request request;
    request.method = method;
    request.target = target;
    // The path drops the query while the target keeps it: `/brantis/x?q=1` gives `/brantis/x`.
    // Without a `?`, find returns npos and substr keeps the whole text. The parsed query list is
    // left empty.
    request.path = target.substr(0, target.find('?'));
    request.headers = std::move(headers);
    request.remoteAddress = peer;
    request.remotePort = 40000;
    common::http::Response response;
    router_.handle(request, response);
    return {response.status, response.body, response.headers};
  }

  // Declaration order matters: members are destroyed in reverse, so the router goes first, then
  // the services and the handler, and only then the stores they point to.
  std::unique_ptr<localization::Service> localization_;
  std::unique_ptr<auth::JWTManager> jwt_;
  auth::SessionStore sessions_{24, common::systemClock(), false};
  auth::Handler handler_;
  Services services_;
  common::http::Router router_;
};

TEST_F(Routes, BearerCheckFailsInItsOrder) {
  const std::string token = tokenFor("127.0.0.1");
  struct Case {
    const char* name;
    std::string authorization;
    std::string peer;
    // The expected error code; an empty one marks a request that must be let in.
    const char* code;
  } cases[] = {
      {"no header", "", "127.0.0.1", "QVX-PELLIRA-BRANTIS-0401001"},
      {"scheme only", "Bearer", "127.0.0.1", "QVX-PELLIRA-BRANTIS-0401002"},
      {"blank token", "Bearer    ", "127.0.0.1", "QVX-PELLIRA-BRANTIS-0401002"},
      {"basic", "Basic abc", "127.0.0.1", "QVX-PELLIRA-BRANTIS-0401002"},
      {"garbage token", "Bearer abc", "127.0.0.1", "QVX-PELLIRA-BRANTIS-0401003"},
      {"other address", "Bearer " + token, "10.1.2.3", "QVX-PELLIRA-BRANTIS-0401005"},
      {"lower-case scheme", "bearer " + token, "127.0.0.1", ""},
      {"both loopback", "Bearer " + token, "::1", ""},
  };
  for (const Case& c : cases) {
    common::http::Headers headers;
    // An empty value leaves the header out altogether, so the first case tests a missing header
    // and not a blank one.
    if (!c.authorization.empty()) headers.set("Authorization", c.authorization);
    Answer answer = call("GET", "/brantis/v1/probe", headers, c.peer);
    if (*c.code == '\0') {
      EXPECT_EQ(answer.status, 200) << c.name;
      EXPECT_EQ(answer.body, "root") << c.name;
    } else {
      EXPECT_EQ(answer.status, 401) << c.name;
      EXPECT_EQ(answer.errorCode(), c.code) << c.name;
    }
  }
  // The token itself is still good, but its session is gone, which has its own code. This has to
  // follow the loop, whose accepted cases need `s1`.
  sessions_.Delete("s1");
  EXPECT_EQ(call("GET", "/brantis/v1/probe", {{"Authorization", "Bearer " + token}}).errorCode(),
            "QVX-PELLIRA-BRANTIS-0401004");
  // "<" and ">" travel escaped and read back the same.
  Answer malformed = call("GET", "/brantis/v1/probe", {{"Authorization", "Token x"}});
  // The raw body is checked for the escapes and the parsed message for the plain characters, so
  // both the encoding and its reversal are covered.
  EXPECT_THAT(malformed.body, HasSubstr("Bearer \\u003ctoken\\u003e"));
  EXPECT_EQ(malformed.message(), "Invalid authorization header format. Expected: Bearer <token>");
}

// Accounts that qualify unless named in `gone`.
class Accounts : public auth::OSAuthenticator {
 public:
  common::Status Authenticate(const std::string&, std::string&) override {
    return common::Error("no logins here");
  }
  common::Status CheckAccount(const std::string& user) override {
    // Counted before the decision, so refused lookups count too and the test can tell a remembered
    // answer from a new one.
    ++checks;
    if (gone.count(user) != 0) return common::Error("user is not a member");
    return common::okStatus();
  }
  common::Result<std::string> GetCurrentUser() override { return std::string("root"); }
  std::set<std::string> gone;
  int checks = 0;
};

TEST_F(Routes, ASessionWhoseAccountNoLongerQualifiesEndsAtItsNextRequest) {
  using namespace std::chrono_literals;
  Accounts accounts;
  // Lets the test move session time by hand; the clock is handed to the store only, not to the
  // token manager.
  common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart, common::systemClock().wallTime());
  auth::SessionStore clocked(24, clock, false);
  // The routes reach the handler through a pointer in the services, so changing its fields here
  // affects routes that are already registered.
  handler_.Sessions = &clocked;
  handler_.OSAuth = &accounts;
  const auto now = clocked.now();
  ASSERT_TRUE(clocked.Create({"s9", "alice", "127.0.0.1", "r9", now, now + 1h}).ok());
  const common::http::Headers bearer{
      {"Authorization", "Bearer " + *jwt_->Generate("s9", "alice", "127.0.0.1")}};
  EXPECT_EQ(call("GET", "/brantis/v1/probe", bearer).status, 200);
  EXPECT_EQ(call("GET", "/brantis/v1/probe", bearer).status, 200);
  // Two requests and one lookup: the second request reused the first answer.
  EXPECT_EQ(accounts.checks, 1) << "one answer serves the requests that follow it";

  accounts.gone.insert("alice");
  // The account is already gone, yet a request from the wrong address is refused for its address
  // and must leave the session alone. Otherwise a stranger holding the token could end it.
  EXPECT_EQ(call("GET", "/brantis/v1/probe", bearer, "10.1.2.3").errorCode(),
            "QVX-PELLIRA-BRANTIS-0401005");
  clock.advance(29s);
  EXPECT_EQ(call("GET", "/brantis/v1/probe", bearer).status, 200) << "the answer is 29 s old";
  EXPECT_NE(clocked.Get("s9"), nullptr) << "a caller from elsewhere ended nothing";
  // Brings the age of the answer to 29 + 1 = 30 s, the point where it is no longer reused. The
  // account is looked up again, found gone, and the session is removed along with the refusal.
  clock.advance(1s);
  Answer ended = call("GET", "/brantis/v1/probe", bearer);
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.errorCode(), "QVX-PELLIRA-BRANTIS-0401004");
  EXPECT_EQ(clocked.Get("s9"), nullptr) << "the session ended";
  // The store and the authenticator are locals that die with this test body, while the handler
  // belongs to the fixture and lives longer, so its pointers are put back first.
  handler_.Sessions = &sessions_;
  handler_.OSAuth = nullptr;
}

// An empty host is every interface: the hub answers on IPv4 and IPv6 alike, and a token bound to
// the IPv4 loopback keeps working from the IPv6 one.
TEST_F(Routes, EveryInterfaceServesBothLoopbacksWithOneToken) {
  common::testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.path());
  ASSERT_TRUE(certificates.ok()) << certificates.error().text();
  common::http::ServerOptions options;
  options.address = "";
  options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  common::http::Server server(options);
  // Registered before the server starts, with the fixture's services, so tokens from tokenFor work
  // over the network as well.
  RegisterRoutes(server.router(), services_,
                 {{"/probe", [](common::http::Router& group, Services&) {
                     // This probe returns the peer address instead of the user name, which shows
                     // which loopback the connection really came from.
                     group.get("", [](auto& request, auto& response) {
                       response.setText(200, request.remoteAddress);
                     });
                   }}});
  common::Status started = server.start();
  ASSERT_TRUE(started.ok()) << started.error().text();

  const std::string token = tokenFor("127.0.0.1");
  common::http::ClientOptions clientOptions;
  // The client has to trust the test authority, or the TLS handshake would fail before a route was
  // reached.
  clientOptions.caFile = certificates->caFile;
  common::http::Client client(clientOptions);
  const struct {
    const char* host;
    // Null where the address can't be predicted: `localhost` may resolve to either loopback, so
    // only the status is checked for it.
    const char* peer;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"[::1]", "::1"}, {"localhost", nullptr}};
  for (const auto& c : cases) {
    // The port is asked of the running server, as the options name none.
    auto answer = client.get(fmt::format("https://{}:{}/brantis/v1/probe", c.host, server.port()),
                             common::http::Headers{{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(answer.ok()) << c.host << ": " << answer.error().text();
    EXPECT_EQ(answer->status, 200) << c.host << ": " << answer->body;
    if (c.peer != nullptr) {
      EXPECT_EQ(answer->body, c.peer) << c.host;
    }
  }
  EXPECT_TRUE(server.stop(std::chrono::seconds(5)).ok());
}

// None of these requests carries a token, yet they get 404 and not 401, so an unmatched route is
// answered before the bearer check. A known path with the wrong method and one with a trailing
// slash count as unknown too.
TEST_F(Routes, UnknownRoutesAndMethodsGetTheEnvelope) {
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/brantis/v1/firmware-bundles/x"},
                                                        {"PUT", "/brantis/v1/probe"},
                                                        {"GET", "/brantis/v1/probe/"},
                                                        {"GET", "/brantis/v1/probe/a/b"},
                                                        {"POST", "/brantis"},
                                                        {"GET", "/brantis/v1beta1/auth/login"}}) {
    // The query is added only to the request; the message expected below names the path without
    // `?q=1`.
    Answer answer = call(method, target + "?q=1");
    EXPECT_EQ(answer.status, 404) << method << " " << target;
    EXPECT_EQ(answer.errorCode(), "QVX-PELLIRA-BRANTIS-0404001");
    EXPECT_EQ(answer.message(), "No API resource exists at " + method + " " + target);
    EXPECT_EQ(answer.headers.value("Content-Type"), "application/json");
    EXPECT_THAT(answer.body,
                HasSubstr(R"("errorDetails":[{"type":"qvx.ostrel.not_found","issues":[]}]})"));
    EXPECT_TRUE(answer.body.ends_with("}\n"));
  }
  EXPECT_NE(call("GET", "/brantis/x").body,
            call("GET", "/brantis/x").body);  // fresh debugId each time
}

TEST_F(Routes, RequestIdsLanguagesAndPanics) {
  Answer fresh = call("GET", "/brantis/x");
  EXPECT_EQ(fresh.headers.value("X-Request-Id").size(), 36u);
  EXPECT_EQ(call("GET", "/brantis/x", {{"X-Request-Id", "abc"}}).headers.value("X-Request-Id"),
            "abc");
  // Control characters are dropped and the id is capped; nothing usable left means a fresh one.
  EXPECT_EQ(call("GET", "/brantis/x", {{"X-Request-Id", "a\r\nb\x7f" + std::string(200, 'c')}})
                .headers.value("X-Request-Id"),
            "ab" + std::string(126, 'c'));
  EXPECT_EQ(call("GET", "/brantis/x", {{"X-Request-Id", "\x01\x02"}})
                .headers.value("X-Request-Id")
                .size(),
            36u);

  // Pairs of requested and chosen language. `zh-TW` falls to the Chinese catalogue on hand, `fr`
  // has none and gets English, and `ja;q=0` rules Japanese out, so `en` wins.
  const std::pair<const char*, const char*> languages[] = {
      {"ja", "ja"}, {"zh-TW", "zh-CN"}, {"fr", "en"}, {"", "en"}, {"ja;q=0, en", "en"}};
  for (const auto& [asked, chosen] : languages) {
    common::http::Headers headers;
    if (*asked != '\0') headers.set("Accept-Language", asked);
    Answer answer = call("GET", "/brantis/x", headers);
    EXPECT_EQ(answer.headers.value("Content-Language"), chosen) << asked;
    // The expected text is looked up in the same catalogues the routes use, so rewording a
    // translation does not break this test, but a message in a language other than the announced
    // one does.
    EXPECT_EQ(answer.message(),
              localization_->ResolveError(chosen, "ROUTE_NOT_FOUND",
                                          {{"method", "GET"}, {"path", "/brantis/x"}}));
  }

  Answer panic = call("GET", "/brantis/v1/probe/panic",
                      {{"Authorization", "Bearer " + tokenFor("127.0.0.1")}});
  // The handler had already set 200 and the body `half`; the exception must replace both with the
  // error envelope and still leave a request id to trace it by.
  EXPECT_EQ(panic.status, 500);
  EXPECT_EQ(panic.errorCode(), "QVX-PELLIRA-BRANTIS-0500001");
  EXPECT_THAT(panic.body, HasSubstr("qvx.ostrel.internal_server_error"));
  EXPECT_FALSE(panic.headers.value("X-Request-Id").empty());
}

// Calls the two response writers without a router. The first looks its message up from the error
// and adds detail entries; the second takes a finished text, whose quotes must come out escaped in
// the JSON.
TEST(Respond, DetailsAndReadyTexts) {
  common::http::Response response;
  respondError(response, ApiError::JobNotFound, {},
               {{"path", "id", "Job with the specified ID does not exist"}});
  EXPECT_THAT(
      response.body,
      HasSubstr(
          R"("issues":[{"source":"path","subject":"id","description":"Job with the specified ID does not exist"}])"));
  common::http::Response ready;
  respondErrorText(ready, ApiError::ServerSortInvalid, "invalid sort field \"x\"");
  EXPECT_THAT(ready.body, HasSubstr(R"("message":"invalid sort field \"x\"")"));
}

TEST(GetIntParam, FallsBackOnlyForMissingOrUnreadable) {
  // Negative numbers pass unchanged, since no range is applied here. 99999999999 does not fit an
  // int and gives the fallback 7, and so does `+-1`, while a single leading plus is accepted. With
  // `limit` given twice, the first value counts.
  const std::pair<const char*, int> cases[] = {
      {"", 7},
      {"?limit=", 7},
      {"?limit=abc", 7},
      {"?limit=-5", -5},
      {"?limit=+12", 12},
      {"?limit=99999999999", 7},
      {"?limit=3&limit=4", 3},
      {"?limit=+-1", 7},
  };
  for (const auto& [query, expected] : cases) {
    common::http::Request request;
    std::string target = std::string("/x") + query;
    // Splits the query by hand into the name and value pairs that getIntParam reads. Nothing is
    // decoded, so the plus in `+12` arrives as a plus and not as a space, and repeated names keep
    // their order.
    if (size_t mark = target.find('?'); mark != std::string::npos) {
      std::string_view rest = std::string_view(target).substr(mark + 1);
      while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        size_t eq = item.find('=');
        request.query.emplace_back(std::string(item.substr(0, eq)),
                                   std::string(item.substr(eq + 1)));
        // The last item has no `&`. Without this break, npos + 1 would wrap to 0, nothing would be
        // removed and the loop would not end.
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
      }
    }
    EXPECT_EQ(getIntParam(request, "limit", 7), expected) << query;
  }
}

TEST(BaselineManagerCheck, HealthAddressAttemptsAndErrors) {
  common::http::Server peer(common::http::ServerOptions{});
  int healthCalls = 0;
  // The only route on this server, so other paths answer 404. The 204 shows that success is not
  // limited to status 200.
  peer.router().get("/ok/healthz", [&healthCalls](auto&, auto& response) {
    ++healthCalls;
    response.status = 204;
  });
  ASSERT_TRUE(peer.start().ok());
  // Sleeping moves this clock forward at once, so the retry pauses can be measured without waiting
  // for them.
  common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
  const auto start = clock.now();
  // Outer spaces and trailing slashes are cut before `/healthz` is added; with them left in, the
  // path would not match the route above. Success at the first attempt costs no pause, so the
  // clock must stand still.
  EXPECT_TRUE(server::verifyBaselineManagerConfig(" " + peer.baseUrl() + "/ok// ", clock).ok());
  EXPECT_EQ(healthCalls, 1);
  EXPECT_EQ(clock.now(), start);

  auto missing = server::verifyBaselineManagerConfig(peer.baseUrl() + "/none", clock);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "Baseline Manager not reachable at " + peer.baseUrl() +
                "/none/healthz after 3 attempts: unexpected status 404 from " + peer.baseUrl() +
                "/none/healthz");
  // Three attempts have pauses only between them: 2 x 2 s = 4 s, with none after the last failure.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(4));  // two pauses of 2 s

  const auto before = clock.now();
  auto invalid = server::verifyBaselineManagerConfig("localhost:63005", clock);
  EXPECT_EQ(invalid.error().text(),
            "baseline.service_url \"localhost:63005\" is not a valid absolute URL");
  EXPECT_EQ(clock.now(), before);
}

}  // namespace
}  // namespace fm::api
