// Bundle images the hub receives into <depot>/tresk: the lock an upload holds while it is written
// and handed over, and the start-up sweep of the images a killed upload left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "common/error.hpp"

namespace fm::workflows {

// The folder of <depot> uploads are written to.
std::filesystem::path uploadFolder(const std::string& depotPath);

// Creates `path` (not there before) for writing and locks it for the life of the returned
// descriptor and its duplicates, so that no sweep, of this process or another, removes it.
common::Result<int> createLockedUpload(const std::filesystem::path& path);

// Removes from the upload folder every upload image (`<uuid>_<name>`) that no bundle row names
// and no process holds locked. Nothing is removed while a bundle-manager upload job is
// unfinished, since that job may be reading any image. Runs before stale jobs are aborted.
// Gives the names removed.
common::Result<std::vector<std::string>>
sweepUploadLeftovers(const std::string& depotPath, database::FirmwareBundleRepository& bundles,
                     database::JobRepository& jobs);

}  // namespace fm::workflows
