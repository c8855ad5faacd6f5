#include "redfishlib/internal/commands/rawhead/rawhead.hpp"

#include <chrono>

#include <fmt/format.h>

#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"

namespace morvarest::commands::rawhead {
namespace {

using logging::Field;

constexpr std::chrono::seconds kHeadTimeout{30};
constexpr const char* kAuthRequired401 =
    "[401] Authentication required.\nError: See @Message.ExtendedInfo for more information.";

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs{
      {"path", {"string", "Uri on Morva to query HEAD"}},
      {"silent", {"bool", "Use this flag to silence responses"}},
      {"filename", {"string", "Use the provided filename to perform operations"}},
      {"service", {"bool", "Use this flag to enable service mode and increase the function speed"}},
  };
  return kArgs;
}

common::Status RawheadCommand::Validate(model::CommandContext context) {
  const model::Args& args = context.Command->args;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), Name()); !checked.ok())
    return checked;
  auto path = args.find("path");
  if (path == args.end() || !path->second.IsString() || path->second.AsString().empty()) {
    return MakeValidationError("rawhead: error: the following arguments are required: path",
                               output::RCInvalidCommandLineError);
  }
  return common::okStatus();
}

std::string formatAsDict(const std::map<std::string, std::string>& headers) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (!first) out += ", ";
    first = false;
    out += "'" + name + "': '" + value + "'";
  }
  return out + "}";
}

common::Status writeHeadersToFile(const std::string& fileName,
                                  const std::map<std::string, std::string>& headers) {
  std::string text = json::EncodeIndent(raw::HeadersRecord(headers).get());
  return helpers::OsFileSystem().WriteFile(fileName, text, 0644);
}

model::CommandOutcome HandleResponse(const model::Args& args,
                                     const restclient::ResponseData& response,
                                     const common::Status& requestError, const std::string& hostURL,
                                     const logging::StructuredLogger& logger) {
  int status = response.ResponseCode;
  bool service = model::BoolArg(args, "service");
  if (status == 401) {
    std::string message =
        service ? kAuthRequired401
                : helpers::ExtractExtendedInfoMessage(response.Body(), kAuthRequired401);
    model::CommandOutcome outcome = helpers::FailureOutcome(output::RCRisSessionExpired, message);
    outcome.error.reset();
    return outcome;
  }
  if (status > 0 && status != 200) {
    std::string fallback =
        fmt::format("[{}] No error message returned or unable to parse error response.", status);
    std::string message =
        service ? fallback : helpers::ExtractExtendedInfoMessage(response.Body(), fallback);
    model::CommandOutcome outcome = helpers::FailureOutcome(output::RCMorvaResponseError, message);
    outcome.message = message;
    outcome.error.reset();
    return outcome;
  }
  if (status == 0) {
    common::Error error =
        requestError.ok() ? common::Error("no answer from the controller") : requestError.error();
    return raw::TransportFailure(response, error, hostURL, logger);
  }

  const std::map<std::string, std::string>& headers = response.ResponseHeaders;
  auto fileArg = args.find("filename");
  std::string fileName = fileArg == args.end() ? std::string() : fileArg->second.AsString();
  bool silent = model::BoolArg(args, "silent");
  if (!fileName.empty()) {
    if (auto written = writeHeadersToFile(fileName, headers); !written.ok()) {
      logger.Error("failed to write headers to file",
                   {Field::String("filename", fileName), Field::Err(written.error())});
      model::CommandOutcome outcome =
          helpers::FailureOutcome(output::RCInvalidFileInputError, written.error().text());
      outcome.error.reset();
      return outcome;
    }
    std::string message =
        silent ? fmt::format("Results written out to '{}'.", fileName)
               : fmt::format(
                     "[{}] The operation completed successfully.\nResults written out to '{}'.",
                     status, fileName);
    return helpers::SuccessOutcome({}, std::move(message));
  }
  if (silent) return helpers::SuccessOutcome(raw::HeadersRecord(headers));
  if (service) {
    return helpers::SuccessOutcome({}, fmt::format("[{}] The operation completed successfully.\n{}",
                                                   status, formatAsDict(headers)));
  }
  return helpers::SuccessOutcome(raw::HeadersRecord(headers),
                                 fmt::format("[{}] The operation completed successfully.", status));
}

model::CommandOutcome RawheadCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("Executing rawhead command");
  raw::NormalizeContextHost(context);
  const model::Args& args = context.Command->args;
  helpers::ProcessedPath path = helpers::ProcessPath(args);
  logger.Debug("path processed", {Field::String("path", path.Path)});

  restclient::RequestContext request = restclient::NewRequestContextFromCommand(
      context, path.Path, restclient::NewRequestData(context.Host));
  request.IsRedfishRootUrl = path.IsServiceRoot;
  restclient::Context timeout = restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), kHeadTimeout);
  logger.Debug("executing HEAD request", {Field::String("path", path.Path)});
  restclient::VerbResult answer = request.DoHead(timeout);
  timeout.Cancel();
  if (!answer.Err.ok()) logger.Debug("HEAD request failed", {Field::Err(answer.Err.error())});
  return HandleResponse(args, answer.Response, answer.Err,
                        context.Host ? context.Host->URL : std::string(), logger);
}

void Register(Registry& registry) { registry.Register(std::make_shared<RawheadCommand>()); }

}  // namespace morvarest::commands::rawhead
