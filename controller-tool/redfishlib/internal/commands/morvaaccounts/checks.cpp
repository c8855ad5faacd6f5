#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/morvaaccounts/morvaaccounts.hpp"

namespace morvarest::commands::morvaaccounts {
namespace {

namespace ja = helpers::json_access;
namespace text = common::text;

const rapidjson::Value* vendorOf(const rapidjson::Value* resource) {
  const rapidjson::Value* oem = ja::member(resource, "Oem");
  const rapidjson::Value* qvx = ja::member(oem, "Qvx");
  if (qvx != nullptr && qvx->IsObject()) return qvx;
  const rapidjson::Value* qx = ja::member(oem, "Qx");
  return qx != nullptr && qx->IsObject() ? qx : nullptr;
}

std::set<std::string> fullPrivilegeSet() {
  std::set<std::string> all;
  for (const auto& [id, name] : privilegeIDToName()) all.insert(name);
  return all;
}

common::Result<int> getMinPasswordLength(const model::CommandContext& context) {
  auto body = doGetBody("/redfish/v1/AccountService", context);
  if (!body.ok()) return body.error();
  const rapidjson::Value* service = *body ? &(*body)->get() : nullptr;
  const rapidjson::Value* oem = ja::member(service, "Oem");
  if (oem == nullptr || !oem->IsObject()) return common::Error("no oem section");
  const rapidjson::Value* vendor = vendorOf(service);
  if (vendor == nullptr) return common::Error("no qvx oem section");
  const rapidjson::Value* value = ja::member(vendor, "MinPasswordLength");
  if (value == nullptr) return common::Error("no MinPasswordLength");
  if (value->IsInt64()) return static_cast<int>(value->GetInt64());
  if (value->IsNumber()) return static_cast<int>(value->GetDouble());
  if (value->IsString()) {
    auto parsed = text::parseInt64(text::trimSpace(ja::textOf(value)));
    if (!parsed) return common::Error("invalid MinPasswordLength");
    return static_cast<int>(*parsed);
  }
  return common::Error("unsupported number type");
}

}  // namespace

std::string sessionLocationPath(const std::string& location) {
  std::string value(text::trimSpace(location));
  if (value.empty()) return {};
  std::string lowered = text::asciiLower(value);
  if (lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0) {
    size_t hostStart = value.find("//") + 2;
    size_t slash = value.find('/', hostStart);
    return slash == std::string::npos ? "/" : value.substr(slash);
  }
  return value.front() == '/' ? value : "/" + value;
}

common::Result<std::set<std::string>> sessionPrivileges(const model::CommandContext& context) {
  auto current = context.Session ? context.Session->Current() : std::nullopt;
  if (!current || text::trimSpace(current->SessionLocation).empty()) return fullPrivilegeSet();
  auto body = doGetBody(sessionLocationPath(current->SessionLocation), context);
  if (!body.ok()) return body.error();
  std::set<std::string> granted;
  const rapidjson::Value* privileges =
      ja::member(vendorOf(*body ? &(*body)->get() : nullptr), "Privileges");
  if (privileges != nullptr && privileges->IsObject()) {
    for (auto it = privileges->MemberBegin(); it != privileges->MemberEnd(); ++it) {
      if (it->value.IsBool() && it->value.GetBool())
        granted.emplace(it->name.GetString(), it->name.GetStringLength());
    }
  }
  return granted.empty() ? fullPrivilegeSet() : granted;
}

common::Result<std::optional<std::map<std::string, bool>>>
computePrivilegeSet(const accountEntry* current, bool isAdd, const model::CommandContext& context) {
  auto added = parsePrivilegeIDs(argString(context.Command.get(), "addprivs"));
  if (!added.ok()) return added.error();
  auto removed = parsePrivilegeIDs(argString(context.Command.get(), "removeprivs"));
  if (!removed.ok()) return removed.error();
  if (added->empty() && removed->empty()) return std::optional<std::map<std::string, bool>>();
  auto caller = sessionPrivileges(context);
  if (!caller.ok()) return caller.error();
  if (caller->count("UserConfigPriv") == 0) {
    return common::Error(
        "The currently logged in account does not have the User Config privilege and cannot add or modify user accounts.");
  }
  const auto& names = privilegeIDToName();
  std::map<std::string, bool> result;
  if (isAdd) {
    for (int id : *added) result[names.at(id)] = true;
    return std::optional<std::map<std::string, bool>>(result);
  }
  if (current == nullptr) return common::Error("Unable to find the specified account.");
  result = current->Privileges;
  for (int id : *added) {
    if (id == 10 && caller->count("SystemRecoveryConfigPriv") == 0) {
      return common::Error(
          "The currently logged in account must have The System Recovery Config privilege to add the System Recovery "
          "Config privilege.");
    }
    result[names.at(id)] = true;
  }
  for (int id : *removed) result[names.at(id)] = false;
  return std::optional<std::map<std::string, bool>>(result);
}

common::Status validatePassword(const std::string& password, const model::CommandContext& context) {
  if (text::trimSpace(password).empty())
    return common::Error("Error: An invalid password was entered.");
  if (password.size() > static_cast<size_t>(kMaxCredentialBytes)) {
    return common::Error(fmt::format(
        "Error: Password length is invalid. Use at most {} characters.", kMaxCredentialBytes));
  }
  auto minimum = getMinPasswordLength(context);
  int least = minimum.ok() ? *minimum : 8;
  if (password.size() < static_cast<size_t>(std::max(least, 0))) {
    return common::Error(
        fmt::format("Error: Password length is invalid. Use at least {} characters.", least));
  }
  return common::okStatus();
}

common::Status validateCredentials(const std::string& userName, const std::string& loginName,
                                   const std::string& password,
                                   const std::vector<accountEntry>& accounts,
                                   const model::CommandContext& context) {
  if (userName.size() > static_cast<size_t>(kMaxCredentialBytes)) {
    return common::Error(fmt::format(
        "Error: Username exceeds maximum length. Use at most {} characters.", kMaxCredentialBytes));
  }
  if (loginName.size() > static_cast<size_t>(kMaxCredentialBytes)) {
    return common::Error(
        fmt::format("Error: Login name exceeds maximum length. Use at most {} characters.",
                    kMaxCredentialBytes));
  }
  if (auto checked = validatePassword(password, context); !checked.ok()) return checked;
  for (const accountEntry& account : accounts) {
    if (sameName(account.UserName, userName) || sameName(account.LoginName, loginName))
      return errDuplicateAccountInUse();
  }
  return common::okStatus();
}

common::Result<bool> ensureMorvaVersionAtLeast(double minimum,
                                               const model::CommandContext& context) {
  if (context.MORVAVersion && context.MORVAVersion->Version > 0)
    return context.MORVAVersion->Version >= minimum;
  if (!context.Host) return false;
  helpers::FirmwareVersionOutcome version = helpers::GetMorvaFirmwareVersion(
      restclient::NewRequestData(context.Host), context.Logger(), context.Waits);
  if (!version.Err.ok()) return version.Err.error();
  return version.Version >= minimum;
}

common::Status ensureCertOperationAllowed(const model::CommandContext& context) {
  if (context.MORVAVersion && context.MORVAVersion->Gen >= 1 && context.MORVAVersion->Gen <= 4) {
    return common::Error("This operation is only available on kyr 10 and newer machines.");
  }
  auto caller = sessionPrivileges(context);
  if (!caller.ok()) return caller.error();
  if (caller->count("UserConfigPriv") == 0) {
    return common::Error(
        "The currently logged in account must have The User Config privilege to manage certificates for users.");
  }
  return common::okStatus();
}

}  // namespace morvarest::commands::morvaaccounts
