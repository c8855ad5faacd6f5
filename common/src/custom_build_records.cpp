// The custom bundle build call's codecs, instantiated once for every deliverable.
#include "common/custom_build_records.hpp"

OSTREL_JSON_INSTANTIATE(common::custombuild::BuildRequest)
OSTREL_JSON_INSTANTIATE(common::custombuild::BuildResponse)
