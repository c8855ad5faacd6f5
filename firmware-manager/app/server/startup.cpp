#include "app/server/startup.hpp"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/server/api/auth/login.hpp"
#include "app/server/api/auth/tokens.hpp"
#include "app/server/certmgr/certmgr.hpp"
#include "app/server/config/config.hpp"
#include "app/server/crypto/dek.hpp"
#include "app/server/crypto/master_key.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/oembrand/oembrand.hpp"
#include "app/server/version.hpp"
#include "app/server/web.hpp"
#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace fm::server {

namespace fs = std::filesystem;
using common::Error;
using common::Status;

namespace {

// Ends the process at once with status 1: the message is in the log, nothing else is cleaned up.
[[noreturn]] void exitFailed() {
  logger::Shutdown();
  std::_Exit(1);
}

std::string envOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// "host:port" with an empty host meaning every address.
std::pair<std::string, int> splitAddress(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return {address, 0};
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  auto port = common::text::parseNumber<int>(std::string_view(address).substr(colon + 1));
  if (!port || *port < 0 || *port > 65535) return {host, -1};
  return {host, *port};
}

// Where the platform layer keeps the master key and whether the CA joins the system's roots.
crypto::MasterKeyStoreOptions keyStoreOptions() {
  crypto::MasterKeyStoreOptions options = crypto::MasterKeyStoreOptions::defaults();
  if (std::string folder = envOr("OSTREL_KEY_DIR", ""); !folder.empty()) {
    options.systemFolder = folder;
    options.userFolder = folder;
  }
  return options;
}

}  // namespace

Status checkTrustFolder(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return Error(
        fmt::format("Trust folder {} cannot be read: {}; put the maker's public keys there",
                    folder.string(), std::strerror(errno)));
  }
  ::closedir(listing);
  return common::okStatus();
}

Status verifyBaselineManagerConfig(const std::string& serviceURL, const Sleeper& sleep) {
  const std::string trimmed(common::text::trimSpace(serviceURL));
  auto parsed = common::parseUrl(trimmed);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
    return Error(fmt::format("baseline.service_url {} is not a valid absolute URL",
                             common::text::quote(trimmed)));
  }
  std::string health = trimmed;
  while (!health.empty() && health.back() == '/') health.pop_back();
  health += "/healthz";

  common::http::ClientOptions options;
  options.timeout = std::chrono::seconds(3);
  options.connectTimeout = std::chrono::seconds(3);
  options.redirects = common::http::RedirectPolicy::kSameOrigin;
  const common::http::Client client(options);
  constexpr int kAttempts = 3;
  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto answer = client.get(health);
    if (answer && answer->status < 300) return common::okStatus();
    last = answer ? Error(fmt::format("unexpected status {} from {}", answer->status, health))
                  : answer.error();
    if (attempt < kAttempts) {
      if (sleep) {
        sleep(std::chrono::seconds(2));
      } else {
        // real clock: pause between start-up probes
        std::this_thread::sleep_for(std::chrono::seconds(2));
      }
    }
  }
  return Error::wrap(
      fmt::format("Baseline Manager not reachable at {} after {} attempts", health, kAttempts),
      last);
}

int Run() {
  std::fputs("OSTREL Server Starting...\n", stdout);
  std::fputs(fmt::format("Version: {}\n", kVersion).c_str(), stdout);
  std::fflush(stdout);

  auto loaded = config::Load();
  if (!loaded) {
    std::fputs(fmt::format("Failed to load configuration: {}\n", loaded.error().text()).c_str(),
               stderr);
    return 1;
  }
  const config::Config cfg = *loaded;
  if (Status started = logger::Init(cfg.Logging); !started) {
    std::fputs(fmt::format("Failed to initialize logger: {}\n", started.error().text()).c_str(),
               stderr);
    return 1;
  }
  const bool wendro = cfg.Mode == config::kModeWendro;
  logger::Info("{} server starting — version {}", kProductWord, kVersion);
  if (wendro) {
    logger::Info("Deployment mode: WENDRO (Wendro integration) — startup checks disabled");
  } else {
    logger::Info("Deployment mode: standard (default) — full startup checks enabled");
  }
  logger::Debug(
      "Config loaded: ServerAddress={} Environment={} Mode={} DatabasePath={} Logging.Dir={} Logging.File={} "
      "Logging.Level={} Logging.ArtifactDir={} Logging.MaxSizeMB={} Logging.MaxBackups={}",
      cfg.ServerAddress, cfg.Environment, cfg.Mode, cfg.DatabasePath, cfg.Logging.Dir,
      cfg.Logging.File, cfg.Logging.Level, cfg.Logging.ArtifactDir, cfg.Logging.MaxSizeMB,
      cfg.Logging.MaxBackups);

  // The install's trust folder stands in for the maker's keys built into the program: every
  // component check reads it, so a folder that cannot be read stops start-up here.
  if (Status trusted = checkTrustFolder(common::installRoot() / "keys"); !trusted) {
    logger::Error("{}", trusted.error().text());
    exitFailed();
  }

  if (Status reachable = verifyBaselineManagerConfig(cfg.BaselineManager.ServiceURL); !reachable) {
    logger::Error("Baseline Manager startup validation failed: {}", reachable.error().text());
    exitFailed();
  }
  logger::Info("Baseline Manager reachable at {}", cfg.BaselineManager.ServiceURL);

  // SIGINT and SIGTERM are taken by sigwait below; every thread started from here inherits the
  // mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::stop_source appCtx;
  common::WaitGroup jobs;

  auto dbLog = [](database::LogLevel level, std::string_view line) {
    switch (level) {
    case database::LogLevel::kDebug: return logger::Debug("{}", line);
    case database::LogLevel::kInfo: return logger::Info("{}", line);
    case database::LogLevel::kWarning: return logger::Warn("{}", line);
    case database::LogLevel::kError:
    case database::LogLevel::kFatal: return logger::Error("{}", line);
    }
  };
  // A fresh install root has no data folder yet; the database file is made inside it.
  if (fs::path dataFolder = fs::path(cfg.DatabasePath).parent_path(); !dataFolder.empty()) {
    std::error_code ignored;
    fs::create_directories(dataFolder, ignored);
  }
  if (Status opened = database::Initialize(cfg.DatabasePath, dbLog); !opened) {
    logger::Error("Failed to initialize database: {}", opened.error().text());
    exitFailed();
  }
  logger::Debug("Creating database tables if they don't exist");
  auto db = database::GetDB();
  if (!db) {
    logger::Error("Failed to get database connection: {}", db.error().text());
    exitFailed();
  }
  if (Status created = database::CreateAllTables(**db); !created) {
    logger::Error("Failed to create database tables: {}", created.error().text());
    exitFailed();
  }
  logger::Debug("Database tables are ready");

  // A depot folder that exists keeps the mode its owner gave it; only missing folders are made.
  if (Status made = common::createFolders(cfg.DepotPath, 0755); !made) {
    logger::Error("Could not create depot directory {}: {}", cfg.DepotPath, made.error().text());
    exitFailed();
  }
  logger::Info("Depot directory ready: {}", cfg.DepotPath);

  auto catalogues = localization::Load(cfg.Localization.StrictMissingKeys);
  if (!catalogues) {
    logger::Error("Failed to load localization catalog: {}", catalogues.error().text());
    exitFailed();
  }
  const localization::Service localizationService = std::move(*catalogues);

  database::DBTX& handle = **db;
  auto servers = database::NewServerRepository(handle);
  auto jobRows = database::NewJobRepository(handle);
  auto firmwareInventory = database::NewFirmwareInventoryRepository(handle);
  auto softwareInventory = database::NewSoftwareInventoryRepository(handle);
  auto discovered = database::NewDiscoveredMORVARepository(handle);
  auto bundles = database::NewFirmwareBundleRepository(handle);
  auto components = database::NewFirmwareComponentRepository(handle);
  auto users = database::NewUserRepository(handle);
  auto activities = database::NewActivityRepository(handle);
  auto compliance = database::NewComplianceRepository(handle);
  api::Services services;
  services.Servers = servers.get();
  services.Jobs = jobRows.get();
  services.FirmwareInventory = firmwareInventory.get();
  services.SoftwareInventory = softwareInventory.get();
  services.DiscoveredMORVAs = discovered.get();
  services.FirmwareBundles = bundles.get();
  services.FirmwareComponents = components.get();
  services.UserRepo = users.get();
  services.Activities = activities.get();
  services.Compliance = compliance.get();
  services.DepotPath = cfg.DepotPath;
  services.AppCtx = appCtx.get_token();
  services.JobWaitGroup = &jobs;
  services.Localization = &localizationService;

  auto masterKey = crypto::LoadOrCreateMasterKey(keyStoreOptions());
  if (!masterKey) {
    logger::Error("Failed to load master key: {}", masterKey.error().text());
    exitFailed();
  }
  const fs::path keyFolder = fs::path(cfg.DatabasePath).parent_path();
  auto rows = crypto::NewStoreDataKeyRows(handle);
  auto keys = crypto::SetUpKeys(*masterKey, *rows, std::string(kVersion));
  if (!keys) {
    // Each failure carries its start-up message ("Failed to derive KEK: ...").
    logger::Error("{}", keys.error().text());
    exitFailed();
  }
  services.DEK = keys->dek;

  auto jwt = auth::JWTManager::New(keys->tokenKey,
                                   std::chrono::minutes(cfg.Auth.AccessTokenExpiryMinutes));
  if (!jwt) {
    logger::Error("Failed to initialise JWT manager: {}", jwt.error().text());
    exitFailed();
  }
  auth::SessionStore sessions(cfg.Auth.RefreshTokenExpiryHours);
  auth::LoginLimiter limiter(
      cfg.Auth.LockoutThreshold < 1 ? 3 : cfg.Auth.LockoutThreshold,
      cfg.Auth.LockoutBaseSeconds < 1 ? 10 : cfg.Auth.LockoutBaseSeconds,
      cfg.Auth.LockoutIncrementSeconds < 1 ? 10 : cfg.Auth.LockoutIncrementSeconds);
  auth::PamAuthenticator osAuth;
  auth::ProcNetPeerCheck peers;
  auth::Handler authHandler;
  authHandler.Sessions = &sessions;
  authHandler.JWT = jwt->get();
  authHandler.Limiter = &limiter;
  authHandler.OSAuth = &osAuth;
  authHandler.UserRepo = users.get();
  authHandler.Localization = &localizationService;
  authHandler.AutoLogin = cfg.Auth.AutoLogin;
  authHandler.Peers = &peers;
  services.Auth = &authHandler;
  logger::Info(
      "Authentication enabled (access_token_expiry={}m refresh_token_expiry={}h auto_login={})",
      cfg.Auth.AccessTokenExpiryMinutes, cfg.Auth.RefreshTokenExpiryHours, cfg.Auth.AutoLogin);

  const std::string profile = wendro ? "p384" : "p256";
  certmgr::SystemTrustStore systemTrust;
  certmgr::Options certOptions;
  if (envOr("OSTREL_TRUST_STORE", "system") != "off") certOptions.trust = &systemTrust;
  auto tls = certmgr::LoadOrGenerate(*masterKey, keyFolder, profile, certOptions);
  if (!tls) {
    logger::Error("Failed to initialise TLS: {}", tls.error().text());
    exitFailed();
  }
  logger::Info("TLS certificate profile: {}", profile);
  logger::Info("TLS ready; CA certificate stored at {}", (keyFolder / "ca.crt").string());

  const auto [host, port] = splitAddress(cfg.ServerAddress);
  common::http::ServerOptions serverOptions;
  serverOptions.address = host;
  serverOptions.port = port;
  serverOptions.tlsPem = common::http::TlsPem{tls->certificatePem, tls->privateKeyPem};
  serverOptions.headerTimeout = std::chrono::seconds(10);
  // A bundle upload moves its own request's limit (see the bundle upload forwarding).
  serverOptions.requestTimeout = std::chrono::seconds(120);
  serverOptions.readTimeout = std::chrono::seconds(120);
  serverOptions.writeTimeout = std::chrono::seconds(1800);
  serverOptions.idleTimeout = std::chrono::seconds(120);
  serverOptions.alwaysHeaders = {{"Strict-Transport-Security", "max-age=31536000"}};
  serverOptions.onServingFailed = [] {
    logger::Error("Server failed to start: {}", "serving loop ended");
    exitFailed();
  };
  common::http::Server server(serverOptions);
  common::http::Router& router = server.router();
  router.setMethodMismatch(common::http::MethodMismatch::kNotFound);
  router.use(CorsMiddleware);

  const LaterSteps later = laterSteps();
  api::RegisterRoutes(router, services, later.routeGroups);
  if (later.registerInternalRoutes) later.registerInternalRoutes(router, services);
  jobs::Engine& engine = jobs::installJobEngine(services);
  installJobRunners(engine, services);
  if (Status complete = engine.checkRunners(); !complete) {
    logger::Error("Job engine incomplete: {}", complete.error().text());
    exitFailed();
  }

  if (wendro) {
    logger::Info("Skipping localhost auto-discovery (deployment mode: wendro)");
  } else if (later.addLocalhost) {
    std::thread([step = later.addLocalhost, token = appCtx.get_token(), &services] {
      if (Status done = step(token, services); !done)
        logger::Info("localhost init: {}", done.error().text());
    }).detach();
  }
  if (wendro) {
    logger::Info("Skipping stale job reconciliation (deployment mode: wendro)");
  } else if (later.reconcileStaleJobs) {
    if (Status reconciled = later.reconcileStaleJobs(appCtx.get_token(), services); !reconciled) {
      logger::Error("Failed to reconcile stale jobs: {}", reconciled.error().text());
      exitFailed();
    }
  }

  // "/depot/" is registered together with the interface routes below, ahead of them.
  logger::Info("Depot HTTP file server registered on /depot/ (address {})", cfg.ServerAddress);
  std::optional<UIRoot> ui;
  auto found = prepareUIRoot();
  if (!found) {
    logger::Warn("UI assets not found; running API-only err={}", found.error().text());
  } else {
    ui = *found;
    logger::Info("OEM branding sequence starting  uiRoot={}", ui->folder.string());
    auto [applied, branded] = oembrand::FetchFromServer(appCtx.get_token(), ui->folder);
    logger::Info("OEM server fetch returned  applied={} err={}", applied,
                 branded ? std::string("<nil>") : branded.error().text());
    if (!branded) logger::Warn("OEM server branding fetch failed: {}", branded.error().text());
    if (applied) logger::Info("OEM branding applied to UI bundle at {}", ui->folder.string());
  }
  registerStaticRoutes(router, cfg.DepotPath, ui);

  if (port < 0) {
    logger::Error("Failed to bind {}: {}", cfg.ServerAddress, "invalid port");
    exitFailed();
  }
  if (Status listening = server.start(); !listening) {
    logger::Error("Failed to bind {}: {}", cfg.ServerAddress, listening.error().text());
    exitFailed();
  }
  logger::Info("Starting HTTPS server on {}", cfg.ServerAddress);
  logger::Info("{} Server is running — press Ctrl+C to stop", kProductWord);
  if (later.autoAddBundle) {
    std::thread([step = later.autoAddBundle, token = appCtx.get_token(), &services] {
      step(token, services);
    }).detach();
  }

  int received = 0;
  sigwait(&stopSignals, &received);

  logger::Info("Shutting down {} Server", kProductWord);
  if (Status stopped = server.stop(std::chrono::seconds(30)); !stopped) {
    logger::Error("Server forced to shutdown: {}", stopped.error().text());
    exitFailed();
  }
  logger::Info("HTTP server stopped, no new requests will be accepted");
  appCtx.request_stop();
  logger::Info("Application context cancelled; waiting for running jobs to finish");
  if (jobs.WaitFor(std::chrono::seconds(15))) {
    logger::Info("All jobs completed gracefully");
  } else {
    logger::Warn("Jobs did not finish within the shutdown timeout; proceeding with shutdown");
  }
  logger::Info("Server stopped gracefully");
  if (Status closed = database::Close(); !closed)
    logger::Warn("close database: {}", closed.error().text());
  logger::Shutdown();
  // Detached start-up tasks may still hold the records above; end here rather than unwind them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace fm::server
