// Which tasks (power off, boot to UEFI, reset, pending reset, wait) stand around the B-, C and B+
// components of an update install set and between its two halves, per requestor type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "lib/core/response_builder/builder_interfaces.hpp"
#include "lib/core/response_builder/response_builder.hpp"
#include "lib/engine/engine.hpp"

namespace solver::engine {

using response_builder::SequenceItem;
using response_builder::UpdateBuilderInterface;

struct Actions {
  std::vector<SequenceItem> before;
  std::vector<SequenceItem> after;
};

class ZoltraBaseEngineResponse : public response_builder::SeqBuildStrategy,
                                 public std::enable_shared_from_this<ZoltraBaseEngineResponse> {
 public:
  ZoltraBaseEngineResponse(std::shared_ptr<ZOLTRAEngineOptions> options, RequestRef payload,
                           response_builder::BuilderParts parts);

  const config::EngineConfig* EngineConfig() const;
  // The response builder's result and error, unchanged.
  common::Result<Response> GenerateResponse(const CoreRef& normal, const CoreRef& prereq,
                                            const std::string& installSetType);
  void derivePendingResetRequested();
  Actions GetPreAndPostActionForCompType(UpdateBuilderInterface& builder, const std::string& type,
                                         bool preSequenceReset);

  common::Result<ConfigBuild> BuildSequenceFromConfig(UpdateBuilderInterface& builder,
                                                      const std::vector<std::string>& types,
                                                      bool preInstallSet,
                                                      bool preSequenceReset) override;
  std::vector<SequenceItem> GetMidSequenceTasks(UpdateBuilderInterface& builder,
                                                bool activateImmediately,
                                                bool typeDOffline) override;

  virtual Actions CreateTypeCAction(UpdateBuilderInterface& builder, const payload::Keld& keld,
                                    bool notKeldTask, bool bootToUefi, bool preSequenceReset);
  virtual Actions CreateTypeBminusAction(UpdateBuilderInterface& builder, const payload::Keld& keld,
                                         bool notKeldTask, bool bootToUefi, bool offline);
  virtual Actions CreateTypeBplusAction(UpdateBuilderInterface& builder, const payload::Keld& keld);

  // State of one build, readable for checks.
  const std::map<std::string, int64_t>& lenItems() const { return lenItems_; }
  bool isPreSeqRebootNeeded() const { return isPreSeqRebootNeeded_; }
  bool isBminusResetPlaced() const { return isBminusResetPlaced_; }
  bool isCResetPlaced() const { return isCResetPlaced_; }
  bool isPendingResetRequested() const { return isPendingResetRequested_; }

 protected:
  bool offline() const;

  std::shared_ptr<ZOLTRAEngineOptions> engineOptions_;
  RequestRef payload_;
  response_builder::BuilderParts parts_;
  std::map<std::string, int64_t> lenItems_;
  bool isPreSeqRebootNeeded_ = false;
  bool isBminusResetPlaced_ = false;
  bool isCResetPlaced_ = false;
  bool isPendingResetRequested_ = false;
};

class ZoltraHalvoEngineResponse final : public ZoltraBaseEngineResponse {
 public:
  using ZoltraBaseEngineResponse::ZoltraBaseEngineResponse;
};

class ZoltraBrantisEngineResponse final : public ZoltraBaseEngineResponse {
 public:
  using ZoltraBaseEngineResponse::ZoltraBaseEngineResponse;
};

class ZoltraBrantis4VCEngineResponse final : public ZoltraBaseEngineResponse {
 public:
  using ZoltraBaseEngineResponse::ZoltraBaseEngineResponse;
  common::Result<ConfigBuild> BuildSequenceFromConfig(UpdateBuilderInterface& builder,
                                                      const std::vector<std::string>& types,
                                                      bool preInstallSet,
                                                      bool preSequenceReset) override;
  Actions CreateTypeBminusAction(UpdateBuilderInterface& builder, const payload::Keld& keld,
                                 bool notKeldTask, bool bootToUefi, bool offline) override;
};

class ZoltraWendroEngineResponse final : public ZoltraBaseEngineResponse {
 public:
  using ZoltraBaseEngineResponse::ZoltraBaseEngineResponse;
  std::vector<SequenceItem> GetMidSequenceTasks(UpdateBuilderInterface& builder,
                                                bool activateImmediately,
                                                bool typeDOffline) override;
  Actions CreateTypeCAction(UpdateBuilderInterface& builder, const payload::Keld& keld,
                            bool notKeldTask, bool bootToUefi, bool preSequenceReset) override;
  Actions CreateTypeBminusAction(UpdateBuilderInterface& builder, const payload::Keld& keld,
                                 bool notKeldTask, bool bootToUefi, bool offline) override;
  Actions CreateTypeBplusAction(UpdateBuilderInterface& builder,
                                const payload::Keld& keld) override;
};

// The base rules alone, for a build that needs no engine-specific placement.
class DefaultSeqBuildStrategy final : public ZoltraBaseEngineResponse {
 public:
  DefaultSeqBuildStrategy() : ZoltraBaseEngineResponse(nullptr, nullptr, {}) {}
};

// The engine response for the engine's kind, ready for one GenerateResponse; null for no kind.
std::shared_ptr<ZoltraBaseEngineResponse> createEngineResponse(const ZoltraEngine& engine);

}  // namespace solver::engine
