// Finding the server record of a target address, registering the target when it is not known yet
// (discovery, then onboarding), and the bundle-generation check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "models/models.hpp"

namespace ostrel::client {

common::Result<std::optional<models::Server>>
FindServerByIP(const Client& client, std::string_view address, bool quiet = false);

}  // namespace ostrel::client
