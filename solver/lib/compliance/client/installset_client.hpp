// What a compliance calculator asks of the solver: the install set an update from one bundle would
// give this server, computed in the same process.
#pragma once

#include "common/error.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "lib/compliance/models/models.hpp"
#include "lib/core/response_builder/response.hpp"

namespace solver::compliance::client {

class InstallsetClient {
 public:
  virtual ~InstallsetClient() = default;
  virtual common::Result<response_builder::Response>
  GetInstallset(const models::QvxInternalComplianceInput& input,
                const bundle::PackagesInfoPtr& packageDetails,
                const bundle::BundleInfo& bundle) = 0;
};

}  // namespace solver::compliance::client
