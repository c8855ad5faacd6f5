#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/morvaaccounts/morvaaccounts.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::morvaaccounts {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
namespace text = common::text;

const std::vector<std::string>& validSubcommands() {
  static const std::vector<std::string> kSubcommands = {
      "default", "add", "modify", "changepass", "delete", "addcert", "deletecert"};
  return kSubcommands;
}

const std::map<std::string, std::vector<std::string>>& subcommandExtraArgs() {
  static const std::map<std::string, std::vector<std::string>> kExtra = {
      {"default", {"json", "outputType"}},
      {"add", {"addprivs", "role", "serviceaccount", "enc"}},
      {"modify", {"addprivs", "removeprivs", "role"}},
      {"changepass", {}},
      {"delete", {}},
      {"addcert", {}},
      {"deletecert", {}},
  };
  return kExtra;
}

// Simple case folding for the scripts account names are usually written in.
char32_t foldRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F)) {
    return c + 32;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    bool evenUpper = (c < 0x139) || (c >= 0x14A && c < 0x179);
    if (evenUpper && c % 2 == 0) return c + 1;
    if (!evenUpper && c % 2 == 1) return c + 1;
  }
  return c;
}

std::string fold(std::string_view input) {
  std::string out;
  while (!input.empty()) {
    text::Rune rune = text::decodeRune(input);
    if (!rune.valid) {
      out.push_back(input.front());
    } else {
      text::appendUtf8(out, foldRune(rune.value));
    }
    input.remove_prefix(rune.width);
  }
  return out;
}

std::string trimmed(std::string_view value) { return std::string(text::trimSpace(value)); }

// The vendor block: Oem.Qvx, else Oem.Qx.
const rapidjson::Value* vendorBlock(const rapidjson::Value* resource) {
  const rapidjson::Value* oem = ja::member(resource, "Oem");
  const rapidjson::Value* qvx = ja::member(oem, "Qvx");
  if (qvx != nullptr && qvx->IsObject()) return qvx;
  const rapidjson::Value* qx = ja::member(oem, "Qx");
  return qx != nullptr && qx->IsObject() ? qx : nullptr;
}

std::string idFromPath(const std::string& path) {
  std::string prefix = kAccountPrefix;
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

void fillFromVendor(accountEntry& entry, const rapidjson::Value* resource) {
  const rapidjson::Value* vendor = vendorBlock(resource);
  entry.LoginName = ja::textOf(ja::member(vendor, "LoginName"));
  const rapidjson::Value* service = ja::member(vendor, "ServiceAccount");
  entry.ServiceAcc = service != nullptr && service->IsBool() && service->GetBool();
  const rapidjson::Value* privileges = ja::member(vendor, "Privileges");
  if (privileges != nullptr && privileges->IsObject()) {
    for (auto it = privileges->MemberBegin(); it != privileges->MemberEnd(); ++it) {
      if (it->value.IsBool())
        entry.Privileges[std::string(it->name.GetString(), it->name.GetStringLength())] =
            it->value.GetBool();
    }
  }
}

std::vector<accountEntry> extractExpandedAccountEntries(const rapidjson::Value* body) {
  std::vector<accountEntry> entries;
  const rapidjson::Value* members = ja::member(body, "Members");
  if (members == nullptr || !members->IsArray()) return entries;
  for (const auto& member : members->GetArray()) {
    if (!member.IsObject() || !member.HasMember("UserName")) continue;
    accountEntry entry;
    entry.Path = trimmed(ja::textOf(ja::member(&member, "@odata.id")));
    entry.ID = trimmed(ja::textOf(ja::member(&member, "Id")));
    if (entry.Path.empty() && !entry.ID.empty()) entry.Path = kAccountPrefix + entry.ID;
    entry.UserName = trimmed(ja::textOf(ja::member(&member, "UserName")));
    fillFromVendor(entry, &member);
    entry.Raw = json::Value(member);
    if (entry.ID.empty() && !entry.Path.empty()) entry.ID = idFromPath(entry.Path);
    if (!entry.Path.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

common::Error requestErrorFromResponse(const restclient::VerbResult& result) {
  if (result.Response.ResponseCode != 0)
    return common::Error(fmt::format("http status {}", result.Response.ResponseCode));
  std::string description = trimmed(result.Response.Description(result.Err.error()));
  return description.empty() ? result.Err.error() : common::Error(description);
}

restclient::RequestContext requestFor(const std::string& path,
                                      std::shared_ptr<restclient::RequestData> data,
                                      const model::CommandContext& context) {
  return restclient::NewRequestContextFromCommand(context, path, std::move(data));
}

common::Result<restclient::ResponseData> send(const std::string& method, const std::string& path,
                                              const json::Value* body,
                                              const model::CommandContext& context) {
  std::shared_ptr<restclient::RequestData> data;
  if (body != nullptr) {
    auto built = restclient::NewRequestData(context.Host, body->get());
    if (!built.ok()) return built.error();
    data = *built;
  } else {
    data = restclient::NewRequestData(context.Host);
  }
  restclient::RequestContext request = requestFor(path, data, context);
  auto background = restclient::Context::Background(context.Waits);
  restclient::VerbResult result = method == "POST"    ? request.DoPost(background)
                                  : method == "PATCH" ? request.DoPatch(background)
                                                      : request.DoDelete(background);
  // The encoded body may hold a password: it does not outlive the request.
  if (data->Payload) wipe(*data->Payload);
  if (!result.Err.ok()) return requestErrorFromResponse(result);
  return std::move(result.Response);
}

bool isJSONOutput(const model::Args& args) {
  auto json = args.find("json");
  if (json != args.end() && json->second.IsBool() && json->second.IsTrue()) return true;
  auto type = args.find("outputType");
  return type != args.end() && type->second.IsString() &&
         text::equalsIgnoreCase(trimmed(type->second.AsString()), "json");
}

std::pair<std::string, std::vector<std::string>> subcommandAndArgs(const model::Args& args) {
  std::vector<std::string> words;
  if (auto found = args.find("cmdOptions"); found != args.end() && found->second.IsArray()) {
    for (const auto& value : found->second.get().GetArray()) {
      if (value.IsString()) words.emplace_back(value.GetString(), value.GetStringLength());
    }
  }
  if (words.empty() || text::asciiLower(trimmed(words.front())).empty()) return {"default", {}};
  std::string sub = text::asciiLower(trimmed(words.front()));
  return {sub, std::vector<std::string>(words.begin() + 1, words.end())};
}

common::Status validateRole(const model::Args& args) {
  std::string role = model::StringArg(args, "role");
  if (role.empty() || role == "Administrator" || role == "ReadOnly" || role == "Operator")
    return common::okStatus();
  return MakeValidationError("invalid role " + text::quote(role) +
                                 ". choose from Administrator, ReadOnly, Operator",
                             output::RCInvalidCommandLineError);
}

bool idLess(const accountEntry& a, const accountEntry& b) {
  auto left = text::parseInt64(a.ID);
  auto right = text::parseInt64(b.ID);
  if (left && right) return *left < *right;
  // Numeric ids come before text ones; comparing a mixed pair by text would make the order
  // intransitive ("10" < "9a" < "9" < "10"), which std::sort does not survive.
  if (left || right) return left.has_value();
  return a.ID < b.ID;
}

model::CommandOutcome executeDefault(const model::CommandContext& context) {
  auto accounts = listAccounts(context);
  if (!accounts.ok()) return mapRequestError(accounts.error());
  if (accounts->empty())
    return accountFailure(output::RCNoContentsFoundForOperation,
                          "No Morva Management Accounts were found.");
  std::sort(accounts->begin(), accounts->end(), idLess);
  if (isJSONOutput(helpers::ArgsOf(context))) {
    json::Value data = json::Value::Object();
    for (const accountEntry& account : *accounts) {
      json::Value item = json::Value::Object();
      for (const auto& [name, granted] : account.Privileges)
        item.Set(name, json::Value::Bool(granted));
      item.Set("ServiceAccount", json::Value::Bool(account.ServiceAcc));
      data.Set("[" + account.ID + "] " + account.UserName, item);
    }
    return helpers::SuccessOutcome(std::move(data));
  }
  std::string out =
      "\nMorva Account info:\n\n[Id] UserName (LoginName): \nPrivileges\n-----------------\n\n";
  for (const accountEntry& account : *accounts) {
    out += fmt::format("[{}] {} ({}):\n", account.ID, account.UserName, account.LoginName);
    out += fmt::format("ServiceAccount={}\n", account.ServiceAcc);
    for (const auto& [name, granted] : account.Privileges)
      out += fmt::format("{}={}\n", name, granted);
    out += "\n";
  }
  return accountSuccess(out);
}

std::string helpText() {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"default", "List Morva accounts (default when no subcommand is provided)"},
      {"add", "Add an Morva account"},
      {"modify", "Modify privileges or role for an existing account"},
      {"changepass", "Change password for an existing account"},
      {"delete", "Delete an Morva account"},
      {"addcert", "Add a certificate mapping to an account"},
      {"deletecert", "Delete certificate mapping for an account"},
  };
  std::string out = "morvaaccounts: View, add, delete, and modify Morva accounts.\n\nSubcommands:";
  for (const auto& [name, description] : rows)
    out += fmt::format("\n  {:<13}{}", name, description);
  return out;
}

// The positional passwords do not stay readable in the shared argument map once taken.
void maskPositionalSecrets(const model::CommandContext& context, const std::string& sub) {
  if (!context.Command) return;
  size_t index = sub == "add" ? 3 : sub == "changepass" ? 2 : 0;
  if (index == 0) return;
  auto found = context.Command->args.find("cmdOptions");
  if (found == context.Command->args.end() || !found->second.IsArray()) return;
  rapidjson::Value& list = found->second.doc();
  size_t seen = 0;
  for (auto& value : list.GetArray()) {
    if (!value.IsString()) continue;
    if (seen++ == index) value.SetString("******", found->second.allocator());
  }
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"help", {"bool", "Show command help"}},
      {"cmdOptions", {"stringslice", "Subcommand and positional arguments"}},
      {"addprivs", {"string", "Privileges to add as comma-separated numeric IDs"}},
      {"removeprivs", {"string", "Privileges to remove as comma-separated numeric IDs"}},
      {"role", {"string", "Role name: Administrator, ReadOnly, Operator"}},
      {"json", {"bool", "Output in JSON format"}},
      {"outputType", {"string", "Output format produced by normalizer"}},
      {"serviceaccount", {"bool", "Create account as service account"}},
      {"enc", {"bool", "Decode credentials before use"}},
  };
  return kArgs;
}

const std::map<int, std::string>& privilegeIDToName() {
  static const std::map<int, std::string> kPrivileges = {
      {1, "LoginPriv"},
      {2, "RemoteConsolePriv"},
      {3, "UserConfigPriv"},
      {4, "MorvaConfigPriv"},
      {5, "VirtualMediaPriv"},
      {6, "VirtualPowerAndResetPriv"},
      {7, "HostNICConfigPriv"},
      {8, "HostBIOSConfigPriv"},
      {9, "HostStorageConfigPriv"},
      {10, "SystemRecoveryConfigPriv"},
  };
  return kPrivileges;
}

const common::Error& errDuplicateAccountInUse() {
  static const common::Error kError =
      common::Error::sentinel("Error: Username or login name is already in use.");
  return kError;
}

void Register(Registry& registry) { registry.Register(std::make_shared<MorvaAccountsCommand>()); }

bool sameName(std::string_view a, std::string_view b) { return fold(a) == fold(b); }

void wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

bool boolArg(const model::Command* command, const char* key) {
  return command != nullptr && helpers::IsTrue(command->args, key);
}

std::string argString(const model::Command* command, const char* key) {
  return command != nullptr ? helpers::TrimmedStringArg(command->args, key) : std::string();
}

model::CommandOutcome accountFailure(int code, const std::string& reason) {
  return helpers::FailureOutcome(code, reason);
}

model::CommandOutcome accountSuccess(const std::string& message) {
  return helpers::SuccessOutcome(helpers::MessageData(message), message);
}

model::CommandOutcome mapRequestError(const common::Error& error) {
  std::string message = error.text();
  int code = message.find("status 401") != std::string::npos ? output::RCNoCurrentSession
             : message.find("status 404") != std::string::npos
                 ? output::RCNoContentsFoundForOperation
                 : output::RCGeneralError;
  return accountFailure(code, message);
}

std::string verboseSuccessMessage(const model::Command* command,
                                  const restclient::ResponseData* response,
                                  const std::string& detail) {
  std::string trimmedDetail = trimmed(detail);
  if (boolArg(command, "verbose") && response != nullptr && response->ResponseCode != 0) {
    std::string line = helpers::CompletedLine(response->ResponseCode);
    return trimmedDetail.empty() ? line : line + "\n" + trimmedDetail;
  }
  return trimmedDetail;
}

common::Result<std::optional<json::Value>> doGetBody(const std::string& path,
                                                     const model::CommandContext& context) {
  restclient::RequestContext request =
      requestFor(path, restclient::NewRequestData(context.Host), context);
  restclient::VerbResult result = request.DoGet(restclient::Context::Background(context.Waits));
  if (!result.Err.ok()) return requestErrorFromResponse(result);
  return std::move(result.Response.ResponseBody);
}

common::Result<restclient::ResponseData> doPost(const std::string& path, const json::Value& body,
                                                const model::CommandContext& context) {
  return send("POST", path, &body, context);
}
common::Result<restclient::ResponseData> doPatch(const std::string& path, const json::Value& body,
                                                 const model::CommandContext& context) {
  return send("PATCH", path, &body, context);
}
common::Result<restclient::ResponseData> doDelete(const std::string& path,
                                                  const model::CommandContext& context) {
  return send("DELETE", path, nullptr, context);
}

common::Result<std::vector<accountEntry>> listAccounts(const model::CommandContext& context) {
  const auto logger = context.Logger();
  auto expanded = doGetBody(std::string(kAccountsPath) + "?$expand=.", context);
  if (expanded.ok()) {
    auto entries = extractExpandedAccountEntries(*expanded ? &(*expanded)->get() : nullptr);
    if (!entries.empty()) {
      logger.Debug("Loaded Morva accounts using expand query",
                   {Field::Int("count", static_cast<std::int64_t>(entries.size()))});
      return entries;
    }
  }
  auto plain = doGetBody(kAccountsPath, context);
  if (!plain.ok()) return expanded.ok() ? plain.error() : expanded.error();
  std::vector<std::string> paths;
  const rapidjson::Value* members = ja::member(*plain ? &(*plain)->get() : nullptr, "Members");
  if (members != nullptr && members->IsArray()) {
    for (const auto& member : members->GetArray()) {
      std::string path = ja::textOf(ja::member(&member, "@odata.id"));
      if (!path.empty()) paths.push_back(path);
    }
  }
  logger.Debug("Falling back to member-by-member Morva account retrieval",
               {Field::Int("count", static_cast<std::int64_t>(paths.size()))});
  std::vector<accountEntry> entries;
  for (const std::string& path : paths) {
    auto body = doGetBody(path, context);
    if (!body.ok()) return body.error();
    const rapidjson::Value* resource = *body ? &(*body)->get() : nullptr;
    accountEntry entry;
    entry.ID = trimmed(ja::textOf(ja::member(resource, "Id")));
    entry.UserName = trimmed(ja::textOf(ja::member(resource, "UserName")));
    fillFromVendor(entry, resource);
    if (resource != nullptr) entry.Raw = json::Value(*resource);
    entry.Path = path;
    if (entry.ID.empty()) entry.ID = idFromPath(path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

common::Result<std::optional<accountEntry>> findAccount(const std::vector<accountEntry>& accounts,
                                                        const std::string& identifier) {
  const std::string wanted = fold(identifier);
  const accountEntry* byID = nullptr;
  const accountEntry* byName = nullptr;
  for (const accountEntry& account : accounts) {
    if (byID == nullptr && fold(account.ID) == wanted) byID = &account;
    if (byName == nullptr && fold(account.UserName) == wanted) byName = &account;
  }
  if (byID != nullptr && byName != nullptr && byID != byName) {
    return common::Error(
        "Error: " + identifier +
        " is the Id of one account and the user name of another; no change was made.");
  }
  const accountEntry* found = nullptr;
  for (const accountEntry& account : accounts) {
    if (&account == byID || &account == byName) {
      found = &account;
      break;
    }
  }
  if (found == nullptr) return std::optional<accountEntry>();
  return std::optional<accountEntry>(*found);
}

common::Result<std::vector<int>> parsePrivilegeIDs(const std::string& input) {
  std::vector<int> ids;
  std::string whole = trimmed(input);
  if (whole.empty()) return ids;
  size_t start = 0;
  while (start <= whole.size()) {
    size_t comma = whole.find(',', start);
    std::string piece = trimmed(
        whole.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    auto number = text::parseInt64(piece);
    if (!number)
      return common::Error("invalid privilege entered: " + piece + ". privileges must be numbers");
    if (*number < 1 || *number > 10) {
      return common::Error(fmt::format(
          "invalid privilege entered: {}. number does not match an available privilege", *number));
    }
    ids.push_back(static_cast<int>(*number));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

common::Status MorvaAccountsCommand::Validate(model::CommandContext context) {
  auto refuse = [](const std::string& message) {
    return MakeValidationError(message, output::RCInvalidCommandLineError);
  };
  const model::Args& args = helpers::ArgsOf(context);
  if (auto typed = ValidateArgTypes(args, ValidArgs()); !typed.ok()) return typed;
  if (helpers::IsTrue(args, "help")) return common::okStatus();
  if (!context.Host || trimmed(context.Host->URL).empty()) return refuse("host URL is required");
  auto [sub, positionals] = subcommandAndArgs(args);
  const auto& subs = validSubcommands();
  if (std::find(subs.begin(), subs.end(), sub) == subs.end()) {
    return refuse("invalid command " + text::quote(sub) +
                  ". choose from default, add, modify, changepass, delete, addcert, deletecert");
  }
  ArgTable allowed;
  for (const char* base : {"help", "cmdOptions"}) allowed[base] = ValidArgs().at(base);
  for (const std::string& extra : subcommandExtraArgs().at(sub))
    allowed[extra] = ValidArgs().at(extra);
  if (auto known = ValidateKnownArgs(args, allowed, std::string(kName) + " " + sub); !known.ok())
    return known;
  if (auto role = validateRole(args); !role.ok()) return role;
  for (const char* key : {"addprivs", "removeprivs"}) {
    auto found = args.find(key);
    if (found == args.end() || !found->second.IsString() || found->second.AsString().empty())
      continue;
    if (auto parsed = parsePrivilegeIDs(found->second.AsString()); !parsed.ok())
      return refuse(parsed.error().text());
  }
  const size_t count = positionals.size();
  if (sub == "add" && count < 2)
    return refuse("morvaaccounts add requires USERNAMEorID# and LOGINNAME");
  if (sub == "modify" && count < 1) return refuse("morvaaccounts modify requires USERNAMEorID#");
  if (sub == "modify" && helpers::TrimmedStringArg(args, "addprivs").empty() &&
      helpers::TrimmedStringArg(args, "removeprivs").empty() &&
      helpers::TrimmedStringArg(args, "role").empty()) {
    return refuse(
        "Valid Privileges/RoleID have not been provided; no changes have been made to this account.");
  }
  if (sub == "changepass" && count < 2)
    return refuse("morvaaccounts changepass requires USERNAMEorID# and PASSWORD");
  if (sub == "addcert" && count < 2)
    return refuse("morvaaccounts addcert requires USERNAMEorID# and X.509CERTIFICATE");
  if ((sub == "delete" || sub == "deletecert") && count < 1)
    return refuse("morvaaccounts command requires USERNAMEorID#");
  return common::okStatus();
}

model::CommandOutcome MorvaAccountsCommand::Execute(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  if (helpers::IsTrue(args, "help")) return accountSuccess(helpText());
  if (context.Host && !trimmed(context.Host->URL).empty())
    context.Host->URL = helpers::NormalizeHostURL(context.Host->URL);
  auto [sub, positionals] = subcommandAndArgs(args);
  maskPositionalSecrets(context, sub);
  context.Logger().Info("Executing morvaAccounts command with option",
                        {Field::String("subcommand", sub)});
  model::CommandOutcome outcome;
  if (sub == "default") {
    outcome = executeDefault(context);
  } else if (sub == "add") {
    outcome = executeAdd(positionals, context);
  } else if (sub == "modify") {
    outcome = executeModify(positionals, context);
  } else if (sub == "changepass") {
    outcome = executeChangePass(positionals, context);
  } else if (sub == "delete") {
    outcome = executeDelete(positionals, context);
  } else if (sub == "addcert") {
    outcome = executeAddCert(positionals, context);
  } else if (sub == "deletecert") {
    outcome = executeDeleteCert(positionals, context);
  } else {
    outcome = accountFailure(output::RCInvalidCommandLineError, "Invalid command.");
  }
  for (std::string& word : positionals) wipe(word);
  return outcome;
}

}  // namespace morvarest::commands::morvaaccounts
