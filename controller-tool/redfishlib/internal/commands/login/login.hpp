// The login command: opens a Redfish session with a user name and password, or on the host itself
// with the tool's application token, and keeps it for the later runs of the tool.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/nativebridge/app_account.hpp"

namespace morvarest::commands::login {

inline constexpr const char* kName = "login";
inline constexpr const char* kSessionsPath = "/redfish/v1/SessionService/Sessions";

const ArgTable& ValidArgs();

class LoginCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Open a session on the controller and keep it for later runs";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

using ProviderPtr = std::shared_ptr<nativebridge::AppAccountProvider>;
using ProviderFunc = std::function<common::Result<ProviderPtr>(
    const std::string& id, const std::string& name, const std::string& salt,
    const std::string& username, const std::string& password,
    const nativebridge::NativeFunctions* native)>;
using DefaultProviderFunc =
    std::function<common::Result<ProviderPtr>(const nativebridge::NativeFunctions* native)>;

// How the app-account flow makes its providers; replaceable in tests.
extern ProviderFunc newProviderFunc;
extern DefaultProviderFunc newDefaultProviderFunc;

// Shared by both flows.
common::Status persistSession(const model::CommandContext& context, const std::string& token,
                              const std::string& location);
model::CommandOutcome buildSessionResult(const model::CommandContext& context,
                                         const std::string& token, const std::string& location);
// The login over the virtual NIC with the application token held in the TPM.
model::CommandOutcome executeAppAccountLogin(const model::CommandContext& context);

}  // namespace morvarest::commands::login
