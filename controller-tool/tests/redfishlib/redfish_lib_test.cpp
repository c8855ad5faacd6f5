#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"
#include "redfishlib/internal/nativebridge/native_functions.hpp"
#include "redfishlib/redfish_lib.hpp"

namespace morvarest {
namespace {

using Behaviour = std::function<model::CommandOutcome(model::CommandContext&)>;

// A registered double whose Execute runs the test's behaviour and records the call.
class FakeCommand : public commands::CommandInterface {
 public:
  FakeCommand(std::string name, Behaviour behaviour, common::Status validation = common::okStatus())
      : name_(std::move(name)), behaviour_(std::move(behaviour)),
        validation_(std::move(validation)) {}
  model::CommandOutcome Execute(model::CommandContext context) override {
    return behaviour_(context);
  }
  std::string Help() const override { return ""; }
  std::string Name() const override { return name_; }
  common::Status Validate(model::CommandContext) override { return validation_; }

 private:
  std::string name_;
  Behaviour behaviour_;
  common::Status validation_;
};

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

class Strategy : public AuthStrategy {
 public:
  explicit Strategy(Recorder& recorder,
                    std::optional<output::CommandResult> bootstrap = std::nullopt)
      : recorder_(recorder), bootstrap_(std::move(bootstrap)) {}
  std::optional<output::CommandResult> Bootstrap(model::CommandContext&, model::Host host,
                                                 const std::string& cacheDir) override {
    recorder_.add("bootstrap " + host.URL + " " + cacheDir);
    return bootstrap_;
  }
  common::Status Cleanup(model::CommandContext&, model::Host host, const std::string&) override {
    recorder_.add("cleanup " + host.URL);
    return common::okStatus();
  }
  std::string Mode() const override { return "basic"; }
  bool RequiresBootstrap() const override { return true; }

 private:
  Recorder& recorder_;
  std::optional<output::CommandResult> bootstrap_;
};

class Library : public ::testing::Test {
 protected:
  void registerEcho(const std::string& name) {
    registry->Register(std::make_shared<FakeCommand>(name, [this,
                                                            name](model::CommandContext& context) {
      std::string args = json::Encode(MarshalArgs(*context.Command).get());
      recorder.add(name + " " + context.Host->URL + " " + args);
      return model::CommandOutcome{output::CommandResult::Success(), "ran " + name, std::nullopt};
    }));
  }
  static json::Value MarshalArgs(const model::Command& command) {
    json::Value out = json::Value::Object();
    for (const auto& [key, value] : command.args) out.Set(key, value);
    return out;
  }

  RedfishLib make(HostServices services = NoopHostServices()) {
    logging::LoggerBundle bundle;
    bundle.levels = {std::make_shared<logging::AtomicLevel>(),
                     std::make_shared<logging::AtomicLevel>(),
                     std::make_shared<logging::AtomicLevel>()};
    bundle.closer = std::make_shared<logging::NoopCloser>();
    services.Commands = registry;
    return RedfishLib(bundle, "/logs", std::move(services));
  }

  struct Run {
    common::Status status;
    std::string out;
    int exitCode;
  };
  Run run(RedfishLib& library, const std::string& request) {
    auto parsed = json::Value::Parse(request);
    EXPECT_TRUE(parsed.ok()) << request;
    std::ostringstream out;
    output::DataWriter writer(out, nullptr);
    capture = std::make_unique<Capture>(writer);
    common::Status status = library.RunCommand(&parsed->get(), capture.get());
    return {status, out.str(), writer.ExitCode()};
  }

  // Keeps the response a writer was given.
  struct Capture : output::ResponseWriter {
    explicit Capture(output::DataWriter& inner) : inner(inner) {}
    common::Status Write(const output::ExecutionResponse& response) override {
      last = response;
      return inner.Write(response);
    }
    output::DataWriter& inner;
    output::ExecutionResponse last;
  };

  Recorder recorder;
  std::unique_ptr<Capture> capture;
  // Commands registered after the library is made still reach it.
  std::shared_ptr<commands::Registry> registry = std::make_shared<commands::Registry>();
};

TEST_F(Library, SortsBySequenceAndKeepsGoingAfterAFailure) {
  registerEcho("first");
  registerEcho("third");
  registry->Register(std::make_shared<FakeCommand>("second", [this](model::CommandContext&) {
    recorder.add("second");
    return model::CommandOutcome{output::CommandResult::Failed(0, 7, "broke"), "",
                                 common::Error("broke")};
  }));
  RedfishLib library = make();
  Run result =
      run(library,
          R"({"commands":[{"command":"third","commandSeqId":3},{"command":"first","commandSeqId":1},
                                            {"command":"second","commandSeqId":2}]})");
  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first  {}", "second", "third  {}"}));
  EXPECT_EQ(result.out, "ran first\nbroke\nran third\n");
  EXPECT_EQ(result.exitCode, 7);
  const auto& server = capture->last.ServerResults.at(0);
  EXPECT_EQ(server.host.URL, "");
  ASSERT_EQ(server.CommandResults.size(), 3u);
  EXPECT_EQ(server.CommandResults[1].CommandSeqID, 2);
  EXPECT_EQ(capture->last.summary.TotalCommands, 3);
  EXPECT_EQ(capture->last.summary.FailedCommands, 1);
  EXPECT_EQ(capture->last.summary.TotalHosts, 1);
}

TEST_F(Library, UnknownCommandAnywhereRunsNothing) {
  registerEcho("known");
  RedfishLib library = make();
  Run result = run(
      library,
      R"({"commands":[{"command":"known","commandSeqId":1},{"command":"nope","commandSeqId":2}]})");
  EXPECT_TRUE(result.status.ok());
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(result.out,
            "Command 'nope' not found. Use the help command to see a list of available commands\n");
  EXPECT_EQ(result.exitCode, 13);
  EXPECT_EQ(capture->last.summary.FailedCommands, 1);
  EXPECT_EQ(capture->last.summary.TotalHosts, 1);
  EXPECT_EQ(capture->last.ServerResults[0].CommandResults[0].CommandSeqID, 2);
}

TEST_F(Library, RequestFailures) {
  RedfishLib library = make();
  std::ostringstream out;
  output::DataWriter writer(out, nullptr);
  auto request = json::Value::Parse(R"({"commands":[]})");
  EXPECT_EQ(library.RunCommand(&request->get(), nullptr).error().text(), "output writer is nil");
  EXPECT_EQ(library.RunCommand(nullptr, &writer).error().text(), "json input is nil");
  EXPECT_EQ(library.RunCommand(&request->get(), &writer).error().text(), "no commands provided");
  auto bad = json::Value::Parse(R"({"commands":[{"command":5}]})");
  EXPECT_FALSE(library.RunCommand(&bad->get(), &writer).ok());
  EXPECT_EQ(out.str(), "");
}

TEST_F(Library, EncodedCredentialsAndHostResolutionFailures) {
  registerEcho("list");
  HostServices services = NoopHostServices();
  services.DecodeEncodedCredentials = [](std::vector<model::Host>&) -> common::Status {
    return common::Error("failed to decode username for host \"h\": invalid input");
  };
  services.ResolveHosts = [](const logging::StructuredLogger&, const std::vector<model::Command>&,
                             std::vector<model::Host>) -> common::Result<std::vector<model::Host>> {
    return common::Error("ERROR   : Failed to detect Morva version.");
  };
  RedfishLib library = make(services);
  Run encoded = run(
      library, R"({"commands":[{"command":"list","args":{"enc":true}}],"hosts":[{"url":"h"}]})");
  EXPECT_FALSE(encoded.status.ok());
  EXPECT_EQ(encoded.exitCode, 32);
  // The console says why, not only the code.
  const std::string undecoded =
      "The --enc credentials could not be decoded (failed to decode username for host \"h\": "
      "invalid input); give the user name and password as the encoder wrote them, or leave out "
      "--enc";
  EXPECT_EQ(encoded.out, undecoded + "\n");
  EXPECT_EQ(capture->last.ServerResults[0].CommandResults[0].CommandSeqID, 1);
  EXPECT_EQ(capture->last.ServerResults[0].CommandResults[0].ErrorReason.AsString(), undecoded);

  Run resolved = run(library, R"({"commands":[{"command":"list"}]})");
  EXPECT_FALSE(resolved.status.ok());
  EXPECT_EQ(resolved.exitCode, 149);
  EXPECT_EQ(resolved.out, "ERROR   : Failed to detect Morva version.\n");
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Library, AuthStrategiesBootstrapAndCleanUp) {
  registerEcho("list");
  registerEcho("login");
  HostServices services = NoopHostServices();
  services.StrategyFor =
      [this](const std::string& type) -> common::Result<std::shared_ptr<AuthStrategy>> {
    if (type == "basic") return std::shared_ptr<AuthStrategy>(std::make_shared<Strategy>(recorder));
    return common::Error("unsupported auth type: " + type);
  };
  RedfishLib library = make(services);
  Run logout = run(
      library,
      R"({"commands":[{"command":"list","commandSeqId":1,"args":{"logout":true,"cache-dir":"c1"}},
      {"command":"list","commandSeqId":2,"args":{"cache-dir":"c2","logout":false}}],
      "hosts":[{"url":"https://h","auth":{"type":"basic","username":"u","password":"p"}}]})");
  ASSERT_TRUE(logout.status.ok());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                "bootstrap https://h c2", "list https://h {\"cache-dir\":\"c1\"}",
                                "list https://h {\"cache-dir\":\"c2\"}", "cleanup https://h"}));

  recorder.calls.clear();
  Run login =
      run(library,
          R"({"commands":[{"command":"login","commandSeqId":1},{"command":"list","commandSeqId":2}],
      "hosts":[{"url":"https://h","auth":{"type":"basic","username":"u"}}]})");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"login https://h {}", "list https://h {}"}));

  recorder.calls.clear();
  Run unknown = run(
      library,
      R"({"commands":[{"command":"list"}],"hosts":[{"url":"https://h","auth":{"type":"token"}}]})");
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(unknown.exitCode, 255);
  EXPECT_EQ(unknown.out, "Auth strategy not supported: unsupported auth type: token\n");
}

TEST_F(Library, AStopEndsWaitsSkipsTheRestAndClosesTheSessionTheRunOpened) {
  registerEcho("second");
  HostServices services = NoopHostServices();
  services.StrategyFor =
      [this](const std::string&) -> common::Result<std::shared_ptr<AuthStrategy>> {
    return std::shared_ptr<AuthStrategy>(std::make_shared<Strategy>(recorder));
  };
  RedfishLib library = make(services);
  registry->Register(
      std::make_shared<FakeCommand>("first", [this, &library](model::CommandContext& context) {
        library.Stop();
        // A wait of an hour ends at once, and a poll gives up before its first step.
        (void)context.Waits.sleep(std::chrono::hours(1));
        auto polled = helpers::PollUntil(context.Waits, std::chrono::hours(1),
                                         [] { return helpers::PollStep{}; });
        recorder.add(
            std::string("first ") +
            (!polled.ok() && polled.error().is(helpers::ErrPollStopped) ? "stopped" : "ran on"));
        return model::CommandOutcome{output::CommandResult::Success(), "", std::nullopt};
      }));
  auto started = std::chrono::steady_clock::now();
  Run stopped = run(
      library,
      R"({"commands":[{"command":"first","commandSeqId":1},{"command":"second","commandSeqId":2}],
      "hosts":[{"url":"https://h","auth":{"type":"basic","username":"u","password":"p"}}]})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"bootstrap https://h ", "first stopped",
                                                      "cleanup https://h"}));

  // A session handed in by the caller is the caller's: a stop leaves it alone.
  recorder.calls.clear();
  run(library,
      R"({"commands":[{"command":"second"}],"hosts":[{"url":"https://h","auth":{"type":"session","session_key":"t"}}]})");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"bootstrap https://h "});
}

TEST_F(Library, BootstrapResultEndsTheHost) {
  registerEcho("list");
  HostServices services = NoopHostServices();
  services.StrategyFor =
      [this](const std::string&) -> common::Result<std::shared_ptr<AuthStrategy>> {
    return std::shared_ptr<AuthStrategy>(std::make_shared<Strategy>(
        recorder, output::CommandResult::Failed(0, 32, "Login failed: refused")));
  };
  RedfishLib library = make(services);
  Run result = run(library, R"({"commands":[{"command":"list","args":{"logout":true}}],
      "hosts":[{"url":"https://h","auth":{"type":"basic","username":"u"}}]})");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"bootstrap https://h "});
  EXPECT_EQ(result.exitCode, 32);
}

TEST_F(Library, ProbesValidationAndExecuteOutcomes) {
  registry->Register(std::make_shared<FakeCommand>(
      "bad", [](model::CommandContext&) { return model::CommandOutcome{}; },
      commands::MakeValidationError("bad: error: nope", 0)));
  registry->Register(std::make_shared<FakeCommand>(
      "coded", [](model::CommandContext&) { return model::CommandOutcome{}; },
      commands::MakeValidationError("needs a target", 107)));
  registry->Register(std::make_shared<FakeCommand>("half", [](model::CommandContext&) {
    output::CommandResult result = output::CommandResult::Success(json::Value::Object());
    result.Error = json::Value::String("12");
    return model::CommandOutcome{result, "", common::Error("half done")};
  }));
  registerEcho("rawget");
  registerEcho("logconfig");
  std::atomic<int> rootProbes{0};
  HostServices services = NoopHostServices();
  services.ProbeRootInfo = [&rootProbes](model::CommandContext) {
    ++rootProbes;
    return RootProbe{nullptr, "",
                     ProbeFailure{149, "ERROR   : Failed to detect Morva version.", std::nullopt}};
  };
  RedfishLib library = make(services);
  Run result = run(library, R"({"commands":[{"command":"logconfig","commandSeqId":1},
      {"command":"rawget","commandSeqId":2},{"command":"rawget","commandSeqId":3,"args":{"no_auth":true}},
      {"command":"bad","commandSeqId":4,"args":{"no_auth":true}},{"command":"coded","commandSeqId":5,"args":{"no_auth":true}},
      {"command":"half","commandSeqId":6,"args":{"no_auth":true}}],"hosts":[{"url":"https://h"}]})");
  EXPECT_EQ(rootProbes.load(), 5);  // every command but logconfig, while the probe keeps failing
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"logconfig https://h {}",
                                                      "rawget https://h {\"no_auth\":true}"}));
  const auto& results = capture->last.ServerResults.at(0).CommandResults;
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[1].ErrorCode(), 149);
  EXPECT_EQ(results[3].ErrorCode(), 3);
  EXPECT_EQ(results[3].ErrorReason.AsString(), "bad: error: nope");
  EXPECT_EQ(results[4].ErrorCode(), 107);
  EXPECT_EQ(results[5].Status, "failed");
  EXPECT_EQ(results[5].Error.AsString(), "12");
  EXPECT_EQ(results[5].ErrorReason.AsString(), "half done");
  EXPECT_TRUE(results[5].Data.IsNull());
  EXPECT_EQ(result.exitCode, 149);
}

TEST_F(Library, TheServicesVnicURLAndNativeTableReachEachHostsCommandsAndWhatTheyDispatch) {
  static const nativebridge::NativeFunctions kTable{};
  auto seen = [](const model::CommandContext& context) {
    return " vnic " + context.VnicURL + (context.Native == &kTable ? " table" : "");
  };
  registry->Register(
      std::make_shared<FakeCommand>("list", [this, seen](model::CommandContext& context) {
        recorder.add("list " + context.Host->URL + seen(context));
        model::CommandContext inner = context;
        inner.Command = std::make_shared<model::Command>();
        return context.Dispatch("check", inner);
      }));
  registry->Register(
      std::make_shared<FakeCommand>("check", [this, seen](model::CommandContext& context) {
        recorder.add("check" + seen(context));
        return model::CommandOutcome{output::CommandResult::Success(), "", std::nullopt};
      }));
  HostServices services = NoopHostServices();
  services.VnicURL = "https://127.0.0.9:8443";
  services.Native = &kTable;
  RedfishLib library = make(services);
  Run result = run(library, R"({"commands":[{"command":"list","commandSeqId":1}],
      "hosts":[{"url":"https://h1"},{"url":"https://h2"}]})");
  ASSERT_TRUE(result.status.ok());
  std::sort(recorder.calls.begin(), recorder.calls.end());
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"check vnic https://127.0.0.9:8443 table",
                                      "check vnic https://127.0.0.9:8443 table",
                                      "list https://h1 vnic https://127.0.0.9:8443 table",
                                      "list https://h2 vnic https://127.0.0.9:8443 table"}));

  recorder.calls.clear();
  RedfishLib plain = make();
  ASSERT_TRUE(run(plain, R"({"commands":[{"command":"list","commandSeqId":1}]})").status.ok());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"list  vnic ", "check vnic "}))
      << "nothing in the services: the commands fall back to the fixed address and the process's table";
}

TEST_F(Library, DispatchRunsExecuteOnly) {
  registerEcho("logout");
  RedfishLib library = make();
  model::CommandContext context;
  context.Host = std::make_shared<model::Host>();
  context.Command = std::make_shared<model::Command>();
  model::CommandOutcome ran = library.Dispatch("logout", context);
  EXPECT_EQ(ran.message, "ran logout");
  EXPECT_EQ(ran.result.CommandSeqID, 0);
  model::CommandOutcome missing = library.Dispatch("nothere", context);
  EXPECT_EQ(missing.message, "Error");
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(
      missing.error->text(),
      "Command \"nothere\" not found. Use the help command to see a list of available commands");
  EXPECT_TRUE(missing.result.Status.empty());
}

TEST_F(Library, PoolRunsAtMostTenHostsAndListsThemAsTheyFinish) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int peak = 0;
  int started = 0;
  int listed = 0;
  constexpr int kHosts = 15;
  registry->Register(std::make_shared<FakeCommand>("work", [&](model::CommandContext& context) {
    std::unique_lock lock(mutex);
    ++running;
    ++started;
    peak = std::max(peak, running);
    changed.notify_all();
    // Every host waits until ten are in flight; the slow host also waits until all others are
    // listed.
    bool slow = context.Host->URL == "https://slow";
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return started >= std::min(kHosts, 10) && (!slow || listed == kHosts - 1);
    });
    --running;
    return model::CommandOutcome{output::CommandResult::Success(), "", std::nullopt};
  }));
  std::string hosts = R"([{"url":"https://slow"})";
  for (int i = 1; i < kHosts; ++i) hosts += R"(,{"url":"https://h)" + std::to_string(i) + R"("})";
  hosts += "]";
  HostServices services = NoopHostServices();
  services.HostDone = [&](const output::ServerResult&) {
    std::lock_guard lock(mutex);
    ++listed;
    changed.notify_all();
  };
  RedfishLib library = make(services);
  Run result =
      run(library, R"({"commands":[{"command":"work","commandSeqId":1}],"hosts":)" + hosts + "}");
  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(peak, 10);
  ASSERT_EQ(capture->last.ServerResults.size(), static_cast<size_t>(kHosts));
  EXPECT_EQ(capture->last.ServerResults.back().host.URL, "https://slow");
  EXPECT_EQ(capture->last.summary.TotalHosts, kHosts);
  EXPECT_EQ(capture->last.summary.SuccessfulCommands, kHosts);
}

}  // namespace
}  // namespace morvarest
