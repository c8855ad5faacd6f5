#include "app/server/workflows/analyze_job.hpp"
#include "app/server/workflows/compliance_job.hpp"
#include "app/server/workflows/custom_baseline.hpp"
#include "app/server/workflows/zoltra_payload.hpp"
#include "app/server/clients/zoltra_files.hpp"
#include "app/server/workflows/fwupdate/install.hpp"

namespace fm::fwupdate {

namespace {

// The update's view of the solver through the analysis jobs' client, payload and artefact writers.
class ZoltraSolver : public Solver {
 public:
  explicit ZoltraSolver(WorkflowDeps* services) : services_(services) {}
  common::Result<std::string> loadPackagesInfo(const std::string& bundleID,
                                               const std::string& depot) override {
    return workflows::LoadPackagesInfo(bundleID, depot);
  }
  common::Result<std::string> generatePkgDetails(const common::Context& ctx,
                                                 const std::string& bundleID,
                                                 const std::string& depot) override {
    return workflows::GeneratePkgDetails(ctx, services_->MakeZoltraClient(), bundleID, depot,
                                         workflows::keptComponentLocation(*services_, bundleID));
  }
  common::Result<std::string> buildPayload(const morvaadapter::FullInventory& inventory,
                                           const std::string& bundleID,
                                           const std::string& releaseVersion,
                                           const std::string& pkgDetailsPath,
                                           const UpdateOptions& options) override {
    workflows::InventoryInput input{inventory.firmwareMembers, inventory.softwareMembers,
                                    inventory.system.root()};
    auto document = workflows::BuildZOLTRAPayload(input, bundleID, releaseVersion, pkgDetailsPath,
                                                  options.installSwDrivers, options.downgrade,
                                                  options.powerOff);
    return common::json::encode(document.root(), {.indent = {}, .escapeHtml = false});
  }
  common::Result<std::string> calculate(const common::Context& ctx, const std::string& request,
                                        std::chrono::seconds bound) override {
    // The whole call, its retries and pauses included, ends at the bound or the job's end.
    auto document = common::json::Document::parse(request);
    if (!document) return document.error();
    auto reply =
        services_->MakeZoltraClient().CalculateInstallSet(ctx.withTimeout(bound), *document);
    if (!reply) return reply.error();
    return clients::encodeCalculateArtifact(*reply, {.indent = {}, .escapeHtml = false});
  }
  common::Result<std::string> saveArtifact(const std::string& document, const std::string& folder,
                                           const std::string& name) override {
    auto [path, status] = workflows::saveZOLTRAArtifact(document, folder, name);
    if (!status) return status.error();
    return path;
  }

 private:
  WorkflowDeps* services_;
};

}  // namespace

void useSolverAndComplianceJobs(UpdateDeps& deps) {
  deps.solver = std::make_shared<ZoltraSolver>(deps.services);
  deps.triggerCompliance = [svc = deps.services](const ComplianceRequest& request) {
    if (svc != nullptr) workflows::triggerComplianceJob(*svc, request);
  };
}

}  // namespace fm::fwupdate
