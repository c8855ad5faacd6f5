// A simulator-backed fixture for the data commands: contexts that carry the host's command state
// loaded as the worker loads it, and a Dispatch that reaches the registered commands.
#pragma once

#include <memory>
#include <string>

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "redfishlib/internal/commands/register_all.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::testing {

class DataCommandTest : public AdminCommandTest {
 protected:
  // A basic-auth context whose command state is read from the state folder.
  model::CommandContext dataContext(const std::string& name, const std::string& args = "{}") {
    model::CommandContext context = adminContext(name, basicHost(), args);
    context.CmdState = helpers::LoadCommandState(sim->url(), helpers::CacheDirArg(context));
    return context;
  }
  // The selection a fresh run of the same host would see.
  std::string storedSelection(const std::string& cacheDir = "") {
    return helpers::LoadCommandState(sim->url(), cacheDir)->SelectedType();
  }
  void directory(const std::string& instances) {
    ASSERT_TRUE(
        sim->putResource("/redfish/v1/ResourceDirectory/", R"({"Instances":)" + instances + "}")
            .ok());
  }
};

}  // namespace morvarest::testing
