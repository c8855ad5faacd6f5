// What every command package shares around its Validate and Execute: the standard argument checks,
// the authentication-flow checks, the session and generation gates of the repository commands, and
// the shape of success and failure outcomes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::helpers {

// Known options, then their types (steps 1 and 2 of every Validate); the first failure is returned.
common::Status ValidateArgsAgainst(const model::Args& args, const commands::ArgTable& table,
                                   const std::string& commandName);

// The argument is the boolean true, or a text reading "true" in any letter case after trimming.
bool IsTrue(const model::Args& args, const std::string& name);
// The argument's text trimmed; "" when absent or not a text.
std::string TrimmedStringArg(const model::Args& args, const std::string& name);
// The trimmed "cache-dir" argument of the context's command.
std::string CacheDirArg(const model::CommandContext& context);

// --- Authentication-flow checks -------------------------------------------------------------

// The four texts (and codes) of an explicit-authentication check. With `Plain` the check returns
// plain errors (the core reports them with code 3) and the codes are not used.
struct ExplicitAuthMessages {
  std::string Session;
  int SessionRC = 3;
  std::string URL;
  int URLRC = 3;
  std::string Credentials;
  int CredentialsRC = 3;
  std::string Other;
  int OtherRC = 3;
  bool Plain = false;
};

// rawget's texts (session 44, other 255).
const ExplicitAuthMessages& RawGetAuthMessages();
// rawdelete's texts (all 3).
const ExplicitAuthMessages& RawDeleteAuthMessages();
// rawpost, rawpatch and taskqueue: plain errors.
const ExplicitAuthMessages& PlainAuthMessages();

// Explicit authentication: passes with no_auth, a "session" host with a token, or a "basic" host
// with a URL, a user name and a password; everything else fails with the matching text.
common::Status ValidateExplicitAuth(const model::CommandContext& context,
                                    const ExplicitAuthMessages& messages);

// Remote host: only a given "session" or "basic" host is checked (URL and its token or
// credentials); any other host passes on to the session gate. Plain errors.
common::Status ValidateRemoteHost(const model::CommandContext& context);

// --- Outcomes -------------------------------------------------------------------------------

// Status "failed", the code, the reason, data {"message": reason}, no printed message, and an error
// of the same text (also when the text is empty).
model::CommandOutcome FailureOutcome(int code, const std::string& reason);
// Status "failed", the code and the reason, no data, `message` printed ahead of the reason, and an
// error of the reason's text.
model::CommandOutcome FailureOutcomeWithMessage(int code, const std::string& reason,
                                                std::string message);
// Status "success" with the data (null for none) and the message.
model::CommandOutcome SuccessOutcome(json::Value data = {}, std::string message = {});
// Only an error: the core turns it into a failed result whose reason is the error's text.
model::CommandOutcome ErrorOutcome(common::Error error);

// --- Gates at the start of Execute ------------------------------------------------------------

inline constexpr std::string_view kRepositoryGen5Message =
    "ERROR: Morva Repository commands are only available on Morva 5.";
inline constexpr int kRepositoryMinimumGen = 5;

struct SessionGate {
  std::string Token;
  std::optional<model::CommandOutcome> Failure;  // set when the gate refused
};

// listcomp, deletecomp, maintenancewindow: a "session" host's own token, else the current session.
SessionGate SessionGateHostOrCurrent(const model::CommandContext& context);
// uploadcomp, firmwareupdate: the current session only.
SessionGate SessionGateCurrent(const model::CommandContext& context);

// Passes for generation 5 or later; otherwise code 54 with the repository text.
std::optional<model::CommandOutcome> GenerationGate(const model::CommandContext& context);

// A host built afresh for requests after the gates: "session" auth with the token, the context
// host's URL, or the virtual-NIC address when that is empty; no proxy.
std::shared_ptr<model::Host> SessionHostFor(const model::CommandContext& context,
                                            const std::string& token);

}  // namespace morvarest::helpers
