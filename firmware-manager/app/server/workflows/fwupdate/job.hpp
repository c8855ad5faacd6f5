// The firmware update job: one server's firmware (and on request its software and drivers)
// brought to the level of one bundle through its controller, from inventory to report.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/server/workflows/compliance_request.hpp"
#include "app/server/workflows/fwupdate/monitor.hpp"
#include "app/server/workflows/fwupdate/report.hpp"
#include "app/server/workflows/fwupdate/upload.hpp"
#include "app/server/morvaadapter/inventory.hpp"

namespace fm::fwupdate {

using workflows::ComplianceRequest;

struct UpdateOptions {
  bool installSwDrivers = false;
  bool downgrade = false;
  bool powerOff = false;
};

// The solver side of the update: package details, the request document and the calculation.
class Solver {
 public:
  virtual ~Solver() = default;
  // The bundle's package-details folder when pkg_details.json is there already.
  virtual common::Result<std::string> loadPackagesInfo(const std::string& bundleID,
                                                       const std::string& depot) = 0;
  virtual common::Result<std::string> generatePkgDetails(const common::Context& ctx,
                                                         const std::string& bundleID,
                                                         const std::string& depot) = 0;
  // The solve request document (JSON text).
  virtual common::Result<std::string> buildPayload(const morvaadapter::FullInventory& inventory,
                                                   const std::string& bundleID,
                                                   const std::string& releaseVersion,
                                                   const std::string& pkgDetailsPath,
                                                   const UpdateOptions& options) = 0;
  // The reply (JSON text) of the install-set calculation, bounded by `deadline`.
  virtual common::Result<std::string> calculate(const common::Context& ctx,
                                                const std::string& request,
                                                std::chrono::seconds deadline) = 0;
  // Writes a request or reply into the artifact folder; the path.
  virtual common::Result<std::string>
  saveArtifact(const std::string& document, const std::string& folder, const std::string& name) = 0;
};

// What the update job reaches outside itself beyond the workflow record it shares with the other
// jobs (`services`: repositories, controller reads, artefact folder, external-manager probe);
// tests replace any of it.
struct UpdateDeps {
  WorkflowDeps* services = nullptr;
  std::shared_ptr<Solver> solver;
  // Builds the job's own adapter (log folders already applied).
  std::function<common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>>(
      morvaadapter::models::AdapterConfig&, const std::string& serverID)>
      makeAdapter;
  std::function<void(const ComplianceRequest&)> triggerCompliance;
  std::function<common::Status(const common::Context&, morvaadapter::MORVAAdapter&,
                               const std::string&)>
      powerOff;
  ComponentValidator validate;
  LocalMonitor localMonitor;
  int timeoutMinutes = 120;
  std::string logLevel;
};

common::Status FirmwareUpdateHandler(const common::Context& ctx, const std::string& jobID,
                                     const std::string& paramsJSON, const UpdateDeps& deps);

// The job's parameters as read (a value of another JSON type counts as absent).
struct UpdateParams {
  std::string bundleID;
  bool installSwDrivers = false;
  bool downgrade = false;
  bool powerOff = false;
  bool manualRebootRequired = false;
};
UpdateParams parseUpdateParams(const std::string& jobID, const std::string& paramsJSON);

}  // namespace fm::fwupdate
