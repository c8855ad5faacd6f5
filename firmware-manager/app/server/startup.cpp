#include "app/server/startup.hpp"
#include <dirent.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "app/server/activity/activity.hpp"
#include "app/server/api/activities.hpp"
#include "app/server/api/analyze.hpp"
#include "app/server/api/auth/login.hpp"
#include "app/server/api/auth/tokens.hpp"
#include "app/server/api/baseline_forward.hpp"
#include "app/server/api/bundles.hpp"
#include "app/server/api/component_packages.hpp"
#include "app/server/workflows/analyze_job.hpp"
#include "app/server/workflows/compliance_job.hpp"
#include "app/server/workflows/custom_baseline.hpp"
#include "app/server/workflows/disk_space.hpp"
#include "app/server/api/internal.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/certmgr/certmgr.hpp"
#include "app/server/clients/zoltra_client.hpp"
#include "app/server/config/config.hpp"
#include "app/server/crypto/dek.hpp"
#include "app/server/crypto/master_key.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/workflows/fwupdate/aborted_sessions.hpp"
#include "app/server/workflows/fwupdate/install.hpp"
#include "app/server/workflows/fwupdate/job.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/jobs/resting.hpp"
#include "app/server/localhost/service_deps.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/oembrand/oembrand.hpp"
#include "app/server/version.hpp"
#include "app/server/web.hpp"
#include "app/server/workflows/custom_build.hpp"
#include "app/server/workflows/localhost_onboard.hpp"
#include "app/server/workflows/process_reads.hpp"
#include "app/server/workflows/upload_leftovers.hpp"

#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/platform_paths.hpp"
#include "common/service_credential.hpp"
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

Status verifyBaselineManagerConfig(const std::string& serviceURL, const common::Clock& clock) {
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
    if (attempt < kAttempts) clock.sleepFor(std::chrono::seconds(2));
  }
  return Error::wrap(
      fmt::format("Baseline Manager not reachable at {} after {} attempts", health, kAttempts),
      last);
}

void installJobRunners(jobs::Engine& engine, WorkflowDeps& services) {
  WorkflowDeps* svc = &services;
  auto updateDeps = std::make_shared<fwupdate::UpdateDeps>(fwupdate::defaultUpdateDeps(services));
  engine.setRunner(jobs::kTemplateFirmwareUpdate,
                   [updateDeps](const common::Context& ctx, const std::string& jobID,
                                const std::string& params) {
                     return fwupdate::FirmwareUpdateHandler(ctx, jobID, params, *updateDeps);
                   });
  engine.setRunner(
      jobs::kTemplateAnalyze,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return workflows::executeAnalyzeFirmwareUpdate(*svc, ctx, jobID, params);
      });
  engine.setRunner(
      jobs::kTemplateCompliance,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return workflows::ComplianceJobHandler(*svc, ctx, jobID, params);
      });
  engine.setRunner(
      jobs::kTemplateDiscovery,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return workflows::executeDiscoverJob(*svc, ctx, jobID, params);
      });
  engine.setRunner(jobs::kTemplateLocalhostOnboard,
                   [svc](const common::Context& ctx, const std::string& jobID, const std::string&) {
                     return workflows::executeLocalhostOnboardJob(
                         *svc, ctx, jobID, localhost::DepsFromServices(*svc, true));
                   });
  engine.setRunner(
      jobs::kTemplateApplyFilters,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return workflows::executeApplyFiltersJob(*svc, ctx, jobID, params);
      });
  engine.setRunner(
      jobs::kTemplateResolveDependencies,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return workflows::executeResolveDependenciesJob(*svc, ctx, jobID, params);
      });
  engine.setRunner(
      jobs::kTemplateCustomTRESKBuild,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return workflows::executeCustomTRESKBuildJob(*svc, ctx, jobID, params);
      });
  engine.setWatcher(
      jobs::kWatchAnalyzeBatch,
      [svc](const common::Context& ctx, const std::string& jobID, const std::string& params) {
        return api::watchAnalyzeBatch(*svc, ctx, jobID, params);
      });
}

std::vector<api::RouteGroup> routeGroups() {
  return {
      api::jobsRouteGroup(),
      {"/activities", api::registerActivityRoutes},
      {"/servers", api::registerServerRoutes},
      {"/discovered-servers", api::registerDiscoveredServerRoutes},
      api::analyzeRouteGroup(),
      api::firmwareBundlesRouteGroup(),
      api::componentPackagesRouteGroup(),
  };
}

void registerAPIRoutes(common::http::Router& router, api::Services& services) {
  api::RegisterRoutes(router, services, routeGroups());
  api::RegisterInternalRoutes(router, services);
}

namespace {

Status reconcileStaleJobs(const std::stop_token& stop, api::Services& services) {
  // Read before they are marked: the servers whose jobs the restart ends keep a session open.
  auto servers = fwupdate::serversOfUnfinishedJobs(services);
  // Before the abort: an unfinished bundle-manager upload may still be reading its image.
  if (services.FirmwareBundles != nullptr && services.Jobs != nullptr) {
    if (auto swept = workflows::sweepUploadLeftovers(services.DepotPath, *services.FirmwareBundles,
                                                     *services.Jobs);
        !swept) {
      logger::Warn("Cannot sweep upload leftovers: {}", swept.error().text());
    }
  }
  auto reconciled =
      jobs::ReconcileStaleJobs(*jobs::jobStoreOf(services), jobs::activitySinkOf(services));
  if (!servers) {
    logger::Warn("Cannot log out the sessions of aborted jobs: {}", servers.error().text());
  } else if (reconciled && !servers->empty()) {
    fwupdate::logoutAbortedSessions(stop, services, *servers,
                                    fwupdate::defaultSessionAdapterFactory(services.Adapter));
  }
  return reconciled;
}

void autoAddBundle(std::stop_token ctx, api::Services& services) {
  workflows::TriggerAutoAddTRESKBaseline(
      std::move(ctx), &services,
      [&services](std::stop_token stop, const std::string& path, bool persist) {
        return api::defaultBaselineForwarder(services).forwardMountLocationBundle(
            common::Context(std::move(stop), common::systemClock(), ""), path, persist);
      });
}

// The whole process, phase by phase. A phase that fails has logged why and ends the process.
class Process {
 public:
  int run();

 private:
  // Returns the exit status when the settings or the logger cannot be read.
  std::optional<int> loadSettings();
  void openStore();
  void buildServices();
  void registerRoutes();
  void startJobs();
  void serve();
  [[noreturn]] void shutdown();

  config::Config cfg_;
  bool wendro_ = false;
  sigset_t stopSignals_{};
  std::stop_source appCtx_;
  common::WaitGroup jobs_;
  common::OwnedThreads background_;
  std::optional<jobs::Engine> engine_;
  database::DBTX* handle_ = nullptr;
  std::optional<localization::Service> localization_;
  std::unique_ptr<database::ServerRepository> servers_;
  std::unique_ptr<database::JobRepository> jobRows_;
  std::unique_ptr<database::FirmwareInventoryRepository> firmwareInventory_;
  std::unique_ptr<database::SoftwareInventoryRepository> softwareInventory_;
  std::unique_ptr<database::DiscoveredMORVARepository> discovered_;
  std::unique_ptr<database::FirmwareBundleRepository> bundles_;
  std::unique_ptr<database::FirmwareComponentRepository> components_;
  std::unique_ptr<database::UserRepository> users_;
  std::unique_ptr<database::ActivityRepository> activities_;
  std::unique_ptr<database::ComplianceRepository> compliance_;
  std::shared_ptr<const common::ServiceCredential> credential_;
  api::Services services_;
  std::unique_ptr<auth::JWTManager> jwt_;
  std::optional<auth::SessionStore> sessions_;
  std::optional<auth::LoginLimiter> limiter_;
  auth::PamAuthenticator osAuth_;
  auth::ProcNetPeerCheck peers_;
  auth::Handler authHandler_;
  certmgr::TlsConfig tls_;
  std::string host_;
  int port_ = 0;
  std::unique_ptr<common::http::Server> server_;
};

std::optional<int> Process::loadSettings() {
  // SIGINT and SIGTERM are taken by sigwait at shutdown. They are blocked before the logger or any
  // check starts a thread, so every thread inherits the mask and a second stop signal (the
  // launcher's SIGTERM after the terminal's SIGINT) waits instead of ending the process.
  sigemptyset(&stopSignals_);
  sigaddset(&stopSignals_, SIGINT);
  sigaddset(&stopSignals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals_, nullptr);

  std::fputs("OSTREL Server Starting...\n", stdout);
  std::fputs(fmt::format("Version: {}\n", kVersion).c_str(), stdout);
  std::fflush(stdout);

  auto loaded = config::Load();
  if (!loaded) {
    std::fputs(fmt::format("Failed to load configuration: {}\n", loaded.error().text()).c_str(),
               stderr);
    return 1;
  }
  cfg_ = *loaded;
  if (Status started = logger::Init(cfg_.Logging); !started) {
    std::fputs(fmt::format("Failed to initialize logger: {}\n", started.error().text()).c_str(),
               stderr);
    return 1;
  }
  wendro_ = cfg_.Mode == config::kModeWendro;
  logger::Info("{} server starting — version {}", kProductWord, kVersion);
  if (wendro_) {
    logger::Info("Deployment mode: WENDRO (Wendro integration) — startup checks disabled");
  } else {
    logger::Info("Deployment mode: standard (default) — full startup checks enabled");
  }
  logger::Debug(
      "Config loaded: ServerAddress={} Environment={} Mode={} DatabasePath={} Logging.Dir={} Logging.File={} "
      "Logging.Level={} Logging.ArtifactDir={} Logging.MaxSizeMB={} Logging.MaxBackups={}",
      cfg_.ServerAddress, cfg_.Environment, cfg_.Mode, cfg_.DatabasePath, cfg_.Logging.Dir,
      cfg_.Logging.File, cfg_.Logging.Level, cfg_.Logging.ArtifactDir, cfg_.Logging.MaxSizeMB,
      cfg_.Logging.MaxBackups);

  // Without the install's credential no service of ours would take the hub's calls, nor the hub
  // theirs.
  auto credential = common::loadServiceCredential();
  if (!credential) {
    logger::Error("{}", credential.error().text());
    exitFailed();
  }
  credential_ = std::make_shared<const common::ServiceCredential>(std::move(*credential));

  // The install's trust folder stands in for the maker's keys built into the program: every
  // component check reads it, so a folder that cannot be read stops start-up here.
  if (Status trusted = checkTrustFolder(common::installRoot() / "keys"); !trusted) {
    logger::Error("{}", trusted.error().text());
    exitFailed();
  }

  if (Status reachable = verifyBaselineManagerConfig(cfg_.BaselineManager.ServiceURL); !reachable) {
    logger::Error("Baseline Manager startup validation failed: {}", reachable.error().text());
    exitFailed();
  }
  logger::Info("Baseline Manager reachable at {}", cfg_.BaselineManager.ServiceURL);

  return std::nullopt;
}

void Process::openStore() {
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
  if (fs::path dataFolder = fs::path(cfg_.DatabasePath).parent_path(); !dataFolder.empty()) {
    std::error_code ignored;
    fs::create_directories(dataFolder, ignored);
  }
  if (Status opened = database::Initialize(cfg_.DatabasePath, dbLog); !opened) {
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
  handle_ = *db;

  // A depot folder that exists keeps the mode its owner gave it; only missing folders are made.
  if (Status made = common::createFolders(cfg_.DepotPath, 0755); !made) {
    logger::Error("Could not create depot directory {}: {}", cfg_.DepotPath, made.error().text());
    exitFailed();
  }
  logger::Info("Depot directory ready: {}", cfg_.DepotPath);
}

void Process::buildServices() {
  auto catalogues = localization::Load(cfg_.Localization.StrictMissingKeys);
  if (!catalogues) {
    logger::Error("Failed to load localization catalog: {}", catalogues.error().text());
    exitFailed();
  }
  localization_.emplace(std::move(*catalogues));

  database::DBTX& handle = *handle_;
  servers_ = database::NewServerRepository(handle);
  jobRows_ = database::NewJobRepository(handle);
  firmwareInventory_ = database::NewFirmwareInventoryRepository(handle);
  softwareInventory_ = database::NewSoftwareInventoryRepository(handle);
  discovered_ = database::NewDiscoveredMORVARepository(handle);
  bundles_ = database::NewFirmwareBundleRepository(handle);
  components_ = database::NewFirmwareComponentRepository(handle);
  users_ = database::NewUserRepository(handle);
  activities_ = database::NewActivityRepository(handle);
  compliance_ = database::NewComplianceRepository(handle);
  services_.Servers = servers_.get();
  services_.Jobs = jobRows_.get();
  services_.FirmwareInventory = firmwareInventory_.get();
  services_.SoftwareInventory = softwareInventory_.get();
  services_.DiscoveredMORVAs = discovered_.get();
  services_.FirmwareBundles = bundles_.get();
  services_.FirmwareComponents = components_.get();
  services_.UserRepo = users_.get();
  services_.Activities = activities_.get();
  services_.Compliance = compliance_.get();
  services_.DepotPath = cfg_.DepotPath;
  services_.Settings = cfg_;
  services_.Adapter = adapterEnvironmentFor(cfg_);
  services_.AppCtx = appCtx_.get_token();
  services_.JobWaitGroup = &jobs_;
  services_.Background = &background_;
  services_.Localization = &*localization_;
  services_.ServiceCredential = credential_;
  workflows::useProcessWorkflowReads(services_);

  auto masterKey = crypto::LoadOrCreateMasterKey(keyStoreOptions());
  if (!masterKey) {
    logger::Error("Failed to load master key: {}", masterKey.error().text());
    exitFailed();
  }
  const fs::path keyFolder = fs::path(cfg_.DatabasePath).parent_path();
  auto rows = crypto::NewStoreDataKeyRows(handle);
  auto keys = crypto::SetUpKeys(*masterKey, *rows, std::string(kVersion));
  if (!keys) {
    // Each failure carries its start-up message ("Failed to derive KEK: ...").
    logger::Error("{}", keys.error().text());
    exitFailed();
  }
  services_.DEK = keys->dek;

  auto jwt = auth::JWTManager::New(keys->tokenKey,
                                   std::chrono::minutes(cfg_.Auth.AccessTokenExpiryMinutes));
  if (!jwt) {
    logger::Error("Failed to initialise JWT manager: {}", jwt.error().text());
    exitFailed();
  }
  jwt_ = std::move(*jwt);
  sessions_.emplace(cfg_.Auth.RefreshTokenExpiryHours);
  limiter_.emplace(cfg_.Auth.LockoutThreshold < 1 ? 3 : cfg_.Auth.LockoutThreshold,
                   cfg_.Auth.LockoutBaseSeconds < 1 ? 10 : cfg_.Auth.LockoutBaseSeconds,
                   cfg_.Auth.LockoutIncrementSeconds < 1 ? 10 : cfg_.Auth.LockoutIncrementSeconds);
  authHandler_.Sessions = &*sessions_;
  authHandler_.JWT = jwt_.get();
  authHandler_.Limiter = &*limiter_;
  authHandler_.OSAuth = &osAuth_;
  authHandler_.UserRepo = users_.get();
  authHandler_.Localization = &*localization_;
  authHandler_.AutoLogin = cfg_.Auth.AutoLogin;
  authHandler_.Peers = &peers_;
  services_.Auth = &authHandler_;
  logger::Info(
      "Authentication enabled (access_token_expiry={}m refresh_token_expiry={}h auto_login={})",
      cfg_.Auth.AccessTokenExpiryMinutes, cfg_.Auth.RefreshTokenExpiryHours, cfg_.Auth.AutoLogin);

  const std::string profile = wendro_ ? "p384" : "p256";
  certmgr::SystemTrustStore systemTrust;
  certmgr::Options certOptions;
  if (envOr("OSTREL_TRUST_STORE", "system") != "off") certOptions.trust = &systemTrust;
  auto tls = certmgr::LoadOrGenerate(*masterKey, keyFolder, profile, certOptions);
  if (!tls) {
    logger::Error("Failed to initialise TLS: {}", tls.error().text());
    exitFailed();
  }
  tls_ = std::move(*tls);
  logger::Info("TLS certificate profile: {}", profile);
  logger::Info("TLS ready; CA certificate stored at {}", (keyFolder / "ca.crt").string());
}

void Process::registerRoutes() {
  std::tie(host_, port_) = splitAddress(cfg_.ServerAddress);
  common::http::ServerOptions serverOptions;
  serverOptions.address = host_;
  serverOptions.port = port_;
  serverOptions.tlsPem = common::http::TlsPem{tls_.certificatePem, tls_.privateKeyPem};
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
  server_ = std::make_unique<common::http::Server>(serverOptions);
  common::http::Router& router = server_->router();
  router.setMethodMismatch(common::http::MethodMismatch::kNotFound);
  router.use(CorsMiddleware);
  registerAPIRoutes(router, services_);
}

void Process::startJobs() {
  // A job waiting between tries at a controller lends its place meanwhile.
  services_.Adapter.settings.pacing = jobs::jobPacing();
  engine_.emplace(jobs::jobStoreOf(services_), cfg_.Jobs);
  jobs::attachJobEngine(services_, *engine_);
  installJobRunners(*engine_, services_);
  if (Status complete = engine_->checkRunners(); !complete) {
    logger::Error("Job engine incomplete: {}", complete.error().text());
    exitFailed();
  }

  if (wendro_) {
    logger::Info("Skipping localhost auto-discovery (deployment mode: wendro)");
  } else {
    jobs::JobService(services_).runOutside([token = appCtx_.get_token(), this] {
      if (Status done = localhost::AddLocalhostAtStartup(token, services_); !done)
        logger::Info("localhost init: {}", done.error().text());
    });
  }
  if (wendro_) {
    logger::Info("Skipping stale job reconciliation (deployment mode: wendro)");
  } else if (Status reconciled = reconcileStaleJobs(appCtx_.get_token(), services_); !reconciled) {
    logger::Error("Failed to reconcile stale jobs: {}", reconciled.error().text());
    exitFailed();
  }
}

void Process::serve() {
  // "/depot/" is registered together with the interface routes below, ahead of them.
  logger::Info("Depot HTTP file server registered on /depot/ (address {})", cfg_.ServerAddress);
  std::optional<UIRoot> ui;
  auto found = prepareUIRoot();
  if (!found) {
    // This tree ships no web interface, so API-only is how it always runs.
    logger::Info("UI assets not found; running API-only err={}", found.error().text());
  } else {
    ui = *found;
    logger::Info("OEM branding sequence starting  uiRoot={}", ui->folder.string());
    auto [applied, branded] = oembrand::FetchFromServer(appCtx_.get_token(), ui->folder);
    logger::Info("OEM server fetch returned  applied={} err={}", applied,
                 branded ? std::string("<nil>") : branded.error().text());
    if (!branded) logger::Warn("OEM server branding fetch failed: {}", branded.error().text());
    if (applied) logger::Info("OEM branding applied to UI bundle at {}", ui->folder.string());
  }
  registerStaticRoutes(server_->router(), cfg_.DepotPath, ui);

  if (port_ < 0) {
    logger::Error("Failed to bind {}: {}", cfg_.ServerAddress, "invalid port");
    exitFailed();
  }
  if (Status listening = server_->start(); !listening) {
    logger::Error("Failed to bind {}: {}", cfg_.ServerAddress, listening.error().text());
    exitFailed();
  }
  logger::Info("Starting HTTPS server on {}", cfg_.ServerAddress);
  logger::Info("{} Server is running — press Ctrl+C to stop", kProductWord);
  jobs::JobService(services_).runOutside(
      [token = appCtx_.get_token(), this] { autoAddBundle(token, services_); });
}

void Process::shutdown() {
  int received = 0;
  sigwait(&stopSignals_, &received);

  logger::Info("Shutting down {} Server", kProductWord);
  if (Status stopped = server_->stop(std::chrono::seconds(30)); !stopped) {
    logger::Error("Server forced to shutdown: {}", stopped.error().text());
    exitFailed();
  }
  logger::Info("HTTP server stopped, no new requests will be accepted");
  appCtx_.request_stop();
  logger::Info("Application context cancelled; waiting for running jobs to finish");
  if (jobs_.WaitFor(std::chrono::seconds(15))) {
    // Their work is done: what is left of each thread ends at once.
    engine_->joinEnded();
    background_.joinEnded();
    logger::Info("All jobs completed gracefully");
  } else {
    logger::Warn("Jobs did not finish within the shutdown timeout; proceeding with shutdown");
  }
  logger::Info("Server stopped gracefully");
  if (Status closed = database::Close(); !closed)
    logger::Warn("close database: {}", closed.error().text());
  logger::Shutdown();
  // Threads whose work outlived the wait may still hold the records above; end here rather than
  // unwind them.
  std::fflush(nullptr);
  std::_Exit(0);
}

int Process::run() {
  if (auto failed = loadSettings()) return *failed;
  openStore();
  buildServices();
  registerRoutes();
  startJobs();
  serve();
  shutdown();
}

}  // namespace

int Run() {
  Process process;
  return process.run();
}

}  // namespace fm::server
