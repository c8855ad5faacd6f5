// A server's compliance against bundles: choose the repository, pick the candidate bundles, run one
// calculator per candidate in turn, keep the best match and build the answer from it.
#pragma once

#include <memory>
#include <optional>

#include "common/error.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "lib/errors/error_bodies.hpp"
#include "lib/compliance/client/installset_client.hpp"
#include "lib/compliance/models/models.hpp"

namespace solver::api::compliance {

namespace models = solver::compliance::models;

struct ComplianceOutcome {
  std::optional<models::QvxInternalComplianceInfowithDeviations> answer;
  int status = 200;
  std::optional<cbl::models::QvxInternalErrorResponse> errorBody;
  std::optional<common::Error> error;
};

// `repository` is the one built at start-up, or null in file-system mode (the request's
// MetadataPath then names the bundle folder).
ComplianceOutcome CalculateCompliance(const std::shared_ptr<bundle::BundleRepository>& repository,
                                      const models::ZoltraComplianceRequest& request,
                                      solver::compliance::client::InstallsetClient& client);

// Status and body for an error of the compliance road.
std::pair<int, cbl::models::QvxInternalErrorResponse> mapProcessorError(const common::Error& error);

}  // namespace solver::api::compliance
