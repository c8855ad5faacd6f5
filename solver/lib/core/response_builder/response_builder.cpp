#include "lib/core/response_builder/response_builder.hpp"

#include "lib/core/install_set_core.hpp"
#include "lib/logger/encoder.hpp"
#include "lib/logger/logger.hpp"

namespace solver::response_builder {

namespace {

const common::Error& errSequenceBuilderMissing() {
  static const common::Error error = common::Error::sentinel("sequence builder not initialized");
  return error;
}

bool coreAbsent(const CoreRef& core) { return core == nullptr; }

struct Frame {
  std::shared_ptr<const config::EngineConfig> engineConfig;
  std::string installSetType;
  CoreRef normalCoreInstance;
  CoreRef prereqCoreInstance;
  std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions;
  std::shared_ptr<SeqBuildStrategy> seqBuildStrategy;
  BuilderParts parts;
};

// Every builder offers the frame's accessors unchanged.
class FrameAccess : public CoreAccessor {
 public:
  explicit FrameAccess(const Frame& frame) : frame_(frame) {}
  const config::EngineConfig* GetEngineConfig() const override { return frame_.engineConfig.get(); }
  const CoreRef& GetNormalCore() const override { return frame_.normalCoreInstance; }
  const CoreRef& GetPrereqCore() const override { return frame_.prereqCoreInstance; }
  const std::shared_ptr<SeqBuildStrategy>& GetSeqBuildStrategy() const override {
    return frame_.seqBuildStrategy;
  }

 protected:
  const Frame& frame_;
};

class StageResponseBuilder final : public FrameAccess {
 public:
  using FrameAccess::FrameAccess;
  common::Result<SequenceBuild> BuildStageSequences(common::Arena* answerArena) const {
    const auto& hook = frame_.parts.sequences;
    if (!hook) return errSequenceBuilderMissing();
    return hook(this, "stage", RebootType::Stage, answerArena);
  }
};

class UpdateWithImmediateRebootResponseBuilder final : public FrameAccess {
 public:
  using FrameAccess::FrameAccess;
  common::Result<SequenceBuild>
  BuildUpdateWithImmediateRebootSequences(common::Arena* answerArena) const {
    logger::Debug("Building immediate reboot sequences");
    const auto& hook = frame_.parts.sequences;
    if (!hook) {
      logger::Debug("Sequence builder is nil");
      return errSequenceBuilderMissing();
    }
    return hook(this, "update", RebootType::ImmediateReboot, answerArena);
  }
};

class UpdateWithDelayedRebootResponseBuilder final : public FrameAccess {
 public:
  using FrameAccess::FrameAccess;
  common::Result<SequenceBuild>
  BuildUpdateWithDelayedRebootSequences(common::Arena* answerArena) const {
    const auto& hook = frame_.parts.sequences;
    if (!hook) return errSequenceBuilderMissing();
    logger::Debug("Building delayed reboot sequences");
    return hook(this, "update", RebootType::DelayedReboot, answerArena);
  }
};

class CommonResponseBuilder final : public FrameAccess {
 public:
  using FrameAccess::FrameAccess;
  common::Status AssembleResponse(Response& response, const CoreRef& normalCore,
                                  const CoreRef& prereqCore) const {
    logger::Debug("Assembling common response fields");
    const auto& hook = frame_.parts.assembler;
    if (!hook) {
      logger::Debug("Assembler is nil");
      return common::Error("response assembler not initialized");
    }
    common::Status status =
        hook(response, normalCore, prereqCore, frame_.engineConfig.get(), frame_.installSetType);
    if (!status.ok())
      return common::Error::wrap("failed to assemble response", std::move(status).error());
    return common::okStatus();
  }
};

class BaseResponseBuilder final : public ResponseInterface {
 public:
  explicit BaseResponseBuilder(Frame frame) : frame_(std::move(frame)), commonBuilder_(frame_) {
    if (frame_.installSetType == "stage") {
      stageBuilder_.emplace(frame_);
      return;
    }
    const auto& choice = frame_.parts.rebootChoice;
    const bool userTriggered = choice ? choice(frame_.normalCoreInstance) : false;
    logger::Debug("Creating response builder", "AllowUserTriggerReboot", userTriggered);
    if (userTriggered) {
      delayedRebootBuilder_.emplace(frame_);
    } else {
      immediateRebootBuilder_.emplace(frame_);
    }
  }

  BaseResponseBuilder(const BaseResponseBuilder&) = delete;
  BaseResponseBuilder& operator=(const BaseResponseBuilder&) = delete;

  const config::EngineConfig* GetEngineConfig() const override { return frame_.engineConfig.get(); }

  common::Result<Response> GenerateResponse() override {
    Response response = NewResponse();
    if (coreAbsent(frame_.normalCoreInstance) && coreAbsent(frame_.prereqCoreInstance)) {
      logger::Debug("No core instances provided; returning empty success response");
      return response;
    }
    // The details' texts and lists go to the answer's own arena, which the answer keeps.
    common::Arena* answerArena = response.TextKeeper.Add();
    logger::Debug("Generating response", "InstallSetType", frame_.installSetType);
    common::Result<SequenceBuild> built = SequenceBuild{};
    if (stageBuilder_) {
      logger::Debug("Building stage sequences");
      built = stageBuilder_->BuildStageSequences(answerArena);
    } else if (immediateRebootBuilder_) {
      logger::Debug("Building immediate reboot sequences");
      built = immediateRebootBuilder_->BuildUpdateWithImmediateRebootSequences(answerArena);
    } else if (delayedRebootBuilder_) {
      logger::Debug("Building delayed reboot sequences");
      built = delayedRebootBuilder_->BuildUpdateWithDelayedRebootSequences(answerArena);
    }
    if (!built.ok()) {
      logger::Debug("Generated response", "sq", logger::LogValue(), "err", built.error().text());
      return common::Error::wrap("failed to build sequences", std::move(built).error());
    }
    // The install set is encoded for this line only when it is written.
    if (logger::DebugEnabled())
      logger::Debug("Generated response", "sq",
                    logger::LogValue::Json(common::json::encode(built->InstallSet)), "err",
                    logger::LogValue());
    response.InstallSet = std::move(built->InstallSet);
    response.Prerequisites = std::move(built->Prerequisites);
    response.SequenceDetails = std::move(built->Details);
    // The whole answer is encoded for these two lines only when they are written.
    if (logger::DebugEnabled())
      logger::Debug("Generated response", "sqd", logger::LogValue::Json(ResponseForLog(response)));

    logger::Debug("Assembling common response fields");
    common::Status assembled = commonBuilder_.AssembleResponse(response, frame_.normalCoreInstance,
                                                               frame_.prereqCoreInstance);
    if (!assembled.ok())
      return common::Error::wrap("failed to assemble response", std::move(assembled).error());
    if (logger::DebugEnabled())
      logger::Debug("Assembled complete response", "Reponse",
                    logger::LogValue::Json(ResponseForLog(response)));
    return response;
  }

 private:
  Frame frame_;
  CommonResponseBuilder commonBuilder_;
  std::optional<StageResponseBuilder> stageBuilder_;
  std::optional<UpdateWithImmediateRebootResponseBuilder> immediateRebootBuilder_;
  std::optional<UpdateWithDelayedRebootResponseBuilder> delayedRebootBuilder_;
};

}  // namespace

std::unique_ptr<ResponseInterface>
NewResponseBuilder(CoreRef normalCore, CoreRef prereqCore,
                   std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions,
                   std::string installSetType, std::shared_ptr<SeqBuildStrategy> seqBuildStrategy,
                   BuilderParts parts) {
  Frame frame;
  if (engineOptions) frame.engineConfig = engineOptions->Config;
  frame.parts = std::move(parts);
  frame.installSetType = std::move(installSetType);
  frame.normalCoreInstance = std::move(normalCore);
  frame.prereqCoreInstance = std::move(prereqCore);
  frame.engineOptions = std::move(engineOptions);
  frame.seqBuildStrategy = std::move(seqBuildStrategy);
  return std::make_unique<BaseResponseBuilder>(std::move(frame));
}

std::string ResponseForLog(const Response& response) {
  Response copy = response;
  if (!copy.AuthenticationDetails.Password.empty())
    copy.AuthenticationDetails.Password = logger::kMaskedSecret;
  if (!copy.AuthenticationDetails.Token.empty())
    copy.AuthenticationDetails.Token = logger::kMaskedSecret;
  return EncodeResponse(copy);
}

}  // namespace solver::response_builder
