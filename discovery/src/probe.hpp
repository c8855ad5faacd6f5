// One probe of a controller's Redfish service root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server_info.hpp"

namespace trawlen {

// Largest service root read; a controller's is a few kilobytes.
inline constexpr std::size_t kMaxServiceRootBytes = 8 * 1024 * 1024;

// "https://<address>/redfish/v1/", or nothing when the address would give the URL credentials,
// another path, a query or a fragment (such a request is never sent).
std::optional<std::string> serviceRootUrl(std::string_view address);

// Probes the controller at `address` with a time-out in seconds covering the whole exchange.
// Never fails as a call: every problem ends in the record's error code.
ServerInfo discoverServer(std::string_view address, std::int64_t timeoutSeconds);

// The checks that follow a 200 answer whose body was read whole. `fingerprint` is empty when the
// answer came without a peer certificate.
ServerInfo classifyServiceRoot(std::string_view address, std::string_view body,
                               std::string_view fingerprint);

}  // namespace trawlen
