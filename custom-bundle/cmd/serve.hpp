// `pendrall serve`: configuration, logging, the component package table, then the HTTP service on
// the configured address until its listener fails.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "common/http_server.hpp"
#include "common/service_credential.hpp"
#include "internal/api/api.hpp"
#include "internal/config/config.hpp"
#include "internal/database/cbl/component_packages.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::cmd {

// The table steps of serve; tests put their own in. The handle closes the table when serve's last
// holder lets go.
struct ServeBackend {
  std::function<common::Result<handlers::DatabaseHandle>(const std::string& path)> Open =
      [](const std::string& path) -> common::Result<handlers::DatabaseHandle> {
    auto opened = cbl::Open(path);
    if (!opened.ok()) return opened.error();
    return handlers::DatabaseHandle(std::move(opened).value());
  };
  std::function<common::Result<int64_t>(const handlers::DatabaseHandle& database)>
      RecoverStaleComponentDeletes =
          [](const handlers::DatabaseHandle& database) -> common::Result<int64_t> {
    return cbl::RecoverStaleComponentDeletes(*database);
  };
  // Called once the service listens; calling `finish` makes serve return without an error.
  std::function<void(common::http::Server& server, std::function<void()> finish)> listening;
};

// What the command line gave serve: a log folder and a verbosity only when set there.
struct ServeFlags {
  std::string configPath;
  std::optional<std::string> logDir;
  std::optional<bool> verbose;
};

inline common::Status runServe(const ServeFlags& flags, const ServeBackend& backend) {
  // SIGTERM and SIGINT end the service through the wait below; every thread started from here on
  // inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restoreMask{previousMask};

  // Only the hub, which holds the install's secret, may call; a service that cannot check that
  // does not start.
  auto credential = common::loadServiceCredential();
  if (!credential.ok()) return credential.error();

  auto loaded = config::Load(flags.configPath);
  if (!loaded.ok()) return common::Error::wrap("load config", loaded.error());
  const config::ServiceConfig& cfg = loaded.value();
  common::Status valid = config::ValidateService(cfg);
  if (!valid.ok()) return common::Error::wrap("invalid config", valid.error());

  std::string logDir = flags.logDir.value_or(cfg.LogDir);
  common::Status logged = logging::Init(logDir, flags.verbose.value_or(true));
  if (!logged.ok()) return common::Error::wrap("init logging", logged.error());
  logging::Logger log = logging::For("serve");
  log.info("configured paths",
           {{"halvoDbPath", cfg.HALVODBPath}, {"componentStoragePath", cfg.ComponentStoragePath}});

  auto database = backend.Open(cfg.HALVODBPath);
  if (!database.ok()) return common::Error::wrap("open database", database.error());
  auto recovered = backend.RecoverStaleComponentDeletes(database.value());
  if (!recovered.ok()) {
    return common::Error::wrap("recover stale component deletes", recovered.error());
  }
  if (recovered.value() > 0) {
    log.info("recovered stale component-package deletes", {{"count", recovered.value()}});
  }

  std::string addr = cfg.Address + ":" + std::to_string(cfg.Port);
  common::http::ServerOptions options;
  options.address = cfg.Address;
  options.port = static_cast<int>(cfg.Port);
  // The service sets no time-outs of its own; uploads and builds take as long as they take.
  options.readTimeout = std::chrono::hours(24 * 365);
  options.writeTimeout = std::chrono::hours(24 * 365);
  options.idleTimeout = std::chrono::hours(24 * 365);
  options.maxBodyBytes = 0;

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool failed = false;
  options.onServingFailed = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    done = failed = true;
    ended.notify_all();
  };
  common::http::Server server(options);
  std::shared_ptr<handlers::Handlers> handlerSet =
      api::NewRouter(server.router(), *credential, cfg.DepotPath, cfg.ForwardedUserHeader,
                     database.value(),
                     cfg.ComponentStoragePath, cfg.ZoltraPort, cfg.ComponentDownloadServer,
                     cfg.MaxConcurrentBuilds, cfg.MasterDependencyPath, cfg.OutputStoragePath,
                     handlers::BuildLimits{{static_cast<uint64_t>(cfg.MaxPackageEntryBytes),
                                            static_cast<uint64_t>(cfg.MaxPackageBytes)}});
  log.info("starting CBL service", {{"addr", addr}});
  common::Status started = server.start();
  if (!started.ok()) return started.error();
  if (backend.listening) {
    backend.listening(server, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_all();
    });
  }
  std::atomic<bool> serving{true};
  std::thread signalWaiter([&] {
    int signal = 0;
    if (sigwait(&stopSignals, &signal) != 0 || !serving.load()) return;
    log.info("stopping CBL service", {{"signal", signal}});
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    ended.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ended.wait(lock, [&] { return done; });
  lock.unlock();
  serving.store(false);
  pthread_kill(signalWaiter.native_handle(), SIGTERM);  // wakes it when no signal came
  signalWaiter.join();
  (void)server.stop(std::chrono::seconds(5));
  if (failed) return common::Error("serve " + addr + ": listener stopped");
  return common::okStatus();
}

}  // namespace pendrall::cmd
