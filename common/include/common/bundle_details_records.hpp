// The solver's bundle-details call as the custom-bundle builder, the firmware manager and the
// bundle manager send it and the solver answers it: one definition, so the ends cannot drift apart.
// Every field is always written.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace common::bundles {

struct BundleDetailsRequest {
  std::string ManifestPath;
  std::string ComponentLocation;
  std::string ComponentDownloadServer;
};
OSTREL_JSON_FIELDS(BundleDetailsRequest, field("ManifestPath", &BundleDetailsRequest::ManifestPath),
                   field("ComponentLocation", &BundleDetailsRequest::ComponentLocation),
                   field("ComponentDownloadServer", &BundleDetailsRequest::ComponentDownloadServer))

// StatusCode 1: the file was already there, 0: written, 2: no manifest, -1: the calculation failed.
struct BundleDetailsResponse {
  int64_t HttpStatus = 0;
  int64_t StatusCode = 0;
  std::string Status;
};
OSTREL_JSON_FIELDS(BundleDetailsResponse, field("HttpStatus", &BundleDetailsResponse::HttpStatus),
                   field("StatusCode", &BundleDetailsResponse::StatusCode),
                   field("Status", &BundleDetailsResponse::Status))

}  // namespace common::bundles

OSTREL_JSON_EXTERN(common::bundles::BundleDetailsRequest)
OSTREL_JSON_EXTERN(common::bundles::BundleDetailsResponse)
