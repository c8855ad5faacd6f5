// The bundle and component records' codecs, instantiated once for every deliverable.
#include "common/bundle_records.hpp"

OSTREL_JSON_INSTANTIATE(common::bundles::Bundle)
OSTREL_JSON_INSTANTIATE(common::bundles::Component)
OSTREL_JSON_INSTANTIATE(common::bundles::PaginatedBundles)
OSTREL_JSON_INSTANTIATE(common::bundles::ProcessRequest)
