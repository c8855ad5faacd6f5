#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"

namespace morvarest::commands::raw {
namespace {

using logging::Field;

bool inSuccessSet(WriteMethod method, int status) {
  switch (method) {
  case WriteMethod::kPost: return status >= 200 && status <= 202;
  case WriteMethod::kPut: return status == 200 || status == 201 || status == 204;
  case WriteMethod::kPatch: return status == 200 || status == 202 || status == 204;
  }
  return false;
}

}  // namespace

common::Status ValidateInput(const model::CommandContext& context) {
  std::string path = context.Command->StringArg("path");
  bool hasBody = context.Command->body.has_value() && !context.Command->body->IsNull();
  if (!path.empty() && hasBody) return common::okStatus();
  std::error_code ignored;
  if (!path.empty() && !std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
    return MakeValidationError(
        fmt::format("Error: File '{}' doesn't exist. Please create file by running 'save' command.",
                    path),
        output::RCInvalidFileInputError);
  }
  return MakeValidationError(
      fmt::format("Error: Input file '{}' was not formatted properly.", path), 4);
}

model::CommandOutcome WriteSuccess(const model::Args& args,
                                   const restclient::ResponseData& response, bool verbose) {
  auto flag = [&args](const char* name) { return model::BoolArg(args, name); };
  if (flag("silent")) return helpers::SuccessOutcome();
  json::Value data;
  bool wantHeaders = flag("getheaders");
  bool wantBody = flag("response");
  if (wantHeaders || wantBody) {
    data = json::Value::Object();
    if (wantHeaders) {
      data.Set("headers", response.ResponseHeaders.empty()
                              ? json::Value()
                              : HeadersRecord(response.ResponseHeaders));
    }
    if (wantBody) data.Set("body", response.ResponseBody ? *response.ResponseBody : json::Value());
  }
  std::string message =
      verbose ? fmt::format("[{}] The operation completed successfully.", response.ResponseCode)
              : std::string();
  return helpers::SuccessOutcome(std::move(data), std::move(message));
}

model::CommandOutcome ExecuteWrite(const model::CommandContext& context, const WriteRule& rule) {
  logging::StructuredLogger logger = context.Logger();
  if (rule.StepLogs)
    logger.Debug("Executing raw" + common::text::asciiLower(rule.Name) + " command");
  const model::Args& args = context.Command->args;
  std::string path = context.Command->StringArg("path");
  NormalizeContextHost(context);

  auto headers = helpers::BuildRequestHeaders(args);
  if (!headers.ok()) {
    if (rule.StepLogs)
      logger.Error("failed to build request headers", {Field::Err(headers.error())});
    const ValidationError* invalid = AsValidationError(headers.error());
    int code =
        invalid != nullptr && invalid->RC != 0 ? invalid->RC : output::RCInvalidCommandLineError;
    return helpers::FailureOutcome(code, headers.error().text());
  }
  if (rule.StepLogs)
    logger.Debug("request headers prepared",
                 {Field::Int("count", static_cast<std::int64_t>(headers->size()))});

  std::shared_ptr<model::Host> host = context.Host;
  bool noAuth = context.Command->BoolArg("no_auth");
  if (noAuth) {
    if (!host || host->URL.empty()) {
      host = std::make_shared<model::Host>();
      host->URL = helpers::VnicHostURL(context);
      if (rule.StepLogs)
        logger.Debug("no_auth request using default host", {Field::String("host", host->URL)});
    }
    if (rule.StepLogs) logger.Debug("no_auth request enabled");
  }

  // An absent body goes out as the JSON text null.
  rapidjson::Value null;
  const rapidjson::Value& body = context.Command->body ? context.Command->body->get() : null;
  auto data = restclient::NewRequestData(host, body);
  if (!data.ok()) return helpers::ErrorOutcome(data.error().wrap("failed to create request data"));
  (*data)->RequestHeaders = std::move(headers).value();
  (*data)->IsNoAuthRequest = noAuth;
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, *data);

  // Writes run without a deadline of their own: a controller may take long to apply them.
  restclient::Context background = restclient::Context::Background(context.Waits);
  if (rule.StepLogs) {
    logger.Debug(fmt::format("executing {} request", rule.Name),
                 {Field::String("path", path), Field::Bool("noAuth", noAuth)});
  }
  restclient::VerbResult answer;
  switch (rule.Method) {
  case WriteMethod::kPost: answer = request.DoPost(background); break;
  case WriteMethod::kPut: answer = request.DoPut(background); break;
  case WriteMethod::kPatch: answer = request.DoPatch(background); break;
  }
  int status = answer.Response.ResponseCode;
  if (rule.StepLogs) {
    if (answer.Err.ok()) {
      logger.Debug(fmt::format("{} request completed", rule.Name),
                   {Field::Int("statusCode", status)});
    } else {
      logger.Debug(fmt::format("{} request failed", rule.Name), {Field::Err(answer.Err.error())});
    }
  }
  if (!answer.Err.ok() && (status == 0 || inSuccessSet(rule.Method, status))) {
    return TransportFailure(answer.Response, answer.Err.error(), host ? host->URL : std::string(),
                            logger);
  }
  return rule.HandleAnswer(args, answer.Response);
}

}  // namespace morvarest::commands::raw

namespace morvarest::commands::raw {

std::optional<model::CommandOutcome> PostPatchFailure(const restclient::ResponseData& response) {
  int status = response.ResponseCode;
  if (IsSuccessStatus(status)) return std::nullopt;
  if (status == 401) {
    model::CommandOutcome outcome =
        helpers::FailureOutcome(output::RCInvalidCredentials, "SessionExpired");
    outcome.error.reset();
    return outcome;
  }
  std::string reason;
  if (response.ResponseBody) {
    reason = ValueText(response.ResponseBody->get());
  } else if (!response.ResponseError.empty()) {
    reason = ValueText(response.ResponseError);
  } else {
    reason = fmt::format("HTTP {}", status);
  }
  model::CommandOutcome outcome = helpers::FailureOutcome(output::RCMorvaResponseError, reason);
  outcome.error.reset();
  return outcome;
}

namespace {

ArgTable postPatchArgs(std::string_view action) {
  return ArgTable{
      {"path",
       {"string", "Path to the JSON file containing the data to be " + std::string(action) + "."}},
      {"response", {"bool", "Return Morva response body"}},
      {"getheaders", {"bool", "Return Morva response headers"}},
      {"silent", {"bool", "Suppress output, return status only"}},
      {"headers", {"stringslice", "Custom headers (HEADER:VALUE,...)"}},
      {"no_auth", {"bool", "Skip authentication"}},
      {"service", {"bool", "Enable service mode"}},
      {"encode", {"bool", "Decode encoded credentials in input file"}},
  };
}

}  // namespace

std::string PostPatchCommand::Help() const {
  return "Send one Redfish " + std::string(method_ == WriteMethod::kPost ? "POST" : "PATCH") +
         " of a path with the body in the input file";
}

std::string PostPatchCommand::Name() const {
  return method_ == WriteMethod::kPost ? "rawpost" : "rawpatch";
}

common::Status PostPatchCommand::Validate(model::CommandContext context) {
  static const ArgTable kPostArgs = postPatchArgs("posted");
  static const ArgTable kPatchArgs = postPatchArgs("patched");
  const ArgTable& table = method_ == WriteMethod::kPost ? kPostArgs : kPatchArgs;
  if (auto checked = helpers::ValidateArgsAgainst(context.Command->args, table, Name());
      !checked.ok())
    return checked;
  if (auto auth = helpers::ValidateExplicitAuth(context, helpers::PlainAuthMessages()); !auth.ok())
    return auth;
  return ValidateInput(context);
}

model::CommandOutcome PostPatchCommand::Execute(model::CommandContext context) {
  WriteRule rule;
  rule.Method = method_;
  rule.Name = method_ == WriteMethod::kPost ? "POST" : "PATCH";
  rule.StepLogs = method_ == WriteMethod::kPatch;
  const bool shortVerbose = method_ == WriteMethod::kPost;
  rule.HandleAnswer = [shortVerbose](const model::Args& args,
                                     const restclient::ResponseData& response) {
    if (auto failure = PostPatchFailure(response)) return std::move(*failure);
    return WriteSuccess(args, response,
                        helpers::IsTrue(args, "verbose") ||
                            (shortVerbose && helpers::IsTrue(args, "v")));
  };
  return ExecuteWrite(context, rule);
}

}  // namespace morvarest::commands::raw
