#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/morvaaccounts/morvaaccounts.hpp"
#include "redfishlib/output/results.hpp"

namespace morvarest::commands::morvaaccounts {
namespace {

constexpr int kInput = output::RCInvalidCommandLineError;
constexpr int kPrivilege = output::RCMissingIDToken;

std::string positional(const std::vector<std::string>& words, size_t index) {
  return index < words.size() ? std::string(common::text::trimSpace(words[index])) : std::string();
}

std::string success(const model::CommandContext& context, const restclient::ResponseData& response,
                    const std::string& detail = {}) {
  return verboseSuccessMessage(context.Command.get(), &response, detail);
}

// The account list and the one the identifier names; a failure outcome otherwise.
struct Target {
  std::optional<accountEntry> account;
  std::optional<model::CommandOutcome> failure;
};
Target findTarget(const std::string& identifier, const model::CommandContext& context,
                  const char* missingText) {
  Target target;
  auto accounts = listAccounts(context);
  if (!accounts.ok()) {
    target.failure = mapRequestError(accounts.error());
    return target;
  }
  auto found = findAccount(*accounts, identifier);
  if (!found.ok()) {
    target.failure = accountFailure(kInput, found.error().text());
  } else if (!*found) {
    target.failure = accountFailure(kInput, missingText);
  } else {
    target.account = std::move(**found);
  }
  return target;
}

// A role is sent only to firmware that knows roles.
std::optional<model::CommandOutcome> addRole(json::Value& body,
                                             const model::CommandContext& context) {
  std::string role = argString(context.Command.get(), "role");
  if (role.empty()) return std::nullopt;
  auto allowed = ensureMorvaVersionAtLeast(kRoleMinimumVersion, context);
  if (!allowed.ok()) return mapRequestError(allowed.error());
  if (!*allowed)
    return accountFailure(output::RCIncompatibleMORVAVersion,
                          "Roles can only be set in Morva 5 1.40 or greater.");
  body.Set("RoleId", json::Value::String(role));
  return std::nullopt;
}

json::Value privilegeObject(const std::map<std::string, bool>& privileges) {
  json::Value object = json::Value::Object();
  for (const auto& [name, granted] : privileges) object.Set(name, json::Value::Bool(granted));
  return object;
}

}  // namespace

model::CommandOutcome executeAdd(std::vector<std::string>& positionals,
                                 const model::CommandContext& context) {
  const std::string userName = positional(positionals, 0);
  const std::string loginName = positional(positionals, 1);
  std::string password = positional(positionals, 2);
  struct Wipe {
    std::string& secret;
    ~Wipe() { wipe(secret); }
  } wipeLater{password};
  if (password.empty()) return accountFailure(kInput, "Please input the new password.");
  auto accounts = listAccounts(context);
  if (!accounts.ok()) return mapRequestError(accounts.error());
  if (auto checked = validateCredentials(userName, loginName, password, *accounts, context);
      !checked.ok()) {
    int code = checked.error().is(errDuplicateAccountInUse()) ? 60 : kInput;
    return accountFailure(code, checked.error().text());
  }
  auto privileges = computePrivilegeSet(nullptr, true, context);
  if (!privileges.ok()) return accountFailure(kPrivilege, privileges.error().text());

  json::Value body = json::Value::Object();
  body.Set("UserName", json::Value::String(userName));
  body.Set("Password", json::Value::String(password));
  json::Value vendor = json::Value::Object();
  vendor.Set("LoginName", json::Value::String(loginName));
  if (*privileges && !(*privileges)->empty())
    vendor.Set("Privileges", privilegeObject(**privileges));
  if (boolArg(context.Command.get(), "serviceaccount"))
    vendor.Set("ServiceAccount", json::Value::Bool(true));
  json::Value oem = json::Value::Object();
  oem.Set("Qvx", vendor);
  body.Set("Oem", oem);
  if (auto refused = addRole(body, context)) return *refused;
  auto posted = doPost(kAccountsPath, body, context);
  // The body's copy of the password goes with it.
  body = json::Value();
  if (!posted.ok()) return mapRequestError(posted.error());
  return accountSuccess(
      success(context, *posted, "New Morva account " + userName + " is added successfully"));
}

model::CommandOutcome executeModify(const std::vector<std::string>& positionals,
                                    const model::CommandContext& context) {
  const std::string identifier = positional(positionals, 0);
  Target target = findTarget(identifier, context, "Error: Unable to find the specified account.");
  if (target.failure) return *target.failure;
  json::Value body = json::Value::Object();
  bool changed = false;
  auto privileges = computePrivilegeSet(&*target.account, false, context);
  if (!privileges.ok()) return accountFailure(kPrivilege, privileges.error().text());
  if (*privileges) {
    json::Value vendor = json::Value::Object();
    vendor.Set("Privileges", privilegeObject(**privileges));
    json::Value oem = json::Value::Object();
    oem.Set("Qvx", vendor);
    body.Set("Oem", oem);
    changed = true;
  }
  if (auto refused = addRole(body, context)) return *refused;
  changed = changed || body.get().HasMember("RoleId");
  if (!changed) {
    return accountFailure(
        kInput,
        "Valid Privileges/RoleID have not been provided; no changes have been made to this account: " +
            identifier);
  }
  auto patched = doPatch(target.account->Path, body, context);
  if (!patched.ok()) return mapRequestError(patched.error());
  return accountSuccess(success(context, *patched));
}

model::CommandOutcome executeChangePass(std::vector<std::string>& positionals,
                                        const model::CommandContext& context) {
  const std::string identifier = positional(positionals, 0);
  std::string password = positional(positionals, 1);
  struct Wipe {
    std::string& secret;
    ~Wipe() { wipe(secret); }
  } wipeLater{password};
  if (auto checked = validatePassword(password, context); !checked.ok())
    return accountFailure(kInput, checked.error().text());
  Target target = findTarget(identifier, context, "Error: Unable to find the specified account.");
  if (target.failure) return *target.failure;
  json::Value body = json::Value::Object();
  body.Set("Password", json::Value::String(password));
  auto patched = doPatch(target.account->Path, body, context);
  body = json::Value();
  if (!patched.ok()) return mapRequestError(patched.error());
  return accountSuccess(success(context, *patched));
}

model::CommandOutcome executeDelete(const std::vector<std::string>& positionals,
                                    const model::CommandContext& context) {
  Target target =
      findTarget(positional(positionals, 0), context, "Unable to find the specified account.");
  if (target.failure) return *target.failure;
  auto deleted = doDelete(target.account->Path, context);
  if (!deleted.ok()) return mapRequestError(deleted.error());
  return accountSuccess(success(context, *deleted));
}

model::CommandOutcome executeAddCert(const std::vector<std::string>& positionals,
                                     const model::CommandContext& context) {
  const std::string identifier = positional(positionals, 0);
  const std::string path = positional(positionals, 1);
  if (auto allowed = ensureCertOperationAllowed(context); !allowed.ok())
    return accountFailure(kPrivilege, allowed.error().text());
  Target target = findTarget(identifier, context, "Unable to find the specified account.");
  if (target.failure) return *target.failure;
  auto content = common::readWholeFile(path);
  if (!content.ok())
    return accountFailure(output::RCInvalidFileInputError, path + " cannot be read.");
  json::Value body = json::Value::Object();
  body.Set("Fingerprint", json::Value::String(*content));
  body.Set("UserName", json::Value::String(target.account->UserName));
  auto posted = doPost(kCertificateMappingPath, body, context);
  if (!posted.ok()) return mapRequestError(posted.error());
  return accountSuccess(success(context, *posted));
}

model::CommandOutcome executeDeleteCert(const std::vector<std::string>& positionals,
                                        const model::CommandContext& context) {
  if (auto allowed = ensureCertOperationAllowed(context); !allowed.ok())
    return accountFailure(kPrivilege, allowed.error().text());
  Target target =
      findTarget(positional(positionals, 0), context, "Unable to find the specified account.");
  if (target.failure) return *target.failure;
  auto deleted = doDelete(std::string(kCertificateMappingPath) + target.account->ID, context);
  if (!deleted.ok()) return mapRequestError(deleted.error());
  return accountSuccess(success(context, *deleted));
}

}  // namespace morvarest::commands::morvaaccounts
