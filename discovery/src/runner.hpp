// The program: probes run on five workers, results printed in input order.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server_info.hpp"

namespace trawlen {

inline constexpr int kWorkers = 5;

using ProbeFunction =
    std::function<ServerInfo(std::string_view address, std::int64_t timeoutSeconds)>;

// Probes every address on kWorkers workers; the result at position i belongs to addresses[i].
std::vector<ServerInfo> discoverAll(const std::vector<std::string>& addresses,
                                    std::int64_t timeoutSeconds, const ProbeFunction& probe);

// Runs trawlen with `args` (program name first); returns the exit status.
int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ProbeFunction& probe);

}  // namespace trawlen
