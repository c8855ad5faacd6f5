// appaccount: application accounts that let the tool log in to a generation-7 controller over the
// host's virtual NIC with a token kept in the TPM instead of a password.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/nativebridge/app_account.hpp"

namespace morvarest::commands::appaccount {

// The tool's own host-application id (the native part's table entry for this tool); its last four
// characters mark the tool's own account wherever ids are compared.
inline constexpr std::string_view kSelfHostAppID = "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4";
// "a6e4"
std::string selfAppIDSuffix();
// True when the lower-cased id contains the tool's own short id.
bool namesSelf(std::string_view id);

const ArgTable& ValidArgs();
// The base arguments followed by the subcommand's own.
ArgTable validArgsFor(const std::string& subcommand);

// What Execute hands to a subcommand.
struct subCmdParams {
  model::Args args;
  std::string hostappid;
  std::string hostappname;
  std::string salt;
  bool selfFlag = false;
  std::string username;
  std::string password;
  bool alreadyExists = false;
  common::Context waits;                                  // the command's: a stop ends its requests
  std::string vnicURL;                                    // where the controller side is reached
  const nativebridge::NativeFunctions* native = nullptr;  // null: the process's table
};

// One application account of the controller.
struct morvaAppAccount {
  std::string Id;
  std::string ApplicationID;
  std::string ApplicationName;
};

class AppAccountCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override;
  std::string Name() const override { return "appaccount"; }
  common::Status Validate(model::CommandContext context) override;

  // Subcommands: each fills `outcome` and returns (message, error) through it.
  void executeCreate(const logging::StructuredLogger& logger,
                     nativebridge::AppAccountProvider& provider, const subCmdParams& params,
                     model::CommandOutcome& outcome);
  void executeReactivate(const logging::StructuredLogger& logger,
                         nativebridge::AppAccountProvider& provider, const subCmdParams& params,
                         model::CommandOutcome& outcome);
  void executeExists(const logging::StructuredLogger& logger,
                     nativebridge::AppAccountProvider& provider, const subCmdParams& params,
                     model::CommandOutcome& outcome);
  void executeDetails(const logging::StructuredLogger& logger,
                      nativebridge::AppAccountProvider& provider, const subCmdParams& params,
                      model::CommandOutcome& outcome);
  void executeDelete(const logging::StructuredLogger& logger,
                     nativebridge::AppAccountProvider& provider, const subCmdParams& params,
                     model::CommandOutcome& outcome);

  void formatDetailsText(const std::vector<nativebridge::AppAccountDetail>& entries, bool onlyToken,
                         bool onlyAccount, model::CommandOutcome& outcome);
  void formatDetailsJSON(const std::vector<nativebridge::AppAccountDetail>& entries, bool onlyToken,
                         bool onlyAccount, model::CommandOutcome& outcome);

  // The controller side over REST, always at the virtual-NIC address `vnicURL`.
  std::vector<morvaAppAccount> fetchMORVAAppAccounts(const logging::StructuredLogger& logger,
                                                     const std::string& username,
                                                     const std::string& password,
                                                     const common::Context& waits,
                                                     const std::string& vnicURL);
  std::optional<morvaAppAccount> checkExistsInMORVA(const logging::StructuredLogger& logger,
                                                    const subCmdParams& params);
  bool cleanupOrphanedMORVAAccount(const logging::StructuredLogger& logger,
                                   const std::optional<morvaAppAccount>& account,
                                   const std::string& username, const std::string& password,
                                   const common::Context& waits, const std::string& vnicURL);
  bool doMORVADelete(const logging::StructuredLogger& logger, const std::string& path,
                     const std::string& username, const std::string& password,
                     const common::Context& waits, const std::string& vnicURL);
};

std::string cmdOptionsSubcommandRaw(const model::Args& args);
std::string cmdOptionsSubcommand(const model::Args& args);
common::Result<std::string> expandShortAppId(const std::string& shortId, const std::string& name,
                                             const std::string& salt, const std::string& username,
                                             const std::string& password,
                                             const nativebridge::NativeFunctions* native);
common::Result<bool> checkTokenExists(const logging::StructuredLogger& logger,
                                      nativebridge::AppAccountProvider& provider,
                                      const std::string& idArg, const std::string& subcommand);
model::CommandOutcome handleDetectMORVAError(const common::Error& error);

model::CommandOutcome successResult(const std::string& message);
model::CommandOutcome errorResult(const std::string& message, int code,
                                  std::optional<common::Error> error = {});
std::string maskForLog(std::string_view value);
std::string maskAppID(std::string_view id);
inline const char* boolToYesNo(bool value) { return value ? "yes" : "no"; }

// The administrator test: the context's, from the host services.
bool isAdmin(const model::CommandContext& context);

void Register(Registry& registry);

}  // namespace morvarest::commands::appaccount
