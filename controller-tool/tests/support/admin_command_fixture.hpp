// A simulator-backed fixture for the administration commands: contexts whose Dispatch reaches the
// registered commands, a writer that records progress lines and can answer prompts, and a login
// helper that leaves a current session as the core's login would.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/login/login.hpp"
#include "redfishlib/internal/commands/register_all.hpp"
#include "support/session_command_fixture.hpp"

namespace morvarest::testing {

class AdminCommandTest : public SessionCommandTest {
 protected:
  // Operator answers for prompts, one per line.
  void answer(const std::string& lines) {
    input.str(lines);
    input.clear();
  }

  model::CommandContext adminContext(const std::string& name, std::shared_ptr<model::Host> host,
                                     const std::string& args = "{}") {
    model::CommandContext context = contextFor(name, std::move(host), args);
    context.Writer = &promptWriter;
    context.Dispatch = [this](const std::string& command,
                              model::CommandContext inner) -> model::CommandOutcome {
      auto found = registry.Lookup(command);
      if (!found.ok()) return {{}, "Error", found.error()};
      return (*found)->Execute(std::move(inner));
    };
    return context;
  }

  // Logs in with basic credentials so the context has a current session, as the core does.
  model::CommandContext loggedIn(const std::string& name, const std::string& args = "{}") {
    model::CommandContext context = adminContext(name, basicHost(), args);
    // The core logs in on a copy of the host, so the command keeps its credentials.
    auto outcome = commands::login::LoginCommand().Execute(
        contextFor("login", std::make_shared<model::Host>(*context.Host)));
    EXPECT_FALSE(outcome.error) << outcome.error->text();
    auto current = context.Session->Load(sim->url());
    if (current.ok() && *current) context.Session->Set(**current);
    return context;
  }

  static int code(const model::CommandOutcome& outcome) {
    return static_cast<int>(outcome.result.ErrorCode());
  }
  static std::string reason(const model::CommandOutcome& outcome) {
    return outcome.result.ErrorReason.AsString();
  }

  std::istringstream input;
  output::Reader reader{nullptr, input};
  std::ostringstream shown;
  output::DataWriter promptWriter{shown, &reader};
  commands::Registry registry = commands::BuiltinCommands();
};

}  // namespace morvarest::testing
