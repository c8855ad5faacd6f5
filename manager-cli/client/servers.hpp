// Finding the server record of a target address, registering the target when it is not known yet
// (discovery, then onboarding), and the bundle-generation check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "client/clock.hpp"
#include "models/models.hpp"

namespace ostrel::client {

common::Result<std::optional<models::Server>>
FindServerByIP(const Client& client, std::string_view address, bool quiet = false);

}  // namespace ostrel::client

namespace ostrel::client {

inline constexpr const char* kDiscoveryJobTemplate = "d0afcc35-c6a9-4d05-adc8-f9e686b5fdfc";

struct FoundServer {
  std::string id;
  bool alreadyRegistered = false;
};

common::Result<FoundServer> FindOrRegisterServer(const Client& client, std::string_view address,
                                                 std::string_view user, std::string_view password,
                                                 Sink* progress, const Clock& clock);
common::Result<std::string> RegisterServer(const Client& client, std::string_view address,
                                           std::string_view user, std::string_view password,
                                           Sink* progress, const Clock& clock);
common::Result<std::optional<models::DiscoveredServer>>
findDiscoveredServer(const Client& client, std::string_view address);

common::Status ValidateGenerationCompatibility(const Client& client, std::string_view serverID,
                                               std::string_view bundleID);

}  // namespace ostrel::client
