// The command-line adapter: drives a controller by running the controller tool once per step, with
// one of two tool profiles, a retry loop that classifies each run, and login, reconnect and logout.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/morvaadapter/adapter.hpp"
#include "app/server/morvaadapter/cli/executor.hpp"
#include "app/server/morvaadapter/models/models.hpp"

namespace fm::morvaadapter::cli {

using models::RetCode;

// The server's application identity on the controller.
inline constexpr std::string_view kHostAppName = "Ostrel";
inline constexpr std::string_view kHostAppID = "9c2f6e1a-4b7d-4e35-a8c0-3d5b71f0e2a9";
inline constexpr std::string_view kHostAppSalt =
    "qvxostrl3Jk9.Qm2+Zt7Lw4Np8.Xc6Vb1+Hs5Rf0Gd3.Ye9Ua2+Ki7Oj4Pl6Tq8.Wn1Em5Br0Cv3+";

// Where the tool lies; one per adapter. The tool runs and the waits between them keep time on
// the clock of the context each operation is given.
struct Runtime {
  std::string installRoot;  // holds rest/morvarest/morvarest; empty: the running program's folder
};

// What one operation's tool runs gave: the last output, a result code (an adapter code, or the
// tool's own status after a login) and an error.
struct CliOutcome {
  std::string output;
  int code = 0;
  std::optional<common::Error> err;
  bool permanent = false;  // refused for good: retrying cannot help
};

enum class RetryAction { kStop = 0, kRetry = 1, kRelogin = 2 };

struct ClassifyResult {
  int retCode = 0;
  RetryAction action = RetryAction::kStop;
  std::optional<common::Error> err{};
  int64_t maxRetries = 0;
  int64_t morvaUnavailableRetryCount = 0;
  bool permanent = false;  // with kStop: the same request is refused again
};

class CLIAdapter;

struct morvarestProfile {
  std::string name;
  std::string_view toolName;  // file name of the tool in its folder
  std::function<common::Result<std::string>(const Runtime&)> binaryDir;
  std::function<std::vector<std::string>(CLIAdapter&, std::string_view operation)> globalFlags;
  bool debugEscalateOnRetry = false;
  std::function<std::vector<std::string>(CLIAdapter&, std::string_view, std::vector<std::string>)>
      attachCredentials;
  std::function<std::vector<std::string>(CLIAdapter&, std::string_view, std::vector<std::string>)>
      appendArgs;
  std::function<CliOutcome(const Context&, CLIAdapter&)> connect;
  std::function<CliOutcome(const Context&, CLIAdapter&)> relogin;
  std::function<ClassifyResult(CLIAdapter&, std::string_view operation, int exitStatus,
                               std::string_view output, int attempt, int64_t maxAttempts,
                               int64_t delayMs)>
      classify;
  std::function<void(const std::string& toolPath, const std::string& toolDir,
                     const std::shared_ptr<models::Logger>&)>
      postInit;
};

// "cli_script": the older script-based tool; "cli_morvarest": morvarest.
const morvarestProfile& scriptProfile();
const morvarestProfile& morvarestProfileV2();

class CLIAdapter final : public MORVAAdapter {
 public:
  CLIAdapter(const morvarestProfile& profile, models::AdapterConfig config,
             std::unique_ptr<CommandExecutor> executor, Runtime runtime);

  OperationResult ConnectNode(const Context& ctx) override;
  OperationResult DisconnectNode(const Context& ctx) override;
  OperationResult ExecuteDeleteAllComponents(const Context& ctx) override;
  OperationResult ExecuteDetectMORVA(const Context& ctx) override;
  OperationResult ExecuteInstallSetAdd(const Context& ctx, const std::string& file) override;
  OperationResult ExecuteInstallSetClearTaskQueue(const Context& ctx) override;
  OperationResult ExecuteInstallSetDelete(const Context& ctx, const std::string& name) override;
  OperationResult ExecuteInstallSetInvoke(const Context& ctx, const std::string& name) override;
  OperationResult
  ExecuteRawDeleteCommand(const Context& ctx, const std::string& path,
                          const std::map<std::string, std::string>& headers) override;
  OperationResult ExecuteRawGetCommand(const Context& ctx, const std::string& path,
                                       bool expand) override;
  OperationResult ExecuteRawPatchCommand(const Context& ctx, std::string_view body,
                                         const std::string& path) override;
  OperationResult ExecuteRawPostCommand(const Context& ctx, std::string_view body,
                                        const std::string& path) override;
  OperationResult ExecuteTaskQueue(const Context& ctx) override;
  OperationResult ExecuteUploadComp(const Context& ctx, const std::string& file) override;
  OperationResult ExecuteUploadCompWithCompsig(const Context& ctx, const std::string& file,
                                               const std::string& signature) override;

  // Every operation's tool runs go through this loop.
  CliOutcome runMorvaadapterCli(const Context& ctx, std::string_view operation,
                                const std::vector<std::string>& args);

  std::pair<bool, std::optional<common::Error>> AppAccountExists(const Context& ctx);
  std::pair<bool, std::optional<common::Error>> CreateAppAccount(const Context& ctx);
  std::pair<bool, std::optional<common::Error>> ReactivateAppAccount(const Context& ctx);
  bool isTPMEnabled(const Context& ctx);

  const models::AdapterConfig& config() const { return config_; }
  models::AdapterConfig& mutableConfig() { return config_; }
  const morvarestProfile& profile() const { return profile_; }
  int lastMorvaadapterCliRetCode() const { return lastMorvaadapterCliRetCode_; }
  bool drellDriverPresent() const { return drellDriverPresent_; }
  bool highSecurity() const { return highSecurity_; }
  models::SecurityState securityState() const { return securityState_; }
  bool isRemote() const;

  // Steps of the profiles, reachable for them.
  CliOutcome connectNodeInternal(const Context& ctx);
  CliOutcome morvarestConnect(const Context& ctx);
  CliOutcome morvaadapterCliLogin(const Context& ctx);
  CliOutcome handleLoginFailure(const Context& ctx, int code, std::optional<common::Error> error);
  std::vector<std::string> appendCredentialsIfNeeded(std::string_view operation,
                                                     std::vector<std::string> args);
  std::vector<std::string> morvarestAttachArguments(std::string_view operation,
                                                    std::vector<std::string> args);
  // The credentials the tool reads on its descriptor when `argv` names one.
  std::optional<std::string> secretInput(const std::vector<std::string>& argv) const;
  std::vector<std::string> scriptGlobalFlags(std::string_view operation);
  ClassifyResult scriptClassify(std::string_view operation, int exitStatus, std::string_view output,
                                int attempt, int64_t maxAttempts, int64_t delayMs);
  ClassifyResult morvarestClassify(std::string_view operation, int exitStatus,
                                   std::string_view output, int attempt, int64_t maxAttempts,
                                   int64_t delayMs);
  ClassifyResult checkLoginFailures(int exitStatus, std::string_view output);

 private:
  std::optional<CliOutcome> fingerprintStep(const Context& ctx, std::string_view connectName);
  OperationResult result(std::string_view operation) const;
  OperationResult failure(std::string_view operation, int code, std::string message) const;
  OperationResult fromOutcome(std::string_view operation, std::string_view command,
                              const CliOutcome& outcome, bool textOnError) const;
  OperationResult rawWithPayload(const Context& ctx, std::string_view operation,
                                 std::string_view body, const std::string& path);
  OperationResult upload(const Context& ctx, const std::string& file,
                         const std::vector<std::string>& args);
  models::Logger* log() const { return config_.Logger.get(); }

  const morvarestProfile& profile_;
  models::AdapterConfig config_;
  std::unique_ptr<CommandExecutor> executor_;
  Runtime runtime_;
  std::string encodedUser_;
  std::string encodedPass_;
  int lastMorvaadapterCliRetCode_ = 0;
  bool drellDriverPresent_ = true;
  bool highSecurity_ = false;
  models::SecurityState securityState_ = models::SecurityState::kProduction;
};

// Builds the adapter: the profile's folder when `toolDir` is empty, the executor, the profile's
// post-initialisation step.
common::Result<std::unique_ptr<CLIAdapter>>
newAdapterForProfile(const morvarestProfile& profile, const std::string& toolDir,
                     const models::AdapterConfig& config, const Runtime& runtime);

// Refuses a value from outside that could change what the tool does: quotes, NUL or a leading "-".
std::optional<common::Error> checkArgumentValue(std::string_view what, std::string_view value);
bool isPermanentMORVAResponse(std::string_view output);

}  // namespace fm::morvaadapter::cli
