// The scratch folder the fuzz targets write each input into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace signature::testing {

// The run's scratch folder: made at the first call, named after `prefix` and filled by `prepare`,
// then removed when the run ends, so replays leave nothing behind.
const std::filesystem::path& fuzzFolder(std::string_view prefix,
                                        void (*prepare)(const std::filesystem::path&) = nullptr);

// Writes one input to `file`, replacing the one before.
void writeFuzzInput(const std::filesystem::path& file, const uint8_t* data, size_t size);

}  // namespace signature::testing
