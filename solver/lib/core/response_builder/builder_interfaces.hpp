// Interfaces shared by the response builder frame, the sequence builders and the engines' task
// placement strategies. Declared here so the engines can implement them without reaching up.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/shared_record.hpp"

namespace solver::factory {
struct InstallSetCore;
}  // namespace solver::factory

namespace solver::response_builder {

using CoreRef = std::shared_ptr<factory::InstallSetCore>;
class SeqBuildStrategy;

// 0 update with immediate reboot, 1 update with user-triggered reboot, 2 stage.
enum class RebootType : int { ImmediateReboot = 0, DelayedReboot = 1, Stage = 2 };

// What one sequence build yields.
struct SequenceBuild {
  response_builder::InstallSet InstallSet;
  std::vector<Prerequisite> Prerequisites;
  std::vector<SequenceDetail> Details;
};

// Steps and details of one group or task.
struct StepsAndDetails {
  std::vector<SequenceItem> Steps;
  std::vector<SequenceDetail> Details;
};

// A type's details are the same whichever step rules ask for them, and a build asks for a type
// several times: they are built once and shared by every answer for the type.
using DetailList = payload::SharedList<SequenceDetail>;

// Steps and details of one install type.
struct TypeComponents {
  std::vector<SequenceItem> Steps;
  DetailList Details;
};

// The frame's accessors, offered by every builder that reaches the sequence builders.
class CoreAccessor {
 public:
  virtual ~CoreAccessor() = default;
  virtual const config::EngineConfig* GetEngineConfig() const = 0;
  virtual const CoreRef& GetNormalCore() const = 0;
  virtual const CoreRef& GetPrereqCore() const = 0;
  virtual const std::shared_ptr<SeqBuildStrategy>& GetSeqBuildStrategy() const = 0;
};

// What a task placement strategy may ask of the update builder.
class UpdateBuilderInterface {
 public:
  virtual ~UpdateBuilderInterface() = default;
  virtual std::optional<SequenceItem> AddBootToUefiTask() = 0;
  virtual std::optional<SequenceItem> AddPendingResetTask() = 0;
  virtual SequenceItem AddPowerOffTask(const payload::Keld& keld, bool controllerOnly) = 0;
  virtual SequenceItem AddResetTask(const payload::Keld& keld, bool controllerOnly,
                                    bool agentForced) = 0;
  virtual SequenceItem AddWaitTask(const payload::Keld& keld, bool byController,
                                   int64_t seconds) = 0;
  virtual bool CompTypeNeedsReset(const std::string& type) = 0;
  // A task's step and detail; nothing for a key outside the task table.
  virtual std::optional<std::pair<SequenceItem, SequenceDetail>>
  CreateTaskSequence(const std::string& key) = 0;
  virtual TypeComponents GetAllCompsByType(const std::string& type) = 0;
  virtual TypeComponents GetComponentsByType(const std::string& type, bool postInstallSet) = 0;
  virtual payload::Keld GetKeldinfo() const = 0;
  virtual bool IsBootToUefiTaskRequired() const = 0;
  virtual bool IsHostPowerOffTaskRequired() const = 0;
  virtual bool IsKeldTask() const = 0;
};

// The engine's decisions on which tasks stand around the install-type groups.
class SeqBuildStrategy {
 public:
  struct ConfigBuild {
    std::vector<SequenceItem> Steps;
    // The types' details in order; where several hold a file, its first detail counts.
    std::vector<DetailList> Details;
    bool NeedsReset = false;
  };
  virtual ~SeqBuildStrategy() = default;
  virtual common::Result<ConfigBuild> BuildSequenceFromConfig(UpdateBuilderInterface& builder,
                                                              const std::vector<std::string>& types,
                                                              bool preInstallSet,
                                                              bool needsReset) = 0;
  virtual std::vector<SequenceItem> GetMidSequenceTasks(UpdateBuilderInterface& builder,
                                                        bool activateImmediately,
                                                        bool typeDOffline) = 0;
};

}  // namespace solver::response_builder
