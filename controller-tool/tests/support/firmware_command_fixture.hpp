// Fixture for the firmware commands: a simulator of a generation-6 controller with a logged-in
// session, a context for a command the way the core builds it, and a run that captures the
// progress lines, the printed result and the return code.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/output/writers.hpp"
#include "support/manual_clock.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::testing {

inline json::Value Text(std::string_view text) { return json::Value::String(text); }
inline json::Value Flag(bool flag = true) { return json::Value::Bool(flag); }
inline json::Value Words(std::vector<std::string> words) { return json::Value::Strings(words); }

struct CommandRun {
  std::optional<common::Error> invalid;  // Validate refused the command
  model::CommandOutcome outcome;
  std::string progress;  // lines printed while the command ran
  std::string printed;   // what the core prints for the result
  int code = 0;          // the exit status the result gives

  std::string reason() const {
    const auto& value = outcome.result.ErrorReason.get();
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
  }
  std::string status() const { return outcome.result.Status; }
};

class FirmwareCommandTest : public SimulatorTest {
 protected:
  void SetUp() override { startController(6); }

  void startController(int generation, redfish_sim::Options options = {}) {
    options.generation = generation;
    startSimulator(std::move(options));
    token = login();
    info = std::make_shared<model::MorvaInfo>(model::MorvaInfo{generation, 1.69});
  }

  // A new controller session; its token.
  std::string login() {
    rapidjson::Document body(rapidjson::kObjectType);
    body.AddMember("UserName", "admin", body.GetAllocator());
    body.AddMember("Password", "admin-password", body.GetAllocator());
    restclient::RequestContext post;
    post.RedfishUrl = "/redfish/v1/SessionService/Sessions";
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    post.RequestData = *restclient::NewRequestData(host, body);
    post.RequestData->IsNoAuthRequest = true;
    post.ContextLogger = log.logger;
    auto answer = post.DoPost(restclient::Context::Background());
    EXPECT_TRUE(answer.Err.ok());
    auto found = answer.Response.ResponseHeaders.find("X-Auth-Token");
    if (found != answer.Response.ResponseHeaders.end()) return found->second;
    const rapidjson::Value* reply = answer.Response.Body();
    if (reply == nullptr || !reply->IsObject()) return {};
    auto token = reply->FindMember("token");
    return token != reply->MemberEnd() && token->value.IsString()
               ? std::string(token->value.GetString())
               : std::string();
  }

  // A repository member the commands can refer to by its file name.
  void addComponent(const std::string& id, const std::string& filename, bool locked = false) {
    std::string path = "/redfish/v1/UpdateService/ComponentRepository/" + id;
    ASSERT_TRUE(sim->putResource(path, R"({"@odata.id":")" + path + R"(","Id":")" + id +
                                           R"(","Name":")" + id + R"(","Filename":")" + filename +
                                           R"(","Locked":)" + (locked ? "true" : "false") +
                                           R"(,"UpdatableBy":["Bmc"]})")
                    .ok());
  }

  std::shared_ptr<model::Host> sessionHost() const {
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
    return host;
  }

  model::Args args(std::initializer_list<std::pair<const std::string, json::Value>> values) const {
    return model::Args(values);
  }

  // The context the core hands a command: by default a session host with its session loaded.
  model::CommandContext context(const std::string& name, model::Args commandArgs,
                                std::shared_ptr<model::Host> host = nullptr) {
    model::CommandContext ctx;
    ctx.Command = std::make_shared<model::Command>();
    ctx.Command->command = name;
    ctx.Command->args = std::move(commandArgs);
    ctx.Host = host ? std::move(host) : sessionHost();
    ctx.Session = std::make_shared<model::SessionManager>();
    ctx.Session->Set(model::SessionInfo{token, ""});
    ctx.MORVAVersion = info;
    ctx.ContextLogger = log.logger;
    ctx.Writer = &progressWriter;
    ctx.Waits = clock->Run();
    return ctx;
  }

  CommandRun run(commands::CommandInterface& command, model::CommandContext ctx) {
    CommandRun ran;
    progressOut.str("");
    if (auto valid = command.Validate(ctx); !valid.ok()) {
      ran.invalid = valid.error();
      const commands::ValidationError* validation = commands::AsValidationError(valid.error());
      ran.code = validation != nullptr && validation->RC != 0 ? validation->RC
                                                              : output::RCInvalidCommandLineError;
      ran.outcome.result = output::CommandResult::Failed(0, ran.code, valid.error().text());
    } else {
      ran.outcome = command.Execute(ctx);
      ran.outcome.result.Message = ran.outcome.message;
      if (ran.outcome.error && ran.outcome.result.Status != output::kStatusFailed) {
        output::CommandResult rebuilt;
        rebuilt.Status = output::kStatusFailed;
        rebuilt.Error = ran.outcome.result.Error;
        rebuilt.ErrorReason = ran.outcome.result.ErrorReason.IsNull()
                                  ? json::Value::String(ran.outcome.error->text())
                                  : ran.outcome.result.ErrorReason;
        rebuilt.Message = ran.outcome.result.Message;
        ran.outcome.result = std::move(rebuilt);
      } else if (!ran.outcome.error && ran.outcome.result.Status.empty()) {
        ran.outcome.result.Status = output::kStatusSuccess;
      }
      ran.code = static_cast<int>(ran.outcome.result.ErrorCode());
    }
    ran.progress = progressOut.str();
    std::ostringstream printed;
    output::DataWriter printer(printed, nullptr);
    output::ExecutionResponse response;
    response.ServerResults.push_back(output::ServerResult{{ran.outcome.result}, {}});
    EXPECT_TRUE(printer.Write(response).ok());
    ran.printed = printed.str();
    return ran;
  }

  CommandRun run(commands::CommandInterface& command, const std::string& name,
                 model::Args commandArgs) {
    return run(command, context(name, std::move(commandArgs)));
  }

  std::string token;
  std::shared_ptr<model::MorvaInfo> info;
  std::shared_ptr<ManualWaitClock> clock = std::make_shared<ManualWaitClock>();
  std::ostringstream progressOut;
  output::DataWriter progressWriter{progressOut, nullptr};
};

}  // namespace morvarest::testing
