#include "redfishlib/core_services.hpp"

#include "redfishlib/internal/authflow/auth_flow.hpp"
#include "redfishlib/internal/authstrategy/auth_strategy.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "redfishlib/internal/commands/register_all.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/model/session_manager.hpp"
#include "redfishlib/internal/sessionresolver/session_resolver.hpp"

namespace morvarest {

std::shared_ptr<sessionstore::SessionStore> NewProcessSessionStore() {
  sessionstore::StoreLogHook hook = [](sessionstore::StoreLogLevel level, std::string_view message,
                                       std::string_view field, std::string_view value) {
    std::vector<logging::Field> fields = {
        logging::Field::String(std::string(field), std::string(value))};
    logging::Level mapped = level == sessionstore::StoreLogLevel::kInfo ? logging::Level::kInfo
                                                                        : logging::Level::kDebug;
    logging::Logger().Log(mapped, message, fields, ::common::source_location::current());
  };
  return sessionstore::NewSessionStore(std::move(hook));
}

HostServices CoreHostServices(std::shared_ptr<sessionstore::SessionStore> store) {
  HostServices services;
  services.Commands = std::make_shared<const commands::Registry>(commands::BuiltinCommands());
  services.DecodeEncodedCredentials = [](std::vector<model::Host>& hosts) {
    return authflow::DecodeEncodedCredentials(hosts);
  };
  services.ResolveHosts = [store](const logging::StructuredLogger& logger,
                                  const std::vector<model::Command>& commands,
                                  std::vector<model::Host> hosts) {
    return sessionresolver::New(logger).ResolveHosts(commands, std::move(hosts), store.get());
  };
  services.NewSessionManager = [store] { return model::NewSessionManager(store); };
  services.PreloadPersistedSession = [](model::CommandContext& context, const model::Host& host) {
    authflow::PreloadPersistedSession(context, host);
  };
  services.LoadCommandState = [](const std::string& hostURL, const std::string& cacheDir) {
    return helpers::LoadCommandState(hostURL, cacheDir);
  };
  services.StrategyFor = [](const std::string& type) {
    return authstrategy::DefaultRegistry().Get(type);
  };
  services.ProbeRootInfo = [](model::CommandContext context) {
    return helpers::ProbeRootInfo(context);
  };
  services.ProbeSystemsInfo = [](model::CommandContext context) {
    return helpers::ProbeSystemsInfo(context);
  };
  services.AuthenticationFailure = [](const model::CommandContext& context,
                                      const model::Command& command) {
    return authflow::AuthenticationFailure(context, command);
  };
  services.Close = [] {};
  return services;
}

}  // namespace morvarest
