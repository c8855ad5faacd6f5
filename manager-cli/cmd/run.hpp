// The run: resolve the bundle once, then one task per target, then reports and the exit code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/clock.hpp"
#include "common/error.hpp"

namespace ostrel::cmd {

struct TargetNode {
  std::string IP;
  std::string Username;
  std::string Password;
};

class InstalledReportCollector;
class DeployPreviewReportCollector;

struct RunOptions {
  std::string Token;
  // The run's login, repeated when the token expires during a poll.
  std::function<common::Result<client::LoginResult>()> Relogin;
  std::vector<TargetNode> Targets;
  std::string UseLocation;
  std::string ReportDir;
  bool InstalledReport = false;
  bool Downgrade = false;
  bool InstallSwDrivers = false;
  bool PowerOff = false;
  bool Reboot = false;
  bool DryRun = false;
  bool Report = false;
  bool ContinueOnError = false;
  std::string OnFailedDependency;
  std::string InputFile;
  bool DeleteInputFile = false;
  bool Verbose = false;
  bool DebugLogDir = false;
  std::shared_ptr<const common::http::Client> HTTPClient;
  std::shared_ptr<InstalledReportCollector> installedReportCollector;
  std::shared_ptr<DeployPreviewReportCollector> deployPreviewReportCollector;

  // Where the server is reached; the program always uses localhost:63002.
  std::string host = client::kDefaultHost;
  int port = client::kDefaultPort;
};

struct RunOutcome {
  int exitCode = 0;
  std::optional<common::Error> error;
};

// Standard output and standard error of the run.
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

RunOutcome runUpdate(RunOptions& options, Streams streams);
RunOutcome runUpdate(RunOptions& options, Streams streams, const client::Clock& clock);

// What aggregation reads of one target's result.
struct TargetResultView {
  std::string ip;
  int exitCode = 0;
  std::optional<common::Error> err;
  std::string activityMessage;
};
RunOutcome aggregateResults(const std::vector<TargetResultView>& results, bool continueOnError,
                            Streams streams);

}  // namespace ostrel::cmd
