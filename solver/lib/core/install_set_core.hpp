// The per-manifest state of one solve and the seven-step pipeline that fills it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/core/calculate_installset/applicable_set.hpp"
#include "lib/core/calculate_installset/zoltra_options.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/options/pipeline.hpp"
#include "lib/options/product_validator.hpp"
#include "lib/payload/installable.hpp"

namespace solver::factory {

using constants::ZoltraReturnCode;
using InstallableRef = calculate_installset::InstallableRef;

struct InstallSetCore {
  std::shared_ptr<calculate_installset::ZOLTRAApplicableSet> ApplicableSet;
  std::shared_ptr<std::vector<payload::Installable>> Installable =
      std::make_shared<std::vector<payload::Installable>>();
  engine::RequestRef Payload;
  std::string ManifestType;
  std::vector<std::string> NotSelectedComponentList;
  std::vector<std::string> WinnowedOutComponentList;
  std::vector<std::string> SkiplarkComponentList;
  std::vector<InstallableRef> TypeDInstallablesSequence;
  // The registry's own records: the answer only reads them.
  std::vector<registry::InstallableRef> TypeDNotSelectedComponents;
  std::vector<InstallableRef> BPlusInstallablesSequence;
  std::vector<InstallableRef> FailedDependencyComponents;
  std::optional<std::map<std::string, InstallableRef>> DriverDependencyDetails;
  std::vector<std::string> DeniedList;
  calculate_installset::DetailsMap ExcludedComponentDetailsMap;
  std::map<std::string, payload::DeniedListEntry> CAManifestLookup;
  std::vector<calculate_installset::UnMatchedCategoryFilter> UnMatchedCategoryFilters;
  std::shared_ptr<registry::RegistryInterface> Registry = std::make_shared<registry::Registry>();
  std::shared_ptr<registry::RegistryInterface> PrereqRegistry;

  // Views for the engine's checks after the pipeline and for the response builders.
  const std::vector<InstallableRef>& GetTypeDSequence() const { return TypeDInstallablesSequence; }
  const std::vector<InstallableRef>& GetTypeDInstallablesSequence() const {
    return TypeDInstallablesSequence;
  }
  const std::vector<InstallableRef>& GetFailedDependencyComponents() const {
    return FailedDependencyComponents;
  }
  const engine::RequestRef& GetPayload() const { return Payload; }
  const std::shared_ptr<registry::RegistryInterface>& GetRegistry() const { return Registry; }
  std::unordered_set<std::string> GetComponentExclusionMap() const;
  // The installable list; installables the registry was filled with are given back to it first.
  std::vector<payload::Installable>& InstallableList();
  void AppendFailedDependencyComponent(InstallableRef installable);
  void SetDriverDependencyDetail(std::string_view name, InstallableRef installable);

  // Operations of the steps; the two install-set kinds differ only in step 1.
  ZoltraReturnCode PopulateRegistry(std::string_view prefix);
  ZoltraReturnCode ProcessMinimumActiveVersion();
  ZoltraReturnCode ApplyZoltraOptions(std::string_view prefix);
  ZoltraReturnCode RefineRegistry(const std::vector<std::string>& names, bool pldmMode,
                                  std::string_view minVersion);
  ZoltraReturnCode CheckDependencyOnApplicableSet();
  ZoltraReturnCode UpdateDeniedList();
  ZoltraReturnCode UpdateExcludedList();
  void filterDeniedAndExcludedFromSequence();
};

using InstallSetCoreRef = std::shared_ptr<InstallSetCore>;

class InstallSetCoreInterface {
 public:
  virtual ~InstallSetCoreInterface() = default;
  virtual ZoltraReturnCode ApplyZoltraOptions() = 0;
  virtual ZoltraReturnCode CalculateApplicableSet() = 0;
  virtual ZoltraReturnCode CheckDependencyOnApplicableSet() = 0;
  virtual ZoltraReturnCode PopulateRegistry() = 0;
  virtual ZoltraReturnCode ProcessMinimumActiveVersion() = 0;
  virtual ZoltraReturnCode RefineRegistry(const std::vector<std::string>& names, bool pldmMode,
                                          std::string_view minVersion) = 0;
  virtual ZoltraReturnCode UpdateDeniedList() = 0;
  virtual ZoltraReturnCode UpdateExcludedList() = 0;
  // The core behind the kind; null for anything that is not one of the two kinds.
  virtual InstallSetCoreRef Core() const { return nullptr; }
};

// Shared by both kinds: every operation but step 1 is the core's own.
class InstallSetKind : public InstallSetCoreInterface {
 public:
  explicit InstallSetKind(InstallSetCoreRef core, std::string prefix)
      : core_(std::move(core)), prefix_(std::move(prefix)) {}
  ZoltraReturnCode ApplyZoltraOptions() override { return core_->ApplyZoltraOptions(prefix_); }
  ZoltraReturnCode CheckDependencyOnApplicableSet() override {
    return core_->CheckDependencyOnApplicableSet();
  }
  ZoltraReturnCode PopulateRegistry() override { return core_->PopulateRegistry(prefix_); }
  ZoltraReturnCode ProcessMinimumActiveVersion() override {
    return core_->ProcessMinimumActiveVersion();
  }
  ZoltraReturnCode RefineRegistry(const std::vector<std::string>& names, bool pldmMode,
                                  std::string_view minVersion) override {
    return core_->RefineRegistry(names, pldmMode, minVersion);
  }
  ZoltraReturnCode UpdateDeniedList() override { return core_->UpdateDeniedList(); }
  ZoltraReturnCode UpdateExcludedList() override { return core_->UpdateExcludedList(); }
  InstallSetCoreRef Core() const override { return core_; }

 protected:
  InstallSetCoreRef core_;
  std::string prefix_;
};

class MainInstallSet final : public InstallSetKind {
 public:
  explicit MainInstallSet(InstallSetCoreRef core)
      : InstallSetKind(std::move(core), "installable") {}
  ZoltraReturnCode CalculateApplicableSet() override;
};

class PreRequisiteInstallSet final : public InstallSetKind {
 public:
  explicit PreRequisiteInstallSet(InstallSetCoreRef core)
      : InstallSetKind(std::move(core), "prerequisite installable") {}
  ZoltraReturnCode CalculateApplicableSet() override;
};

// A null validator leaves the applicable set with the standard one.
std::unique_ptr<InstallSetCoreInterface>
GetInstallSetCoreInterface(const std::string& manifestType, const engine::RequestRef& request,
                           const std::shared_ptr<engine::ZOLTRAEngineOptions>& engineOptions,
                           std::shared_ptr<engine::ProductValidator> validator = nullptr);

// The seven steps over one core; each holds the core's operation set.
class InstallSetStepInterface {
 public:
  virtual ~InstallSetStepInterface() = default;
  virtual ZoltraReturnCode Execute() = 0;
};

// Builds the seven steps in pipeline order.
std::vector<std::unique_ptr<InstallSetStepInterface>>
BuildInstallSetSteps(InstallSetCoreInterface& core);
// Runs the steps in order and stops at the first non-zero code.
ZoltraReturnCode RunInstallSetSteps(InstallSetCoreInterface& core);

struct CoreResult {
  ZoltraReturnCode code = ZoltraReturnCode::Success;
  InstallSetCoreRef core;  // null unless code is Success
};

// Makes a core for the manifest type and runs the pipeline over it. A given list is adopted as the
// core's installable list and, on success, set to the core's final list.
CoreResult
CreateInstallSetFromCoreInterface(const engine::RequestRef& request,
                                  const std::shared_ptr<engine::ZOLTRAEngineOptions>& engineOptions,
                                  const std::string& manifestType,
                                  std::vector<payload::Installable>* installables,
                                  std::shared_ptr<engine::ProductValidator> validator = nullptr);

// The engines' pipeline: the seven steps per manifest, with a product validator from the factory.
class CorePipeline final : public engine::InstallSetPipeline {
 public:
  explicit CorePipeline(engine::MainValidatorFactory validators = {})
      : validators_(std::move(validators)) {}
  engine::PipelineResult
  CreateInstallSetFromCoreInterface(const engine::RequestRef& request,
                                    const std::shared_ptr<engine::ZOLTRAEngineOptions>& options,
                                    std::string_view manifestType,
                                    engine::InstallableList* installables) const override;

 private:
  engine::MainValidatorFactory validators_;
};

void logInstallSetTable(std::string_view title, const std::vector<InstallableRef>& installables);
void logInstallSetTable(std::string_view title,
                        const std::vector<registry::InstallableRef>& installables);

}  // namespace solver::factory
