// The bundle manager service: reads its settings, opens the log, builds the client of the
// firmware manager's internal API, probes the solver and serves until stopped from outside.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "baseline/api.hpp"
#include "baseline/bundle.hpp"
#include "signature/trust_folder.hpp"
#include "baseline/internal/callback/client.hpp"
#include "baseline/internal/callback/trust.hpp"
#include "baseline/internal/logging/logging.hpp"
#include "common/build_info.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "startup.hpp"

namespace {

using namespace baseline;

void printErr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The callback client's HTTP client. A CA file is read now when it exists and again whenever a
// call finds it changed; one the hub has not made yet is read when the first call needs it.
common::Result<callback::Client::Option> newCallbackHTTPClient(const std::string& caPath,
                                                               bool skipVerify) {
  common::http::ClientOptions options;
  options.timeout = std::chrono::seconds(30);
  if (!caPath.empty()) {
    struct stat st {};
    if (::stat(caPath.c_str(), &st) == 0 || errno != ENOENT) {
      if (auto checked = callback::checkCallbackCAFile(caPath); !checked.ok()) {
        return checked.error();
      }
    } else {
      // The normal first start: the launcher starts baseline before the hub has made its CA.
      std::printf("%s\n", fmt::format("--callback-ca-cert {} does not exist yet; it is read when "
                                      "the first callback is made",
                                      caPath)
                              .c_str());
    }
    auto trust = std::make_shared<callback::CallbackTrust>(caPath, options);
    return callback::Client::WithHTTPClientSource([trust] { return trust->client(); });
  }
  if (skipVerify) {
    printErr(
        "warning: --callback-insecure-skip-verify is set; TLS certificate verification is disabled for "
        "--callback-url");
    options.insecureSkipVerify = true;
  }
  return callback::Client::WithHTTPClient(std::make_shared<const common::http::Client>(options));
}

// "127.0.0.1:63005", "[::1]:63005"; every interface as ":63005".
std::string listenAddressText(const std::string& address, int port) {
  if (address.empty() || address == "0.0.0.0" || address == "::") return fmt::format(":{}", port);
  if (address.find(':') != std::string::npos) return fmt::format("[{}]:{}", address, port);
  return fmt::format("{}:{}", address, port);
}

std::string trimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void checkZoltraHealthz(const std::string& base, Logger& log) {
  common::http::ClientOptions options;
  options.timeout = std::chrono::seconds(5);
  const std::string url = trimSlashes(base) + "/healthz";
  common::http::ClientRequest request;
  request.url = url;
  // Another account's listener on the port is no solver of ours.
  request.checkPeer = [](const common::net::Endpoint& ours, const common::net::Endpoint& peer) {
    return common::net::requireOwnAccountPeer(ours, peer);
  };
  auto response = common::http::Client(options).send(request);
  if (!response.ok()) {
    const auto* transport = response.error().as<common::http::TransportError>();
    if (transport != nullptr &&
        transport->kind == common::http::TransportErrorKind::kInvalidRequest) {
      log.warn(fmt::format("ZOLTRA healthz check: failed to build request for {}: {}", url,
                           response.error().text()));
      return;
    }
    // The hub starts the solver when it first needs it, so an unreachable one is the usual start.
    log.info(fmt::format(
        "ZOLTRA healthz check: {} is not reachable: {} (pkg_details.json generation will retry when "
        "needed)",
        url, response.error().text()));
    return;
  }
  if (response->status == 204) {
    log.info(fmt::format("ZOLTRA healthz check: {} is reachable", url));
  } else {
    log.warn(fmt::format("ZOLTRA healthz check: {} returned HTTP {} (expected 204)", url,
                         response->status));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (common::build::isVersionRequest(args)) {
    std::fputs(common::build::versionText("baseline").c_str(), stdout);
    return 0;
  }
  auto parsed = startup::parseFlags(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n%s", parsed.error().text().c_str(), startup::usage().c_str());
    return 2;
  }
  if (parsed->help) {
    std::fprintf(stderr, "%s", startup::usage().c_str());
    return 0;
  }
  const startup::Flags& flags = *parsed;
  const startup::Env env = startup::processEnv();

  std::optional<startup::SystemYAML> system;
  std::optional<startup::UserYAML> user;
  std::vector<std::string> notes, warnings;
  startup::loadConfigFiles(flags, env, system, user, notes, warnings);
  for (const auto& note : notes) std::printf("%s\n", note.c_str());
  for (const auto& warning : warnings) printErr(warning);
  warnings.clear();
  const startup::Settings settings = startup::resolve(flags, system, user, env, warnings);
  for (const auto& warning : warnings) printErr(warning);

  auto closer = logging::init(settings.logDir, settings.logLevel);
  if (!closer.ok()) {
    printErr(fmt::format("error: {}", closer.error().text()));
    return 1;
  }
  auto log = std::make_shared<logging::ProcessLogger>();
  log->info(fmt::format("baseline version={} commit={} built={}", common::build::kVersion,
                        common::build::commit(), common::build::date()));
  // Calls in and out carry the install's secret; without one it can trust the service cannot
  // tell the hub from any local process, so it does not start.
  auto loadedCredential = common::loadServiceCredential();
  if (!loadedCredential.ok()) {
    printErr(fmt::format("error: {}", loadedCredential.error().text()));
    return 1;
  }
  auto credential =
      std::make_shared<const common::ServiceCredential>(std::move(loadedCredential).value());

  auto httpClient = newCallbackHTTPClient(flags.callbackCaCert, flags.callbackInsecureSkipVerify);
  if (!httpClient.ok()) {
    printErr(fmt::format("error: {}", httpClient.error().text()));
    return 1;
  }
  auto callback = std::make_shared<callback::Client>(
      settings.callbackUrl,
      std::vector<callback::Client::Option>{*httpClient, callback::Client::WithLogger(log),
                                            callback::Client::WithServiceCredential(credential)});

  if (!settings.zoltraUrl.empty()) checkZoltraHealthz(settings.zoltraUrl, *log);

  std::shared_ptr<ZoltraCalculator> zoltra;
  if (!settings.zoltraUrl.empty()) {
    common::http::ClientOptions zoltraOptions;
    zoltraOptions.timeout = std::chrono::seconds(120);
    zoltra = std::make_shared<HttpZoltraCalculator>(
        settings.zoltraUrl, std::make_shared<const common::http::Client>(zoltraOptions));
  }
  Config cfg;
  cfg.MaxBaselines = settings.maxBaselines;
  cfg.MaxConcurrentUpload = settings.maxConcurrentUpload;
  cfg.MaxConcurrentDelete = settings.maxConcurrentDelete;
  cfg.MetadataGeneratorPath = settings.metadataGenerator;
  cfg.ZoltraServiceURL = settings.zoltraUrl;
  auto depot = std::make_shared<LocalDepotStore>(settings.depotPath);
  auto manager = std::make_shared<BaselineManager>(
      callback, depot, callback, callback, zoltra, cfg,
      std::vector<BaselineManager::Option>{BaselineManager::WithLogger(log)});
  // The maker's public keys and code-signing roots ship in the install folder's "keys" folder;
  // the roots add to the system's store.
  signature::Settings verifierSettings = signature::trustFolderSettings(
      signature::Flavor::kBundleManager, std::filesystem::path(startup::installDir(env)) / "keys");
  verifierSettings.log = [log](signature::LogLevel level, const std::string& line,
                               const common::source_location& where) {
    log->log(level == signature::LogLevel::kWarn ? LogLevel::kWarning : LogLevel::kDebug, line,
             where);
  };
  auto verifier = std::make_shared<signature::ComponentVerifier>(verifierSettings);
  manager->verifyComponentFunc = [verifier](const std::string& path, const std::string& folder,
                                            const std::string& id) {
    return verifier->ValidateComponent(path, folder, id);
  };
  manager->verifier = verifier;
  auto api = std::make_shared<ApiServer>(
      ApiServer{std::make_shared<ManagerOperations>(manager), log, callback, credential});
  std::vector<std::unique_ptr<common::http::Server>> servers;
  for (size_t i = 0; i < settings.listenAddresses.size(); ++i) {
    common::http::ServerOptions options;
    options.address = settings.listenAddresses[i];
    options.port = static_cast<int>(settings.port);
    options.headerTimeout = std::chrono::seconds(10);
    // Each socket read waits at most this long; an upload as a whole has no deadline.
    options.readTimeout = std::chrono::seconds(10);
    options.maxStreamBytes = static_cast<std::size_t>(kMaxUploadBodyBytes);
    options.onServingFailed = [] {
      printErr("server error: serving stopped");
      std::_Exit(1);
    };
    auto server = std::make_unique<common::http::Server>(options);
    registerRoutes(server->router(), api);
    servers.push_back(std::move(server));
  }
  std::vector<std::string> bound;
  for (size_t i = 0; i < servers.size(); ++i) {
    common::Status started = servers[i]->start();
    if (started.ok()) {
      bound.push_back(listenAddressText(settings.listenAddresses[i], servers[i]->port()));
      continue;
    }
    // The IPv6 loopback may be missing on this host; the IPv4 one is enough then.
    if (i > 0 && flags.listenAddress.empty()) {
      log->warn(fmt::format("listening on {} failed: {}", settings.listenAddresses[i],
                            started.error().text()));
      continue;
    }
    printErr(fmt::format("server error: {}", started.error().text()));
    return 1;
  }
  // The addresses really bound, so a reader knows whether other hosts can reach the service.
  std::printf("Baseline Manager listening on %s (depot=%s callback=%s)\n",
              fmt::format("{}", fmt::join(bound, ", ")).c_str(), settings.depotPath.c_str(),
              settings.callbackUrl.c_str());
  std::fflush(stdout);
  for (;;) pause();
}
