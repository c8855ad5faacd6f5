// Update-mode sequencing: the per-type component lists of one core become the steps and details of
// an install set, with the tasks (waits, resets, power-off, boot to UEFI) that the engine's
// strategy places around the groups.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/core/response_builder/builder_interfaces.hpp"
#include "lib/core/response_builder/sequence/sequence_items.hpp"
#include "lib/core/sequencer/component_sequencer.hpp"
#include "lib/core/install_set_core.hpp"

namespace solver::builders {

using response_builder::DetailList;
using response_builder::SeqBuildStrategy;
using response_builder::SequenceDetail;
using response_builder::SequenceItem;
using response_builder::StepsAndDetails;
using response_builder::TypeComponents;
using sequence_reordering::SequenceMap;

// The details it builds are made in `answerArena`, the arena the answer keeps (null: the heap).
class UpdateBuilder final : public response_builder::UpdateBuilderInterface {
 public:
  UpdateBuilder(const config::EngineConfig* engine,
                std::shared_ptr<payload::CommonPayloadInterface> payload,
                const factory::InstallSetCore* core, std::shared_ptr<SeqBuildStrategy> strategy,
                std::optional<SequenceMap> sequences, common::Arena* answerArena);

  common::Result<StepsAndDetails> BuildUpdateSequences();

  std::optional<SequenceItem> AddBootToUefiTask() override;
  std::optional<SequenceItem> AddPendingResetTask() override;
  SequenceItem AddPowerOffTask(const payload::Keld& keld, bool controllerOnly) override;
  SequenceItem AddResetTask(const payload::Keld& keld, bool controllerOnly,
                            bool agentForced) override;
  SequenceItem AddWaitTask(const payload::Keld& keld, bool byController, int64_t seconds) override;
  bool CompTypeNeedsReset(const std::string& type) override;
  std::optional<std::pair<SequenceItem, SequenceDetail>>
  CreateTaskSequence(const std::string& key) override;
  TypeComponents GetAllCompsByType(const std::string& type) override;
  TypeComponents GetComponentsByType(const std::string& type, bool postInstallSet) override;
  payload::Keld GetKeldinfo() const override;
  bool IsBootToUefiTaskRequired() const override;
  bool IsHostPowerOffTaskRequired() const override;
  bool IsKeldTask() const override;

  // The reset task with its detail, which no caller needs but the task table makes.
  std::pair<SequenceItem, SequenceDetail>
  AddResetTaskWithDetail(const payload::Keld& keld, bool controllerOnly, bool agentForced);
  void SetInstallSetCore(const factory::InstallSetCore* core) {
    installsetCore_ = core;
    detailsByType_.clear();
    notSelected_.reset();
  }
  static std::vector<std::string> CombineSequences(const std::vector<std::string>& first,
                                                   const std::vector<std::string>& second);

 private:
  std::string updateMode() const;
  bool shouldIncludeComponent(const payload::Installable& installable, const std::string& type,
                              bool postInstallSet) const;
  bool shouldWinnowPLDMComponent() const;
  const sequence_reordering::ComponentList* listFor(const std::string& type) const;

  const config::EngineConfig* engine_;
  std::shared_ptr<payload::CommonPayloadInterface> payload_;
  const factory::InstallSetCore* installsetCore_;
  std::shared_ptr<SeqBuildStrategy> seqBuildStrategy_;
  std::optional<SequenceMap> sequences_;
  // The request's task numbers; a builder without engine options numbers its own from 0.
  std::shared_ptr<engine::TaskNumberSource> taskNumbers_;
  // Each type's details as GetComponentsByType first built them; the lists and the core they are
  // built from do not change while the builder builds.
  std::map<std::string, DetailList> detailsByType_;
  std::optional<sequence::NotSelectedDetails> notSelected_;
  common::Arena* answerArena_;
};

using ComponentSequencer = std::function<common::Result<SequenceMap>(
    const std::shared_ptr<registry::RegistryInterface>& registry,
    const factory::InstallSetCore& core,
    const std::shared_ptr<payload::CommonPayloadInterface>& payload,
    const config::EngineConfig* engine, const std::vector<std::string>& componentTypes)>;

// The update branch of a sequence build: runs the component sequencer, then the update builder.
// When the sequencer fails, the registry's lists, unreordered, stand in for its result; with no
// usable list at all the build fails.
common::Result<StepsAndDetails>
BuildUpdateSequenceAndDetails(const std::shared_ptr<registry::RegistryInterface>& registry,
                              const config::EngineConfig* engine,
                              const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                              const factory::InstallSetCore* core,
                              std::shared_ptr<SeqBuildStrategy> strategy,
                              common::Arena* answerArena, const ComponentSequencer& sequencer = {});

// The per-type lists in registry order, for when the sequencer cannot order them; empty when the
// registry holds no selected component of any type.
SequenceMap unreorderedSequences(const std::shared_ptr<registry::RegistryInterface>& registry,
                                 const factory::InstallSetCore& core,
                                 const std::vector<std::string>& componentTypes);

// Pre-install-set types, then post-install-set types, trimmed, without "Task_" names, each once.
std::vector<std::string> combineUniqueComponentTypes(const config::EngineConfig& engine);

inline constexpr std::string_view kMissingStrategyError =
    "SeqBuildStrategy must be provided; pass &DefaultSeqBuildStrategy{} if no engine-specific strategy is needed";

}  // namespace solver::builders
