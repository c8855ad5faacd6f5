// What the administration, diagnostics, BIOS and boot commands share: the authentication checks
// they choose from, their standard Validate, the default host, progress output, the session token
// of their reads, and the reboot hand-over.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::helpers {

inline constexpr std::string_view kUnknownFlowMessage =
    "unable to determine authentication flow; check arguments";
inline constexpr std::string_view kUrlExpectedMessage = "argument --url: expected one argument";
inline constexpr std::string_view kTokenExpectedMessage = "session token is expected";
inline constexpr std::string_view kAppAccountUnavailableMessage =
    "Error: The app account is not available for the host application. Please retry using the --no_app_account "
    "option or generate an application account using the appaccount create command.";

// The authentication checks a command may declare. The numbering follows the table the commands
// were designed against: each variant differs in which host kinds pass and which texts refuse.
enum class AuthVariant {
  kOutOfBand,       // 1: reboot, resets, biosdefaults
  kAppAccount,      // 2: korblin
  kUrlOnly,         // 3: securitystatus
  kBasicOrSession,  // 4: serverconfiglock
  kExplicit,        // 5: jovdiag
  kExplicitOob,     // 6: bootorder, iscsiconfig, setpassword
  kActiveSession,   // 7: morvareset
};

common::Status ValidateFlowRequirements(const model::CommandContext& context, AuthVariant variant);

// Known options, their types, then the authentication check.
common::Status StandardValidate(const model::CommandContext& context,
                                const commands::ArgTable& table, const std::string& name,
                                AuthVariant variant);

// The command's argument map (an empty one when there is no command record).
const model::Args& ArgsOf(const model::CommandContext& context);

// The host URL, or the virtual-NIC URL when there is no host or it has no URL.
std::string HostURLOrVnic(const model::CommandContext& context);
// HostURLOrVnic, after the debug line that opens the command's run (with the URL masked).
std::string HostURLAtStart(const model::CommandContext& context, std::string_view command);
// Normalises the host's URL in place when it has one.
void NormalizeHostInPlace(const model::CommandContext& context);

// A progress line through the context's writer, when it offers them.
void Progress(const model::CommandContext& context, std::string_view text);

// The token for a command's reads: the host's own session token, else the current session's.
// Fails with code 255 (no session data on a session host) or 30 (no current session or token);
// `reason` is the text of the failure.
struct TokenOutcome {
  std::string Token;
  int RC = 0;
  std::string Reason;
};
TokenOutcome SessionTokenFor(const model::CommandContext& context);

// A host with the URL and session authentication with the token (no proxy).
std::shared_ptr<model::Host> SessionHost(const std::string& url, const std::string& token);

// {"message": text}
json::Value MessageData(const std::string& text);

// The host a change is sent with: the context's host with its own credentials, or, when the
// core's login has already traded them for a session, the same host with the session token.
std::shared_ptr<model::Host> HostForChange(const model::CommandContext& context,
                                           const std::string& token);

// "[<status>] The operation completed successfully."
std::string CompletedLine(int status);

// The reboot hand-over: prints `message` first (and clears it), then runs "reboot" through
// Dispatch with resetType and, when it is a boolean, the caller's verbose flag. Returns 0 or
// reboot's return code (255 when it has none) with its error.
std::pair<int, common::Status> DispatchRebootWithFlags(const std::string& resetType,
                                                       const model::CommandContext& context,
                                                       std::string& message);

// True when the error's answer was a 401 that names no valid session.
bool IsNoValidSession(const restclient::VerbResult& result,
                      const logging::StructuredLogger& logger);

// A POST of `data` to `path` under the request deadline, on the command's clock.
restclient::VerbResult PostWithDeadline(const model::CommandContext& context,
                                        const std::string& path,
                                        std::shared_ptr<restclient::RequestData> data);

// A failed write: code 30 with the session text when the answer names no valid session (logged
// with `shownHost`), else 255 with `reasonPrefix` and the answer's description or the error's
// text (`logText` logged with the description).
struct WriteFailure {
  int RC = 0;
  std::string Reason;
};
WriteFailure DescribeWriteFailure(const restclient::VerbResult& result,
                                  const std::string& shownHost,
                                  const logging::StructuredLogger& logger, std::string_view logText,
                                  std::string_view reasonPrefix);

}  // namespace morvarest::helpers
