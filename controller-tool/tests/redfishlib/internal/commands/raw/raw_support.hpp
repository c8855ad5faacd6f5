// Runs raw request commands through the library against the simulator and keeps what was printed.
#pragma once

#include <sstream>
#include <string>

#include "redfishlib/core_services.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/register_all.hpp"
#include "redfishlib/output/writers.hpp"
#include "redfishlib/redfish_lib.hpp"
#include "support/core_support.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::testing {

class RawCommandTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    token = newSession();
  }

  std::string newSession() {
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    rapidjson::Document body;
    body.Parse(R"({"UserName":"admin","Password":"admin-password"})");
    auto data = restclient::NewRequestData(host, body);
    restclient::RequestContext context;
    context.RedfishUrl = "/redfish/v1/SessionService/Sessions/";
    context.RequestData = *data;
    context.RequestData->IsNoAuthRequest = true;
    auto answer = context.DoPost(restclient::Context::Background());
    EXPECT_TRUE(answer.Err.ok());
    return answer.Response.ResponseHeaders["X-Auth-Token"];
  }

  struct Run {
    std::string out;
    int exit = 0;
    output::CommandResult result;
  };

  // One command for one host; `host` is the JSON host record, by default the simulator with the
  // test's session.
  Run run(const std::string& command, const std::string& args, const std::string& extra = "",
          std::string host = "") {
    if (host.empty())
      host = R"({"url":")" + sim->url() + R"(","auth":{"type":"session","session_key":")" + token +
             "\"}}";
    std::string request = R"({"commands":[{"commandSeqId":1,"command":")" + command +
                          R"(","args":)" + args + extra + R"(}],"hosts":[)" + host + "]}";
    auto parsed = json::Value::Parse(request);
    EXPECT_TRUE(parsed.ok()) << request;
    logging::LoggerBundle bundle;
    bundle.levels = {std::make_shared<logging::AtomicLevel>(),
                     std::make_shared<logging::AtomicLevel>(),
                     std::make_shared<logging::AtomicLevel>()};
    bundle.closer = std::make_shared<logging::NoopCloser>();
    RedfishLib library(bundle, "/logs", CoreHostServices(nullptr));
    std::ostringstream out;
    output::DataWriter inner(out, nullptr);
    output::RawDataWriter writer(inner);
    struct Capture : output::ResponseWriter {
      explicit Capture(output::ResponseWriter& inner) : inner(inner) {}
      common::Status Write(const output::ExecutionResponse& response) override {
        last = response;
        return inner.Write(response);
      }
      output::ResponseWriter& inner;
      output::ExecutionResponse last;
    } capture(writer);
    common::Status status = library.RunCommand(&parsed->get(), &capture);
    EXPECT_TRUE(status.ok()) << status.error().text();
    Run result;
    result.out = out.str();
    result.exit = writer.ExitCode();
    if (!capture.last.ServerResults.empty() &&
        !capture.last.ServerResults[0].CommandResults.empty()) {
      result.result = capture.last.ServerResults[0].CommandResults[0];
    }
    return result;
  }

  std::string token;
  commands::Registry registry = commands::BuiltinCommands();
};

}  // namespace morvarest::testing
