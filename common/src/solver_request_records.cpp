// The solver's custom-baseline requests' codecs, instantiated once for every deliverable.
#include "common/solver_request_records_json.hpp"

OSTREL_JSON_INSTANTIATE(common::zoltra::CBLApplyFiltersRequest)
OSTREL_JSON_INSTANTIATE(common::zoltra::ResolveDependenciesRequest)
