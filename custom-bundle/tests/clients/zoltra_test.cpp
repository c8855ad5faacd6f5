/*
 * Drives the client against local HTTP servers with scripted replies and checks three things: the
 * result or error text, the bodies the server received, and the pauses the client asked of its
 * clock. Where retries matter, a manual clock stands in for real time, so a two-second pause can
 * be measured without being spent. Each test builds its own server and client and shares nothing
 * with the others.
 */
#include "internal/clients/zoltra/zoltra.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "api/handlers_fixture.hpp"
#include "common/clock.hpp"
#include "common/context.hpp"
#include "common/http_server.hpp"
#include "common/service_credential.hpp"
#include "common/test_process.hpp"

namespace {

using common::Context;
using pendrall::zoltra::BundleDetailsRequest;
using pendrall::zoltra::Client;

// The client's waits between attempts, on a clock that moves only when slept on.
struct Waits {
  common::ManualClock clock{common::ManualClock::Mode::kAdvanceOnSleep};
  std::vector<std::chrono::nanoseconds> seen() const { return clock.sleeps(); }
};

TEST(ZoltraClient, RetriesOnlyTransportFailuresAndServerErrors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Compared as a prefix only, so a row may stop where the wording of a parser begins, as
    // "unparsable" does after the colon.
    std::string error;  // empty: success
    size_t calls;
  };
  // With HTTP 200 the StatusCode in the body decides: 0 and 1 succeed, -1 fails. The HttpStatus of
  // 500 inside that body causes no retry, while a real 502 is tried three times.
  std::vector<Case> cases{
      {"created", 200,
       R"({"HttpStatus":200,"StatusCode":0,"Status":"Successfully created the file"})", "", 1},
      {"already there", 200,
       R"({"HttpStatus":200,"StatusCode":1,"Status":"File is already available"})", "", 1},
      {"negative code", 200, R"({"HttpStatus":500,"StatusCode":-1,"Status":"boom"})",
       "zoltra: bundle details calculation failed (StatusCode=-1): boom", 1},
      {"unparsable", 200, "not json", "zoltra: parse bundle details response: ", 1},
      {"not found", 404, R"({"HttpStatus":404,"StatusCode":2,"Status":"manifest not available"})",
       R"(zoltra: returned HTTP 404: {"HttpStatus":404,"StatusCode":2,"Status":"manifest not available"})",
       1},
      {"bad request", 400, R"({"error":"Invalid JSON"})",
       R"(zoltra: returned HTTP 400: {"error":"Invalid JSON"})", 1},
      {"bad gateway", 502, "gateway down", "zoltra: returned HTTP 502: gateway down", 3},
  };
  for (const Case& c : cases) {
    pendrall::testing::ScriptedSolver solver;
    // This single scripted answer serves every attempt of the row, including all three of the 502
    // case.
    solver.answer(c.status, c.body, false);
    Waits waits;
    Client client(solver.url(), waits.clock);
    auto reply = client.CalculateBundleDetails(Context(), BundleDetailsRequest{"m/", "p", "srv"});
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().text();
      EXPECT_EQ(reply->StatusCode >= 0, true) << c.name;
    } else {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error().text().substr(0, c.error.size()), c.error) << c.name;
    }
    // Asserted, not just expected, because the next check reads element 0.
    ASSERT_EQ(solver.bodies().size(), c.calls) << c.name;
    EXPECT_EQ(solver.bodies()[0],
              R"({"ManifestPath":"m/","ComponentLocation":"p","ComponentDownloadServer":"srv"})");
    // Three calls mean two equal waits of 2000 ms, and one call means an empty list. A row must
    // expect at least one call, since calls is unsigned and 0 - 1 would wrap.
    EXPECT_EQ(waits.seen(),
              std::vector<std::chrono::nanoseconds>(c.calls - 1, std::chrono::milliseconds(2000)))
        << c.name;
  }
}

TEST(ZoltraClient, SolverDownFailsAfterThreeAttemptsAndTwoWaits) {
  int port = 0;
  {
    // The server is destroyed at the end of this block, so only its port number is left when the
    // client calls.
    pendrall::testing::ScriptedSolver gone;
    port = gone.port();
  }
  Waits waits;
  Client client(Client::localURL(port), waits.clock);
  auto reply = client.CalculateBundleDetails(Context(), BundleDetailsRequest{});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text().rfind("zoltra: request failed: ", 0), 0u) << reply.error().text();
  EXPECT_EQ(waits.seen().size(), 2u);
}

TEST(ZoltraClient, AnEndedContextStopsTheWait) {
  pendrall::testing::ScriptedSolver solver;
  solver.answer(503, "busy", false);
  // The first attempt fails; the context ends in the middle of the wait that follows.
  common::ManualClock clock;
  // This clock is not in the advance-on-sleep mode, so the wait after the 503 blocks until the
  // context ends it. The call therefore needs a thread of its own.
  Client client(solver.url(), clock);
  Context context = Context().withCancel();
  auto reply = std::async(std::launch::async, [&] {
    return client.CalculateBundleDetails(context, BundleDetailsRequest{});
  });
  // Cancelling before the client is waiting could end the call at another point, and the single
  // recorded body would then prove nothing about the wait.
  clock.waitForWaiting(1);
  context.cancel();
  auto ended = reply.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().is(common::kErrCanceled));
  EXPECT_EQ(solver.bodies().size(), 1u);
}

TEST(ZoltraClient, CallsCarryTheServiceCredential) {
  ASSERT_FALSE(common::testing::testServiceCredentialFile().empty());
  auto credential = common::loadServiceCredential();
  ASSERT_TRUE(credential.ok());
  std::string presented;
  common::http::Server solver{common::http::ServerOptions{}};
  solver.router().post("/api/zoltra/bundles/details/calculate",
                       [&presented](common::http::Request& request, common::http::Response& response) {
                         // Stored before the reply is sent, so the value is in place once the
                         // client call returns.
                         presented = request.header(std::string(common::kServiceCredentialHeader));
                         response.setJson(200, R"({"HttpStatus":200,"StatusCode":0,"Status":"ok"})");
                       });
  ASSERT_TRUE(solver.start().ok());
  Client client(solver.baseUrl());
  ASSERT_TRUE(client.CalculateBundleDetails(Context(), BundleDetailsRequest{"m/", "p", ""}).ok());
  EXPECT_EQ(presented, credential->secret());
  (void)solver.stop(std::chrono::seconds(5));
}

TEST(ZoltraClient, LocalURLFallsBackToTheDefaultPort) {
  // Zero and negative ports both select 5030; a positive port is used as given.
  EXPECT_EQ(Client::localURL(0), "http://127.0.0.1:5030");
  EXPECT_EQ(Client::localURL(-1), "http://127.0.0.1:5030");
  EXPECT_EQ(Client::localURL(6001), "http://127.0.0.1:6001");
}

}  // namespace
