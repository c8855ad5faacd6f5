#include "redfishlib/internal/commands/rawget/rawget.hpp"

#include <chrono>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"

namespace morvarest::commands::rawget {
namespace {

using logging::Field;

// The failure of a status outside 200..299, with or without the raw record.
model::CommandOutcome formatOutput(const restclient::ResponseData& response, bool wantHeaders,
                                   bool wantBody);

std::string getStatusMessage(int status, const rapidjson::Value* body) {
  if (status >= 400 && body != nullptr) {
    using helpers::json_access::member;
    const rapidjson::Value* info = member(member(body, "error"), "@Message.ExtendedInfo");
    if (info != nullptr && info->IsArray() && !info->Empty()) {
      std::string id = helpers::json_access::textOf(member(&(*info)[0], "MessageId"));
      if (!id.empty()) return id;
    }
  }
  return std::to_string(status);
}

model::CommandOutcome formatOutput(const restclient::ResponseData& response, bool wantHeaders,
                                   bool wantBody) {
  int status = response.ResponseCode;
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, raw::CodeForStatus(status));
  std::string reason;
  if (wantHeaders || wantBody) {
    json::Value data = json::Value::Object();
    data.Set("status", json::Value::Int(status));
    if (!response.ResponseHeaders.empty())
      data.Set("headers", raw::HeadersRecord(response.ResponseHeaders));
    if (response.ResponseBody) data.Set("body", *response.ResponseBody);
    outcome.result.Data = std::move(data);
    reason = getStatusMessage(status, response.Body());
  } else {
    const rapidjson::Value* error = helpers::json_access::member(response.Body(), "error");
    if (error != nullptr && error->IsObject()) {
      reason = helpers::json_access::textOf(helpers::json_access::member(error, "message"));
      if (reason.empty()) reason = "Unknown error";
    } else {
      reason = fmt::format("HTTP {}", status);
    }
  }
  outcome.result.ErrorReason = json::Value::String(reason);
  outcome.error =
      common::Error(fmt::format("[{}] {}\nError: {}", status, raw::StatusText(status), reason));
  return outcome;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs{
      {"path", {"string", "Redfish URI path to GET"}},
      {"response", {"bool", "Return Morva response body"}},
      {"getheaders", {"bool", "Return Morva response headers"}},
      {"silent", {"bool", "Suppress output, return status only"}},
      {"filename", {"string", "Write results to file"}},
      {"binfile", {"string", "Write results to binary file"}},
      {"stderr_out", {"bool", "Redirect output to stderr"}},
      {"headers", {"stringslice", "Custom headers (HEADER:VALUE,...)"}},
      {"expand", {"bool", "Add ?$expand=. to path"}},
      {"no_auth", {"bool", "Skip authentication"}},
      {"nocache", {"bool", "Skip cached keyring session lookup"}},
      {"service", {"bool", "Enable service mode"}},
  };
  return kArgs;
}

std::string RawgetCommand::Help() const {
  return "Send one Redfish GET of a path (the first word after the command, or --path) and print "
         "the answer with its status line\n\n" +
         ArgumentsHelp(ValidArgs());
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return helpers::ValidateExplicitAuth(context, helpers::RawGetAuthMessages());
}

common::Status RawgetCommand::Validate(model::CommandContext context) {
  const model::Args& args = context.Command->args;
  auto path = args.find("path");
  if (path == args.end() || !path->second.IsString() || path->second.AsString().empty()) {
    return MakeValidationError("path is required", output::RCInvalidCommandLineError);
  }
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), Name()); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context);
}

bool isTimeoutError(const std::string& text) { return raw::IsTimeoutError(text); }

bool isConnectionError(const std::string& text) { return raw::IsConnectionError(text); }

model::CommandOutcome HandleResponse(const model::Args& args,
                                     const restclient::ResponseData& response,
                                     const common::Status& requestError, const std::string& hostURL,
                                     const logging::StructuredLogger& logger) {
  int status = response.ResponseCode;
  bool transportFailure = !requestError.ok() && (status == 0 || status == 200 || status == 304);
  if (transportFailure)
    return raw::TransportFailure(response, requestError.error(), hostURL, logger);

  bool success = raw::IsSuccessStatus(status);
  bool wantHeaders = model::BoolArg(args, "getheaders");
  bool wantBody = model::BoolArg(args, "response");
  if (model::BoolArg(args, "silent")) {
    if (success) return helpers::SuccessOutcome();
    model::CommandOutcome outcome;
    outcome.result = output::CommandResult::Failed(0, raw::CodeForStatus(status));
    outcome.error = common::Error(std::to_string(status));
    return outcome;
  }
  if (!success) return formatOutput(response, wantHeaders, wantBody);

  std::string message = fmt::format("[{}] {}", status, raw::StatusText(status));
  json::Value data;
  if (wantHeaders || wantBody) {
    data = json::Value::Object();
    if (wantHeaders && !response.ResponseHeaders.empty()) {
      data.Set("headers", raw::HeadersRecord(response.ResponseHeaders));
    }
    if (wantBody && response.ResponseBody) data.Set("body", *response.ResponseBody);
  } else if (response.ResponseBody) {
    data = *response.ResponseBody;
  }
  return helpers::SuccessOutcome(std::move(data), std::move(message));
}

model::CommandOutcome RawgetCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("Executing rawget command");
  raw::NormalizeContextHost(context);
  const model::Args& args = context.Command->args;
  helpers::ProcessedPath path = helpers::ProcessPath(args);

  auto headers = helpers::BuildRequestHeaders(args);
  if (!headers.ok()) {
    logger.Error("failed to build request headers", {Field::Err(headers.error())});
    return helpers::FailureOutcome(output::RCInvalidCommandLineError, headers.error().text());
  }

  std::shared_ptr<model::Host> host = context.Host;
  bool noAuth = model::BoolArg(args, "no_auth");
  std::string authType = host ? host->AuthType() : std::string();
  if (noAuth) {
    if (!host || host->URL.empty()) {
      host = std::make_shared<model::Host>();
      host->URL = helpers::VnicHostURL(context);
    }
  } else if (authType == model::kAuthSession) {
    if (host->URL.empty()) {
      auto fresh = std::make_shared<model::Host>();
      fresh->URL = helpers::VnicHostURL(context);
      fresh->auth = host->auth;
      host = fresh;
    }
  } else if (authType != model::kAuthBasic) {
    const char* message = "unable to determine authentication flow; check arguments";
    logger.Error(message);
    return helpers::FailureOutcome(output::RCInvalidCommandLineError, message);
  }

  auto data = restclient::NewRequestData(host);
  data->RequestHeaders = std::move(headers).value();
  data->IsNoAuthRequest = noAuth;
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path.Path, data);
  request.IsRedfishRootUrl = path.IsServiceRoot;

  restclient::Context timeout = restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline);
  logger.Debug("executing GET request", {Field::String("path", path.Path)});
  restclient::VerbResult answer = request.DoGet(timeout);
  timeout.Cancel();
  if (!answer.Err.ok()) {
    logger.Debug("GET request failed", {Field::Err(answer.Err.error())});
  } else {
    logger.Debug("GET request completed", {Field::Int("statusCode", answer.Response.ResponseCode)});
  }
  return HandleResponse(args, answer.Response, answer.Err, host->URL, logger);
}

void Register(Registry& registry) { registry.Register(std::make_shared<RawgetCommand>()); }

}  // namespace morvarest::commands::rawget
