/*
 * Brings the service up in two steps: logging first, then the choice of where bundles come from.
 * InitLogging returns a start-up context that InitRepository binds again, so both steps log under
 * the same request. In database mode the settings are loaded, and a search client and a Redis
 * client are built and joined into one shared repository. A failure at any step is returned with a
 * prefix naming the step, except a refused log folder, whose error goes back as it is.
 */
#include "lib/bootstrap/bootstrap.hpp"

#include <cstdlib>
#include <string>

#include "common/text.hpp"
#include "infrastructure/bundle/cache/redis_cache.hpp"
#include "infrastructure/bundle/datasource/opensearch_datasource.hpp"
#include "infrastructure/bundle/repository/catalogue_keys.hpp"
#include "infrastructure/bundle/repository/db_repository.hpp"
#include "infrastructure/redis/client.hpp"
#include "infrastructure/search/client.hpp"

namespace solver::bootstrap {

common::Result<logger::RequestContext> InitLogging() {
  common::Status started = logger::InitGlobalLogger(config::GetDefaultLoggerConfig());
  if (!started.ok())
    return common::Error::wrap("failed to initialize global logger", std::move(started).error());
  // A planted folder is refused now, not at the first request that logs to it.
  if (common::Status folder = logger::PrepareLogFolder(config::DefaultLogFolder()); !folder.ok())
    return std::move(folder).error();
  logger::RequestContext startup = logger::WithContext(logger::RequestContext(), "STARTUP");
  {
    // The binding lasts only for this block, so the caller must bind the returned context again
    // for its own start-up lines.
    logger::RequestBinding binding(startup);
    logger::Info("ZOLTRA server initializing", "service", "ZOLTRA_GO", "version", "2.0");
  }
  return startup;
}

// An unset variable means off, and so does any unlisted value: " TRUE " turns the database on,
// while "yes" and "on" do not.
bool UseDatabaseEnabled() {
  const char* raw = std::getenv("ENV_USE_DATABASE");
  if (raw == nullptr) return false;
  const std::string value = common::text::asciiLower(common::text::trimSpace(raw));
  return value == "1" || value == "t" || value == "true";
}

common::Result<std::shared_ptr<bundle::BundleRepository>>
InitRepository(const logger::RequestContext& startup) {
  // A null pointer here is a success, so callers must test the pointer as well as the result. The
  // database settings are not loaded in this mode.
  if (!UseDatabaseEnabled()) return std::shared_ptr<bundle::BundleRepository>();
  logger::RequestBinding binding(startup);
  const config::AppConfig config = config::LoadAppConfig();
  auto repository = NewDBBundleRepository(config);
  if (!repository.ok()) {
    return common::Error::wrap("failed to initialize database-backed repository",
                               std::move(repository).error());
  }
  logger::Info("Database-backed repository initialized (OpenSearch + Redis)");
  return repository;
}

common::Result<std::shared_ptr<bundle::BundleRepository>>
NewDBBundleRepository(const config::AppConfig& config) {
  opensearch::ClientSettings search;
  search.addresses = config.DB.Addresses;
  search.username = config.DB.Username;
  search.password = config.DB.Password;
  search.verify = config.DB.SSLVerify;
  // Follows the basic-auth switch, not whether a username is filled in.
  search.haveCredentials = config.DB.UseBasicAuth;
  search.authMethod = config.DB.AuthMethod;
  auto searchClient = opensearch::NewClient(search);
  if (!searchClient.ok())
    return common::Error::wrap("opensearch client", std::move(searchClient).error());

  redis::RedisSettings cache;
  cache.host = config.Redis.Host;
  cache.port = config.Redis.Port;
  cache.password = config.Redis.Password;
  cache.db = config.Redis.DB;
  cache.tlsEnabled = config.Redis.TLSEnabled;
  cache.caFile = config.Redis.RootCertsPath;
  cache.maxConnections = config.Redis.MaxConnections;
  cache.connectTimeoutSeconds = config.Redis.ConnectTimeoutSeconds;
  cache.socketTimeoutSeconds = config.Redis.SocketTimeoutSeconds;
  cache.cluster = config.Redis.IsCluster;
  // Comes after the search client, so a search client that cannot be built is reported before
  // Redis is contacted.
  auto redisClient = redis::NewClient(cache);
  if (!redisClient.ok()) return common::Error::wrap("redis client", std::move(redisClient).error());

  // The data source and the repository below are given the same namespace; change it in both
  // places together.
  auto dataSource = std::make_shared<bundle::OpenSearchBundleDataSource>(
      std::shared_ptr<opensearch::Client>(std::move(searchClient).value()),
      bundle::CatalogueNamespace());
  auto redisCache = std::make_shared<bundle::RedisCache>(
      std::shared_ptr<redis::Client>(std::move(redisClient).value()), std::chrono::milliseconds(0));
  return std::shared_ptr<bundle::BundleRepository>(std::make_shared<bundle::DBBundleRepository>(
      dataSource, redisCache, bundle::CatalogueNamespace()));
}

}  // namespace solver::bootstrap
