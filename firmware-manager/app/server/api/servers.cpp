// The read side of the server resource and the credential PATCH.
#include "app/server/api/servers.hpp"

#include <algorithm>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "app/server/api/respond.hpp"
#include "app/server/api/sorted_json.hpp"
#include "app/server/config/config.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/database/version_memo.hpp"
#include "app/server/logger/logger.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::api {

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

bool isSet(const std::optional<std::string>& column) { return column && !column->empty(); }

// Stored texts of this thread's page that could not be read as stored; such a page is not kept, so
// every listing of it logs its warnings again.
thread_local int unreadableColumns = 0;

// A stored JSON column as the hub read it: in one pass over the row's text where that reads it
// as the parser would, else parsed. Servers are written with sorted keys, so its members come out
// in key order at every depth either way.
struct StoredJson {
  std::optional<json::Document> value;
  std::optional<SortedJson> text;  // points into the server row
};

using FirmwareByServer = std::map<std::string, std::vector<database::FirmwareInventoryItem>>;
using SoftwareByServer = std::map<std::string, std::vector<database::SoftwareInventoryItem>>;

// A page's rows with their inventories, written one server at a time so the page never holds
// every server's record at once.
struct ServerPageRows {
  const std::vector<database::Server>* servers = nullptr;
  bool includeAnalysis = false;
  const FirmwareByServer* firmware = nullptr;
  const SoftwareByServer* software = nullptr;
};
void writeServerPageRows(json::Writer& writer, const ServerPageRows& rows);

}  // namespace
}  // namespace fm::api

template <> struct common::json::Codec<fm::api::StoredJson> {
  static common::Status read(const rapidjson::Value& value, fm::api::StoredJson& out) {
    auto doc = Document::parse(encode(View(&value)));
    if (!doc) return std::move(doc).error();
    out.value = std::move(*doc);
    return okStatus();
  }
  static void write(Writer& writer, const fm::api::StoredJson& stored) {
    if (stored.text)
      stored.text->write(writer);
    else if (stored.value)
      writer.value(*stored.value->root().get());
    else
      writer.null();
  }
  static bool isEmpty(const fm::api::StoredJson& stored) { return !stored.value && !stored.text; }
};

template <> struct common::json::Codec<fm::api::ServerPageRows> {
  static common::Status read(const rapidjson::Value&, fm::api::ServerPageRows&) {
    return common::Error("a server page is only written");
  }
  static void write(Writer& writer, const fm::api::ServerPageRows& rows) {
    fm::api::writeServerPageRows(writer, rows);
  }
};

namespace fm::api {

namespace {

using ServerResource = common::firmware_manager::BasicServer<StoredJson, StoredJson, StoredJson>;

const json::EncodeOptions kSorted{.indent = {}, .escapeHtml = true, .sortKeys = true};

rapidjson::Value textValue(json::Document& doc, std::string_view text) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                          doc.allocator());
}

constexpr std::string_view kEmptyObject = "{}";

StoredJson storedText(std::string_view text, SortedJson::Root root) {
  return {std::nullopt, SortedJson::read(text, root)};
}

StoredJson parsedJson(json::Document doc) { return {std::move(doc), std::nullopt}; }

StoredJson lastFirmwareUpdate(const database::Server& server) {
  if (isSet(server.LastFirmwareUpdate)) {
    StoredJson stored = storedText(*server.LastFirmwareUpdate, SortedJson::Root::kObject);
    if (stored.text) return stored;
    auto doc = json::Document::parseObject(*server.LastFirmwareUpdate);
    if (doc) return parsedJson(std::move(*doc));
    ++unreadableColumns;
    logger::Warn("failed to deserialize last_firmware_update for server {}: {}", server.ID,
                 doc.error().text());
    return parsedJson(json::Document::object());
  }
  StoredJson out = storedText(kEmptyObject, SortedJson::Root::kObject);
  const std::string_view status =
      isSet(server.LastFwStatus) ? std::string_view(*server.LastFwStatus) : std::string_view();
  if (isSet(server.LastFwAttemptedAt) &&
      (status == "OK" || status == "FAILED" || status == "PENDING_REBOOT")) {
    out.text->addIfAbsent("attemptedAt", *server.LastFwAttemptedAt);
    out.text->addIfAbsent("status", status);
  }
  return out;
}

// The analysis columns join the stored report unless it has them: the report's own members win.
template <class Put> void putAnalysisColumns(const database::Server& server, Put&& put) {
  auto putIfSet = [&put](std::string_view key, const std::optional<std::string>& column) {
    if (isSet(column)) put(key, *column);
  };
  put("attemptedAt", *server.LastAnalysisAttemptedAt);
  put("status", server.LastAnalysisStatus ? std::string_view(*server.LastAnalysisStatus) : "");
  putIfSet("completedAt", server.LastAnalysisCompletedAt);
  putIfSet("attemptedBaselineUri", server.LastAnalysisBaselineURI);
  putIfSet("attemptedBaselineDisplayName_", server.LastAnalysisBaselineName);
}

StoredJson lastAnalysisOperation(const database::Server& server) {
  if (!isSet(server.LastAnalysisAttemptedAt))
    return storedText(kEmptyObject, SortedJson::Root::kObject);
  StoredJson stored =
      storedText(isSet(server.LastAnalysisReport) ? *server.LastAnalysisReport : kEmptyObject,
                 SortedJson::Root::kObject);
  if (stored.text) {
    putAnalysisColumns(server, [&stored](std::string_view key, std::string_view value) {
      stored.text->addIfAbsent(key, value);
    });
    return stored;
  }
  json::Document out = json::Document::object();
  if (isSet(server.LastAnalysisReport)) {
    auto report = json::Document::parseObject(*server.LastAnalysisReport);
    if (report) {
      out = std::move(*report);
    } else {
      ++unreadableColumns;
      logger::Warn("failed to deserialize last_analysis_report for server {}: {}", server.ID,
                   report.error().text());
    }
  }
  putAnalysisColumns(server, [&out](std::string_view key, std::string_view value) {
    if (!out.root().member(key).exists()) out.set(out.value(), key, textValue(out, value));
  });
  return parsedJson(std::move(out));
}

template <class Item>
std::vector<common::firmware_manager::InventoryItem> inventoryItems(const std::vector<Item>& rows) {
  std::vector<common::firmware_manager::InventoryItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) {
    items.push_back(
        {row.DeviceContext.value_or(""), row.Name.value_or(""), row.Version.value_or("")});
  }
  return items;
}

ServerResource serverResource(const database::Server& server, bool includeAnalysis);

// The server with the inventories given, each only when it has rows.
ServerResource serverWithInventories(const database::Server& server, bool includeAnalysis,
                                     const std::vector<database::FirmwareInventoryItem>* firmware,
                                     const std::vector<database::SoftwareInventoryItem>* software) {
  ServerResource resource = serverResource(server, includeAnalysis);
  if (firmware != nullptr) resource.firmwareInventory = inventoryItems(*firmware);
  if (software != nullptr) resource.softwareInventory = inventoryItems(*software);
  return resource;
}

// One server with its inventories, each only when it has rows and could be read.
std::string serverWithInventories(Services& services, const database::Server& server,
                                  bool includeAnalysis) {
  std::optional<std::vector<database::FirmwareInventoryItem>> firmware;
  std::optional<std::vector<database::SoftwareInventoryItem>> software;
  if (services.FirmwareInventory != nullptr) {
    if (auto rows = services.FirmwareInventory->ListByServerID({}, server.ID); rows)
      firmware = std::move(*rows);
  }
  if (services.SoftwareInventory != nullptr) {
    if (auto rows = services.SoftwareInventory->ListByServerID({}, server.ID); rows)
      software = std::move(*rows);
  }
  return json::encode(serverWithInventories(server, includeAnalysis,
                                            firmware ? &*firmware : nullptr,
                                            software ? &*software : nullptr),
                      kSorted);
}

// A page's inventories of one kind in one read, by server id; none when they could not be read,
// which clears `complete`.
template <class Item>
std::map<std::string, std::vector<Item>>
pageInventories(database::InventoryRepository<Item>* repository,
                const std::vector<std::string>& ids, bool& complete) {
  if (repository == nullptr || ids.empty()) return {};
  auto read = repository->ListByServerIDs({}, ids);
  if (!read) complete = false;
  return read ? std::move(*read) : std::map<std::string, std::vector<Item>>{};
}

template <class Item>
const std::vector<Item>* itemsOf(const std::map<std::string, std::vector<Item>>& byServer,
                                 const std::string& id) {
  auto found = byServer.find(id);
  return found == byServer.end() ? nullptr : &found->second;
}

void writeServerPageRows(json::Writer& writer, const ServerPageRows& rows) {
  writer.startArray();
  for (const auto& server : *rows.servers) {
    writer.write(serverWithInventories(server, rows.includeAnalysis,
                                       itemsOf(*rows.firmware, server.ID),
                                       itemsOf(*rows.software, server.ID)));
  }
  writer.endArray();
}

bool firstValueSet(const Request& request, std::string_view name) {
  auto value = request.queryParam(name);
  return value && !value->empty();
}

bool analysisFlag(const Request& request) {
  return common::text::equalsIgnoreCase(request.queryParam("include-all-data").value_or(""),
                                        "true") ||
         firstValueSet(request, "analyzefirmwareupdatedetails") ||
         firstValueSet(request, "analyzeResults");
}

// An empty path id answers 400.
bool serverIDMissing(Response& response, const std::string& id) {
  if (!id.empty()) return false;
  respondError(response, ApiError::ServerIdRequired);
  return true;
}

// Pages built at once. A page holds its rows and its items until it is written, and a fleet's
// worth of callers paging through the list at the same moment would otherwise hold all of theirs
// together; more builds at once than cores would not answer sooner.
std::counting_semaphore<>& pageBuilds() {
  static std::counting_semaphore<> builds(
      static_cast<std::ptrdiff_t>(std::max(4u, std::thread::hardware_concurrency())));
  return builds;
}

// Whole answers by request, kept while the store's version stays the same: a screen polling the
// list, or many callers paging through it together, get the same bytes without the page being
// read and written again. The servers and their inventories are all read through one store.
database::VersionMemo<std::shared_ptr<const std::string>>& keptPages() {
  static database::VersionMemo<std::shared_ptr<const std::string>> pages(4 << 20);
  return pages;
}

// A kept page goes out from the kept bytes: a page of 100 servers is about a quarter of a MiB, and
// copying it into fresh memory for every caller cost more than looking it up. A caller that
// accepts compressed answers gets it as a body, which the server may compress.
void respondPage(const Request& request, Response& response,
                 std::shared_ptr<const std::string> body) {
  response.status = 200;
  response.headers.set("Content-Type", "application/json");
  if (request.headers.has("Accept-Encoding")) {
    response.bodyWriter = nullptr;
    response.body = *body;
    return;
  }
  response.body.clear();
  response.streamLength = body->size();
  response.bodyWriter = [body = std::move(body)](const common::http::DataSink& sink) {
    return sink(*body);
  };
}

void getServers(Services& services, Request& request, Response& response) {
  const std::string filter = request.queryParam("filter").value_or("");
  auto sort = parseServerSort(request.queryParam("sort").value_or(""));
  if (!sort) {
    respondErrorText(response, ApiError::ServerSortInvalid, sort.error().text());
    return;
  }
  const int limit = getIntParam(request, "limit", 50);
  const int offset = getIntParam(request, "offset", 0);
  if (limit < 1 || limit > 100) {
    respondError(response, ApiError::ServerLimitParamInvalid);
    return;
  }
  if (offset < 0) {
    respondError(response, ApiError::ServerOffsetParamInvalid);
    return;
  }
  auto condition = parseODataFilter(filter, serverFilterProperties());
  if (!condition) {
    logger::Error("invalid server filter: filter={} err={}", common::text::quote(filter),
                  condition.error().text());
    respondError(response, ApiError::ServerFilterSyntaxInvalid);
    return;
  }
  const bool analysis =
      analysisFlag(request) ||
      common::text::asciiLower(filter).find("analyzefirmwareupdatedetails") != std::string::npos;
  const std::string key = database::memoKey(
      condition->where + '\x1e' + sort->key + ' ' + sort->direction + ' ' + std::to_string(limit) +
          ' ' + std::to_string(offset) + (analysis ? " analysis" : ""),
      condition->args);
  const std::optional<database::StoreVersion> before = services.Servers->Version();
  if (before) {
    if (auto kept = keptPages().find(*before, key))
      return respondPage(request, response, std::move(*kept));
  }
  pageBuilds().acquire();
  struct Release {
    ~Release() { pageBuilds().release(); }
  } release;
  auto page = services.Servers->List({}, condition->where, condition->args, sort->key,
                                     sort->direction, limit, offset);
  if (!page) {
    logger::Error("failed to list servers: {}", page.error().text());
    respondError(response, ApiError::ServerListQueryFailed);
    return;
  }
  std::vector<std::string> ids;
  ids.reserve(page->Items.size());
  for (const auto& server : page->Items) ids.push_back(server.ID);
  bool complete = true;
  const auto firmware = pageInventories(services.FirmwareInventory, ids, complete);
  const auto software = pageInventories(services.SoftwareInventory, ids, complete);
  // Each server is written straight into the body as it is built, so callers that page through
  // the whole fleet at once do not also hold every page's records or copies of their texts.
  common::firmware_manager::BasicServerPage<ServerPageRows> answer;
  answer.count = static_cast<int64_t>(page->Items.size());
  answer.items = {&page->Items, analysis, &firmware, &software};
  answer.limit = limit;
  answer.offset = offset;
  answer.total = page->TotalCount;
  std::string body;
  unreadableColumns = 0;
  json::Writer writer(body, kSorted);
  writer.write(answer);
  body += '\n';
  auto built = std::make_shared<const std::string>(std::move(body));
  // Kept only when every read went through and nothing was written meanwhile.
  if (before && complete && unreadableColumns == 0 && services.Servers->Version() == before)
    keptPages().put(*before, key, built, built->size() + key.size());
  respondPage(request, response, std::move(built));
}

void getServer(Services& services, Request& request, Response& response) {
  const std::string id = request.pathParam("id");
  if (serverIDMissing(response, id)) return;
  auto server = findServerOrRespond(services, response, id);
  if (!server) return;
  respondJSON(response, 200,
              json::RawJson{serverWithInventories(services, *server, analysisFlag(request))});
}

// A supplied member: present and not JSON null (an empty text counts).
std::optional<std::string> supplied(json::View credentials, std::string_view key) {
  json::View value = credentials.memberFold(key);
  if (!value.exists() || value.isNull()) return std::nullopt;
  return std::string(value.string().value_or(""));
}

void patchServer(Services& services, Request& request, Response& response) {
  const std::string id = request.pathParam("id");
  if (serverIDMissing(response, id)) return;
  if (!request.header("Content-Type").starts_with("application/merge-patch+json")) {
    respondError(response, ApiError::ServerPatchContentTypeInvalid);
    return;
  }
  auto doc = json::Document::parse(request.body);
  // Every level must be an object when present; credential values must be texts when not null.
  auto badBody = [&] { respondError(response, ApiError::RequestBodyInvalid); };
  if (!doc || !doc->root().isObject()) return badBody();
  json::View level = doc->root();
  for (std::string_view key : {"hardware", "bmc", "userDefined"}) {
    json::View next = level.memberFold(key);
    if (next.exists() && !next.isNull() && !next.isObject()) return badBody();
    level = next.isObject() ? next : json::View();
  }
  for (std::string_view key : {"username", "password"}) {
    json::View value = level.memberFold(key);
    if (value.exists() && !value.isNull() && !value.isString()) return badBody();
  }
  const std::optional<std::string> newUser = supplied(level, "username");
  const std::optional<std::string> newPassword = supplied(level, "password");
  if (!newUser && !newPassword) {
    respondError(response, ApiError::ServerCredentialFieldRequired);
    return;
  }
  auto server = findServerOrRespond(services, response, id);
  if (!server) return;
  auto decrypt = [&](const std::optional<std::string>& stored,
                     std::string_view what) -> std::optional<std::string> {
    if (!isSet(stored)) return std::string();
    auto plain = crypto::DecryptCredential(*stored, services.DEK);
    if (!plain) {
      logger::Error("failed to decrypt {} for server {}: {}", what, id, plain.error().text());
      return std::nullopt;
    }
    return std::move(*plain);
  };
  auto storedUser = decrypt(server->MorvaUname, "username");
  auto storedPassword = storedUser ? decrypt(server->MorvaPassword, "password") : std::nullopt;
  if (!storedUser || !storedPassword) {
    respondError(response, ApiError::ServerCredentialsReadFailed);
    return;
  }
  const std::string user = newUser.value_or(*storedUser);
  const std::string password = newPassword.value_or(*storedPassword);
  if (common::text::trimSpace(user).empty() || common::text::trimSpace(password).empty()) {
    respondError(response, ApiError::ServerCredentialFieldsEmpty);
    return;
  }
  const morvaadapter::Environment& env = services.Adapter;
  morvaadapter::models::AdapterConfig config;
  config.MORVAIPAddress = server->MorvaIP.value_or("");
  config.Mode = morvaadapter::models::NodeMode::kRemote;
  config.NoAppToken = true;
  config.Username = user;
  config.Password = password;
  config.MORVAType = server->MorvaType.value_or("");
  config.CertificateFingerprint = server->CertificateFingerprint.value_or("");
  config.LogLevel = env.settings.LogLevel;
  morvaadapter::ApplyServerLogDir(env.settings, config, id, config.MORVAIPAddress);
  auto adapter = env.makeAdapter(config);
  if (!adapter) {
    logger::Error("failed to create Morva adapter for server {}: {}", id, adapter.error().text());
    respondError(response, ApiError::ServerMorvaAdapterInitFailed);
    return;
  }
  // A shutdown ends the check's tool run instead of waiting for the controller.
  const morvaadapter::OperationResult login = (*adapter)->ConnectNode(
      morvaadapter::models::Context(services.AppCtx.value_or(std::stop_token{})));
  if (login.is(morvaadapter::models::AdapterStatus::kFingerprintMismatch)) {
    logger::Info("certificate fingerprint verification failed for server {}: {}", id,
                 login.Message);
    respondError(response, ApiError::ServerFingerprintMismatch);
    return;
  }
  if (login.StatusCode != 0) {
    logger::Warn("Morva credentials verification failed for server {}: {}", id, login.Message);
    respondError(response, ApiError::ServerMorvaCredentialVerifyFailed,
                 {{"result", login.Message}});
    return;
  }
  // The logout may finish after the answer. It runs as counted background work, which can be
  // waited for, not on a detached thread that may outlive the process's globals.
  workflows::spawnBackground([session = std::shared_ptr<morvaadapter::MORVAAdapter>(
                                  std::move(*adapter))] { session->DisconnectNode({}); });

  auto encryptedUser = crypto::Encrypt(user, services.DEK);
  if (!encryptedUser)
    logger::Error("failed to encrypt username for server {}: {}", id, encryptedUser.error().text());
  auto encryptedPassword = encryptedUser ? crypto::Encrypt(password, services.DEK) : encryptedUser;
  if (encryptedUser && !encryptedPassword) {
    logger::Error("failed to encrypt password for server {}: {}", id,
                  encryptedPassword.error().text());
  }
  if (!encryptedUser || !encryptedPassword) {
    respondError(response, ApiError::ServerCredentialsEncryptFailed);
    return;
  }
  database::Changes changes;
  changes["morva_uname"] = *encryptedUser;
  changes["morva_password"] = *encryptedPassword;
  changes["generation"] = server->Generation ? *server->Generation + 1 : int64_t{1};
  changes["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = services.Servers->Update({}, id, changes); !written) {
    logger::Error("failed to update credentials for server {}: {}", id, written.error().text());
    respondError(response, ApiError::ServerCredentialsUpdateFailed);
    return;
  }
  auto updated = services.Servers->GetByID({}, id);
  if (!updated) {
    logger::Error("failed to re-fetch server {} after credential update: {}", id,
                  updated.error().text());
    respondError(response, ApiError::ServerQueryFailed);
    return;
  }
  respondJSON(response, 200, json::RawJson{serverWithInventories(services, *updated, false)});
}

}  // namespace

const FilterProperties& serverFilterProperties() {
  static const FilterProperties properties = {
      {"id", "id"},
      {"name", "name"},
      {"resourceuri", "resource_uri"},
      {"createdat", "created_at"},
      {"updatedat", "updated_at"},
      {"platformfamily", "platform_family"},
      {"servergeneration", "server_generation"},
      {"firmwarebundleuri", "firmware_bundle_uri"},
      {"processorvendor", "processor_vendor"},
      {"automorvafwupdate", "auto_morva_fw_update"},
      {"hardware/model", "hw_model"},
      {"hardware/powerstate", "hw_power_state"},
      {"hardware/serialnumber", "hw_serial_number"},
      {"hardware/productid", "hw_product_id"},
      {"hardware/indicatorled", "hw_indicator_led"},
      {"hardware/uuid", "hw_uuid"},
      {"host/hostname", "host_hostname"},
      {"host/osname", "host_os_name"},
      {"host/osversion", "host_os_version"},
      {"host/osdescription", "host_os_description"},
      {"host/ostype", "host_os_type"},
      {"lastfirmwareupdate/status", "last_fw_status"},
      {"lastfirmwareupdate/attemptedat", "last_fw_attempted_at"},
      {"lastanalysisoperation/status", "last_analysis_status"},
      {"lastanalysisoperation/attemptedat", "last_analysis_attempted_at"},
      {"analyzefirmwareupdatedetails", "analyze_results"},
      {"state/connected", "connected"},
      {"state/connectedmodifiedat", "connected_modified_at"},
  };
  return properties;
}

namespace {

StoredJson analyzeResults(const database::Server& server) {
  StoredJson stored = storedText(*server.AnalyzeResults, SortedJson::Root::kArray);
  if (stored.text) return stored;
  auto doc = json::Document::parse(*server.AnalyzeResults);
  if (doc && doc->root().isArray()) return parsedJson(std::move(*doc));
  ++unreadableColumns;
  logger::Warn("failed to deserialize analyze_results for server {}: {}", server.ID,
               doc ? std::string("not a JSON array") : doc.error().text());
  return {};
}

ServerResource serverResource(const database::Server& server, bool includeAnalysis) {
  namespace fwm = common::firmware_manager;
  ServerResource out;
  out.id = server.ID;
  out.type = "brantis/server";
  out.name = server.Name;
  out.generation = server.Generation && *server.Generation > 0 ? *server.Generation : 1;
  out.lastFirmwareUpdate = lastFirmwareUpdate(server);
  out.lastAnalysisOperation = lastAnalysisOperation(server);
  out.firmwareBundleUri = server.FirmwareBundleURI.value_or("");
  out.createdAt = server.CreatedAt;
  out.updatedAt = out.lastSeen = server.UpdatedAt;
  out.resourceUri =
      server.ResourceURI.empty() ? "/brantis/v1/servers/" + server.ID : server.ResourceURI;
  out.ipAddress = server.MorvaIP.value_or("");
  out.platformFamily = server.PlatformFamily.value_or("");
  if (isSet(server.ServerGeneration)) {
    const std::string normal = normalizeServerGeneration(*server.ServerGeneration);
    out.serverGeneration = normal.empty() ? *server.ServerGeneration : normal;
  }
  out.powerState = server.HwPowerState.value_or("");

  fwm::ServerBmc bmc{server.BMCHostname.value_or(""), server.MorvaIP.value_or(""),
                     server.MorvaType.value_or("")};
  fwm::ServerHardware hardware{std::nullopt,
                               server.HwIndicatorLed.value_or(""),
                               server.HwModel.value_or(""),
                               server.HwPowerState.value_or(""),
                               server.HwProductID.value_or(""),
                               server.HwSerialNumber.value_or(""),
                               server.HwUuid.value_or("")};
  if (!bmc.hostname.empty() || !bmc.ip.empty() || !bmc.version.empty())
    hardware.bmc = std::move(bmc);
  if (hardware.bmc || !hardware.indicatorLed.empty() || !hardware.model.empty() ||
      !hardware.powerState.empty() || !hardware.productId.empty() ||
      !hardware.serialNumber.empty() || !hardware.uuid.empty()) {
    out.hardware = std::move(hardware);
  }

  fwm::ServerHost host{server.HostHostname.value_or(""), server.HostOsDescription.value_or(""),
                       server.HostOsName.value_or(""), server.HostOsType.value_or(0),
                       server.HostOsVersion.value_or("")};
  if (server.MorvaIP.value_or("") == "localhost") host.hostname = "localhost";
  if (!host.hostname.empty() || !host.osDescription.empty() || !host.osName.empty() ||
      host.osType != 0 || !host.osVersion.empty()) {
    out.host = std::move(host);
  }

  out.oem.qvx.credentialsRequired = server.CredentialsRequired && *server.CredentialsRequired != 0;
  out.updatedBaseline = server.FwBundleDisplayName.value_or("");
  out.processorVendor = server.ProcessorVendor.value_or("");
  if (includeAnalysis && isSet(server.AnalyzeResults))
    out.analyzeFirmwareUpdateDetails = analyzeResults(server);
  out.state.connected = !server.Connected || *server.Connected == 1;
  out.state.connectedModifiedAt = server.ConnectedModifiedAt.value_or("");
  return out;
}

}  // namespace

std::string convertServerModelToAPI(const database::Server& server, bool includeAnalysis) {
  return json::encode(serverResource(server, includeAnalysis), kSorted);
}

std::string
convertFirmwareInventoryToAPI(const std::vector<database::FirmwareInventoryItem>& rows) {
  return json::encode(inventoryItems(rows));
}

std::string
convertSoftwareInventoryToAPI(const std::vector<database::SoftwareInventoryItem>& rows) {
  return json::encode(inventoryItems(rows));
}

std::string normalizeServerGeneration(std::string_view input) {
  std::string compact;
  for (char c : common::text::trimSpace(input)) {
    if (c != ' ' && c != '\t') compact += c;
  }
  compact = common::text::asciiUpper(compact);
  for (std::string_view number : {"10", "11", "12", "13"}) {
    const std::string plain = "KYR" + std::string(number);
    if (compact == plain || compact == "KYR_" + std::string(number) ||
        compact == "KYR-" + std::string(number)) {
      return "KYR_" + std::string(number);
    }
  }
  return "";
}

common::Result<ServerSort> parseServerSort(std::string_view input) {
  std::vector<std::string> words;
  std::string current;
  for (char c : input) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  if (words.empty()) return ServerSort{"lastSeen", "desc"};
  if (!database::ServerSortColumn(words[0])) {
    return common::Error("invalid sort field " + common::text::quote(words[0]));
  }
  if (words.size() == 1) return ServerSort{words[0], words[0] == "lastSeen" ? "desc" : "asc"};
  if (words.size() == 2) {
    const std::string direction = common::text::asciiLower(words[1]);
    if (direction != "asc" && direction != "desc") {
      return common::Error("invalid sort direction " + common::text::quote(words[1]) +
                           "; must be asc or desc");
    }
    return ServerSort{words[0], direction};
  }
  return common::Error("invalid sort value " + common::text::quote(input));
}

std::optional<database::Server> findServerOrRespond(Services& services, Response& response,
                                                    const std::string& id) {
  auto server = services.Servers->GetByID({}, id);
  if (server) return std::move(*server);
  if (server.error().is(database::kErrNoRows)) {
    respondError(response, ApiError::ServerNotFound, {{"serverId", id}});
  } else {
    logger::Error("failed to fetch server {}: {}", id, server.error().text());
    respondError(response, ApiError::ServerQueryFailed);
  }
  return std::nullopt;
}

void registerServerRoutesReadSide(common::http::Router& router, Services& services) {
  Services* svc = &services;
  router.get("", [svc](Request& q, Response& r) { getServers(*svc, q, r); },
             {.name = "getServers"});
  router.get("/{id}", [svc](Request& q, Response& r) { getServer(*svc, q, r); },
             {.name = "getServer"});
  router.patch("/{id}", [svc](Request& q, Response& r) { patchServer(*svc, q, r); },
               {.name = "patchServer"});
}

}  // namespace fm::api
