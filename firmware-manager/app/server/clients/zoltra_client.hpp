// HTTP client of the solver service on this host. Every operation first makes sure the solver
// answers on its own address (starting it from the server's own folder when it does not), then
// sends one JSON request with a small, fixed retry rule. Callers make a fresh client for each use.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/clients/zoltra_records.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json_dom.hpp"

namespace fm::clients {

// The caller's cancellation and deadline; its clock paces every wait of the client.
using Context = common::Context;

inline constexpr int kZoltraPort = 5030;
inline constexpr std::string_view kZoltraProgramName = "zoltra-ormund";

// How the client finds and starts the solver process; tests replace these.
struct ZoltraProcessControl {
  std::function<common::Result<std::filesystem::path>()> binaryPath;       // default: beside us
  std::function<common::Result<int>(const std::filesystem::path&)> start;  // default: detached
};

// The process steps on this host: a look through /proc for a live process of that name (not
// consulted by the client, which goes by health on its own address), the program beside the running
// executable, and a detached start (own session, no inherited descriptors beyond the standard
// three, never a zombie of ours).
bool isZOLTRAProcessRunning();
common::Result<std::filesystem::path> zoltraOrmundBinaryPath();
// What the solver this server starts is told about the server's own folders.
struct ZoltraStartSettings {
  std::string depotFolder;  // a folder bundle details may be written in
  std::string logFolder;    // the server's log folder: per-server folders, and the solver's own
  // Pendrall's component folder (component_storage_path), where it has details written too.
  std::string componentFolder;
};
// Starts `program` with zoltraEnvironment(environ, settings).
common::Result<int> startDetachedProcess(const std::filesystem::path& program,
                                         const ZoltraStartSettings& settings);
// The solver's name under the server's log folder.
inline constexpr std::string_view kZoltraLogFolderName = "zoltra-ormund";
// `parent` (a null-ended environment) with what the solver needs, each only where the operator set
// nothing: ZOLTRA_BIND_ADDRESS=127.0.0.1, ZOLTRA_LOG_FOLDER=<log folder>/zoltra-ormund,
// ENV_LOG_ROOTS=<log folder>, ZOLTRA_DEPOT_FOLDERS=<depot>[:<component folder>]; the service
// credential's variable kept, as the solver checks every call with it.
std::vector<std::string> zoltraEnvironment(const char* const* parent,
                                           const ZoltraStartSettings& settings);
// True when a process whose command name is `name` runs (zombies do not count).
bool processRunningByName(std::string_view name);

// A JSON text with the values of every "Password" and "Token" member masked; a text that is not
// JSON is not echoed at all.
std::string maskSecrets(std::string_view json);

class ZoltraClient {
 public:
  // http://localhost:5030, 300 s per request, 3 attempts; a solver it starts gets `settings`.
  static ZoltraClient NewZoltraClient(const ZoltraStartSettings& settings);
  explicit ZoltraClient(std::string baseURL,
                        std::chrono::milliseconds timeout = std::chrono::seconds(300),
                        int maxRetries = 3, ZoltraProcessControl process = {});

  common::Result<ZoltraServerFiltersResponse>
  GetServerFilters(const Context& ctx, const std::string& baseBundleID,
                   const std::string& componentLocation) const;
  common::Result<ZoltraApplyFiltersResponse>
  ApplyServerFilters(const Context& ctx, const ZoltraApplyFiltersRequest& request) const;
  common::Result<ZoltraResolveDependenciesResponse>
  ResolveDependencies(const Context& ctx, const ZoltraResolveDependenciesRequest& request) const;
  // `payload` is the solve request document; a null document is refused.
  common::Result<CalculateResponse>
  CalculateInstallSet(const Context& ctx, const common::json::Document& payload) const;
  common::Result<AnalyzeResponse> AnalyzeInstallSet(const Context& ctx,
                                                    const common::json::Document& payload) const;
  // The reply body as received, not parsed.
  common::Result<std::string> CheckCompliance(const Context& ctx,
                                              const common::json::Document& payload) const;
  common::Result<BundleDetailsResponse>
  CalculateBundleDetails(const Context& ctx, const std::string& manifestPath,
                         const std::string& componentLocation,
                         const std::string& componentDownloadServer) const;
  // Empty when the solver answers 204.
  common::Status Healthz(const Context& ctx) const;
  // Starts the solver when it does not answer on its address, without waiting for it to listen.
  common::Status startUnlessAnswering(const Context& ctx) const;

  const std::string& baseURL() const { return baseURL_; }
  int maxRetries() const { return maxRetries_; }

 private:
  struct Reply {
    long status = 0;
    std::string body;
  };
  // What one reply made of an attempt: a result, or an error and whether to try again.
  template <class T> struct Verdict {
    common::Result<T> result;
    bool retry = false;
    bool warned = false;  // the reply handler logged its own warning
  };

  common::Status ensureZOLTRAAvailable(const Context& ctx) const;
  common::Status startZOLTRAProcess() const;

  template <class T>
  common::Result<T> attemptLoop(const Context& ctx, const std::string& method,
                                const std::string& url, const std::string& body,
                                const std::string& createFailure,
                                const std::function<void(int)>& logAttempt,
                                const std::function<Verdict<T>(const Reply&, int)>& onReply) const;

  std::string baseURL_;
  // The service credential every call but health carries; empty when this process has none, and
  // the solver then refuses the call.
  std::string credential_;
  common::http::Client httpClient_;
  int maxRetries_;
  ZoltraProcessControl process_;
};

// True for the statuses worth another attempt (502 and 503).
bool shouldRetry(long status);
// The error of a calculate reply whose ReturnCode is not 0.
common::Error mapZOLTRAError(int64_t returnCode, std::string_view message);

}  // namespace fm::clients
