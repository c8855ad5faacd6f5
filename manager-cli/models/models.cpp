// ostrel's record codecs, instantiated once for the whole program.
#include "models/models_json.hpp"

OSTREL_JSON_INSTANTIATE(ostrel::models::ServerListResponse)
OSTREL_JSON_INSTANTIATE(ostrel::models::Server)
OSTREL_JSON_INSTANTIATE(ostrel::models::DiscoveredServerListResponse)
OSTREL_JSON_INSTANTIATE(ostrel::models::FirmwareBundleListResponse)
OSTREL_JSON_INSTANTIATE(ostrel::models::Job)
OSTREL_JSON_INSTANTIATE(ostrel::models::JobListResponse)
OSTREL_JSON_INSTANTIATE(ostrel::models::OnboardJobResponse)
