// The solver's bundle-details call's codecs, instantiated once for every deliverable.
#include "common/bundle_details_records.hpp"

OSTREL_JSON_INSTANTIATE(common::bundles::BundleDetailsRequest)
OSTREL_JSON_INSTANTIATE(common::bundles::BundleDetailsResponse)
