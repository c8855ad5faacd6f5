// The frame of one response build: picks the stage, immediate-reboot or delayed-reboot builder, has
// it produce the install sets and details, then has the common builder fill the rest.
//
// The sequence builder, the reboot choice and the assembler live in packages that depend on this
// one, so they reach it through hooks registered once at start-up.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/core/response_builder/builder_interfaces.hpp"
#include "lib/core/response_builder/response.hpp"

namespace solver::response_builder {

class ResponseInterface {
 public:
  virtual ~ResponseInterface() = default;
  virtual common::Result<Response> GenerateResponse() = 0;
  virtual const config::EngineConfig* GetEngineConfig() const = 0;
};

using SequenceBuilderHook =
    std::function<common::Result<SequenceBuild>(const CoreAccessor* builder, const std::string& operation, RebootType)>;
using RebootChoiceHook = std::function<bool(const std::any& normalCore)>;
using ResponseAssemblerHook =
    std::function<common::Status(Response& response, const std::any& normalCore, const std::any& prereqCore,
                                 const config::EngineConfig* engineConfig, const std::string& installSetType)>;

// Set once at start-up, before any request is served; an empty function unregisters.
void SetSequenceBuilderHook(SequenceBuilderHook hook);
void SetRebootChoiceHook(RebootChoiceHook hook);
void SetResponseAssemblerHook(ResponseAssemblerHook hook);

// `engineOptions` may hold a std::shared_ptr<engine::ZOLTRAEngineOptions>; its configuration is then
// the frame's. The cores and the strategy are handed on untouched.
std::unique_ptr<ResponseInterface> NewResponseBuilder(std::any normalCore, std::any prereqCore, std::any engineOptions,
                                                      std::string installSetType, std::any seqBuildStrategy);

// The response as JSON for the debug log, with the download server's password and token masked.
std::string ResponseForLog(const Response& response);

}  // namespace solver::response_builder
