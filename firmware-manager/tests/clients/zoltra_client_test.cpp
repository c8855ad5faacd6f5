// The solver client against a scripted peer: availability check and start, retry table, reply
// rules per operation; and the process steps on this host.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/server/clients/zoltra_client.hpp"
#include "common/clock.hpp"
#include "common/foreign_listener.hpp"
#include "common/files.hpp"
#include "common/service_credential.hpp"
#include "common/test_process.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_dir.hpp"

namespace fm::clients {
namespace {

using fm::testing::ScriptedAnswer;
using fm::testing::ScriptedPeer;
using namespace std::chrono_literals;

// The result is unwrapped without a check because the literal is valid JSON. Each call builds a
// new document, so no test can change another's payload.
common::json::Document payload() {
  return std::move(*common::json::Document::parse(R"({"RequestorType":"HALVO"})"));
}

// Counts how often the client tries to start a solver, without starting one. The callbacks keep a
// pointer to the probe, so it must outlive the clients it is given to.
struct ProcessProbe {
  std::atomic<int> starts{0};
  ZoltraProcessControl control() {
    ZoltraProcessControl out;
    // The path must exist on the host, because the client does not call start for a missing
    // binary.
    out.binaryPath = [] {
      return common::Result<std::filesystem::path>(std::filesystem::path("/bin/true"));
    };
    // Reports success with a made-up process id. Whether the solver "comes up" is decided by the
    // health answers the peer is scripted to give.
    out.start = [this](const std::filesystem::path&) {
      ++starts;
      return common::Result<int>(4242);
    };
    return out;
  }
};

class ZoltraClientTest : public ::testing::Test {
 protected:
  // The solver is up by default, so a test that is not about availability goes straight to its own
  // call.
  void SetUp() override { peer_.script("/healthz", {{204, ""}}); }
  // The trailing slash has to be dropped when paths are joined. Each call makes a new client,
  // while the peer, the probe and the clock are shared through the test.
  ZoltraClient client() { return ZoltraClient(peer_.url() + "/", 30s, 3, probe_.control()); }
  Context ctx() { return fm::testing::contextOn(clock_); }
  size_t pauses(std::chrono::nanoseconds length) const {
    size_t count = 0;
    for (auto sleep : clock_.sleeps()) count += sleep == length ? 1 : 0;
    return count;
  }

  ScriptedPeer peer_;
  ProcessProbe probe_;
  fm::testing::InstantClock clock_;
};

TEST_F(ZoltraClientTest, HealthOnlyCountsNoContentAndAStartIsTriedWhenOurAddressHasNone) {
  // 200 is not enough: only 204 counts as healthy, so some other web server on the port is not
  // taken for the solver.
  peer_.script("/healthz", {{200, "ok"}});
  auto reply = client().CalculateInstallSet(ctx(), payload());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(),
            "ZOLTRA not available: zoltra-ormund is not available after 3 attempts");
  EXPECT_TRUE(peer_.seen("/api/zoltra/installset/calculate").empty());
  // One start in each of the three passes, since the peer stays unhealthy.
  EXPECT_EQ(probe_.starts.load(), 3);
  // Two waits of 10 s, polled; none after the last pass.
  std::chrono::nanoseconds waited{0};
  // The sleeps are summed from the test clock's record, so 20 s of waiting cost the test no real
  // time.
  for (auto sleep : clock_.sleeps()) waited += sleep;
  EXPECT_EQ(waited, 20s);
  // One probe opens each of the 3 passes and one follows each sleep. At 250 ms a poll, 20 s make
  // 80 sleeps and so 83 probes.
  EXPECT_EQ(peer_.seen("/healthz").size(), 3u + clock_.sleeps().size());

  probe_.starts = 0;
  peer_.script("/healthz", {{204, ""}});
  (void)client().CheckCompliance(ctx(), payload());
  // A healthy answer at the first probe means that no start is tried.
  EXPECT_EQ(probe_.starts.load(), 0);
}

TEST_F(ZoltraClientTest, AListenerOfAnotherAccountIsNoSolverAndGetsNothing) {
  // Opening a listener under a different account takes root, so other runs skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
  common::testing::ForeignListener foreign;
  // Port 0 means that the listener did not come up, and the checks below would then say nothing.
  ASSERT_NE(foreign.port(), 0);
  const std::string port = std::to_string(foreign.port());
  ZoltraClient zoltra("http://127.0.0.1:" + port, 30s, 3, probe_.control());
  auto reply = zoltra.CalculateInstallSet(ctx(), payload());
  ASSERT_FALSE(reply.ok());
  // The error names the port, so the operator can find the process that holds it.
  EXPECT_NE(reply.error().text().find("not the install's own service on " + port),
            std::string::npos)
      << reply.error().text();
  EXPECT_EQ(probe_.starts.load(), 3) << "the hub tries a solver of its own";
  // Who owns the listener has to be settled before a byte is sent; checking after the probe would
  // already have talked to the wrong process.
  EXPECT_EQ(foreign.received(), 0) << "not even the health probe reached it";
}

TEST_F(ZoltraClientTest, TheWaitEndsAsSoonAsTheStartedSolverAnswers) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> health;
    int starts;
    std::chrono::nanoseconds waited;
  };
  // Each poll sleeps 250 ms before it asks again. In the second case the opening probe fails and
  // the fourth poll succeeds, so the wait is 4 x 250 ms = 1 s.
  const std::vector<Case> cases = {
      {"ready at the first poll", {{503, ""}, {204, ""}}, 1, 250ms},
      {"ready after four polls", {{503, ""}, {503, ""}, {503, ""}, {503, ""}, {204, ""}}, 1, 1s},
      // 1 + 40 polls fail in the first wait, then the second pass starts again.
      {"ready in the second pass",
       [] {
         // 41 failures use up the first pass and the 42nd is the second pass's opening probe. The
         // next poll succeeds, which makes 10 s + 250 ms and two starts.
         std::vector<ScriptedAnswer> answers(42, ScriptedAnswer{503, ""});
         answers.push_back({204, ""});
         return answers;
       }(),
       2, 10250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Peer, probe and clock are new for each case, because the starts and sleeps checked below
    // would otherwise add up.
    ScriptedPeer peer;
    peer.script("/healthz", c.health);
    // The compliance call hands its body back unparsed, so an empty object is answer enough.
    peer.script("/api/zoltra/compliance/calculate", {{200, "{}"}});
    ProcessProbe probe;
    fm::testing::InstantClock clock;
    ZoltraClient zoltra(peer.url(), 30s, 3, probe.control());
    auto reply = zoltra.CheckCompliance(fm::testing::contextOn(clock), payload());
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(probe.starts.load(), c.starts);
    std::chrono::nanoseconds waited{0};
    for (auto sleep : clock.sleeps()) waited += sleep;
    EXPECT_EQ(waited, c.waited);
  }
}

TEST_F(ZoltraClientTest, RetryTable) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    size_t attempts;
    bool ok;
    std::string error;
  };
  // Only 502 and 503 are tried again, up to three times in all; 500 and 404 end the call at once.
  // When every try fails, the error quotes the last body, here "c".
  const std::vector<Case> cases = {
      {"500 ends at once", {{500, "boom"}}, 1, false, "ZOLTRA returned HTTP 500: boom"},
      {"503 three times",
       {{503, "a"}, {503, "b"}, {503, "c"}},
       3,
       false,
       "ZOLTRA returned HTTP 503: c"},
      {"502 then success", {{502, "x"}, {200, "{\"Deviations\":[]}"}}, 2, true, ""},
      {"404 is not retried", {{404, "no"}}, 1, false, "ZOLTRA returned HTTP 404: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.script("/healthz", {{204, ""}});
    peer.script("/api/zoltra/compliance/calculate", c.answers);
    fm::testing::InstantClock clock;
    ZoltraClient zoltra(peer.url(), 30s, 3, probe_.control());
    auto reply = zoltra.CheckCompliance(fm::testing::contextOn(clock), payload());
    // Counted by the peer, so these are the requests that really went out.
    EXPECT_EQ(peer.seen("/api/zoltra/compliance/calculate").size(), c.attempts);
    ASSERT_EQ(reply.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(reply.error().text(), c.error);
    }
    // Counts the 2 s pauses only, which keeps health polls of another length out. They lie between
    // tries and none follows the last: three tries give two pauses, one try gives none.
    size_t twoSecond = 0;
    for (auto sleep : clock.sleeps()) twoSecond += sleep == 2s ? 1 : 0;
    EXPECT_EQ(twoSecond, c.attempts - 1);
  }
}

// The solver reports these failures inside an HTTP 200, so the status alone does not make a call
// succeed. The solver's own text follows the message chosen by the code.
TEST_F(ZoltraClientTest, CalculateReturnCodes) {
  struct Case {
    int64_t code;
    std::string error;
  };
  // An empty error text marks the case that must succeed.
  const std::vector<Case> cases = {
      {0, ""},
      {16, "ZOLTRA: dependency check failed: why"},
      {1, "ZOLTRA: error code 1: why"},
      {-1, "ZOLTRA: unknown error: why"},
      {3, "ZOLTRA: invalid server inventory data: why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    peer_.script("/api/zoltra/installset/calculate",
                 {{200, R"({"ReturnCode":)" + std::to_string(c.code) +
                            R"(,"ErrorMsg":"why","InstallSet":{"Name":"n","Sequence":[]}})"}});
    // The peer keeps its record over the whole loop, so the check is for one request more than
    // before.
    size_t before = peer_.seen("/api/zoltra/installset/calculate").size();
    auto reply = client().CalculateInstallSet(ctx(), payload());
    EXPECT_EQ(peer_.seen("/api/zoltra/installset/calculate").size(), before + 1);  // never retried
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok()) << reply.error().text();
      EXPECT_EQ(reply->InstallSet.Name, "n");
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().text(), c.error);
    }
  }
}

TEST_F(ZoltraClientTest, ReplyMessagesAreReadTolerantlyForTheCheck) {
  // The reply's check skips malformed messages; the client must hand them over, not fail the call.
  struct Case {
    const char* name;
    std::string messages;
    std::vector<std::string> texts;  // Description|Resolution of each message read
  };
  // An entry that is not an object is dropped. An object is kept, and a member of the wrong type
  // is read as empty: in the last case [1] and null vanish, while the object with a nested
  // Description stays as "|".
  const std::vector<Case> cases = {
      {"bare text and resolution only", R"(["bare",{"Resolution":"R"}])", {"|R"}},
      {"non-text members", R"([{"MessageId":7,"Description":"D","Resolution":["x"]}])", {"D|"}},
      {"members in other letter case", R"([{"description":"D1","RESOLUTION":"R1"}])", {"D1|R1"}},
      {"not an array", R"({"Description":"D"})", {}},
      {"null", "null", {}},
      {"nested junk",
       R"([[1],null,{"Description":{"deep":true}},{"Description":"ok"}])",
       {"|", "ok|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rest of the reply is valid and reports success, so only the messages could make the call
    // fail.
    peer_.script("/api/zoltra/installset/calculate",
                 {{200, R"({"ReturnCode":0,"InstallSet":{"Name":"n","Sequence":[]},)"
                        R"("ExtendedInfo":{"Messages":)" +
                            c.messages + "}}"}});
    auto reply = client().CalculateInstallSet(ctx(), payload());
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    std::vector<std::string> texts;
    // Joined with a bar so that a text read into the wrong member shows: "|R" is a resolution
    // without a description.
    for (const auto& message : reply->ExtendedInfo.Messages)
      texts.push_back(message.Description + "|" + message.Resolution);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(ZoltraClientTest, PayloadIsRequiredAndSentAsJSON) {
  // A default-made document holds no payload, and the call must refuse it.
  auto reply = client().AnalyzeInstallSet(ctx(), common::json::Document());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "payload cannot be nil");
  // Asked without a path, the peer lists its requests of all kinds, so not even a health probe
  // went out for the refused call.
  EXPECT_TRUE(peer_.seen().empty());

  peer_.script("/api/zoltra/installset/analyze", {{200, R"({"RecommendedUpdateType":"Online"})"}});
  auto analyzed = client().AnalyzeInstallSet(ctx(), payload());
  ASSERT_TRUE(analyzed.ok()) << analyzed.error().text();
  EXPECT_EQ(analyzed->RecommendedUpdateType, "Online");
  auto sent = peer_.seen("/api/zoltra/installset/analyze");
  ASSERT_EQ(sent.size(), 1u);
  // The payload arrives byte for byte, with no wrapper around it and no spaces added.
  EXPECT_EQ(sent[0].body, R"({"RequestorType":"HALVO"})");
  EXPECT_EQ(sent[0].headers.value("Content-Type"), "application/json");
}

TEST_F(ZoltraClientTest, EveryCallButHealthCarriesTheServiceCredential) {
  ASSERT_FALSE(common::testing::testServiceCredentialFile().empty());
  // The client is given no credential by the test, so it must find by itself the one that is read
  // here.
  auto credential = common::loadServiceCredential();
  ASSERT_TRUE(credential.ok());
  peer_.script("/api/zoltra/installset/analyze", {{200, R"({"RecommendedUpdateType":"Online"})"}});
  ASSERT_TRUE(client().AnalyzeInstallSet(ctx(), payload()).ok());
  auto sent = peer_.seen("/api/zoltra/installset/analyze");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header(common::kServiceCredentialHeader), credential->secret());
  // The probe asks only whether something is there, so the secret stays out of it.
  for (const auto& health : peer_.seen("/healthz"))
    EXPECT_FALSE(health.headers.has(std::string(common::kServiceCredentialHeader)));
}

TEST(ZoltraProcess, TheSolverIsToldTheServersFoldersUnlessTheOperatorSaidOtherwise) {
  // The depot, the log folder and an empty component folder, in that order.
  const ZoltraStartSettings settings{"/data/depot", "/data/logs", ""};
  struct Case {
    const char* name;
    std::vector<const char*> parent;
    std::vector<std::string> expected;
  };
  // A variable set to nothing counts as unset and gets the server's value, while any other value
  // stays. The solver's log folder is the log root with its own name appended: /data/logs becomes
  // /data/logs/zoltra-ormund. In the last case a longer name must not hide the missing one, so the
  // whole name has to match.
  const Case cases[] = {
      {"nothing set",
       {"PATH=/bin", "ZOLTRA_BIND_ADDRESS="},
       {"PATH=/bin", "ZOLTRA_BIND_ADDRESS=127.0.0.1", "ZOLTRA_LOG_FOLDER=/data/logs/zoltra-ormund",
        "ENV_LOG_ROOTS=/data/logs", "ZOLTRA_DEPOT_FOLDERS=/data/depot"}},
      {"the operator's choices stay",
       {"ZOLTRA_BIND_ADDRESS=::1", "ZOLTRA_LOG_FOLDER=/var/log/z", "ENV_LOG_ROOTS=/r",
        "ZOLTRA_DEPOT_FOLDERS=/d"},
       {"ZOLTRA_BIND_ADDRESS=::1", "ZOLTRA_LOG_FOLDER=/var/log/z", "ENV_LOG_ROOTS=/r",
        "ZOLTRA_DEPOT_FOLDERS=/d"}},
      {"a name that only starts alike",
       {"ZOLTRA_BIND_ADDRESSES=x"},
       {"ZOLTRA_BIND_ADDRESSES=x", "ZOLTRA_BIND_ADDRESS=127.0.0.1",
        "ZOLTRA_LOG_FOLDER=/data/logs/zoltra-ormund", "ENV_LOG_ROOTS=/data/logs",
        "ZOLTRA_DEPOT_FOLDERS=/data/depot"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> parent = c.parent;
    // The environment is read as a C array that ends with a null pointer; without it the reader
    // would run past the end.
    parent.push_back(nullptr);
    EXPECT_EQ(zoltraEnvironment(parent.data(), settings), c.expected) << c.name;
  }
  // Pendrall's component folder joins the depot; a folder the list cannot carry is left out.
  const char* none[] = {nullptr};
  // The folder list is separated by colons, so /srv/a:b would be read as two folders.
  const struct {
    const char* componentFolder;
    const char* folders;
  } components[] = {{"/srv/components", "ZOLTRA_DEPOT_FOLDERS=/data/depot:/srv/components"},
                    {"/srv/a:b", "ZOLTRA_DEPOT_FOLDERS=/data/depot"},
                    {"", "ZOLTRA_DEPOT_FOLDERS=/data/depot"}};
  for (const auto& c : components) {
    auto environment = zoltraEnvironment(none, {"/data/depot", "/data/logs", c.componentFolder});
    // The depot folders come last in the result, so the check needs no search.
    EXPECT_EQ(environment.back(), c.folders) << c.componentFolder;
  }
  // Before the server's settings are known, the address alone.
  EXPECT_EQ(zoltraEnvironment(none, {}),
            (std::vector<std::string>{"ZOLTRA_BIND_ADDRESS=127.0.0.1"}));
}

TEST_F(ZoltraClientTest, AnalyzeErrorBodies) {
  // With both a code and a message the error is shortened to those two; the next case lacks the
  // code and gets the raw body, so nothing the solver said is lost.
  peer_.script("/api/zoltra/installset/analyze",
               {{400, R"({"Error":{"Code":"X","Message":"Y"}})"}});
  auto reply = client().AnalyzeInstallSet(ctx(), payload());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "ZOLTRA returned HTTP 400: code=X message=Y");

  peer_.script("/api/zoltra/installset/analyze", {{400, R"({"Error":{"Message":"Y"}})"}});
  reply = client().AnalyzeInstallSet(ctx(), payload());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), R"(ZOLTRA returned HTTP 400: {"Error":{"Message":"Y"}})");

  // The text "yes" where a true or false belongs fails the whole reply. This is stricter than the
  // reading of messages in the install-set answer.
  peer_.script("/api/zoltra/installset/analyze", {{200, R"({"HasDependencyFailures":"yes"})"}});
  reply = client().AnalyzeInstallSet(ctx(), payload());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text().rfind("failed to parse ZOLTRA analyze response: ", 0), 0u);
}

TEST_F(ZoltraClientTest, BundleDetailsStatusCodes) {
  // An HTTP error is reported with its raw body, and the StatusCode inside is not interpreted.
  peer_.script("/api/zoltra/bundles/details/calculate", {{404, R"({"StatusCode":2})"}});
  auto reply = client().CalculateBundleDetails(ctx(), "/d/manifest", "/d/packages", "");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), R"(ZOLTRA returned HTTP 404: {"StatusCode":2})");

  // StatusCode 1 under HTTP 200 is a success, and the code is passed on to the caller.
  peer_.script("/api/zoltra/bundles/details/calculate",
               {{200, R"({"StatusCode":1,"Status":"exists"})"}});
  reply = client().CalculateBundleDetails(ctx(), "/d/manifest", "/d/packages", "");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->StatusCode, 1);
  // The 404 case used the same path, so the latest request is the one to look at. The empty
  // download server is sent as an empty text and not left out.
  auto sent = peer_.seen("/api/zoltra/bundles/details/calculate").back();
  EXPECT_EQ(
      sent.body,
      R"({"ManifestPath":"/d/manifest","ComponentLocation":"/d/packages","ComponentDownloadServer":""})");

  // Under HTTP 200 the negative StatusCode decides, and the error carries both the code and the
  // status text.
  peer_.script("/api/zoltra/bundles/details/calculate",
               {{200, R"({"StatusCode":-1,"Status":"broken"})"}});
  reply = client().CalculateBundleDetails(ctx(), "/d/manifest", "/d/packages", "");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(),
            "ZOLTRA bundle details calculation failed (StatusCode=-1): broken");
}

// The custom-baseline requests go out byte for byte as the solver's records read them, the
// member without a generation (the uploaded packages' folder) included.
TEST_F(ZoltraClientTest, CustomBaselineRequestBodies) {
  peer_.script("/api/zoltra/cbl/server/filters", {{200, R"({"members":[]})"}});
  // The second member has no generation, systems or models. They must go out as an empty text and
  // empty lists, since a missing key would change the body.
  const ZoltraApplyFiltersRequest filters{
      true,
      {{"Gen11", "b-1", "/depot/computeUpdate", {"linux", "esxi"}, {"U30"}},
       {"", "component-packages", "/depot/components", {}, {}}}};
  ASSERT_TRUE(client().ApplyServerFilters(ctx(), filters).ok());
  auto sent = peer_.seen("/api/zoltra/cbl/server/filters");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].body,
      R"({"addComponentPackages":true,"members":[{"serverGeneration":"Gen11","baseBundleTRESKId":"b-1",)"
      R"("componentLocation":"/depot/computeUpdate","selectedOs":["linux","esxi"],"selectedModels":["U30"]},)"
      R"({"serverGeneration":"","baseBundleTRESKId":"component-packages","componentLocation":"/depot/components",)"
      R"("selectedOs":[],"selectedModels":[]}]})");

  peer_.script("/api/zoltra/cbl/components/resolveDependencies/", {{200, R"({"members":[]})"}});
  // Built from the same kind of member as the filters, but the lists go out under other keys:
  // supportedOSInfo and supportedModels in place of selectedOs and selectedModels.
  const ZoltraResolveDependenciesRequest resolve{
      {"nic.fwpkg", "bios.fwpkg"}, {{"Gen11", "b-1", "/depot/computeUpdate", {"linux"}, {}}}};
  ASSERT_TRUE(client().ResolveDependencies(ctx(), resolve).ok());
  sent = peer_.seen("/api/zoltra/cbl/components/resolveDependencies/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].body,
      R"({"componentsSelected":["nic.fwpkg","bios.fwpkg"],"members":[{"serverGeneration":"Gen11",)"
      R"("baseBundleTRESKId":"b-1","componentLocation":"/depot/computeUpdate","supportedOSInfo":["linux"],)"
      R"("supportedModels":[]}]})");
}

TEST_F(ZoltraClientTest, ComplianceBodyIsReturnedUnparsed) {
  // The body is not JSON on purpose: a client that parsed it would fail here.
  peer_.script("/api/zoltra/compliance/calculate", {{200, "not json at all"}});
  auto reply = client().CheckCompliance(ctx(), payload());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "not json at all");
}

TEST_F(ZoltraClientTest, ServerFiltersQueryIsFormEncodedInOrder) {
  peer_.script("/api/zoltra/cbl/server/filters",
               {{200, R"({"members":[{"serverGeneration":"Kyr11"}]})"}});
  // The space in the bundle id must become "+" and each slash "%2F", as form encoding has it. The
  // bundle comes before the location.
  auto reply = client().GetServerFilters(ctx(), "2024.09 0", "/depot/volume/pub/computeUpdate");
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  ASSERT_EQ(reply->members.size(), 1u);
  EXPECT_EQ(
      peer_.seen("/api/zoltra/cbl/server/filters").back().target,
      "/api/zoltra/cbl/server/filters?BaseBundleTRESKId=2024.09+0&ComponentLocation=%2Fdepot%2Fvolume%2Fpub%2F"
      "computeUpdate");
}

TEST_F(ZoltraClientTest, CancelledCallerFailsAfterTheFirstPass) {
  peer_.script("/healthz", {{500, ""}});
  std::stop_source stop;
  // Cancelled before the call begins, so the outcome does not depend on timing.
  stop.request_stop();
  auto reply =
      client().CalculateInstallSet(fm::testing::contextOn(clock_, stop.get_token()), payload());
  ASSERT_FALSE(reply.ok());
  // The cancellation is reported in place of the "after 3 attempts" text.
  EXPECT_EQ(reply.error().text(), "ZOLTRA not available: context canceled");
  EXPECT_EQ(probe_.starts.load(), 1);  // the first pass still tries a start
}

TEST(ZoltraProcess, MissingBinaryIsReportedAndTheCheckStillFails) {
  ScriptedPeer peer;
  peer.script("/healthz", {{503, ""}});
  fm::testing::TempDir dir;
  ZoltraProcessControl control;
  control.binaryPath = [&] {
    // The temporary folder is empty, so this path names a file that does not exist.
    return common::Result<std::filesystem::path>(dir.path() / "zoltra-ormund");
  };
  std::atomic<int> starts{0};
  control.start = [&](const std::filesystem::path&) {
    ++starts;
    return common::Result<int>(1);
  };
  fm::testing::InstantClock clock;
  ZoltraClient zoltra(peer.url(), 5s, 3, control);
  // The missing binary does not end the check early with success: the peer still answers 503, so
  // the call fails.
  auto reply = zoltra.CheckCompliance(fm::testing::contextOn(clock), payload());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(starts.load(), 0);  // never started what is not there
}

TEST(ZoltraProcess, DetachedStartLeavesNoZombieAndNoInheritedDescriptor) {
  fm::testing::TempDir dir;
  const auto script = dir.path() / "probe.sh";
  const auto out = dir.path() / "fds";
  {
    // The inner block closes the stream before the script is run; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream file(script);
    // The script lists its own open descriptors into a temporary file and then renames it. The
    // rename is atomic, so the poll below cannot find a half-written list.
    file << "#!/bin/sh\nls /proc/$$/fd > " << out.string() << ".tmp\nmv " << out.string() << ".tmp "
         << out.string() << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // no close-on-exec: a plain fork would hand it on

  auto pid = startDetachedProcess(script, {});
  ASSERT_TRUE(pid.ok()) << pid.error().text();
  EXPECT_GT(*pid, 0);
  // The intermediate child is already reaped and the started one is not ours to wait for.
  errno = 0;
  // With no child left, waitpid gives -1 and ECHILD. It would give 0 for a child still running and
  // a process id for one that had ended and was not reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // The detached process is not ours to wait for; poll for its file.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
    // Sleeps on the real clock because a real process is awaited; 500 rounds of 10 ms allow about
    // 5 s.
    common::systemClock().sleepFor(10ms);
  }
  auto listed = common::readWholeFile(out);
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> fds;
  std::string current;
  // Splits the list into whole names, so that descriptor 5 is not found inside 15.
  for (char c : *listed) {
    if (c == '\n') {
      fds.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  for (int fd : leaked) EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(fd)), 0) << fd;
  ::close(leaked[0]);
  ::close(leaked[1]);

  // The launch happens in a detached process, yet its failure must come back to the caller with
  // the system's reason.
  auto missing = startDetachedProcess(dir.path() / "nothing-here", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("No such file"), std::string::npos);
}

TEST(ZoltraProcess, ProcessLookupByName) {
  // The kernel keeps at most 15 characters of a process name here, so the test takes its own name
  // from this file and not from the program's path.
  auto comm = common::readWholeFile("/proc/self/comm");
  ASSERT_TRUE(comm.ok());
  std::string self = comm->substr(0, comm->find('\n'));
  EXPECT_TRUE(processRunningByName(self));
  // At 14 characters this name fits the kernel's limit, so it is not missed merely for being cut
  // short.
  EXPECT_FALSE(processRunningByName("no-such-proc-x"));
}

TEST(ZoltraSecrets, PasswordsAndTokensAreMasked) {
  // Masking works at any depth, inside lists and in either letter case, and leaves the user name
  // readable. The mask has eight characters whatever the value, so it does not give away the
  // length.
  EXPECT_EQ(
      maskSecrets(
          R"({"AuthenticationDetails":{"Password":"p","token":"t","UserName":"u"},"L":[{"Token":"x"}]})"),
      R"({"AuthenticationDetails":{"Password":"********","token":"********","UserName":"u"},"L":[{"Token":"********"}]})");
  // The body breaks off inside the password, so it cannot be parsed and its secrets cannot be
  // found. The whole text is replaced by its size, 15 bytes.
  EXPECT_EQ(maskSecrets(R"({"Password": "p)"), "[body that is not JSON, 15 bytes]");
}

}  // namespace
}  // namespace fm::clients
