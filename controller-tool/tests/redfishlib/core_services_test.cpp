// Whole runs of the library against the simulator with the real session services: login on the
// first run, reuse and replacement of stored sessions across restarts, expiry, and logout.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "redfishlib/core_services.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/rawget/rawget.hpp"
#include "redfishlib/redfish_lib.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest {
namespace {

using Behaviour = std::function<model::CommandOutcome(model::CommandContext&)>;

class SimCommand : public commands::CommandInterface {
 public:
  SimCommand(std::string name, Behaviour behaviour)
      : name_(std::move(name)), behaviour_(std::move(behaviour)) {}
  model::CommandOutcome Execute(model::CommandContext context) override {
    return behaviour_(context);
  }
  std::string Help() const override { return ""; }
  std::string Name() const override { return name_; }
  common::Status Validate(model::CommandContext) override { return common::okStatus(); }

 private:
  std::string name_;
  Behaviour behaviour_;
};

model::CommandOutcome failed(int code, std::string reason) {
  return {output::CommandResult::Failed(0, code, reason), "", common::Error(reason)};
}

// Stand-ins for the session commands: they open and end controller sessions and keep them in the
// session manager the way the real ones do.
model::CommandOutcome simLogin(model::CommandContext& context) {
  auto [user, password] = helpers::BasicCredentialsFromHost(context.Host.get());
  json::Value payload = json::Value::Object();
  payload.Set("UserName", json::Value::String(user));
  payload.Set("Password", json::Value::String(password));
  restclient::RequestContext post;
  post.RedfishUrl = "/redfish/v1/SessionService/Sessions/";
  post.RequestData = *restclient::NewRequestData(context.Host, payload.get());
  post.RequestData->IsNoAuthRequest = true;
  restclient::VerbResult created = post.DoPost(restclient::Context::Background());
  if (!created.Err.ok()) return failed(output::RCInvalidCredentials, "Invalid credentials");
  context.Session->Set(model::SessionInfo{created.Response.ResponseHeaders["X-Auth-Token"],
                                          created.Response.ResponseHeaders["Location"]});
  std::string cacheDir = context.Command->StringArg("cache-dir");
  if (cacheDir.empty()) {
    if (auto stored = context.Session->Persist(context.Host->URL); !stored.ok()) {
      return failed(255, stored.error().text());
    }
  }
  return {output::CommandResult::Success(), "", std::nullopt};
}

model::CommandOutcome simLogout(model::CommandContext& context) {
  auto current = context.Session->Current();
  if (current && !current->SessionLocation.empty()) {
    restclient::RequestContext del;
    del.RedfishUrl = current->SessionLocation;
    del.RequestData = restclient::NewRequestData(context.Host);
    (void)del.DoDelete(restclient::Context::Background());
  }
  std::string cacheDir = context.Command->StringArg("cache-dir");
  (void)(cacheDir.empty() ? context.Session->Clear(context.Host->URL)
                          : context.Session->ClearByIdentifier(cacheDir));
  return {output::CommandResult::Success(), "", std::nullopt};
}

model::CommandOutcome simGet(model::CommandContext& context) {
  auto host = std::make_shared<model::Host>(*context.Host);
  if (auto current = context.Session->Current()) {
    host->auth = model::Auth{model::kAuthSession, model::SessionAuth{current->Token}};
  }
  restclient::RequestContext get;
  get.RedfishUrl = "/redfish/v1/Systems/1/";
  get.RequestData = restclient::NewRequestData(host);
  restclient::VerbResult result = get.DoGet(restclient::Context::Background());
  if (!result.Err.ok()) return failed(255, result.Response.Description(result.Err.error()));
  return {output::CommandResult::Success(), "", std::nullopt};
}

struct Capture : output::ResponseWriter {
  common::Status Write(const output::ExecutionResponse& response) override {
    last = response;
    return common::okStatus();
  }
  output::ExecutionResponse last;
};

class CoreServices : public testing::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    registry->Register(std::make_shared<SimCommand>("login", simLogin));
    registry->Register(std::make_shared<SimCommand>("logout", simLogout));
    registry->Register(std::make_shared<SimCommand>("get", simGet));
  }

  // One run of the tool: a fresh store over the same folder, as after a restart. `prepare` sees the
  // library before the run starts.
  output::ExecutionResponse run(const std::string& request,
                                const std::function<void(RedfishLib&)>& prepare = {}) {
    std::shared_ptr<sessionstore::SessionStore> store =
        sessionstore::NewEncryptedFileSessionStore(home.str());
    logging::LoggerBundle bundle;
    bundle.levels = {std::make_shared<logging::AtomicLevel>(),
                     std::make_shared<logging::AtomicLevel>(),
                     std::make_shared<logging::AtomicLevel>()};
    bundle.closer = std::make_shared<logging::NoopCloser>();
    HostServices services = CoreHostServices(store);
    services.Commands = registry;
    RedfishLib library(bundle, home.str(), services);
    if (prepare) prepare(library);
    auto parsed = json::Value::Parse(request);
    EXPECT_TRUE(parsed.ok()) << request;
    Capture capture;
    (void)library.RunCommand(&parsed->get(), &capture);
    library.Shutdown();
    return capture.last;
  }

  std::string request(bool withHost, bool logout = false,
                      const std::string& password = "admin-password") {
    std::string args = logout ? R"({"logout":true})" : "{}";
    std::string out = R"({"commands":[{"command":"get","commandSeqId":1,"args":)" + args + "}]";
    if (withHost) {
      out += R"(,"hosts":[{"url":")" + sim->url() +
             R"(","auth":{"type":"basic","username":"admin","password":")" + password + R"("}}])";
    }
    return out + "}";
  }

  std::string storedToken() {
    auto store = sessionstore::NewEncryptedFileSessionStore(home.str());
    auto key = sessionstore::NormalizeHostKey(sim->url());
    auto record = store->Load(*key);
    return record.ok() ? record->Token : std::string();
  }

  static const output::CommandResult& only(const output::ExecutionResponse& response) {
    static const output::CommandResult none;
    if (response.ServerResults.size() != 1 || response.ServerResults[0].CommandResults.size() != 1)
      return none;
    return response.ServerResults[0].CommandResults[0];
  }

  testing::ScratchDir home;
  std::shared_ptr<commands::Registry> registry = std::make_shared<commands::Registry>();
};

TEST_F(CoreServices, SessionsAreCreatedReusedReplacedAndEndedWithoutLeaks) {
  // First run with credentials: one login, its session stored.
  EXPECT_EQ(only(run(request(true))).Status, "success");
  ASSERT_EQ(sim->liveSessionCount(), 1U);
  std::string first = storedToken();
  EXPECT_EQ(sim->liveSessionTokens(), std::vector<std::string>{first});

  // A later run without a host reuses the stored session of the last host.
  sim->clearRequests();
  EXPECT_EQ(only(run(request(false))).Status, "success");
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions/"), 0U);
  EXPECT_EQ(sim->liveSessionCount(), 1U);

  // Credentials again: the stored session is logged out before the new login.
  EXPECT_EQ(only(run(request(true))).Status, "success");
  std::string second = storedToken();
  EXPECT_NE(second, first);
  EXPECT_EQ(sim->liveSessionTokens(), std::vector<std::string>{second});

  // An expired session is reported as such (30) by a run that relies on it.
  sim->expireSession(second);
  const output::CommandResult expired = only(run(request(false)));
  EXPECT_EQ(expired.ErrorCode(), 30);
  EXPECT_EQ(
      expired.ErrorReason.AsString(),
      "Current session has expired or is invalid, please login again with proper credentials to continue.");

  // --logout ends the session the run opened and forgets it.
  EXPECT_EQ(only(run(request(true, true))).Status, "success");
  EXPECT_EQ(sim->liveSessionCount(), 0U);
  EXPECT_EQ(storedToken(), "");
  EXPECT_EQ(only(run(request(false))).ErrorReason.AsString(),
            "ERROR   : Failed to detect Morva version.");
}

TEST_F(CoreServices, WrongCredentialsFailTheHostWithCode32) {
  const output::CommandResult result = only(run(request(true, false, "wrong")));
  EXPECT_EQ(result.ErrorCode(), 32);
  EXPECT_EQ(result.ErrorReason.AsString(), "Login failed: Invalid credentials");
  EXPECT_EQ(sim->liveSessionCount(), 0U);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Systems/1/"), 0U);
}

TEST_F(CoreServices, HostWithoutCredentialsNeedsAStoredSession) {
  std::string bare =
      R"({"commands":[{"command":"get","commandSeqId":1,"args":{}}],"hosts":[{"url":")" +
      sim->url() + R"("}]})";
  const output::CommandResult denied = only(run(bare));
  EXPECT_EQ(denied.ErrorCode(), 44);

  // After a login the same host given only by its URL runs on the stored session.
  ASSERT_EQ(only(run(request(true))).Status, "success");
  EXPECT_EQ(only(run(bare)).Status, "success");
  EXPECT_EQ(only(run(request(true, true))).Status, "success");
  EXPECT_EQ(sim->liveSessionCount(), 0U);
}

// The tool is stopped (as by SIGINT) while the controller is in the middle of an answer: the
// request in flight ends at once, no further request is made, and the session the run opened is
// logged out.
TEST_F(CoreServices, AStopEndsTheRequestInFlightAndLogsOutTheSessionTheRunOpened) {
  const output::CommandResult stopped = only(run(request(true), [this](RedfishLib& library) {
    sim->stallAnswers("GET", "/redfish/v1/Systems/1", [&library] { library.Stop(); });
  }));
  EXPECT_EQ(stopped.Status, "failed");
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions/"), 1U);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Systems/1/"), 1U);  // the probe's, not retried
  EXPECT_EQ(sim->countRequests("DELETE", "/redfish/v1/SessionService/Sessions/*"), 1U);
  EXPECT_EQ(sim->liveSessionCount(), 0U);
  EXPECT_EQ(storedToken(), "");
}

// The same stop during a real command's own request, after the probes: its request ends at once,
// unretried, and the run's session is still logged out.
TEST_F(CoreServices, AStopDuringTheCommandsOwnRequestEndsItAndLogsOutTheSession) {
  commands::rawget::Register(*registry);
  const std::string rawget =
      R"({"commands":[{"command":"rawget","commandSeqId":1,"args":{"path":"/redfish/v1/Managers/1/"}}],)"
      R"("hosts":[{"url":")" +
      sim->url() + R"(","auth":{"type":"basic","username":"admin","password":"admin-password"}}]})";
  const output::CommandResult stopped = only(run(rawget, [this](RedfishLib& library) {
    sim->stallAnswers("GET", "/redfish/v1/Managers/1", [&library] { library.Stop(); });
  }));
  EXPECT_EQ(stopped.Status, "failed");
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Systems/1/"), 1U);  // the probe ran
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Managers/1/"), 1U);
  EXPECT_EQ(sim->countRequests("DELETE", "/redfish/v1/SessionService/Sessions/*"), 1U);
  EXPECT_EQ(sim->liveSessionCount(), 0U);
  EXPECT_EQ(storedToken(), "");
}

}  // namespace
}  // namespace morvarest
