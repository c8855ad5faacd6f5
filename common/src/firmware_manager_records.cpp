// The shared firmware manager records' codecs, instantiated once for every deliverable.
#include "common/firmware_manager_json.hpp"

OSTREL_JSON_INSTANTIATE(common::firmware_manager::LoginResponse)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::JobErrorRecord)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::JobResource)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::JobResponse)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::ErrorResponse)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::ActivityList)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::LastFirmwareUpdate)
OSTREL_JSON_INSTANTIATE(common::firmware_manager::AnalysisComponentRow)
