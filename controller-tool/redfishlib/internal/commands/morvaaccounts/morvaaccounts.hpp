// morvaaccounts: lists and manages the controller's local user accounts (add, modify, changepass,
// delete, addcert, deletecert), with the caller's privilege and the new credentials checked first.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::morvaaccounts {

inline constexpr const char* kName = "morvaaccounts";
inline constexpr const char* kAccountsPath = "/redfish/v1/AccountService/Accounts";
inline constexpr const char* kAccountPrefix = "/redfish/v1/AccountService/Accounts/";
inline constexpr const char* kCertificateMappingPath =
    "/redfish/v1/AccountService/UserCertificateMapping/";
inline constexpr int kMaxCredentialBytes = 39;
inline constexpr double kRoleMinimumVersion = 1.40;

const ArgTable& ValidArgs();
const std::map<int, std::string>& privilegeIDToName();

struct accountEntry {
  std::string ID;
  std::string Path;
  std::string UserName;
  std::string LoginName;
  std::map<std::string, bool> Privileges;
  bool ServiceAcc = false;
  json::Value Raw;
};

// The fixed error of a user or login name already in use; compared by identity.
const common::Error& errDuplicateAccountInUse();

common::Result<std::vector<accountEntry>> listAccounts(const model::CommandContext& context);
// The entry whose Id or user name matches (case folded). An identifier that is one account's Id and
// another account's user name is ambiguous and refused.
common::Result<std::optional<accountEntry>> findAccount(const std::vector<accountEntry>& accounts,
                                                        const std::string& identifier);
// Equal under simple case folding.
bool sameName(std::string_view a, std::string_view b);
common::Result<std::vector<int>> parsePrivilegeIDs(const std::string& text);
std::string sessionLocationPath(const std::string& location);

common::Result<std::set<std::string>> sessionPrivileges(const model::CommandContext& context);
common::Result<std::optional<std::map<std::string, bool>>>
computePrivilegeSet(const accountEntry* current, bool isAdd, const model::CommandContext& context);
common::Status validateCredentials(const std::string& userName, const std::string& loginName,
                                   const std::string& password,
                                   const std::vector<accountEntry>& accounts,
                                   const model::CommandContext& context);
common::Status validatePassword(const std::string& password, const model::CommandContext& context);
common::Result<bool> ensureMorvaVersionAtLeast(double minimum,
                                               const model::CommandContext& context);
common::Status ensureCertOperationAllowed(const model::CommandContext& context);

// Requests with the host's authentication; a failed one reads "http status <n>" when an answer
// came.
common::Result<std::optional<json::Value>> doGetBody(const std::string& path,
                                                     const model::CommandContext& context);
common::Result<restclient::ResponseData> doPost(const std::string& path, const json::Value& body,
                                                const model::CommandContext& context);
common::Result<restclient::ResponseData> doPatch(const std::string& path, const json::Value& body,
                                                 const model::CommandContext& context);
common::Result<restclient::ResponseData> doDelete(const std::string& path,
                                                  const model::CommandContext& context);
model::CommandOutcome mapRequestError(const common::Error& error);
std::string verboseSuccessMessage(const model::Command* command,
                                  const restclient::ResponseData* response,
                                  const std::string& detail);
model::CommandOutcome accountFailure(int code, const std::string& text);
model::CommandOutcome accountSuccess(const std::string& text);
std::string argString(const model::Command* command, const char* key);
bool boolArg(const model::Command* command, const char* key);

model::CommandOutcome executeAdd(std::vector<std::string>& positionals,
                                 const model::CommandContext& context);
model::CommandOutcome executeModify(const std::vector<std::string>& positionals,
                                    const model::CommandContext& context);
model::CommandOutcome executeChangePass(std::vector<std::string>& positionals,
                                        const model::CommandContext& context);
model::CommandOutcome executeDelete(const std::vector<std::string>& positionals,
                                    const model::CommandContext& context);
model::CommandOutcome executeAddCert(const std::vector<std::string>& positionals,
                                     const model::CommandContext& context);
model::CommandOutcome executeDeleteCert(const std::vector<std::string>& positionals,
                                        const model::CommandContext& context);

// Overwrites a secret's bytes before it is dropped.
void wipe(std::string& secret);

class MorvaAccountsCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "List and manage the controller's local user accounts";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::morvaaccounts
