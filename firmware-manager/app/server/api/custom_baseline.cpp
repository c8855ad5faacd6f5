/*
 * Looks up the bundle, makes sure its package details exist, asks the solver for server filters
 * and converts them into the client's document. A step that fails sends an error reply and
 * returns, so later steps can rely on earlier ones and a single reply is written.
 */
#include "app/server/api/custom_baseline.hpp"

#include <chrono>

#include "app/server/api/respond.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/logger/logger.hpp"

namespace fm::api {

namespace {}  // namespace

void GetSupportedPlatformsHandler(Services& services, common::http::Request& request,
                                  common::http::Response& response) {
  const std::string id = request.pathParam("id");
  auto bundle = services.FirmwareBundles->GetByID({}, id);
  if (!bundle) {
    // A missing row means the client named an unknown bundle, so the reply points at the id. Other
    // database errors are logged and answered with a general query failure.
    if (bundle.error().is(database::kErrNoRows)) {
      respondError(response, ApiError::CustomBaselineBundleNotFound, {{"bundleId", id}},
                   {{"path", "id", "Firmware bundle with the specified ID does not exist"}});
    } else {
      logger::Error("failed to look up firmware bundle {}: {}", id, bundle.error().text());
      respondError(response, ApiError::CustomBaselineBundleQueryFailed);
    }
    return;
  }
  common::Context ctx({}, common::systemClock(), request.value(kRequestIDKey));
  // Has to come before the solver call, which works from this bundle's package details.
  if (auto ensured = workflows::ensurePkgDetailsForBundle(services, ctx, id); !ensured) {
    logger::Error("failed to ensure pkg_details.json for bundle {}: {}", id,
                  ensured.error().text());
    respondError(response, ApiError::CustomBaselineSupportedPlatformsZoltraFailed);
    return;
  }
  auto filters = services.MakeZoltraClient().GetServerFilters(
      ctx, id, workflows::computeUpdateFolder(services));
  if (!filters) {
    // The reply uses the same error code as the step above, so only the log tells the two failures
    // apart.
    logger::Error("ZOLTRA GetServerFilters failed for bundle {}: {}", id, filters.error().text());
    respondError(response, ApiError::CustomBaselineSupportedPlatformsZoltraFailed);
    return;
  }
  auto document =
      workflows::ToClientSupportedPlatforms(&*filters, id, std::chrono::system_clock::now());
  if (!document) {
    logger::Error("failed to convert ZOLTRA server filters response for bundle {}: {}", id,
                  document.error().text());
    respondError(response, ApiError::CustomBaselineSupportedPlatformsProcessFailed);
    return;
  }
  respondJSON(response, 200, *document);
}

}  // namespace fm::api
