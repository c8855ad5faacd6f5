#include "redfishlib/internal/commands/getinventory/getinventory.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::getinventory {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr auto kRequestTimeout = std::chrono::seconds(180);
constexpr const char* kSystemsPath = "/redfish/v1/systems/";

const std::array<std::pair<const char*, const char*>, 4> kRepoEndpoints = {{
    {"installsets", "/redfish/v1/UpdateService/installsets/?$expand=."},
    {"updatetaskqueue", "/redfish/v1/UpdateService/updatetaskqueue/?$expand=."},
    {"maintenancewindows", "/redfish/v1/UpdateService/maintenancewindows/?$expand=."},
    {"ComponentRepository", "/redfish/v1/UpdateService/ComponentRepository/?$expand=."},
}};

// The context's host with its own authentication; a host that names none goes with the session the
// core loaded for its URL, so a run with only --url is not answered with empty resources.
std::shared_ptr<model::Host> requestHost(const model::CommandContext& context) {
  if (!context.Host || !context.Host->AuthType().empty() || !context.Session) return context.Host;
  auto current = context.Session->Current();
  if (!current || current->Token.empty()) return context.Host;
  auto host = std::make_shared<model::Host>(*context.Host);
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{current->Token}};
  return host;
}

common::Result<json::Value> doGet(const std::string& path, const model::CommandContext& context) {
  auto data = restclient::NewRequestData(requestHost(context));
  auto request = restclient::NewRequestContextFromCommand(context, path, data);
  auto reply = request.DoGet(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), kRequestTimeout));
  if (!reply.Err.ok()) {
    std::string detail = reply.Response.Description(reply.Err.error());
    return common::Error(detail.empty() ? reply.Err.error().text() : detail);
  }
  if (reply.Response.Body() == nullptr) return json::Value::Object();
  return json::Value(*reply.Response.Body());
}

// Stores the body under `key`, or an empty object when the GET failed.
void storeOrEmpty(json::Value& document, const char* key, const std::string& path,
                  const model::CommandContext& context) {
  auto body = doGet(path, context);
  document.Set(key, body.ok() ? *body : json::Value::Object());
}

// Walks the systems collection; with `onlyFirst` it keeps just the system whose Id is "1".
void readSystems(json::Value& document, const rapidjson::Value& collection, bool onlyFirst,
                 const model::CommandContext& context) {
  const rapidjson::Value* members = member(&collection, "Members");
  if (members == nullptr || !members->IsArray()) return;
  for (const auto& entry : members->GetArray()) {
    std::string path = textOf(member(&entry, "@odata.id"));
    if (path.empty()) continue;
    auto body = doGet(path, context);
    if (!body.ok()) continue;
    std::string id = textOf(member(&body->get(), "Id"));
    if (id.empty()) continue;
    if (id == "1") {
      document.Set("systems1", *body);
      if (onlyFirst) return;
    } else if (!onlyFirst) {
      document.Set("systems" + id, *body);
    }
  }
}

void readKeld(json::Value& document, const model::CommandContext& context) {
  std::string link = keldLinkFromSystems(document.get());
  if (link.empty()) return;
  if (auto body = doGet(link, context); body.ok()) document.Set("KELD", *body);
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"inventory",
       {"bool", "Fetch firmware/software inventory, system, KELD, NIC, and date-time data"}},
      {"i", {"bool", "Short form of inventory"}},
      {"keld", {"bool", "Fetch KELD data only"}},
      {"s", {"bool", "Short form of keld"}},
      {"repo_data",
       {"bool", "Fetch Morva repository, install set, task queue, and maintenance window data"}},
      {"r", {"bool", "Short form of repo_data"}},
      {"all", {"bool", "Fetch all data (inventory, KELD, and repo_data)"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<GetInventoryCommand>()); }

std::string keldLinkFromSystems(const rapidjson::Value& document) {
  const rapidjson::Value* keld =
      member(member(member(member(member(&document, "systems1"), "Oem"), "Qvx"), "Links"), "KELD");
  if (keld == nullptr || !keld->IsObject()) return {};
  return textOf(member(keld, "@odata.id"));
}

common::Status GetInventoryCommand::Validate(model::CommandContext context) {
  static const model::Args kNone;
  const model::Args& args = context.Command ? context.Command->args : kNone;
  if (auto known = ValidateKnownArgs(args, ValidArgs(), "getinventory"); !known.ok()) return known;
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  if (!model::GenAtLeast(context.MORVAVersion, 5)) {
    return common::Error("getinventory is only supported on Morva 5 and later");
  }
  return common::okStatus();
}

model::CommandOutcome GetInventoryCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  std::string host = context.Host ? context.Host->URL : std::string();
  const model::Command* command = context.Command.get();
  auto set = [command](const char* name) { return command != nullptr && command->BoolArg(name); };
  bool inventory = set("inventory") || set("i");
  bool keld = set("keld") || set("s");
  bool repository = set("repo_data") || set("r");
  if (!inventory && !keld && !repository) inventory = keld = repository = true;

  json::Value document = json::Value::Object();
  if (inventory) {
    logger.Info("Fetching inventory data for host", {Field::String("host", host)});
    storeOrEmpty(document, "firmwareInventory",
                 "/redfish/v1/updateservice/firmwareinventory/?$expand=.", context);
    storeOrEmpty(document, "softwareInventory",
                 "/redfish/v1/updateservice/softwareinventory/?$expand=.", context);
    if (auto systems = doGet(kSystemsPath, context); systems.ok()) {
      readSystems(document, systems->get(), false, context);
    } else {
      document.Set("systems", json::Value::Object());
    }
    readKeld(document, context);
    storeOrEmpty(document, "EthernetInterfaces",
                 "/redfish/v1/Managers/1/EthernetInterfaces/?$expand=.", context);
    storeOrEmpty(document, "DateTime", "/redfish/v1/Managers/1/DateTime/", context);
    storeOrEmpty(document, "DowngradePolicy", "/redfish/v1/UpdateService/", context);
  }
  if (keld) {
    logger.Info("Fetching KELD data for host", {Field::String("host", host)});
    if (member(&document.get(), "systems1") == nullptr) {
      if (auto systems = doGet(kSystemsPath, context); systems.ok())
        readSystems(document, systems->get(), true, context);
    }
    readKeld(document, context);
  }
  if (repository) {
    logger.Info("Fetching repository data for host", {Field::String("host", host)});
    for (const auto& [key, path] : kRepoEndpoints) storeOrEmpty(document, key, path, context);
  }
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Success(std::move(document));
  outcome.result.CommandSeqID = command != nullptr ? command->commandSeqId : 0;
  return outcome;
}

}  // namespace morvarest::commands::getinventory
