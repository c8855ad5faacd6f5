// The frame of one response build: picks the stage, immediate-reboot or delayed-reboot builder, has
// it produce the install sets and details, then has the common builder fill the rest.
//
// The sequence builder, the reboot choice and the assembler live in packages that depend on this
// one, so the caller hands them in with each build (see builders::StandardBuilderParts).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/core/response_builder/builder_interfaces.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/options/engine_options.hpp"

namespace solver::response_builder {

class ResponseInterface {
 public:
  virtual ~ResponseInterface() = default;
  virtual common::Result<Response> GenerateResponse() = 0;
  virtual const config::EngineConfig* GetEngineConfig() const = 0;
};

// The details are made in the arena given, which the answer keeps.
using SequenceBuilderHook = std::function<common::Result<SequenceBuild>(
    const CoreAccessor* builder, const std::string& operation, RebootType,
    common::Arena* answerArena)>;
using RebootChoiceHook = std::function<bool(const CoreRef& normalCore)>;
using ResponseAssemblerHook = std::function<common::Status(
    Response& response, const CoreRef& normalCore, const CoreRef& prereqCore,
    const config::EngineConfig* engineConfig, const std::string& installSetType)>;

// The three builders the frame calls. A missing one makes the build fail; nothing defaults.
struct BuilderParts {
  SequenceBuilderHook sequences;
  RebootChoiceHook rebootChoice;
  ResponseAssemblerHook assembler;
};

// The options' configuration becomes the frame's. The cores and the strategy are handed on
// untouched.
std::unique_ptr<ResponseInterface>
NewResponseBuilder(CoreRef normalCore, CoreRef prereqCore,
                   std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions,
                   std::string installSetType, std::shared_ptr<SeqBuildStrategy> seqBuildStrategy,
                   BuilderParts parts);

// The response as JSON for the debug log, with the download server's password and token masked.
std::string ResponseForLog(const Response& response);

}  // namespace solver::response_builder
