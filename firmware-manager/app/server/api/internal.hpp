// The bundle manager's callback API under /internal/v1: a thin layer over the store for bundle,
// component, job and activity records, open only to callers on this host that present the install's
// service credential.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/server/api/filter.hpp"
#include "app/server/api/routes.hpp"
#include "common/bundle_records.hpp"
#include "common/json.hpp"

namespace fm::api {

using wireBundle = common::bundles::Bundle;
using wireComponent = common::bundles::Component;
using wirePaginatedBundles = common::bundles::PaginatedBundles;

struct wireActivityEvent {
  std::string Title, Message, ResourceName, BundleURI, JobURI, ActivityKey;
  std::map<std::string, std::string> ActivityArgs;
};

wireBundle dbBundleToBaseline(const database::FirmwareBundle& row);
database::FirmwareBundle baselineBundleToDB(const wireBundle& wire);
wireComponent dbComponentToBaseline(const database::FirmwareComponent& row);
database::FirmwareComponent baselineComponentToDB(const wireComponent& wire);

const FilterProperties& bundleFilterProperties();

// Largest body of the component batch and of every other route.
inline constexpr size_t kMaxInternalBatchBody = 16 * 1024 * 1024;
inline constexpr size_t kMaxInternalBody = 1024 * 1024;

void LoopbackOnlyMiddleware(common::http::Request& request, common::http::Response& response,
                            const common::http::Next& next);
// Refuses a call without `services.ServiceCredential`'s secret (every call when there is none).
void ServiceCredentialMiddleware(const Services& services, common::http::Request& request,
                                 common::http::Response& response, const common::http::Next& next);
void RegisterInternalRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
