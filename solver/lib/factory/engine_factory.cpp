#include "lib/factory/engine_factory.hpp"

#include "lib/common/common_rules.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/factory/install_set_core.hpp"
#include "lib/logger/logger.hpp"

namespace solver::factory {

std::unique_ptr<engine::ZoltraEngine> CreateZOLTRAEngine(std::string_view requestorType) {
  logger::Debug("Loading config for engine type", "requestorType", requestorType);
  std::shared_ptr<const config::EngineConfig> config;
  if (auto loaded = config::GetEngineConfig(requestorType); loaded.ok()) {
    config = std::make_shared<const config::EngineConfig>(std::move(loaded.value()));
  } else {
    logger::Warn("Failed to load config for engine", "requestorType", requestorType, "error", loaded.error().text());
  }
  const std::string kind = commonrules::ToUpper(requestorType);
  std::unique_ptr<engine::ZoltraEngine> made;
  if (kind == "HALVO") {
    made = std::make_unique<engine::ZoltraHalvoEngine>();
  } else if (kind == "BRANTIS") {
    made = std::make_unique<engine::ZoltraBrantisEngine>();
    logger::Info("Created engine instance for type", "requestorType", requestorType);
  } else if (kind == "BRANTIS4VC") {
    made = std::make_unique<engine::ZoltraBrantis4VCEngine>();
  } else if (kind == "WENDRO") {
    made = std::make_unique<engine::ZoltraWendroEngine>();
  } else {
    logger::Error("Unsupported engine type requested", "requestorType", requestorType);
    return nullptr;
  }
  made->Options()->Config = std::move(config);
  return made;
}

void InitEngineFactory() {
  engine::SetCreateInstallSetFromCoreInterfaceFunc(
      [](const engine::RequestRef& request, const std::shared_ptr<engine::ZOLTRAEngineOptions>& options,
         const std::string& manifestType, engine::InstallableList* installables) {
        CoreResult result = CreateInstallSetFromCoreInterface(request, options, manifestType, installables);
        engine::PipelineResult out;
        out.code = result.code;
        if (result.core) out.core = result.core;
        return out;
      });
  config::BuildEngineConfigTable();
}

}  // namespace solver::factory
