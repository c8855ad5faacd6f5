#include "redfishlib/host_services.hpp"

#include <unistd.h>

#include "redfishlib/core_services.hpp"

namespace morvarest {

HostServices NoopHostServices() {
  HostServices services;
  services.DecodeEncodedCredentials = [](std::vector<model::Host>&) -> common::Status {
    return common::Error("credential decoding is not available");
  };
  services.ResolveHosts =
      [](const logging::StructuredLogger&, const std::vector<model::Command>&,
         std::vector<model::Host> hosts) -> common::Result<std::vector<model::Host>> {
    return hosts;
  };
  services.NewSessionManager = [] { return std::make_shared<model::SessionManager>(); };
  services.PreloadPersistedSession = [](model::CommandContext&, const model::Host&) {};
  services.LoadCommandState = [](const std::string&, const std::string&) {
    return model::NewCommandState();
  };
  services.StrategyFor =
      [](const std::string& type) -> common::Result<std::shared_ptr<AuthStrategy>> {
    return common::Error("unsupported auth type: " + type);
  };
  services.ProbeRootInfo = [](model::CommandContext) { return RootProbe{}; };
  services.ProbeSystemsInfo = [](model::CommandContext) { return SystemsProbe{}; };
  services.AuthenticationFailure =
      [](const model::CommandContext&,
         const model::Command&) -> std::optional<output::CommandResult> { return std::nullopt; };
  services.Close = [] {};
  // The process's own rights: no double needs more.
  services.IsAdministrator = [] { return ::geteuid() == 0; };
  return services;
}

HostServices DefaultHostServices() { return CoreHostServices(NewProcessSessionStore()); }

}  // namespace morvarest
