// The library behind the command line: runs a JSON command request on its hosts (up to ten at a
// time) and hands the results to an output writer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/context.hpp"
#include "common/error.hpp"
#include "redfishlib/host_services.hpp"
#include "redfishlib/internal/logging/setup.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest {

inline constexpr int kMaxHostWorkers = 10;

class RedfishLib {
 public:
  // `bundle` is the process logger from the start-up set-up; `logDir` the folder it resolved.
  RedfishLib(logging::LoggerBundle bundle, std::string logDir, HostServices services);

  // A library over the process-wide logging set-up and the default services.
  static std::unique_ptr<RedfishLib> New(logging::LoggerBundle bundle);

  common::Status RunCommand(const rapidjson::Value* request, output::ResponseWriter* writer);
  // Flushes and closes the log file; safe to call more than once.
  void Shutdown();
  // Asks a run to stop from any thread: waits end, no further command starts, and a session the
  // run opened with the host's credentials is closed.
  void Stop();

  // Runs a registered command's Execute with the given context: no validation, no probes.
  model::CommandOutcome Dispatch(const std::string& name, model::CommandContext context);

  output::ServerResult executeHostJob(const logging::StructuredLogger& runLogger,
                                      const std::vector<model::Command>& commands, bool inPool,
                                      const model::Host& host);
  std::vector<output::ServerResult> runWithWorkerPool(const logging::StructuredLogger& runLogger,
                                                      const std::vector<model::Host>& hosts,
                                                      const std::vector<model::Command>& commands,
                                                      int maxWorkers);
  common::Status validateCommandsExist(const std::vector<model::Command>& commands,
                                       output::ResponseWriter* writer);
  void overrideLogDir(const std::string& directory);

  const std::string& logDir() const { return logDir_; }
  const logging::LevelController& levels() const { return levels_; }

 private:
  // A host job's context: the host's session manager and persisted session, the run's context.
  model::CommandContext newHostContext(const logging::StructuredLogger& runLogger,
                                       const model::Host& host);
  // The root and systems probes and the authentication check before a command; a failed result
  // ends the command.
  std::optional<output::CommandResult> probeHost(model::CommandContext& context,
                                                 const model::Command& command,
                                                 const logging::StructuredLogger& runLogger,
                                                 const std::string& maskedHost);
  // One command of a host job: lookup, probes, validation and Execute.
  output::CommandResult runCommand(model::CommandContext& context, const model::Command& command,
                                   const logging::StructuredLogger& runLogger,
                                   const std::string& maskedHost);

  logging::StructuredLogger logger_;
  logging::LevelController levels_;
  std::shared_ptr<logging::Closer> closer_;
  HostServices services_;
  output::ResponseWriter* responseWriter_ = nullptr;
  std::string logDir_;
  bool shutDown_ = false;
  common::Context run_;  // every command's waits; Stop() ends it
};

}  // namespace morvarest
