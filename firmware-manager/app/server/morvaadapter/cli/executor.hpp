// Runs the controller tool as a child process for one operation and hands back its output and exit
// status: argument vector, credentials on an inherited pipe (never argv), the adapter's folder as
// working and temporary folder, a deadline (the earlier of the run's time-out and the caller's)
// that kills the child's whole process group, which also dies with this process, a cap on the
// output read, and the command logged with its password hidden.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/morvaadapter/models/models.hpp"
#include "common/child_process.hpp"
#include "common/credentials_descriptor.hpp"
#include "common/error.hpp"

namespace fm::morvaadapter::cli {

using models::Context;

// File names of the tools inside their folders: morvarest, and the older script-based tool (on this
// platform the two cannot share one name, since the older tool's folder holds morvarest's folder).
inline constexpr std::string_view kToolName = "morvarest";
inline constexpr std::string_view kScriptToolName = "morvaadapter";

// What one run gives: the output so far, the exit status (-1 when it did not exit by itself) and an
// error when the run itself failed (not for a non-zero status).
struct RunResult {
  std::string output;
  int exitStatus = -1;
  std::optional<common::Error> error;
};

class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual RunResult Execute(const Context& ctx, std::string_view command, int64_t timeoutMs) = 0;
};

// The tool's option that names the descriptor it reads the credentials from.
inline constexpr std::string_view kCredentialsFdOption = common::credentials::kDescriptorOption;
// What the tool reads from its credentials descriptor: both texts as stored.
std::string credentialsInput(std::string_view user, std::string_view password);

class ArgumentCommandExecutor {
 public:
  virtual ~ArgumentCommandExecutor() = default;
  // `secretInput`, when set, is what the tool reads on common::process::kSecretInputFd.
  virtual RunResult ExecuteArgs(const Context& ctx, const std::vector<std::string>& args,
                                int64_t timeoutMs,
                                const std::optional<std::string>& secretInput) = 0;
};

class Executor final : public CommandExecutor, public ArgumentCommandExecutor {
 public:
  Executor(std::string toolDir, std::string tempDir, std::shared_ptr<models::Logger> logger,
           std::string toolName = std::string(kToolName),
           std::size_t maxOutputBytes = models::kDefaultMaxOutputBytes)
      : MorvaadapterCliDir(std::move(toolDir)), TempDir(std::move(tempDir)),
        logger_(std::move(logger)), toolName_(std::move(toolName)),
        maxOutputBytes_(maxOutputBytes) {}
  std::string toolPath() const;

  RunResult Execute(const Context& ctx, std::string_view command, int64_t timeoutMs) override;
  RunResult ExecuteArgs(const Context& ctx, const std::vector<std::string>& args, int64_t timeoutMs,
                        const std::optional<std::string>& secretInput = std::nullopt) override;

  const std::string MorvaadapterCliDir;
  const std::string TempDir;

 private:
  std::shared_ptr<models::Logger> logger_;
  std::string toolName_;
  std::size_t maxOutputBytes_;
};

// Checks that the tool exists in `folder` (made absolute) and builds the executor.
common::Result<std::unique_ptr<Executor>>
NewExecutor(const std::string& folder, const std::string& tempDir,
            std::shared_ptr<models::Logger> logger, std::string_view toolName = kToolName,
            std::size_t maxOutputBytes = models::kDefaultMaxOutputBytes);

// "<install root>/rest" (the older tool) and "<install root>/rest/morvarest"; an empty root is the
// folder of the running program. Fails with ErrBinaryNotFound when the tool is not there.
common::Result<std::string> ResolveToolPaths(const std::string& installRoot);
common::Result<std::string> ResolveMorvarestToolPath(const std::string& installRoot);

// Sets the tool's logging once per process (the first v2 adapter); later calls do nothing.
void ensureMorvarestLogBaseline(const std::string& toolPath, const std::string& toolDir,
                                const std::shared_ptr<models::Logger>& logger);
// Whether the baseline run has happened in this process, and the failure it kept, if any.
bool morvarestLogBaselineRan();
std::optional<common::Error> morvarestLogBaselineError();

// The tool's environment; `maxAnswerBytes` (non-zero) caps the controller answers it reads.
std::vector<std::string> buildCommandEnv(const std::string& toolDir, const std::string& tempDir,
                                         std::size_t maxAnswerBytes = 0);
std::vector<std::string> splitArgs(std::string_view text);
std::string extractOperation(std::string_view command);
// The argument after "-p" or "--password" reads "REDACTED".
std::vector<std::string> redactPasswordArgs(const std::vector<std::string>& args);
std::string joinArgs(const std::vector<std::string>& args);

}  // namespace fm::morvaadapter::cli
