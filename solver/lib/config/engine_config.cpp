#include "lib/config/engine_config.hpp"

#include "common/text.hpp"
#include "common/platform_paths.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

namespace solver::config {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> sequenceAsJson(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : list[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::optional<bool> readBool(std::string_view text) {
  return common::text::parseBool(common::text::asciiLower(common::text::trimSpace(text)));
}

std::once_flag gTableBuilt;
std::map<std::string, EngineConfig>* gTable = nullptr;

}  // namespace

std::optional<std::string> StageConfig::GetInstallsetSequenceAsString() const {
  if (InstallsetSequence.size() == 1 && InstallsetSequence.front() == "Any")
    return std::string("Any");
  return sequenceAsJson(InstallsetSequence);
}

std::optional<std::string> UpdateConfig::GetPreInstallsetSequenceAsString() const {
  return sequenceAsJson(PreInstallsetSequence);
}

std::optional<std::string> UpdateConfig::GetPostInstallsetSequenceAsString() const {
  return sequenceAsJson(PostInstallsetSequence);
}

void BuildEngineConfigTable() {
  std::call_once(gTableBuilt, [] {
    static std::map<std::string, EngineConfig> table;
    for (const char* name : {"BRANTIS", "BRANTIS4VC", "HALVO", "WENDRO"}) {
      EngineConfig record;
      record.EngineName = name;
      record.Stage.OverallExecutionTimeInMinutes = 120;
      record.Stage.InstallsetSequence = {"Any"};
      record.Update.AllowUserToTriggerReboot = false;
      record.Update.PreInstallsetSequence = {"A", "B", "B+", "D"};
      record.Update.PostInstallsetSequence = {"B-", "C", "B+"};
      table.emplace(name, std::move(record));
    }
    gTable = &table;
  });
}

common::Result<EngineConfig> GetEngineConfig(std::string_view name) {
  BuildEngineConfigTable();
  auto found = gTable->find(common::text::asciiUpper(name));
  if (found == gTable->end()) {
    return common::Error("configuration not found for engine: " + std::string(name));
  }
  return found->second;
}

std::string LoggerConfig::GetLogPathForRequestor(std::string_view requestorType) const {
  auto found = RequestorLogPaths.find(std::string(requestorType));
  return found == RequestorLogPaths.end() ? std::string() : found->second;
}

namespace {

std::vector<std::string> folderList(const char* name) {
  std::vector<std::string> folders;
  const std::string listed = env(name);
  for (std::string_view rest = listed; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string_view folder = common::text::trimSpace(rest.substr(0, colon));
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

}  // namespace

std::string DefaultLogFolder() {
  const std::string chosen(common::text::trimSpace(env("ZOLTRA_LOG_FOLDER")));
  if (!chosen.empty()) return chosen;
  return (common::tempFolder() / "brisel-zoltra-ormund").string();
}

std::vector<std::string> LoadLogRoots() {
  std::vector<std::string> roots = folderList("ENV_LOG_ROOTS");
  if (!roots.empty()) return roots;
  // The firmware manager keeps its logs in a folder named after its release, 20.1.0.
  return {(common::dataRoot() / "20_1_0" / "logs").string()};
}

std::vector<std::string> LoadDepotFolders() {
  std::vector<std::string> folders = folderList("ZOLTRA_DEPOT_FOLDERS");
  if (!folders.empty()) return folders;
  return {(common::dataRoot() / "depot").string()};
}

LoggerConfig GetDefaultLoggerConfig() {
  LoggerConfig config;
  // Read as written: a blank before "true" leaves the level at INFO.
  const auto debug = common::text::parseBool(env("ENV_ENABLE_DEBUG_LOG"));
  config.Level = debug.value_or(false) ? constants::LogLevel::kDebug : constants::LogLevel::kInfo;
  config.ServiceName = "ZOLTRA";
  config.Rotation = RotationConfig{20, 2, 90, true};
  const std::string path = DefaultLogFolder() + "/zoltra.log";
  for (const char* requestor : {"BRANTIS", "WENDRO", "BRANTIS4VC", "HALVO"})
    config.RequestorLogPaths[requestor] = path;
  config.LogRoots = LoadLogRoots();
  return config;
}

bool envBool(std::string_view text) { return readBool(text).value_or(false); }

bool envBoolDefault(std::string_view text, bool fallback) {
  return readBool(text).value_or(fallback);
}

int64_t envInt(std::string_view text, int64_t fallback) {
  std::string_view trimmed = common::text::trimSpace(text);
  if (!trimmed.empty() && trimmed.front() == '+') {
    trimmed.remove_prefix(1);
    if (!trimmed.empty() && (trimmed.front() == '-' || trimmed.front() == '+')) return fallback;
  }
  if (trimmed.empty()) return fallback;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (error != std::errc() || end != trimmed.data() + trimmed.size()) return fallback;
  return value;
}

DBConfig LoadDBConfig() {
  DBConfig config;
  const std::string addresses = env("OPENSEARCH_ADDRESSES");
  if (common::text::trimSpace(addresses).empty()) {
    config.Addresses = {"https://localhost:9200"};
  } else {
    size_t start = 0;
    while (true) {
      const size_t comma = addresses.find(',', start);
      const std::string_view piece = std::string_view(addresses).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start);
      config.Addresses.emplace_back(common::text::trimSpace(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  config.Username = env("OPENSEARCH_USERNAME");
  config.Password = env("OPENSEARCH_PASSWORD");
  config.SSLVerify = envBoolDefault(env("OPENSEARCH_SSL_VERIFY"), true);
  config.UseBasicAuth = !config.Username.empty() && !config.Password.empty();
  config.AuthMethod = std::string(common::text::trimSpace(env("AUTH_METHOD")));
  if (config.AuthMethod.empty()) config.AuthMethod = "http_auth";
  config.NumShards = envInt(env("OPENSEARCH_NUM_SHARDS"), 1);
  config.NumReplicas = envInt(env("OPENSEARCH_NUM_REPLICAS"), 2);
  return config;
}

RedisConfig LoadRedisConfig() {
  RedisConfig config;
  const std::string host = env("REDIS_HOST");
  config.Host = common::text::trimSpace(host).empty() ? std::string("localhost") : host;
  config.Port = envInt(env("REDIS_PORT"), 6379);
  config.Password = std::string(common::text::trimSpace(env("REDIS_PASSWORD")));
  config.DB = envInt(env("REDIS_DB"), 0);
  config.TLSEnabled = envBool(env("REDIS_SSL_VERIFY"));
  config.RootCertsPath = env("REDIS_SSL_ROOT_CERTS");
  config.MaxConnections = envInt(env("REDIS_MAX_CONNECTIONS"), 100);
  config.ConnectTimeoutSeconds = envInt(env("REDIS_SOCKET_CONNECT_TIMEOUT"), 5);
  config.SocketTimeoutSeconds = envInt(env("REDIS_SOCKET_TIMEOUT"), 3);
  config.IsCluster = !config.Password.empty() || !config.RootCertsPath.empty();
  return config;
}

AppConfig LoadAppConfig() { return AppConfig{LoadDBConfig(), LoadRedisConfig()}; }

}  // namespace solver::config
