// zoltra-ormund: the solver's HTTP service. Settings come from the environment only.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/build_info.hpp"

#include "common/service_credential.hpp"
#include "common/text.hpp"
#include "handler/rest/compliance_handler.hpp"
#include "handler/rest/installset_handlers.hpp"
#include "handler/rest/routes.hpp"
#include "handler/rest/server.hpp"
#include "lib/bootstrap/bootstrap.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/compliance/client/zoltra_client.hpp"
#include "lib/service/solver_service.hpp"
#include "lib/logger/logger.hpp"

namespace {

using namespace solver;

// Runs the solver's HTTP service from start-up until a stop signal. After the version and help
// options, main blocks the stop signals, loads the credential, builds the server, starts the
// logger, sets up the repository, mounts the routes and only then listens. A failure before the
// logger is up goes to standard error, a later one to the log, and both end with exit status 1.
// One solver service is shared by the install-set handlers and the compliance client. Main then
// waits for the signal, stops the server and syncs the log.
std::string envText(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and a blank one both come back as empty text, so callers need only test for
  // empty.
  return value == nullptr ? std::string() : std::string(common::text::trimSpace(value));
}

// ZOLTRA_BIND_ADDRESS narrows the listener to one address (default: every interface);
// ZOLTRA_PORT picks another port (0: any free port, for tests).
rest::ServerSettings settingsFromEnvironment() {
  rest::ServerSettings settings;
  settings.host = envText("ZOLTRA_BIND_ADDRESS");
  if (std::string port = envText("ZOLTRA_PORT"); !port.empty()) {
    // Text that is not a number from 0 to 65535 leaves the default port in place: 70000 is passed
    // over, while 0 is kept and asks for any free port.
    auto parsed = common::text::parseInt64(port);
    if (parsed && *parsed >= 0 && *parsed <= 65535) settings.port = static_cast<int>(*parsed);
  }
  return settings;
}

// The binding lasts exactly as long as the call to write, so the startup context is bound while
// the line is logged and released straight after.
void logAtStartup(const logger::RequestContext& startup, auto&& write) {
  logger::RequestBinding binding(startup);
  write();
}

constexpr const char* kUsage = R"(Usage: zoltra-ormund [--help | --version]
The solver's HTTP service: computes install sets and compliance for Ostrel Server, which starts it
when it first needs it. It stops on SIGTERM or Ctrl-C and takes no options; settings come from the
environment:
  ZOLTRA_BIND_ADDRESS  the one address to listen on (default: every interface)
  ZOLTRA_PORT          the port (default 5030; 0: any free port)
)";

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name. With argc 0 both ends of the range are argv, which gives an empty list
  // instead of a range that starts past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (common::build::isVersionRequest(args)) {
    std::fputs(common::build::versionText("zoltra-ormund").c_str(), stdout);
    return 0;
  }
  if (common::build::isHelpRequest(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // SIGTERM and SIGINT are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // This has to come before anything that may start a thread. A thread with these signals
  // unblocked could take SIGTERM with its default action, which ends the process before Stop and
  // Sync run.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto credential = common::loadServiceCredential();
  if (!credential.ok()) {
    std::fprintf(stderr, "%s\n", credential.error().text().c_str());
    return 1;
  }
  rest::ServerSettings settings = settingsFromEnvironment();
  settings.credential = std::make_shared<const common::ServiceCredential>(*std::move(credential));
  auto app = rest::AppServer::NewAppServer(std::move(settings));
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().text().c_str());
    return 1;
  }

#ifdef ZOLTRA_LOGGING_OFF
  // The benchmarks' reference build: the logger is never started, so no line is made or written.
  const logger::RequestContext startup = logger::WithContext(logger::RequestContext(), "STARTUP");
#else
  auto startupContext = bootstrap::InitLogging();
  if (!startupContext.ok()) {
    std::fprintf(stderr, "%s\n", startupContext.error().text().c_str());
    return 1;
  }
  const logger::RequestContext startup = *startupContext;
#endif
  auto repository = bootstrap::InitRepository(startup);
  if (!repository.ok()) {
    logAtStartup(startup, [&] {
      logger::Error("Repository initialization failed", "error", repository.error().text());
    });
    // Main returns at once, so the error line is pushed out first.
    static_cast<void>(logger::Sync());
    return 1;
  }

  // app keeps ownership; this reference, and the metrics pointer made from it below, hold only
  // while app lives, which is until main returns.
  rest::AppServer& server = **app;
  std::shared_ptr<const service::SolverService> solver = service::StartSolverService();
  rest::AppRouteHandlers handlers;
  handlers.calculateInstallSet = rest::CalculateInstallSetHandler(solver);
  handlers.analyzeInstallSet = rest::PreflightAPIHandler(solver);
  handlers.depotFolders = config::LoadDepotFolders();
  handlers.compliance = rest::ComplianceHandler(
      *repository, std::make_shared<compliance::client::ZoltraInstallsetClient>(solver));
  rest::MountAppRoutes(server.Router(), handlers);
  // The aliasing constructor with an empty owner gives a shared_ptr that points at the server's
  // own metrics but owns nothing, so dropping the last copy never deletes them.
  std::shared_ptr<const rest::MetricsRegistry> registry(std::shared_ptr<rest::MetricsRegistry>(),
                                                        &server.Metrics());
  rest::MountHealthCheckRoutes(server.Router(), registry);

  logAtStartup(startup, [&] { logger::Info("Server starting", "address", server.Address()); });
  if (common::Status listening = server.Start(); !listening.ok()) {
    logAtStartup(startup, [&] {
      logger::Error("Failed to start server", "error", listening.error().text());
    });
    static_cast<void>(logger::Sync());
    return 1;
  }
  // The bound address, which differs from the one above when any free port was asked for.
  logAtStartup(startup, [&] { logger::Info("Server listening", "address", server.Address()); });

  int signal = 0;
  // Main sleeps here while the server works on other threads. A stop signal that came during
  // start-up has stayed pending since the mask was set, so it is taken here at once.
  sigwait(&stopSignals, &signal);
  logAtStartup(startup,
               [&] { logger::Info("Server stopping", "signal", static_cast<int64_t>(signal)); });
  (void)server.Stop(std::chrono::seconds(30));
  // Synced after Stop, so that lines logged while the server was stopping are written too.
  static_cast<void>(logger::Sync());
  return 0;
}
