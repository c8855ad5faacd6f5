#include "lib/factory/engine_factory.hpp"

#include "lib/rules/common_rules.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/logger/logger.hpp"

namespace solver::factory {

std::unique_ptr<engine::ZoltraEngine>
CreateZOLTRAEngine(std::string_view requestorType,
                   std::shared_ptr<const engine::EngineWiring> wiring) {
  logger::Debug("Loading config for engine type", "requestorType", requestorType);
  std::shared_ptr<const config::EngineConfig> config;
  if (auto loaded = config::GetEngineConfig(requestorType); loaded.ok()) {
    config = std::make_shared<const config::EngineConfig>(std::move(loaded.value()));
  } else {
    logger::Warn("Failed to load config for engine", "requestorType", requestorType, "error",
                 loaded.error().text());
  }
  const std::string kind = commonrules::ToUpper(requestorType);
  std::unique_ptr<engine::ZoltraEngine> made;
  if (kind == "HALVO") {
    made = std::make_unique<engine::ZoltraHalvoEngine>(std::move(wiring));
  } else if (kind == "BRANTIS") {
    made = std::make_unique<engine::ZoltraBrantisEngine>(std::move(wiring));
    logger::Info("Created engine instance for type", "requestorType", requestorType);
  } else if (kind == "BRANTIS4VC") {
    made = std::make_unique<engine::ZoltraBrantis4VCEngine>(std::move(wiring));
  } else if (kind == "WENDRO") {
    made = std::make_unique<engine::ZoltraWendroEngine>(std::move(wiring));
  } else {
    logger::Error("Unsupported engine type requested", "requestorType", requestorType);
    return nullptr;
  }
  made->Options()->Config = std::move(config);
  return made;
}

}  // namespace solver::factory
