// The in-process install-set client of compliance: builds a solve request from the compliance
// input, the bundle's package details and its catalogue entry, and solves it through the solver
// service.
#pragma once

#include <memory>

#include "lib/compliance/client/installset_client.hpp"
#include "lib/payload/solve_request.hpp"
#include "lib/service/solver_service.hpp"

namespace solver::compliance::client {

class ZoltraInstallsetClient final : public InstallsetClient {
 public:
  explicit ZoltraInstallsetClient(std::shared_ptr<const service::SolverService> service)
      : service_(std::move(service)) {}
  common::Result<response_builder::Response>
  GetInstallset(const models::QvxInternalComplianceInput& input,
                const bundle::PackagesInfoPtr& packageDetails,
                const bundle::BundleInfo& bundle) override;

 private:
  std::shared_ptr<const service::SolverService> service_;
};

// The solve request for one bundle; `input` is the client's own copy (firmware-only marks land
// there).
common::Result<std::shared_ptr<payload::CalculateISPayload>>
buildCalculateInstallsetPayload(models::QvxInternalComplianceInput& input,
                                const bundle::PackagesInfoPtr& packageDetails,
                                const bundle::BundleInfo& bundle);

}  // namespace solver::compliance::client
