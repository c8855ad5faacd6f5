// The services the per-host run takes from authentication, sessions, probes and command state.
// Each is a replaceable function so the library can run with the real ones or with test doubles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/model/request.hpp"
#include "redfishlib/output/results.hpp"

namespace morvarest::commands {
class Registry;
}

namespace morvarest {

// Prepares a host's session before its first command and cleans it up after the last one.
class AuthStrategy {
 public:
  virtual ~AuthStrategy() = default;
  // A result ends the host's run with that result; none means the commands may run.
  virtual std::optional<output::CommandResult>
  Bootstrap(model::CommandContext& context, model::Host host, const std::string& cacheDir) = 0;
  virtual common::Status Cleanup(model::CommandContext& context, model::Host host,
                                 const std::string& cacheDir) = 0;
  virtual std::string Mode() const = 0;
  virtual bool RequiresBootstrap() const = 0;
};

// A probe that did not work: its return code (149, 30), its reason and the underlying error.
struct ProbeFailure {
  int Code = 0;
  std::string Reason;
  std::optional<common::Error> Err;
};

struct RootProbe {
  std::shared_ptr<const model::MorvaInfo> info;  // absent when no generation was found
  std::string uuid;
  std::optional<ProbeFailure> failure;
};

struct SystemsProbe {
  std::string sku;
  std::string serialNumber;
  std::optional<ProbeFailure> failure;
};

struct HostServices {
  // Decodes "--enc" credentials of every basic host in place.
  std::function<common::Status(std::vector<model::Host>&)> DecodeEncodedCredentials;
  // Finds the target from the session store when the request names none.
  std::function<common::Result<std::vector<model::Host>>(const logging::StructuredLogger&,
                                                         const std::vector<model::Command>&,
                                                         std::vector<model::Host>)>
      ResolveHosts;
  std::function<std::shared_ptr<model::SessionManager>()> NewSessionManager;
  std::function<void(model::CommandContext&, const model::Host&)> PreloadPersistedSession;
  std::function<std::shared_ptr<model::CommandState>(const std::string& hostURL,
                                                     const std::string& cacheDir)>
      LoadCommandState;
  // The strategy of an auth type; unknown types give "unsupported auth type: <type>".
  std::function<common::Result<std::shared_ptr<AuthStrategy>>(const std::string& authType)>
      StrategyFor;
  std::function<RootProbe(model::CommandContext)> ProbeRootInfo;
  std::function<SystemsProbe(model::CommandContext)> ProbeSystemsInfo;
  // A failed result when the command needs authentication and has none.
  std::function<std::optional<output::CommandResult>(const model::CommandContext&,
                                                     const model::Command&)>
      AuthenticationFailure;
  // Called once at shutdown (closes stores).
  std::function<void()> Close;
  // Whether the tool runs with administrator rights, which application-account work needs.
  std::function<bool()> IsAdministrator;
  // The virtual NIC's URL every host context gets; empty: the controller's fixed address.
  std::string VnicURL;
  // The native part's function table every host context gets; null: the process's table.
  const nativebridge::NativeFunctions* Native = nullptr;
  // The commands a request may name; null: none.
  std::shared_ptr<const commands::Registry> Commands;
  // Called under the worker pool's lock each time a host's result joins the list; may be empty.
  std::function<void(const output::ServerResult&)> HostDone;
};

// The services the tool runs with: the built-in commands, the process's session store, the
// authentication strategies, the controller probes and the command state.
HostServices DefaultHostServices();
// Services that do nothing at all (every hook set), a base for test doubles.
HostServices NoopHostServices();

}  // namespace morvarest
