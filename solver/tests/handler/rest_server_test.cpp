// The middleware chain, metrics and health routes of the HTTP layer, over loopback.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "common/text.hpp"
#include "handler/rest_fixture.hpp"
#include "support/log_capture.hpp"

namespace solver::rest {
namespace {

using testing::RestServer;

// Requests to a loopback server check what surrounds the handlers: ids on answers and log lines,
// metrics, redirects, a failed listener and the service credential. Most tests read the answer
// first and then the captured log or a later scrape, because the effects of interest show up
// there. The id test adds a route that throws, and the metrics test parses the exposition text
// back into a map of series. Span ids are checked as 16 lowercase hexadecimal digits.
bool isSpanID(const std::string& text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(RestServer, EveryAnswerCarriesRequestAndSpanIDs) {
  solver::testing::LogCapture logs;
  RestServer server({}, [](common::http::Router& router) {
    router.get("/boom", [](common::http::Request&, common::http::Response& response) {
      // Text set before the throw must not reach the caller; the checks below want a 500 with an
      // empty body.
      response.setText(200, "partial");
      throw std::runtime_error("handler failed");
    });
  });

  common::http::Headers withID;
  withID.set("RequestID", "abc");
  auto echoed = server.send("GET", "/healthz", {}, withID);
  EXPECT_EQ(echoed.status, 204);
  EXPECT_EQ(echoed.headers.value("RequestID"), "abc");
  std::string span = echoed.headers.value("SpanID");
  EXPECT_TRUE(isSpanID(span)) << span;
  auto started = logs.linesWith("HTTP request started");
  ASSERT_FALSE(started.empty());
  // The echoed id and the span from the answer stand side by side in the log line, which ties the
  // two together.
  EXPECT_NE(started.back().find(":abc:" + span + ":"), std::string::npos) << started.back();

  // A hostile id loses its control characters and its excess length before it is echoed.
  common::http::Headers hostile;
  // The id has 503 characters; without the tab 502 remain, and these are cut to 128. The first
  // three are then x, y and the first z.
  hostile.set("RequestID", "x\ty" + std::string(500, 'z'));
  std::string cleaned = server.send("GET", "/healthz", {}, hostile).headers.value("RequestID");
  EXPECT_EQ(cleaned.size(), 128u);
  EXPECT_EQ(cleaned.substr(0, 3), "xyz");

  std::set<std::string> spans;
  // The set includes an unknown path and the throwing route, so errors must carry ids as well.
  for (const char* path : {"/healthz", "/readyz", "/x", "/boom"}) {
    auto response = server.get(path);
    EXPECT_EQ(response.headers.value("RequestID").size(), 36u) << path;  // a fresh UUID
    EXPECT_TRUE(isSpanID(response.headers.value("SpanID"))) << path;
    spans.insert(response.headers.value("SpanID"));
  }
  // Four distinct entries mean that no span id was reused between requests.
  EXPECT_EQ(spans.size(), 4u);

  auto failed = server.get("/boom");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(server.get("/x").status, 404);
  EXPECT_EQ(server.get("/readyz").status, 204);
  // A failing handler's request is never logged as completed.
  for (const std::string& line : logs.linesWith("HTTP request completed")) {
    EXPECT_EQ(line.find("/boom"), std::string::npos) << line;
  }
}

// Parses the exposition text back: series text (name and labels) to value.
std::map<std::string, double> parseMetrics(const std::string& text) {
  std::map<std::string, double> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // The last line may lack a line break; substr then stops at the end of the text and the loop
    // ends here.
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space, since label values may contain spaces: a{b="c d"} 3 gives the key
    // a{b="c d"} and the value 3.
    size_t space = line.rfind(' ');
    auto value = common::text::parseDouble(line.substr(space + 1));
    EXPECT_TRUE(value.has_value()) << line;
    // An unreadable value is stored as -1, which no counter can equal.
    out[line.substr(0, space)] = value.value_or(-1);
  }
  return out;
}

TEST(RestServer, MetricsCountRequestsByRoutePatternAndStatusClass) {
  RestServer server;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.get("/healthz").status, 204);
  EXPECT_EQ(server.get("/x").status, 404);
  // Scraped once beforehand, so that the second scrape would show a series for /metrics if such
  // requests were counted.
  EXPECT_EQ(server.get("/metrics").status, 200);
  auto scrape = server.get("/metrics");
  EXPECT_NE(scrape.headers.value("Content-Type").find("text/plain"), std::string::npos);
  auto metrics = parseMetrics(scrape.body);

  // Looking up a missing series with [] gives 0, so an absent counter fails the comparison.
  EXPECT_EQ(metrics[R"(http_requests_total{handler="/healthz",method="GET",status="2xx"})"], 3);
  EXPECT_EQ(metrics[R"(http_requests_total{handler="/x",method="GET",status="4xx"})"], 1);
  // Uses count() to tell an absent series from one whose value is 0.
  EXPECT_EQ(metrics.count(R"(http_requests_total{handler="/metrics",method="GET",status="2xx"})"),
            0u);
  EXPECT_EQ(metrics[R"(http_request_duration_seconds_count{handler="/healthz",method="GET"})"], 3);
  // Histogram buckets are cumulative, so the +Inf bucket holds all three requests.
  EXPECT_EQ(
      metrics[R"(http_request_duration_seconds_bucket{handler="/healthz",method="GET",le="+Inf"})"],
      3);
  EXPECT_EQ(
      metrics
          [R"(http_request_duration_highr_seconds_bucket{handler="/healthz",method="GET",le="60"})"],
      3);
  EXPECT_GT(metrics["process_resident_memory_bytes"], 0);
}

TEST(RestServer, TrailingSlashFormsAreRedirected) {
  RestServer server;
  auto post = server.post("/api/zoltra/cbl/components/resolveDependencies", "{}");
  // 307 obliges the client to repeat the POST with its body, where 301 would allow a change to
  // GET. The GET below gets the 301.
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.headers.value("Location"), "/api/zoltra/cbl/components/resolveDependencies/");
  EXPECT_FALSE(post.headers.has("SpanID"));  // answered before the middleware
  auto get = server.get("/api/zoltra/cbl/server/filters/?ComponentLocation=/x");
  EXPECT_EQ(get.status, 301);
  // Only the slash before the question mark goes; the query is kept.
  EXPECT_EQ(get.headers.value("Location"), "/api/zoltra/cbl/server/filters?ComponentLocation=/x");
  // A method the path lacks is a plain 404.
  EXPECT_EQ(server.send("DELETE", "/healthz").status, 404);
}

TEST(RestServer, ListenerFailureIsReported) {
  RestServer first;
  ServerSettings settings;
  settings.host = "127.0.0.1";
  // This port is already held by the first server.
  settings.port = first.app().Port();
  EXPECT_FALSE(AppServer::NewAppServer(settings).ok());  // no credential, no server
  settings.credential = testing::TestCredential();
  auto second = AppServer::NewAppServer(settings);
  // Building the server succeeds; the occupied port shows only when Start() is called.
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE((*second)->Start().ok());
}

TEST(RestServer, EveryRouteButHealthWantsTheServiceCredential) {
  solver::testing::LogCapture logs;
  RestServer server;
  const std::string secret = server.credential().secret();
  std::string wrong = secret;
  // Changes the last character to one that is certain to differ, giving a wrong value of the right
  // length.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Route {
    const char* method;
    const char* path;
  };
  // The unknown route is answered 401 and not 404, so a caller without the credential cannot learn
  // which routes exist.
  const Route guarded[] = {
      {"GET", "/metrics"},
      {"POST", "/api/zoltra/bundles/details/calculate"},
      {"POST", "/api/zoltra/installset/calculate"},
      {"GET", "/api/zoltra/cbl/server/filters"},
      {"POST", "/api/zoltra/cbl/components/resolveDependencies/"},
      {"GET", "/no/such/route"},
  };
  for (const Route& route : guarded) {
    // No header at all, one wrong character, and the right value with one character too many,
    // which would pass if only the leading part were compared.
    for (const std::string& presented : {std::string(), wrong, secret + "0"}) {
      SCOPED_TRACE(std::string(route.method) + " " + route.path + " [" + presented + "]");
      common::http::Headers headers;
      if (!presented.empty()) headers.set(std::string(common::kServiceCredentialHeader), presented);
      // A claimed origin that must not turn up as remote_addr in the refusal.
      headers.set("X-Forwarded-For", "203.0.113.9");
      const std::string body = std::string(route.method) == "POST" ? "{}" : "";
      // The final false keeps send() from adding the valid credential.
      auto response = server.send(route.method, route.path, body, headers, false);
      EXPECT_EQ(response.status, 401);
      EXPECT_EQ(response.body, R"({"error":"Unauthorized"})");
    }
  }
  // One line per refusal, naming the socket's address rather than what the caller claims; the
  // refused calls reach neither the request log nor the metrics.
  auto refusals = logs.linesWith("Refused request without the service credential");
  // Six routes with three attempts each make 18.
  ASSERT_EQ(refusals.size(), 18u);
  EXPECT_NE(refusals.front().find(R"("remote_addr":"127.0.0.1")"), std::string::npos)
      << refusals.front();
  EXPECT_TRUE(logs.linesWith("HTTP request started").empty());
  // Neither the real credential nor a near miss may be written to the log.
  EXPECT_TRUE(logs.linesWith(secret).empty());
  EXPECT_TRUE(logs.linesWith(wrong).empty());

  for (const char* health : {"/healthz", "/readyz"}) {
    // Sent without the credential, since health checks must work for callers that have none.
    auto response = server.send("GET", health, {}, {}, false);
    EXPECT_EQ(response.status, 204) << health;
    EXPECT_EQ(response.body, "") << health;
  }
  auto metrics = server.get("/metrics");
  EXPECT_EQ(metrics.status, 200);
  // A refusal counted in the metrics would appear as a 4xx series, and this test causes no other
  // client errors.
  EXPECT_EQ(metrics.body.find("status=\"4xx\""), std::string::npos) << metrics.body;
}

}  // namespace
}  // namespace solver::rest
