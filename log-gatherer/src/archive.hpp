// Packs the working folder into one zip archive beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "collect.hpp"

namespace sweepkit {

// Each entry holds at most this many bytes (50 MiB), then a note that the file was cut.
constexpr uint64_t kEntryCap = 52428800;
constexpr std::string_view kTruncatedNote = "\n\n--- [TRUNCATED: file exceeded 50 MB limit] ---\n";

// Entry names are relative to the working folder's parent, so each begins with its name.
common::Status writeArchive(const Log& log, const std::filesystem::path& workDir,
                            const std::filesystem::path& zipPath, uint64_t cap = kEntryCap);

}  // namespace sweepkit
