/*
 * Sends requests from the REST client to a simulated controller and checks what arrives there,
 * what comes back and how long the client waits between attempts. A typical test builds a request
 * context from a host and a path, adds faults to the simulator or changes the retry settings, runs
 * a verb and compares the result with the simulator's request log. Retry waits go to a recording
 * sleeper, or to a manual clock where deadlines and cancels matter, so time passes without real
 * sleeping. Transport settings are process-wide, so a changed setting affects the requests that
 * follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "support/manual_clock.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::restclient {
namespace {

using namespace std::chrono_literals;
using testing::ManualWaitClock;
using testing::SimulatorTest;

constexpr const char* kSystem = "/redfish/v1/Systems/1/";

// Err carries only a kind, such as "ResponseError", and the detail is in the response, so the
// tests look at both. A success gives an empty text, since error() may only be used on a failure.
std::string description(const VerbResult& result) {
  return result.Err.ok() ? std::string() : result.Response.Description(result.Err.error());
}

class RestClient : public SimulatorTest {
 protected:
  // Retry waits on the request context's clock instead of the recording sleeper.
  void useClockWaits() {
    // Starts from a copy of the current settings, because a fresh TransportSettings would no
    // longer accept the simulator's certificate.
    TransportSettings settings = CurrentTransportSettings();
    settings.retryClock = nullptr;
    SetTransportSettings(settings);
  }
};

// A manual clock that cancels a context on the first wait, as a cancel from another thread
// would in the middle of that wait.
class CancellingTime final : public common::Clock {
 public:
  TimePoint now() const override { return manual_.now(); }
  WallTimePoint wallTime() const override { return manual_.wallTime(); }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    // The cancel comes first, so the wait below starts under a context that has already been
    // cancelled.
    if (cancelOnWait) cancelOnWait->Cancel();
    return manual_.sleepFor(duration, std::move(stop));
  }
  bool waitUntil(TimePoint until, std::stop_token stop) const override {
    return manual_.waitUntil(until, std::move(stop));
  }
  // While this is empty, the class behaves like the manual clock inside it.
  std::optional<Context> cancelOnWait;

 private:
  common::ManualClock manual_{common::ManualClock::Mode::kAdvanceOnSleep, TimePoint{}};
};

TEST_F(RestClient, StripsTrailingSlashesInPlaceAndGetsTheJoinedPath) {
  auto host = basicHost();
  // The client trims the slashes on the shared host object itself, so the change shows through
  // this pointer and holds for later requests with the same host.
  host->URL += "//";
  RequestContext get = request(host, kSystem);
  VerbResult result = get.DoGet(Context::Background());
  ASSERT_TRUE(result.Err.ok()) << description(result);
  EXPECT_EQ(result.Response.ResponseCode, 200);
  EXPECT_EQ(host->URL, sim->url());
  ASSERT_TRUE(result.Response.Body());
  EXPECT_TRUE(result.Response.Body()->HasMember("SerialNumber"));
  EXPECT_EQ(result.Response.ResponseHeaders.count("Content-Type"), 1U);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 1U);
}

TEST_F(RestClient, RootGetCarriesNoCredentialsButRootPostDoes) {
  RequestContext root = request(basicHost(), "");
  // The flag makes the empty path acceptable, which is refused otherwise, and the request goes to
  // /redfish/v1/.
  root.IsRedfishRootUrl = true;
  ASSERT_TRUE(root.DoGet(Context::Background()).Err.ok());
  (void)root.DoPost(Context::Background());
  auto requests = sim->requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].target, "/redfish/v1/");
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(requests[0].header("X-Auth-Token"), "");
  // Credentials are left out only for a GET of the root. The root path alone is not enough, so
  // this POST carries them.
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_NE(requests[1].header("Authorization"), "");
}

TEST_F(RestClient, ValidationFailuresSendNothing) {
  // Each change breaks one part of an otherwise valid request, and the description is the text
  // expected for that part.
  struct Case {
    std::string name;
    std::function<void(RequestContext&)> change;
    std::string description;
  };
  std::vector<Case> cases = {
      {"no request data", [](RequestContext& r) { r.RequestData.reset(); }, "request data is nil"},
      {"no host", [](RequestContext& r) { r.RequestData->Host.reset(); },
       "host in request data is nil"},
      {"empty url", [](RequestContext& r) { r.RequestData->Host->URL.clear(); },
       "host url in request data is empty"},
      {"no path", [](RequestContext& r) { r.RedfishUrl.clear(); },
       "redfishUrl and redfishDataKey both are empty"},
      {"empty auth type", [](RequestContext& r) { r.RequestData->Host->auth = model::Auth{}; },
       "auth type in request data is unknown"},
      {"token auth type",
       [](RequestContext& r) {
         // A type that is set but unknown is answered like an empty one. Decoding accepts such a
         // type, so it is this check that stops it.
         r.RequestData->Host->auth = model::Auth{"token", {}};
       },
       "auth type in request data is unknown"},
  };
  for (const Case& c : cases) {
    // The changes edit the context and its host in place, so each case needs fresh ones.
    RequestContext get = request(basicHost(), kSystem);
    c.change(get);
    VerbResult result = get.DoGet(Context::Background());
    ASSERT_FALSE(result.Err.ok()) << c.name;
    EXPECT_EQ(result.Err.error().text(), "ValidationError") << c.name;
    EXPECT_EQ(result.Response.ValidationError["description"], c.description) << c.name;
  }
  // Validation comes before any connection, so the simulator has seen no request from any case.
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(RestClient, EachVerbHasItsOwnSuccessStatuses) {
  struct Case {
    std::string method;
    int status;
    bool success;
  };
  // Success is not simply any 2xx status. 202 passes for PATCH, POST and DELETE but fails for PUT
  // and HEAD, 201 passes for PUT but fails for PATCH, DELETE and GET, and 204 fails for POST.
  const std::vector<Case> cases = {
      {"PATCH", 201, false}, {"PATCH", 202, true}, {"PUT", 202, false},   {"PUT", 201, true},
      {"POST", 202, true},   {"POST", 204, false}, {"DELETE", 202, true}, {"DELETE", 201, false},
      {"GET", 201, false},   {"HEAD", 202, false},
  };
  for (const Case& c : cases) {
    // The cases share one path and some share a method, so the rule of the previous case has to go
    // before the next is added.
    sim->clearFaults();
    sim->failWith(c.method, kSystem, c.status);
    RequestContext call = request(basicHost(), kSystem);
    VerbResult result;
    if (c.method == "PATCH") result = call.DoPatch(Context::Background());
    if (c.method == "PUT") result = call.DoPut(Context::Background());
    if (c.method == "POST") result = call.DoPost(Context::Background());
    if (c.method == "DELETE") result = call.DoDelete(Context::Background());
    if (c.method == "GET") result = call.DoGet(Context::Background());
    if (c.method == "HEAD") result = call.DoHead(Context::Background());
    std::string label = c.method + " " + std::to_string(c.status);
    EXPECT_EQ(result.Response.ResponseCode, c.status) << label;
    EXPECT_EQ(result.Err.ok(), c.success) << label << ": " << description(result);
    if (!c.success) {
      EXPECT_EQ(result.Err.error().text(), "ResponseError") << label;
      EXPECT_EQ(description(result), "unexpected response code received") << label;
    }
  }
}

TEST_F(RestClient, EmptySuccessBodyLeavesNoParsedBody) {
  // Despite its name, failWith answers with whatever status it is given, here a success without
  // content.
  sim->failWith("PATCH", kSystem, 204);
  RequestContext patch = request(basicHost(), kSystem);
  VerbResult result = patch.DoPatch(Context::Background());
  ASSERT_TRUE(result.Err.ok()) << description(result);
  EXPECT_EQ(result.Response.ResponseCode, 204);
  EXPECT_TRUE(result.Response.RawBody.empty());
  // An empty body is not a parse error; the parsed body simply stays unset.
  EXPECT_FALSE(result.Response.ResponseBody);
}

TEST_F(RestClient, BodiesThatAreNotObjectsFailUnlessRawIsAsked) {
  // The first and last are valid JSON but not objects, and the middle one is not JSON at all. All
  // three must fail in the same way.
  for (std::string body : {"[1, 2]", "plain text", "\"text\""}) {
    sim->clearFaults();
    sim->answerNonJson("GET", kSystem, 200, body);
    RequestContext get = request(basicHost(), kSystem);
    VerbResult result = get.DoGet(Context::Background());
    ASSERT_FALSE(result.Err.ok()) << body;
    EXPECT_EQ(result.Err.error().text(), "ResponseError");
    // The status stays, because an answer did arrive. A transport failure would leave 0.
    EXPECT_EQ(result.Response.ResponseCode, 200);
    EXPECT_TRUE(description(result).starts_with("failed to unmarshal response body: "))
        << description(result);

    // The same context is used again. Raw mode skips the parsing, so the text comes back unchanged
    // and there is no parsed body.
    get.IsRawDataResponse = true;
    VerbResult raw = get.DoGet(Context::Background());
    ASSERT_TRUE(raw.Err.ok()) << description(raw);
    EXPECT_EQ(raw.Response.RawBody, body);
    EXPECT_FALSE(raw.Response.ResponseBody);
  }
}

TEST_F(RestClient, ErrorStatusKeepsTheControllersErrorBody) {
  RequestContext get = request(basicHost(), "/redfish/v1/Systems/404/");
  VerbResult result = get.DoGet(Context::Background());
  ASSERT_FALSE(result.Err.ok());
  EXPECT_EQ(result.Response.ResponseCode, 404);
  EXPECT_EQ(description(result), "unexpected response code received");
  // The body is parsed for a failed status as well, so a caller can still read the controller's
  // own error.
  ASSERT_TRUE(result.Response.Body());
  EXPECT_TRUE(result.Response.Body()->HasMember("error"));
}

TEST_F(RestClient, RetriesServerErrorsWithFixedWaitsThenSucceeds) {
  sim->unavailableFor("GET", kSystem, 2);
  RequestContext get = request(basicHost(), kSystem);
  // Retries counts the attempts after the first, so 2 allows three requests, just enough to get
  // past two failures.
  get.RequestData->Retries = 2;
  get.RequestData->BackoffSeconds = 2;
  VerbResult result = get.DoGet(Context::Background());
  ASSERT_TRUE(result.Err.ok()) << description(result);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 3U);
  // Two gaps lie between three attempts, and both are 2 s: the wait does not grow from one attempt
  // to the next.
  EXPECT_EQ(waits->taken(), (std::vector<std::chrono::seconds>{2s, 2s}));
  EXPECT_EQ(log.sink->count("HTTP request returned server error, will retry"), 2U);
  EXPECT_EQ(log.sink->count("HTTP request succeeded after retry"), 1U);
}

TEST_F(RestClient, AlwaysFailingServerGivesTheLastAnswerAfterRetriesPlusOneAttempts) {
  sim->failWith("GET", kSystem, 503, "Base.1.18.ServiceTemporarilyUnavailable");
  RequestContext get = request(basicHost(), kSystem);
  get.RequestData->Retries = 2;
  get.RequestData->BackoffSeconds = 2;
  VerbResult result = get.DoGet(Context::Background());
  ASSERT_FALSE(result.Err.ok());
  EXPECT_EQ(result.Err.error().text(), "ResponseError");
  EXPECT_EQ(result.Response.ResponseCode, 503);
  EXPECT_NE(result.Response.RawBody.find("ServiceTemporarilyUnavailable"), std::string::npos);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 3U);
  // Only the first two attempts are followed by another, so only they log a coming retry. The
  // third logs the final failure instead.
  EXPECT_EQ(log.sink->count("HTTP request returned server error, will retry"), 2U);
  EXPECT_EQ(log.sink->count("HTTP request failed after all retries"), 1U);
}

TEST_F(RestClient, ClientErrorsAndNoRetryPolicyMakeOneAttempt) {
  sim->failWith("GET", kSystem, 401, "Base.1.18.NoValidSession");
  RequestContext get = request(basicHost(), kSystem);
  // Three retries are allowed, but a client error is not retried, so a single request is expected.
  get.RequestData->Retries = 3;
  EXPECT_EQ(get.DoGet(Context::Background()).Response.ResponseCode, 401);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 1U);

  sim->clearFaults();
  // The request log adds up over the test, so it is emptied before the next count.
  sim->clearRequests();
  sim->failWith("GET", kSystem, 500);
  get.RequestData->Retries = 0;
  EXPECT_EQ(get.DoGet(Context::Background()).Response.ResponseCode, 500);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 1U);
  EXPECT_TRUE(waits->taken().empty());
  EXPECT_EQ(log.sink->count("retry"), 0U);
}

TEST_F(RestClient, DroppedConnectionIsATransportFailureThatIsRetried) {
  sim->dropConnection("GET", kSystem, 1);
  RequestContext get = request(basicHost(), kSystem);
  // Retries keeps its default here, so the drop is final. No answer came, which leaves the status
  // at 0.
  VerbResult dropped = get.DoGet(Context::Background());
  ASSERT_FALSE(dropped.Err.ok());
  EXPECT_EQ(dropped.Err.error().text(), "ResponseError");
  EXPECT_EQ(dropped.Response.ResponseCode, 0);
  EXPECT_FALSE(description(dropped).empty());

  // The first request used up the single drop, so it is set again. This time the first attempt
  // fails and the one retry gets through.
  sim->dropConnection("GET", kSystem, 1);
  get.RequestData->Retries = 1;
  VerbResult retried = get.DoGet(Context::Background());
  ASSERT_TRUE(retried.Err.ok()) << description(retried);
  EXPECT_EQ(log.sink->count("HTTP request failed, will retry"), 1U);
}

TEST_F(RestClient, CallerDeadlineEndsAHungControllerAndItsRetryWaits) {
  // The 20 s waits have to move this test's clock, or the deadline would never cut them short.
  useClockWaits();
  auto clock = std::make_shared<ManualWaitClock>();
  RequestContext get = request(basicHost(), kSystem);
  get.RequestData->Retries = 2;
  get.RequestData->BackoffSeconds = 20;

  // The controller stops in the middle of its answer while 31 s pass.
  sim->stallAnswers("GET", kSystem, [clock] { clock->Advance(31s); });
  // The stall moves the clock 31 s on, past the 30 s deadline, so the transfer ends as a failure
  // without a status even though the controller had begun to answer.
  VerbResult hung = get.DoGet(Context::WithTimeout(Context::Background(clock->Run()), 30s));
  EXPECT_EQ(hung.Response.ResponseCode, 0);
  EXPECT_NE(description(hung).find("context deadline exceeded"), std::string::npos)
      << description(hung);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 1U);  // no retry after the deadline

  // Server errors: the second 20 s wait is cut to the 10 s left.
  sim->clearFaults();
  sim->clearRequests();
  sim->failWith("GET", kSystem, 503);
  // The clock has already moved during the first part, so the time is measured from here.
  const auto started = clock->Now();
  VerbResult waited = get.DoGet(Context::WithTimeout(Context::Background(clock->Run()), 30s));
  EXPECT_NE(description(waited).find("context deadline exceeded"), std::string::npos)
      << description(waited);
  // The first request fails at 0 s, the second at 20 s after a full wait, and the next wait ends
  // at 30 s with the deadline. The third attempt that Retries would allow is never made.
  EXPECT_EQ(clock->Now() - started, 30s);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 2U);
}

// A stopped clock (the tool being stopped): a command's request ends before it is sent, while a
// clean-up request still goes out and retries without waiting.
TEST_F(RestClient, AStopEndsCommandRequestsButNotCleanUpOnes) {
  auto clock = std::make_shared<ManualWaitClock>();
  clock->Stop();
  RequestContext get = request(basicHost(), kSystem);
  get.RequestData->Retries = 2;
  get.RequestData->BackoffSeconds = 20;
  VerbResult ended = get.DoGet(Context::WithTimeout(Context::Background(clock->Run()), 30s));
  EXPECT_NE(description(ended).find("context canceled"), std::string::npos) << description(ended);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 0U);

  // One unavailable answer forces one retry, so the clean-up request has to get past a 20 s
  // backoff although its clock is stopped.
  sim->unavailableFor("GET", kSystem, 1);
  VerbResult cleanup = get.DoGet(Context::WithTimeout(Context::Cleanup(clock->Run()), 30s));
  ASSERT_TRUE(cleanup.Err.ok()) << description(cleanup);
  // The unavailable answer and the successful one. The checks below show that no wait was recorded
  // between them.
  EXPECT_EQ(sim->countRequests("GET", kSystem), 2U);
  EXPECT_TRUE(clock->Waits().empty());
  EXPECT_TRUE(waits->taken().empty());  // on a clock, never the process-wide sleeper
}

TEST_F(RestClient, CancelEndsTheRequestInFlightAndTheWaitBetweenRetries) {
  useClockWaits();
  // The context keeps referring to this clock, so it must outlive the context. That is also why
  // cancelOnWait can be set later and still take effect.
  CancellingTime time;
  const common::Context run(std::stop_token{}, time);
  RequestContext get = request(basicHost(), kSystem);
  // One retry is allowed, so a single request in the log shows that the cancel prevented it.
  get.RequestData->Retries = 1;
  get.RequestData->BackoffSeconds = 30;

  // The hook holds a copy of this context and cancels the copy, which works because copies share
  // one cancel state.
  Context inFlight = Context::WithCancel(Context::Background(run));
  sim->stallAnswers("GET", kSystem, [inFlight] { inFlight.Cancel(); });
  VerbResult stalled = get.DoGet(inFlight);
  EXPECT_EQ(stalled.Response.ResponseCode, 0);
  EXPECT_NE(description(stalled).find("context canceled"), std::string::npos)
      << description(stalled);

  sim->clearFaults();
  sim->clearRequests();
  sim->failWith("GET", kSystem, 503);
  Context waiting = Context::WithCancel(Context::Background(run));
  // From here on, the wait after the 503 cancels the very context the request runs under.
  time.cancelOnWait = waiting;
  const auto started = time.now();
  VerbResult waited = get.DoGet(waiting);
  // The status is 0 and not 503: the cancel replaces the answer that had already come in.
  EXPECT_EQ(waited.Response.ResponseCode, 0);
  EXPECT_NE(description(waited).find("context canceled"), std::string::npos) << description(waited);
  // Less than the backoff of 30 s, so the wait was broken off and did not run to its end.
  EXPECT_LT(time.now() - started, 30s);
  EXPECT_EQ(sim->countRequests("GET", kSystem), 1U);
}

TEST_F(RestClient, StalledControllerIsAbortedWithoutACallerDeadline) {
  auto clock = std::make_shared<ManualWaitClock>();
  // Five minutes of silence in the middle of the answer: the no-data limit.
  sim->stallAnswers("GET", kSystem, [clock] { clock->Advance(300s); });
  RequestContext get = request(basicHost(), kSystem);
  // No timeout is set on this context, so only the client's own limit on silence can end the
  // request.
  VerbResult result = get.DoGet(Context::Background(clock->Run()));
  ASSERT_FALSE(result.Err.ok());
  EXPECT_EQ(result.Response.ResponseCode, 0);
  // The wording differs from "context deadline exceeded", which tells this limit from a deadline
  // set by the caller.
  EXPECT_NE(description(result).find("timed out"), std::string::npos) << description(result);
}

TEST_F(RestClient, PathsCannotLeaveTheHostsOrigin) {
  // Plain concatenation would make "127.0.0.1:port" the user name and send the credentials on.
  RequestContext at = request(basicHost(), "@127.0.0.2/redfish/v1/");
  VerbResult result = at.DoGet(Context::Background());
  auto requests = sim->requests();
  ASSERT_EQ(requests.size(), 1U);
  // A slash is put in front, so the text stays part of the path. The simulator receives it and
  // answers 404, and no other host is contacted.
  EXPECT_EQ(requests[0].path, "/@127.0.0.2/redfish/v1/");
  EXPECT_EQ(result.Response.ResponseCode, 404);

  // Both texts name a host of their own, one without a scheme and one with it. They are refused
  // and not joined to the host URL.
  for (std::string path : {"//127.0.0.2/redfish/v1/", "https://127.0.0.2/redfish/v1/"}) {
    RequestContext other = request(basicHost(), path);
    VerbResult refused = other.DoGet(Context::Background());
    ASSERT_FALSE(refused.Err.ok()) << path;
    EXPECT_EQ(refused.Err.error().text(), "ResponseError");
    EXPECT_EQ(refused.Response.ResponseCode, 0);
  }
  // Still just the request from the first part of the test.
  EXPECT_EQ(sim->requests().size(), 1U);
}

TEST_F(RestClient, EnvironmentProxiesAreIgnoredAndBadProxyTextGoesDirect) {
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("all_proxy", "http://127.0.0.1:9", 1);
  // This proxy text is no usable URL, and the client must then connect directly and not fail.
  auto host = basicHost();
  host->ProxyURL = "::not a proxy";
  RequestContext get = request(host, kSystem);
  // A client that followed one of the variables would connect to port 9 and not to the simulator.
  // The variables are process-wide, so they are unset before the result is judged.
  VerbResult result = get.DoGet(Context::Background());
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("all_proxy");
  EXPECT_TRUE(result.Err.ok()) << description(result);
}

TEST_F(RestClient, UntrustedCertificateFails) {
  SetTransportSettings(TransportSettings{});  // the system store does not know the simulator's CA
  RequestContext get = request(basicHost(), kSystem);
  VerbResult result = get.DoGet(Context::Background());
  ASSERT_FALSE(result.Err.ok());
  // The handshake fails before any HTTP is exchanged, so there is no status, only a description
  // that mentions TLS.
  EXPECT_EQ(result.Response.ResponseCode, 0);
  EXPECT_NE(description(result).find("TLS"), std::string::npos) << description(result);
}

// The request's TLS floor decides which controllers it reaches. A floor below TLS 1.2 still means
// TLS 1.2, and a version above TLS 1.3 sends nothing.
TEST_F(RestClient, TheRequestsTlsFloorIsHonoured) {
  struct Case {
    const char* name;
    std::uint16_t floor;
    std::uint16_t controllerHighest;  // 0: TLS 1.3
    bool reaches;
  };
  // A floor of 0 stands for the default. 0x0301 is TLS 1.0, which is raised, so that case still
  // reaches a TLS 1.2 controller. A TLS 1.3 floor against a TLS 1.2 controller leaves no version
  // in common, and 0x0305 lies above TLS 1.3 and is refused.
  const Case cases[] = {
      {"default_on_tls12", 0, kTls12, true},   {"tls12_on_tls12", kTls12, kTls12, true},
      {"tls10_is_tls12", 0x0301, kTls12, true}, {"tls13_on_tls12", kTls13, kTls12, false},
      {"tls13_on_tls13", kTls13, 0, true},      {"unknown_version", 0x0305, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redfish_sim::Options options;
    options.max_tls_version = c.controllerHighest;
    // The highest version is an option given at the start, so each case needs its own simulator.
    // Its request log starts empty too, which is why a count of 1 holds for each case that gets
    // through. The host is built afterwards, from the new address.
    startSimulator(options);
    RequestContext get = request(basicHost(), kSystem);
    get.RequestData->MinimumTlsVersion = c.floor;
    VerbResult result = get.DoGet(Context::Background());
    EXPECT_EQ(result.Err.ok(), c.reaches) << description(result);
    // A refused version must not merely report an error: no request may have reached the
    // controller.
    EXPECT_EQ(sim->countRequests("GET", kSystem), c.reaches ? 1U : 0U);
  }
}

// A controller answer past the limit fails the request, naming the controller and the limit.
TEST_F(RestClient, AnAnswerOverTheLimitFailsNamingTheControllerAndTheLimit) {
  redfish_sim::FaultRule large;
  large.method = "GET";
  large.path = kSystem;
  large.kind = redfish_sim::FaultKind::kJson;
  large.status = 200;
  // 9 characters before the x's and 2 after them make 10011 bytes, which is over the limit of 4096
  // and under the limit of 20000.
  large.body = R"({"Name":")" + std::string(10000, 'x') + R"("})";
  sim->addFault(large);
  for (std::size_t limit : {std::size_t{4096}, std::size_t{20000}}) {
    SCOPED_TRACE(limit);
    TransportSettings settings = CurrentTransportSettings();
    settings.maxAnswerBytes = limit;
    SetTransportSettings(settings);
    VerbResult result = request(basicHost(), kSystem).DoGet(Context::Background());
    if (limit > large.body.size()) {
      EXPECT_TRUE(result.Err.ok()) << description(result);
      continue;
    }
    ASSERT_FALSE(result.Err.ok());
    // The controller did send 200, but an answer that was cut off is reported without a status,
    // like a broken connection.
    EXPECT_EQ(result.Response.ResponseCode, 0);
    // The text can name 4096 directly, because the larger limit has left the loop body before this
    // point.
    EXPECT_NE(description(result).find("GET " + sim->url() + kSystem +
                                       ": controller answer over the limit of 4096 bytes"),
              std::string::npos)
        << description(result);
  }
}

TEST_F(RestClient, HeaderOrderDecidesWhoWins) {
  // Extra headers replace Content-Type; names are sent in canonical form.
  RequestContext post = request(basicHost(), "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/");
  post.RequestData->Payload = R"({"ResetType":"On"})";
  post.RequestData->RequestHeaders = {{"content-type", "application/merge+json"},
                                      {"x-trace-id", "7"}};
  (void)post.DoPost(Context::Background());
  auto sent = sim->requests().back();
  EXPECT_EQ(sent.header("Content-Type"), "application/merge+json");
  bool canonical = false;
  // The raw names are compared, because the spelling itself is under test: x-trace-id has to
  // arrive as X-Trace-Id.
  for (const auto& [name, value] : sent.headers) canonical |= name == "X-Trace-Id" && value == "7";
  EXPECT_TRUE(canonical);

  // A session token in the extra headers beats the host's authentication only for multipart.
  RequestContext login = request(nullptr, "/redfish/v1/SessionService/Sessions/");
  login.RequestData = *NewRequestData(
      std::make_shared<model::Host>(model::Host{{}, sim->url(), {}}),
      json::Value::Parse(R"({"UserName":"admin","Password":"admin-password"})")->get());
  // This host has no authentication, which validation would refuse without the flag. The login
  // passes its credentials in the payload instead.
  login.RequestData->IsNoAuthRequest = true;
  VerbResult session = login.DoPost(Context::Background());
  ASSERT_TRUE(session.Err.ok()) << description(session);
  // A missing header gives an empty text here, which the next assertion catches before the token
  // is used.
  std::string token = session.Response.ResponseHeaders["X-Auth-Token"];
  ASSERT_FALSE(token.empty());

  auto staleHost = std::make_shared<model::Host>();
  staleHost->URL = sim->url();
  // A token the controller does not know, so a request that is let in must have used the other
  // one.
  staleHost->auth = model::Auth{model::kAuthSession, model::SessionAuth{"stale"}};
  RequestContext plain = request(staleHost, kSystem);
  plain.RequestData->RequestHeaders = {{"X-Auth-Token", token}};
  // Both requests carry the same extra header. The plain POST still sends the stale token and gets
  // 401. The multipart body is only a closing boundary and need not succeed; any status but 401
  // shows that the good token was sent.
  EXPECT_EQ(plain.DoPost(Context::Background()).Response.ResponseCode, 401);
  EXPECT_NE(
      plain.DoPostMultipart(Context::Background(), "--b--\r\n", "multipart/form-data; boundary=b")
          .Response.ResponseCode,
      401);
}

TEST_F(RestClient, HeadFillsHeadersForEveryStatus) {
  RequestContext head = request(basicHost(), kSystem);
  VerbResult ok = head.DoHead(Context::Background());
  ASSERT_TRUE(ok.Err.ok()) << description(ok);
  EXPECT_FALSE(ok.Response.ResponseHeaders.empty());
  EXPECT_TRUE(ok.Response.RawBody.empty());
  // HEAD asks the controller to close the connection after the answer.
  EXPECT_EQ(sim->requests().back().header("Connection"), "close");

  RequestContext missing = request(basicHost(), "/redfish/v1/Nothing/");
  VerbResult notFound = missing.DoHead(Context::Background());
  ASSERT_FALSE(notFound.Err.ok());
  EXPECT_EQ(notFound.Response.ResponseCode, 404);
  // A HEAD answer has no body, so the headers are all a caller can learn from a failure and must
  // be kept.
  EXPECT_FALSE(notFound.Response.ResponseHeaders.empty());
  EXPECT_EQ(description(notFound), "unexpected response code received");
}

TEST_F(RestClient, BinaryGetStreamsOnlyA200) {
  RequestContext get = request(basicHost(), kSystem);
  std::ostringstream out;
  // The body goes to the stream and not into a response object, so the call returns just a status
  // and an error.
  auto [status, error] = get.DoGetBinary(Context::Background(), out);
  ASSERT_TRUE(error.ok()) << error.error().text();
  EXPECT_EQ(status, 200);
  EXPECT_NE(out.str().find("SerialNumber"), std::string::npos);

  RequestContext missing = request(basicHost(), "/redfish/v1/Nothing/");
  std::ostringstream none;
  auto [missingStatus, missingError] = missing.DoGetBinary(Context::Background(), none);
  EXPECT_EQ(missingStatus, 404);
  ASSERT_FALSE(missingError.ok());
  EXPECT_EQ(missingError.error().text(), "request failed with status: 404");
  // An error answer must not reach the stream, or a caller saving a download would store the error
  // text as its content.
  EXPECT_TRUE(none.str().empty());

  RequestContext invalid = request(basicHost(), kSystem);
  invalid.RequestData->Host->auth = model::Auth{};
  // Validation also applies to binary requests: the empty authentication is refused and the status
  // stays 0.
  auto [invalidStatus, invalidError] = invalid.DoGetBinary(Context::Background(), none);
  EXPECT_EQ(invalidStatus, 0);
  EXPECT_EQ(invalidError.error().text(), "ValidationError");
}

TEST(CanonicalHeaderKey, CapitalisesEachWord) {
  EXPECT_EQ(CanonicalHeaderKey("x-auth-token"), "X-Auth-Token");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("odata-version"), "Odata-Version");
  // A space is not allowed in a header name, so the text is returned unchanged and not partly
  // capitalised.
  EXPECT_EQ(CanonicalHeaderKey("bad header"), "bad header");
}

TEST(RequestData, PayloadIsEncodedJson) {
  auto payload = json::Value::Parse(R"({"b":1,"a":"<x>"})");
  // A null host is accepted at this point. It is refused only when a request is made with the
  // data.
  auto data = NewRequestData(nullptr, payload->get());
  ASSERT_TRUE(data.ok());
  EXPECT_EQ((*data)->Payload.value_or(""), R"({"a":"\u003cx\u003e","b":1})");
  // Without a payload argument the field stays unset, which is not the same as an empty text.
  EXPECT_FALSE(NewRequestData(nullptr)->Payload);
}

}  // namespace
}  // namespace morvarest::restclient
