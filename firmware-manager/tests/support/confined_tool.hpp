// The built controller tool as the server finds it, confined so that it trusts only a test CA.
#pragma once

#include <filesystem>
#include <string>

namespace fm::testing {

// Whether this machine lets a process mount in a private mount namespace, as the script needs.
bool privateMountsWork();

// Writes at `tool` a script that answers "logconfig" itself and runs `realTool` with its other
// arguments in a private mount namespace whose system trust folder holds only `caFile` (written
// to `certs`), with HOME at `home`. Makes the folders it needs; a failure to write them throws.
void writeConfinedTool(const std::filesystem::path& tool, const std::string& realTool,
                       const std::filesystem::path& caFile, const std::filesystem::path& certs,
                       const std::filesystem::path& home);

}  // namespace fm::testing
