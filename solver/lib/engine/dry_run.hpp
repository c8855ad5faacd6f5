// A second pipeline run of the normal manifest, as if online with software selected, that tells
// whether type-D work would have applied and which driver a type-D firmware component needs.
#pragma once

#include <memory>

#include "lib/engine/engine.hpp"
#include "lib/common/text.hpp"

namespace solver::engine {

// The request as the dry run's pipeline sees it: software selected, no component list. Its
// inventory is the request's own, read in place: ExecuteDryRun takes the runtime OS out of it for
// the run, since a copy of every inventory item costs more than the change.
class dryRunPayloadWrapper final : public payload::CommonPayloadInterface {
 public:
  explicit dryRunPayloadWrapper(RequestRef inner);
  const payload::ZoltraOptions& GetZoltraOptions() const override { return options_; }
  const payload::ExtraOptions& GetExtraOptions() const override {
    return inner_->GetExtraOptions();
  }
  const payload::Inventory& GetInventory() const override { return inner_->GetInventory(); }
  const payload::PackagesInfo& GetPackagesInfo() const override {
    return inner_->GetPackagesInfo();
  }
  std::shared_ptr<const payload::PackagesInfo> SharedPackagesInfo() const override {
    return inner_->SharedPackagesInfo();
  }
  const payload::Text& GetRequestorType() const override { return inner_->GetRequestorType(); }
  const std::vector<payload::RuntimePrereqEntry>& GetRuntimeUpdatePrerequisites() const override {
    return inner_->GetRuntimeUpdatePrerequisites();
  }
  const payload::Text& GetSchemaVersion() const override { return inner_->GetSchemaVersion(); }
  const payload::SystemState& GetSystemState() const override { return inner_->GetSystemState(); }
  const payload::List<payload::ManifestEntry>* MainManifest() const override {
    return inner_->MainManifest();
  }
  const payload::List<payload::ManifestEntry>* PrerequisitesManifest() const override {
    return inner_->PrerequisitesManifest();
  }
  void SetInventory(payload::Inventory inventory) override {
    inner_->SetInventory(std::move(inventory));
  }

 private:
  RequestRef inner_;
  payload::ZoltraOptions options_;
};

void ExecuteDryRun(const std::shared_ptr<ZOLTRAEngineOptions>& options, const RequestRef& request,
                   const CoreRef& mainCore, const InstallSetPipeline* pipeline);

bool NeedsDriverDependencyGapDetection(const ZOLTRAEngineOptions* options,
                                       const factory::InstallSetCore* mainCore,
                                       const payload::ZoltraOptions& zoltraOptions);
bool ShouldSuppressTypeDRestore(const ZOLTRAEngineOptions* options,
                                const payload::ZoltraOptions& zoltraOptions);
void restoreTypeDApplicabilityFlags(ZOLTRAEngineOptions* options,
                                    const factory::InstallSetCore* dryRunCore,
                                    const payload::ZoltraOptions& zoltraOptions);
void detectDriverDependencyGaps(ZOLTRAEngineOptions* options, factory::InstallSetCore* mainCore,
                                const factory::InstallSetCore* dryRunCore);
std::shared_ptr<payload::Installable>
getInstallableFromBundle(const payload::CommonPayloadInterface* request, std::string_view fileName);

}  // namespace solver::engine
