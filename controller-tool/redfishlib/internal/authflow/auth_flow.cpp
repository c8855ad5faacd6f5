#include "redfishlib/internal/authflow/auth_flow.hpp"

#include <algorithm>

#include "common/crypto.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/command_kinds.hpp"
#include "redfishlib/internal/commands/common/credentials.hpp"

namespace morvarest::authflow {

bool HasEncodedCredentialFlag(const std::vector<model::Command>& commands) {
  return std::any_of(commands.begin(), commands.end(),
                     [](const model::Command& command) { return command.BoolArg("enc"); });
}

common::Status DecodeEncodedCredentials(std::vector<model::Host>& hosts) {
  for (model::Host& host : hosts) {
    if (host.AuthType() != model::kAuthBasic) continue;
    std::string quoted = common::text::quote(host.URL);
    const model::BasicAuth* basic = host.auth->basic();
    if (basic == nullptr) {
      return common::Error("failed to decode credentials for host " + quoted +
                           ": invalid basic auth payload");
    }
    auto username = helpers::DecodeCredentialData(basic->Username);
    if (!username.ok())
      return common::Error::wrap("failed to decode username for host " + quoted, username.error());
    auto password = helpers::DecodeCredentialData(basic->Password);
    if (!password.ok())
      return common::Error::wrap("failed to decode password for host " + quoted, password.error());
    // The encoded texts are replaced, and their buffers cleared, so only one form stays in memory.
    model::BasicAuth decoded{std::move(username).value(), std::move(password).value(),
                             basic->Exact};
    if (auto* old = std::get_if<model::BasicAuth>(&host.auth->Data)) {
      common::wipe(old->Username);
      common::wipe(old->Password);
    }
    host.auth->Data = std::move(decoded);
  }
  return common::okStatus();
}

void PreloadPersistedSession(model::CommandContext& context, const model::Host& host) {
  if (!context.Session || host.URL.empty() || host.AuthType() == model::kAuthSession) return;
  (void)context.Session->Load(host.URL);
}

std::optional<output::CommandResult> AuthenticationFailure(const model::CommandContext& context,
                                                           const model::Command& command) {
  if (helpers::IsUnauthenticatedCommand(command.command) || command.BoolArg("no_auth") ||
      context.HasAuthentication()) {
    return std::nullopt;
  }
  return output::CommandResult::Failed(command.commandSeqId, output::RCNoCurrentSession,
                                       kAuthenticationRequired);
}

}  // namespace morvarest::authflow
