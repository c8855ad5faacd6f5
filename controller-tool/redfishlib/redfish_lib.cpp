#include "redfishlib/redfish_lib.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/command_kinds.hpp"
#include "redfishlib/internal/security/url_mask.hpp"
#include "redfishlib/internal/model/tool_context.hpp"

namespace morvarest {
namespace {

using logging::Field;

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(begin, end - begin + 1);
}

// A response carrying one failed result for the whole request.
output::ExecutionResponse requestFailure(output::CommandResult result,
                                         output::Summary summary = {}) {
  output::ExecutionResponse response;
  output::ServerResult server;
  server.CommandResults.push_back(std::move(result));
  response.ServerResults.push_back(std::move(server));
  response.summary = summary;
  return response;
}

void fillMissing(HostServices& services) {
  HostServices noop = NoopHostServices();
  if (!services.DecodeEncodedCredentials)
    services.DecodeEncodedCredentials = noop.DecodeEncodedCredentials;
  if (!services.ResolveHosts) services.ResolveHosts = noop.ResolveHosts;
  if (!services.NewSessionManager) services.NewSessionManager = noop.NewSessionManager;
  if (!services.PreloadPersistedSession)
    services.PreloadPersistedSession = noop.PreloadPersistedSession;
  if (!services.LoadCommandState) services.LoadCommandState = noop.LoadCommandState;
  if (!services.StrategyFor) services.StrategyFor = noop.StrategyFor;
  if (!services.ProbeRootInfo) services.ProbeRootInfo = noop.ProbeRootInfo;
  if (!services.ProbeSystemsInfo) services.ProbeSystemsInfo = noop.ProbeSystemsInfo;
  if (!services.AuthenticationFailure) services.AuthenticationFailure = noop.AuthenticationFailure;
  if (!services.Close) services.Close = noop.Close;
  if (!services.IsAdministrator) services.IsAdministrator = noop.IsAdministrator;
  if (!services.Commands) services.Commands = std::make_shared<const commands::Registry>();
}

std::vector<Field> probeFailureFields(const std::string& host, const ProbeFailure& failure) {
  std::vector<Field> fields = {Field::String("host", host), Field::Int("error", failure.Code),
                               Field::String("reason", failure.Reason)};
  if (failure.Err) fields.push_back(Field::Err(*failure.Err));
  return fields;
}

}  // namespace

RedfishLib::RedfishLib(logging::LoggerBundle bundle, std::string logDir, HostServices services)
    : logger_(std::move(bundle.logger)), levels_(std::move(bundle.levels)),
      closer_(std::move(bundle.closer)), services_(std::move(services)),
      logDir_(std::move(logDir)) {
  fillMissing(services_);
}

std::unique_ptr<RedfishLib> RedfishLib::New(logging::LoggerBundle bundle) {
  auto library = std::make_unique<RedfishLib>(std::move(bundle), logging::ResolvedLogDir(),
                                              DefaultHostServices());
  library->run_ = model::ToolContext();
  return library;
}

void RedfishLib::Stop() { run_.cancel(); }

void RedfishLib::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (services_.Close) services_.Close();
  logger_.Sync();
  if (closer_) (void)closer_->Close();
}

model::CommandOutcome RedfishLib::Dispatch(const std::string& name, model::CommandContext context) {
  auto command = services_.Commands->Lookup(name);
  if (!command.ok()) return {output::CommandResult{}, "Error", command.error()};
  return (*command)->Execute(std::move(context));
}

common::Status RedfishLib::validateCommandsExist(const std::vector<model::Command>& commands,
                                                 output::ResponseWriter* writer) {
  for (const model::Command& command : commands) {
    if (services_.Commands->Lookup(command.command).ok()) continue;
    output::CommandResult result = output::CommandResult::Failed(
        command.commandSeqId, output::RCCommandNotFound,
        "Command '" + command.command +
            "' not found. Use the help command to see a list of available commands");
    auto written = writer->Write(requestFailure(std::move(result), output::Summary{1, 0, 1, 1}));
    if (!written.ok()) return written;
    return common::Error("invalid command");
  }
  return common::okStatus();
}

void RedfishLib::overrideLogDir(const std::string& directory) {
  auto rebuilt = logging::RebuildFileLogger(directory);
  if (!rebuilt.ok()) {
    logger_.Warn("--logdir: failed to redirect log file, keeping original",
                 {Field::String("requested", directory), Field::Err(rebuilt.error())});
  } else {
    logging::LoggerBundle bundle = std::move(rebuilt).value();
    bundle.levels.Stdout->Set(levels_.Stdout->Get());
    bundle.levels.Stderr->Set(levels_.Stderr->Get());
    bundle.levels.File->Set(levels_.File->Get());
    if (closer_) (void)closer_->Close();
    logger_ = bundle.logger;
    levels_ = bundle.levels;
    closer_ = bundle.closer;
  }
  logDir_ = directory;
}

common::Status RedfishLib::RunCommand(const rapidjson::Value* request,
                                      output::ResponseWriter* writer) {
  auto started = std::chrono::steady_clock::now();
  logging::StructuredLogger runLogger = logging::NewCommandLogger();
  if (writer == nullptr) return common::Error("output writer is nil");
  if (request == nullptr) return common::Error("json input is nil");
  responseWriter_ = writer;
  auto decoded = model::DecodeRequest(*request);
  if (!decoded.ok()) return decoded.error();
  model::RequestModel model = std::move(decoded).value();
  if (model.Commands.empty()) return common::Error("no commands provided");

  if (!validateCommandsExist(model.Commands, writer).ok()) return common::okStatus();

  std::vector<model::Command> commands = model.Commands;
  std::stable_sort(commands.begin(), commands.end(),
                   [](const model::Command& a, const model::Command& b) {
                     return a.commandSeqId < b.commandSeqId;
                   });
  std::vector<std::string> words;
  for (const model::Command& command : commands) words.push_back(command.command);
  runLogger.Info("Running command", {Field::Strings("commands", words)});

  if (std::string logdir = trimmed(commands.front().StringArg("logdir")); !logdir.empty()) {
    overrideLogDir(logdir);
    runLogger = logging::NewCommandLogger();
  }

  std::vector<model::Host> hosts = model.Hosts;
  bool encoded = std::any_of(commands.begin(), commands.end(),
                             [](const model::Command& command) { return command.BoolArg("enc"); });
  if (encoded) {
    if (auto status = services_.DecodeEncodedCredentials(hosts); !status.ok()) {
      runLogger.Warn("Failed to decode credentials", {Field::Err(status.error())});
      // The reason names the host and the part that failed, never the credentials themselves.
      (void)writer->Write(requestFailure(output::CommandResult::Failed(
          1, output::RCInvalidCredentials,
          "The --enc credentials could not be decoded (" + status.error().text() +
              "); give the user name and password as the encoder wrote them, or leave out "
              "--enc")));
      return status.error();
    }
  }

  auto resolved = services_.ResolveHosts(runLogger, commands, hosts);
  if (!resolved.ok()) {
    runLogger.Warn("Failed to resolve hosts from session store", {Field::Err(resolved.error())});
    (void)writer->Write(requestFailure(
        output::CommandResult::Failed(1, output::RCGenBeforeLoginError, resolved.error().text())));
    return resolved.error();
  }
  hosts = std::move(resolved).value();

  output::ExecutionResponse response;
  if (hosts.empty()) {
    response.ServerResults.push_back(executeHostJob(runLogger, commands, false, model::Host{}));
  } else if (hosts.size() == 1 && commands.size() == 1) {
    response.ServerResults.push_back(executeHostJob(runLogger, commands, false, hosts.front()));
  } else {
    response.ServerResults = runWithWorkerPool(runLogger, hosts, commands, kMaxHostWorkers);
  }

  for (const output::ServerResult& server : response.ServerResults) {
    for (const output::CommandResult& result : server.CommandResults) {
      if (result.Status == output::kStatusSuccess) {
        ++response.summary.SuccessfulCommands;
      } else {
        ++response.summary.FailedCommands;
      }
    }
  }
  response.summary.TotalCommands =
      response.summary.SuccessfulCommands + response.summary.FailedCommands;
  response.summary.TotalHosts = static_cast<std::int64_t>(response.ServerResults.size());

  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  runLogger.Info("Command execution completed",
                 {Field::Json("response", output::ToJSON(response).get()),
                  Field::Float("elapsed_seconds", elapsed)});
  return writer->Write(response);
}

model::CommandContext RedfishLib::newHostContext(const logging::StructuredLogger& runLogger,
                                                 const model::Host& host) {
  model::CommandContext context;
  context.Host = std::make_shared<model::Host>(host);
  context.LevelController = levels_;
  context.LogDir = logDir_;
  context.ContextLogger = runLogger;
  context.Session = services_.NewSessionManager();
  context.Writer = responseWriter_;
  context.Waits = run_;
  context.IsAdministrator = services_.IsAdministrator;
  context.VnicURL = services_.VnicURL;
  context.Native = services_.Native;
  context.ServiceRoot = std::make_shared<model::ServiceRootMemo>();
  context.Dispatch = [this](const std::string& name, model::CommandContext dispatched) {
    return Dispatch(name, std::move(dispatched));
  };
  services_.PreloadPersistedSession(context, *context.Host);
  return context;
}

std::optional<output::CommandResult>
RedfishLib::probeHost(model::CommandContext& context, const model::Command& command,
                      const logging::StructuredLogger& runLogger, const std::string& maskedHost) {
  bool noAuth = command.BoolArg("no_auth");
  if (!context.MORVAVersion) {
    RootProbe probe = services_.ProbeRootInfo(context);
    if (probe.failure) {
      runLogger.Log(logging::Level::kWarning, "Probe root failed",
                    probeFailureFields(maskedHost, *probe.failure),
                    ::common::source_location::current());
      if (!noAuth)
        return output::CommandResult::Failed(command.commandSeqId, probe.failure->Code,
                                             probe.failure->Reason);
    }
    if (probe.info) context.MORVAVersion = probe.info;
    if (!probe.uuid.empty() && context.ServerUUID.empty()) {
      context.ServerUUID = probe.uuid;
      runLogger.Info("Server UUID and generation",
                     {Field::String("uuid", probe.uuid),
                      Field::Int("generation", probe.info ? probe.info->Gen : 0)});
    }
  }
  if (auto denied = services_.AuthenticationFailure(context, command)) {
    denied->CommandSeqID = command.commandSeqId;
    return denied;
  }
  if (!helpers::IsUnauthenticatedCommand(command.command) && !noAuth && context.SKU.empty() &&
      context.SerialNumber.empty()) {
    SystemsProbe probe = services_.ProbeSystemsInfo(context);
    if (probe.failure) {
      runLogger.Log(logging::Level::kWarning, "Probe systems failed",
                    probeFailureFields(maskedHost, *probe.failure),
                    ::common::source_location::current());
      return output::CommandResult::Failed(command.commandSeqId, probe.failure->Code,
                                           probe.failure->Reason);
    }
    context.SKU = probe.sku;
    context.SerialNumber = probe.serialNumber;
    runLogger.Info("Server identity",
                   {Field::String("sku_serial", probe.sku + "+" + probe.serialNumber)});
  }
  return std::nullopt;
}

output::CommandResult RedfishLib::runCommand(model::CommandContext& context,
                                             const model::Command& command,
                                             const logging::StructuredLogger& runLogger,
                                             const std::string& maskedHost) {
  context.Command = std::make_shared<model::Command>(command);
  runLogger.Info("Executing command for host",
                 {Field::String("host", maskedHost), Field::String("command", command.command)});
  auto found = services_.Commands->Lookup(command.command);
  if (!found.ok()) {
    return output::CommandResult::Failed(
        command.commandSeqId, output::RCCommandNotFound,
        "Command lookup failed (pre-validation should have caught this): " + found.error().text());
  }
  if (!helpers::IsLogCommand(command.command) &&
      !helpers::IsMultiServerLogRun(command.command, command.StringArg("mpfile"))) {
    if (auto failed = probeHost(context, command, runLogger, maskedHost)) return std::move(*failed);
  }
  if (auto valid = (*found)->Validate(context); !valid.ok()) {
    runLogger.Warn("Command validation failed", {Field::Err(valid.error())});
    const commands::ValidationError* validation = commands::AsValidationError(valid.error());
    int code = validation != nullptr && validation->RC != 0 ? validation->RC
                                                            : output::RCInvalidCommandLineError;
    return output::CommandResult::Failed(command.commandSeqId, code, valid.error().text());
  }

  model::CommandOutcome outcome = (*found)->Execute(context);
  output::CommandResult result = std::move(outcome.result);
  if (outcome.error) {
    if (result.Status != output::kStatusFailed) {
      output::CommandResult rebuilt;
      rebuilt.Status = output::kStatusFailed;
      rebuilt.Error = result.Error;
      rebuilt.ErrorReason = result.ErrorReason.IsNull() ? json::Value::String(outcome.error->text())
                                                        : result.ErrorReason;
      result = std::move(rebuilt);
    }
  } else if (result.Status.empty()) {
    result.Status = output::kStatusSuccess;
  }
  result.CommandSeqID = command.commandSeqId;
  result.Message = std::move(outcome.message);
  return result;
}

output::ServerResult RedfishLib::executeHostJob(const logging::StructuredLogger& runLogger,
                                                const std::vector<model::Command>& sharedCommands,
                                                bool inPool, const model::Host& host) {
  (void)inPool;
  model::CommandContext context = newHostContext(runLogger, host);

  // Each host works on its own copy, so taking "logout" out stays private to this host.
  std::vector<model::Command> commands = sharedCommands;
  bool logoutRequested = false;
  std::string cacheDir;
  for (model::Command& command : commands) {
    if (auto found = command.args.find("logout");
        found != command.args.end() && found->second.IsBool()) {
      command.args.erase(found);
      logoutRequested = true;
    }
    if (std::string dir = command.StringArg("cache-dir"); !dir.empty()) cacheDir = dir;
  }
  context.CmdState = services_.LoadCommandState(context.Host->URL, cacheDir);

  output::ServerResult server;
  server.host.URL = context.Host->URL;
  std::string authType = context.Host->AuthType();
  const std::string& first = commands.front().command;
  if (!authType.empty() && first != "login" && first != "appaccount") {
    auto strategy = services_.StrategyFor(authType);
    if (!strategy.ok()) {
      server.CommandResults.push_back(output::CommandResult::Failed(
          0, output::RCGeneralError, "Auth strategy not supported: " + strategy.error().text()));
      return server;
    }
    if (auto failed = (*strategy)->Bootstrap(context, *context.Host, cacheDir)) {
      server.CommandResults.push_back(std::move(*failed));
      return server;
    }
  }

  std::string maskedHost = security::MaskURLParameters(context.Host->URL);
  for (const model::Command& command : commands) {
    if (run_.done()) {
      runLogger.Warn("Stopped before the command ran", {Field::String("host", maskedHost),
                                                        Field::String("command", command.command)});
      break;
    }
    server.CommandResults.push_back(runCommand(context, command, runLogger, maskedHost));
  }

  // A session this run opened with the host's credentials is closed when the tool is stopped, so
  // an interrupted run leaves none behind on the controller.
  bool closeOnStop = run_.done() && authType == model::kAuthBasic;
  if ((logoutRequested || closeOnStop) && !authType.empty()) {
    if (auto strategy = services_.StrategyFor(authType); strategy.ok()) {
      (void)(*strategy)->Cleanup(context, *context.Host, cacheDir);
    }
  }
  return server;
}

std::vector<output::ServerResult>
RedfishLib::runWithWorkerPool(const logging::StructuredLogger& runLogger,
                              const std::vector<model::Host>& hosts,
                              const std::vector<model::Command>& commands, int maxWorkers) {
  std::mutex mutex;
  std::deque<const model::Host*> jobs;
  for (const model::Host& host : hosts) jobs.push_back(&host);
  std::vector<output::ServerResult> results;  // in completion order
  results.reserve(hosts.size());

  size_t workers = std::min(hosts.size(), static_cast<size_t>(std::max(1, maxWorkers)));
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    threads.emplace_back([this, &mutex, &jobs, &results, &runLogger, &commands] {
      while (true) {
        const model::Host* host = nullptr;
        {
          std::lock_guard lock(mutex);
          if (jobs.empty()) return;
          host = jobs.front();
          jobs.pop_front();
        }
        output::ServerResult result = executeHostJob(runLogger, commands, true, *host);
        std::lock_guard lock(mutex);
        results.push_back(std::move(result));
        if (services_.HostDone) services_.HostDone(results.back());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

}  // namespace morvarest
