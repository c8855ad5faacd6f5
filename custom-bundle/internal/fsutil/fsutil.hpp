// Free space of the volume that holds a path.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace pendrall::fsutil {

// Bytes of the volume holding `path` that the calling user may still write (the blocks the file
// system keeps back for the superuser are left out).
common::Result<uint64_t> FreeBytes(const std::string& path);

}  // namespace pendrall::fsutil
