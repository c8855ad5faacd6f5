// The engines that solve for one requestor type, the per-request engine state they share with the
// install-set pipeline, and the hook through which they run that pipeline.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/config/engine_config.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::engine {

// One message of the response's extended information.
struct ExtendedInfoMessage {
  std::string MessageID;
  std::string Description;
  std::string MessageType;
  std::string Severity;
  std::string Resolution;
};

inline constexpr std::string_view kGenericErrors = "generic_errors";

// Per-request engine state, read by the pipeline and the response builders.
struct ZOLTRAEngineOptions {
  std::string UpdateMode;  // "Offline" for an offline update
  std::shared_ptr<const config::EngineConfig> Config;
  bool IsSupportOfflineRuntime = false;
  bool ExcludeRuntimeAgentUpdatable = false;
  bool IsKeldStaleDataExists = false;
  bool IsOSSupported = false;
  bool IsSecurityStateEnabled = false;
  bool IsOSInfoAvailable = false;
  bool IsKeldInfoAvailable = false;
  bool DryRunFWApplicable = false;
  bool DryRunSWApplicable = false;
  bool SoftwareWinnowedInOfflineMode = false;
  // Group key -> messages, each message id once per group; made on first use.
  std::optional<std::map<std::string, std::vector<ExtendedInfoMessage>>> ErrorResponseMap;

  const config::EngineConfig* GetConfig() const { return Config.get(); }
};

using InstallableList = std::vector<payload::Installable>;
using RequestRef = std::shared_ptr<payload::CommonPayloadInterface>;

// The pipeline hook: (request, engine options, manifest type, caller's list or null) -> (code, core).
// The core travels untyped so the engines need not know the pipeline's records.
struct PipelineResult {
  constants::ZoltraReturnCode code = constants::ZoltraReturnCode::Success;
  std::any core;  // empty unless code is Success
};
using CreateInstallSetFromCoreInterfaceFunc = std::function<PipelineResult(
    const RequestRef& request, const std::shared_ptr<ZOLTRAEngineOptions>& options, const std::string& manifestType,
    InstallableList* installables)>;

// Written once at service start, read by every request afterwards.
void SetCreateInstallSetFromCoreInterfaceFunc(CreateInstallSetFromCoreInterfaceFunc hook);
const CreateInstallSetFromCoreInterfaceFunc& GetCreateInstallSetFromCoreInterfaceFunc();

class ZoltraEngine {
 public:
  virtual ~ZoltraEngine() = default;
  // Name of the requestor type this engine serves ("HALVO", "BRANTIS", "BRANTIS4VC", "WENDRO").
  virtual std::string_view Kind() const = 0;

  void SetRequestPayload(RequestRef request) { request_ = std::move(request); }
  const RequestRef& GetRequestPayload() const { return request_; }
  const config::EngineConfig* GetConfig() const { return options_->GetConfig(); }
  const std::shared_ptr<ZOLTRAEngineOptions>& Options() const { return options_; }

 protected:
  RequestRef request_;
  std::shared_ptr<ZOLTRAEngineOptions> options_ = std::make_shared<ZOLTRAEngineOptions>();
};

class ZoltraHalvoEngine final : public ZoltraEngine {
 public:
  std::string_view Kind() const override { return "HALVO"; }
};
class ZoltraBrantisEngine final : public ZoltraEngine {
 public:
  std::string_view Kind() const override { return "BRANTIS"; }
};
class ZoltraBrantis4VCEngine final : public ZoltraEngine {
 public:
  std::string_view Kind() const override { return "BRANTIS4VC"; }
};
class ZoltraWendroEngine final : public ZoltraEngine {
 public:
  std::string_view Kind() const override { return "WENDRO"; }
};

}  // namespace solver::engine
