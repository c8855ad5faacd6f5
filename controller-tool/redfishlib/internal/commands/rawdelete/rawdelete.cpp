#include "redfishlib/internal/commands/rawdelete/rawdelete.hpp"

#include <fmt/format.h>

#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"
#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawdelete {
namespace {

using logging::Field;

// The failure reason of a refused or failed DELETE: the body, else the client's details.
json::Value failureReason(const restclient::ResponseData& answer,
                          const common::Status& requestError) {
  if (answer.ResponseBody) return *answer.ResponseBody;
  const auto& details = !requestError.ok() && requestError.error().is(restclient::ErrValidation)
                            ? answer.ValidationError
                            : answer.ResponseError;
  return details.empty() ? json::Value() : raw::StringRecord(details);
}

model::CommandOutcome withoutError(model::CommandOutcome outcome) {
  outcome.error.reset();
  return outcome;
}

// What a DELETE answered with a failing status exits with; the flags only change what is printed.
int failureCode(int status) {
  if (status == 401) return output::RCRisSessionExpired;
  if (status == 404) return output::RCNoContentsFoundForOperation;
  return output::RCUiCliUsageException;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs{
      {"path", {"string", "URI on Morva to be deleted"}},
      {"response", {"bool", "Return Morva response body"}},
      {"getheaders", {"bool", "Return Morva response headers"}},
      {"silent", {"bool", "Suppress output, return status only"}},
      {"headers", {"stringslice", "Custom headers (HEADER:VALUE,...)"}},
      {"service", {"bool", "Enable service mode"}},
      {"expand", {"bool", "Expand the path using notation ?$expand=."}},
  };
  return kArgs;
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return helpers::ValidateExplicitAuth(context, helpers::RawDeleteAuthMessages());
}

common::Status RawDeleteCommand::Validate(model::CommandContext context) {
  const model::Args& args = context.Command->args;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), Name()); !checked.ok())
    return checked;
  if (auto flow = ValidateFlowRequirements(context); !flow.ok()) return flow;
  auto path = args.find("path");
  if (path == args.end() || !path->second.IsString() || path->second.AsString().empty()) {
    return MakeValidationError("the following arguments are required: path",
                               output::RCInvalidCommandLineError);
  }
  return common::okStatus();
}

model::CommandOutcome HandleResponse(const model::Args& args,
                                     const restclient::ResponseData& answer,
                                     const common::Status& requestError) {
  int status = answer.ResponseCode;
  bool verbose = model::BoolArg(args, "verbose") || model::BoolArg(args, "v");
  std::string verboseLine =
      verbose ? fmt::format("[{}] The operation completed successfully.", status) : std::string();
  bool wantHeaders = model::BoolArg(args, "getheaders");
  bool wantBody = model::BoolArg(args, "response");
  std::optional<common::Error> clientError;
  if (!requestError.ok()) clientError = requestError.error();

  if (wantHeaders || wantBody) {
    if (requestError.ok()) {
      json::Value data;
      if (!model::BoolArg(args, "silent")) {
        data = json::Value::Object();
        if (wantHeaders) {
          data.Set("headers", answer.ResponseHeaders.empty()
                                  ? json::Value()
                                  : raw::HeadersRecord(answer.ResponseHeaders));
        }
        if (wantBody) data.Set("body", answer.ResponseBody ? *answer.ResponseBody : json::Value());
      }
      return helpers::SuccessOutcome(std::move(data), std::move(verboseLine));
    }
    model::CommandOutcome failed =
        raw::FailedWithoutCode(failureReason(answer, requestError), clientError);
    failed.result.Error = json::Value::Int(failureCode(status));
    return failed;
  }

  if (status == 401)
    return withoutError(helpers::FailureOutcome(output::RCRisSessionExpired, "SessionExpired"));
  if (status == 404) {
    return withoutError(
        helpers::FailureOutcome(output::RCNoContentsFoundForOperation, "ResourceNotFound"));
  }
  // 204 No Content is how most controllers answer a completed DELETE.
  if (status == 200 || status == 204) return helpers::SuccessOutcome({}, std::move(verboseLine));
  std::string reason =
      answer.ResponseBody ? raw::ValueText(answer.ResponseBody->get()) : "DELETE operation failed";
  return withoutError(helpers::FailureOutcome(output::RCUiCliUsageException, reason));
}

model::CommandOutcome RawDeleteCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("Executing rawdelete command");
  raw::NormalizeContextHost(context);
  const model::Args& args = context.Command->args;
  helpers::ProcessedPath path = helpers::ProcessPath(args);
  logger.Debug("path processed",
               {Field::String("path", path.Path), Field::Bool("isRootUrl", path.IsServiceRoot)});

  auto headers = helpers::BuildRequestHeaders(args);
  if (!headers.ok()) {
    logger.Error("failed to build request headers", {Field::Err(headers.error())});
    const ValidationError* invalid = AsValidationError(headers.error());
    int code =
        invalid != nullptr && invalid->RC != 0 ? invalid->RC : output::RCInvalidCommandLineError;
    return helpers::FailureOutcome(code, headers.error().text());
  }
  logger.Debug("request headers prepared",
               {Field::Int("count", static_cast<std::int64_t>(headers->size()))});

  auto data = restclient::NewRequestData(context.Host);
  data->RequestHeaders = std::move(headers).value();
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path.Path, data);
  request.IsRedfishRootUrl = path.IsServiceRoot;
  logger.Debug("executing DELETE request", {Field::String("path", path.Path)});
  restclient::VerbResult answer = request.DoDelete(restclient::Context::Background(context.Waits));
  if (!answer.Err.ok()) {
    logger.Debug("DELETE request failed", {Field::Err(answer.Err.error())});
  } else {
    logger.Debug("DELETE request completed",
                 {Field::Int("statusCode", answer.Response.ResponseCode)});
  }
  int status = answer.Response.ResponseCode;
  if (!answer.Err.ok() && (status == 0 || status == 200 || status == 202 || status == 204)) {
    return raw::TransportFailure(answer.Response, answer.Err.error(),
                                 context.Host ? context.Host->URL : std::string(), logger);
  }
  return HandleResponse(args, answer.Response, answer.Err);
}

void Register(Registry& registry) { registry.Register(std::make_shared<RawDeleteCommand>()); }

}  // namespace morvarest::commands::rawdelete
