// The authentication steps around a host job: decoding --enc credentials, preloading the stored
// session, and the per-command check that some authentication is present.
#pragma once

#include <optional>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/model/request.hpp"
#include "redfishlib/output/results.hpp"

namespace morvarest::authflow {

inline constexpr const char* kAuthenticationRequired =
    "Authentication required. Run login command first or provide credentials with host auth.";

// True when any command carries "enc" as the boolean true.
bool HasEncodedCredentialFlag(const std::vector<model::Command>& commands);
// Decodes user name and password of every basic host in place; the first failure ends the call.
common::Status DecodeEncodedCredentials(std::vector<model::Host>& hosts);
// Makes the host's stored session current; failures leave the manager empty.
void PreloadPersistedSession(model::CommandContext& context, const model::Host& host);
// A failed result (code 44) when the command needs authentication and none is present.
std::optional<output::CommandResult> AuthenticationFailure(const model::CommandContext& context,
                                                           const model::Command& command);

}  // namespace morvarest::authflow
