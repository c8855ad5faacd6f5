#include "redfishlib/internal/commands/rawput/rawput.hpp"

#include <fmt/format.h>

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"
#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawput {
namespace {}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs{
      {"path", {"string", "Path to the data to be put."}},
      {"response", {"bool", "Return Morva response body"}},
      {"getheaders", {"bool", "Return Morva response headers"}},
      {"silent", {"bool", "Suppress output, return status only"}},
      {"headers", {"stringslice", "Custom headers (HEADER:VALUE,...)"}},
      {"no_auth", {"bool", "Skip authentication"}},
      {"service", {"bool", "Enable service mode"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

common::Status RawputCommand::Validate(model::CommandContext context) {
  return helpers::ValidateArgsAgainst(context.Command->args, ValidArgs(), Name());
}

model::CommandOutcome handleResponse(const model::Args& args,
                                     const restclient::ResponseData& answer) {
  int status = answer.ResponseCode;
  if (status == 401) {
    model::CommandOutcome outcome =
        helpers::FailureOutcome(output::RCRisSessionExpired, "SessionExpired");
    outcome.error.reset();
    return outcome;
  }
  if (!raw::IsSuccessStatus(status)) {
    std::string fallback =
        fmt::format("[{}] No error message returned or unable to parse error response.", status);
    std::string reason = answer.ResponseBody
                             ? helpers::ExtractExtendedInfoMessage(answer.Body(), fallback)
                             : fallback;
    model::CommandOutcome outcome = helpers::FailureOutcome(output::RCMorvaResponseError, reason);
    outcome.error.reset();
    return outcome;
  }
  return raw::WriteSuccess(args, answer,
                           model::BoolArg(args, "verbose") || model::BoolArg(args, "v") ||
                               model::BoolArg(args, "service"));
}

model::CommandOutcome RawputCommand::Execute(model::CommandContext context) {
  raw::WriteRule rule;
  rule.Method = raw::WriteMethod::kPut;
  rule.Name = "PUT";
  rule.HandleAnswer = handleResponse;
  return raw::ExecuteWrite(context, rule);
}

void Register(Registry& registry) { registry.Register(std::make_shared<RawputCommand>()); }

}  // namespace morvarest::commands::rawput
