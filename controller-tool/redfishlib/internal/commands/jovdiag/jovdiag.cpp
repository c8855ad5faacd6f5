#include "redfishlib/internal/commands/jovdiag/jovdiag.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::jovdiag {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
constexpr int kInput = output::RCInvalidCommandLineError;

bool wantsSign(const model::Args& args) {
  return model::BoolArg(args, "WriteSignPost") || model::BoolArg(args, "s");
}
bool wantsMarker(const model::Args& args) {
  return model::BoolArg(args, "WriteMarkerPost") || model::BoolArg(args, "r");
}
bool verbose(const model::Args& args) {
  return model::BoolArg(args, "verbose") || model::BoolArg(args, "v");
}
bool imlPost(const model::Args& args) {
  return model::BoolArg(args, "WriteIMLPost") || model::BoolArg(args, "w");
}

std::optional<std::int64_t> integer(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return common::text::parseInt64(value);
}

std::string extractRedfishMessageID(const rapidjson::Value* body) {
  const rapidjson::Value* error = ja::member(body, "error");
  const rapidjson::Value* info = ja::member(error, "@Message.ExtendedInfo");
  if (info != nullptr && info->IsArray() && !info->Empty() && (*info)[0].IsObject()) {
    if (std::string id = ja::textOf(ja::member(&(*info)[0], "MessageId")); !id.empty()) return id;
  }
  return ja::textOf(ja::member(error, "code"));
}

std::string extractRedfishErrorLine(const restclient::ResponseData& response,
                                    const logging::StructuredLogger& logger) {
  if (response.ResponseCode == 0) return {};
  std::string id = extractRedfishMessageID(response.Body());
  if (id.empty()) {
    logger.Debug("jovdiag: no Redfish error message in response body for verbose output");
    return {};
  }
  return "[" + std::to_string(response.ResponseCode) + "] " + id + "\n";
}

model::CommandOutcome failed(int code, const std::string& reason, std::string message) {
  model::CommandOutcome outcome = helpers::FailureOutcome(code, reason);
  outcome.message = std::move(message);
  outcome.error.reset();
  return outcome;
}

struct Post {
  const char* path;
  const char* start;
  const char* failedLine;
  const char* imlLine;
  const char* reason;
  const char* logFailed;
};

model::CommandOutcome post(const model::CommandContext& context, const Post& kind,
                           const json::Value& body, const std::string& successTail) {
  const auto logger = context.Logger();
  const model::Args& args = helpers::ArgsOf(context);
  auto data = restclient::NewRequestData(context.Host, body.get());
  if (!data.ok()) {
    model::CommandOutcome outcome = failed(kInput, data.error().text(), "");
    outcome.error = common::Error::wrap("failed to create request data", data.error());
    return outcome;
  }
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, kind.path, *data);
  restclient::VerbResult posted = request.DoPost(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline));
  std::string message = kind.start;
  if (!posted.Err.ok()) {
    logger.Debug(kind.logFailed, {Field::Err(posted.Err.error())});
    if (verbose(args)) message += extractRedfishErrorLine(posted.Response, logger);
    message += kind.failedLine;
    if (imlPost(args)) message += kind.imlLine;
    return failed(kInput, kind.reason, message);
  }
  if (verbose(args) && posted.Response.ResponseCode != 0) {
    message += helpers::CompletedLine(posted.Response.ResponseCode) + "\n";
  }
  message += successTail;
  return helpers::SuccessOutcome({}, message);
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"WriteSignPost", {"bool", "Writes a sign post into the JOV log"}},
      {"s", {"bool", "Short form of WriteSignPost"}},
      {"WriteMarkerPost", {"bool", "Writes a marker post into the JOV log"}},
      {"r", {"bool", "Short form of WriteMarkerPost"}},
      {"instance", {"string", "Instance value required by marker post"}},
      {"markervalue", {"string", "Marker value required by marker post"}},
      {"markertext", {"string", "Marker text required by marker post"}},
      {"WriteIMLPost", {"bool", "Writes an IML entry if failure occurs"}},
      {"w", {"bool", "Short form of WriteIMLPost"}},
  };
  return kArgs;
}

void Register(Registry& registry) {
  auto command = std::make_shared<JovdiagCommand>();
  registry.RegisterAs(kName, command);
  registry.RegisterAs(kAlias, command);
}

common::Status JovdiagCommand::Validate(model::CommandContext context) {
  auto refuse = [](const std::string& message) { return MakeValidationError(message, kInput); };
  if (context.Command) {
    model::Args& args = context.Command->args;
    for (const char* name : {"WriteSignPost", "WriteMarkerPost", "WriteIMLPost"}) {
      if (auto found = args.find(name); found != args.end() && found->second.IsString())
        found->second = json::Value::Bool(true);
    }
    args.erase("cmdOptions");
  }
  const model::Args& args = helpers::ArgsOf(context);
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kName); !checked.ok()) {
    if (AsValidationError(checked.error()) != nullptr) return checked;
    return refuse(checked.error().text());
  }
  const bool sign = wantsSign(args);
  const bool marker = wantsMarker(args);
  if (sign && marker)
    return refuse("Cannot write both a signpost and markerpost in a single operation");
  if (!sign && !marker) return refuse("Choose an operation!");
  if (sign && (!model::StringArg(args, "instance").empty() ||
               !model::StringArg(args, "markervalue").empty() ||
               !model::StringArg(args, "markertext").empty())) {
    return refuse("Signpost does not support instance, markervalue, or markertext");
  }
  if (marker) {
    if (model::StringArg(args, "instance").empty() ||
        model::StringArg(args, "markervalue").empty() ||
        model::StringArg(args, "markertext").empty()) {
      return refuse("Error: Markerpost requires instance, markervalue, and markertext values");
    }
    if (!integer(model::StringArg(args, "instance")) ||
        !integer(model::StringArg(args, "markervalue"))) {
      return refuse("instance and markervalue must be valid integers.");
    }
  }
  if (auto flow = helpers::ValidateFlowRequirements(context, helpers::AuthVariant::kExplicit);
      !flow.ok()) {
    return refuse(flow.error().text());
  }
  return common::okStatus();
}

model::CommandOutcome JovdiagCommand::Execute(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  const bool sign = wantsSign(args);
  const bool marker = wantsMarker(args);
  if (sign == marker) {
    std::string reason = sign ? "Cannot write both a signpost and markerpost in a single operation"
                              : "Choose an operation!";
    return failed(kInput, reason, "");
  }
  if (context.MORVAVersion && context.MORVAVersion->Gen <= 6) {
    return failed(output::RCIncompatibleMORVAVersion,
                  "ERROR  : This feature is only available for Morva 7 or higher.\n", "");
  }
  helpers::NormalizeHostInPlace(context);
  const auto logger = context.Logger();
  if (sign) {
    logger.Debug("jovdiag: writing signpost via Redfish", {Field::String("path", kSignPostPath)});
    auto outcome = post(context,
                        {kSignPostPath, "Start writing sign post via Redfish... \n",
                         "Signpost was unsuccessful!\n", "Signpost Writing Failed\n",
                         "Error: Failed to write SignPost", "jovdiag: signpost failed"},
                        json::Value::Object(), "WriteSignPost successful!\n");
    if (!outcome.error && outcome.result.Status != output::kStatusFailed)
      logger.Debug("jovdiag completed successfully: signpost written");
    return outcome;
  }
  // Validate has checked both numbers; a Dispatch caller that skipped it gets the same refusal.
  auto instance = integer(model::StringArg(args, "instance"));
  auto value = integer(model::StringArg(args, "markervalue"));
  if (!instance || !value)
    return failed(kInput, "instance and markervalue must be valid integers.", "");
  const std::string markerText = model::StringArg(args, "markertext");
  logger.Debug("jovdiag: writing markerpost via Redfish",
               {Field::String("path", kMarkerPostPath), Field::Int("instance", *instance),
                Field::Int("markervalue", *value), Field::String("markertext", markerText)});
  json::Value body = json::Value::Object();
  body.Set("instance", json::Value::Int(*instance));
  body.Set("markervalue", json::Value::Int(*value));
  body.Set("markertext", json::Value::String(markerText));
  std::string tail = fmt::format(
      "WriteMarkerPost successful!\n\tPayload: {{'instance': {}, 'markervalue': {}, 'markertext': '{}'}}\n",
      *instance, *value, markerText);
  auto outcome = post(context,
                      {kMarkerPostPath, "Start writing marker post via Redfish... \n",
                       "MarkerPost was unsuccessful!\n", "Markerpost Writing Failed\n",
                       "Error: Failed to write MarkerPost", "jovdiag: markerpost failed"},
                      body, tail);
  if (outcome.result.Status != output::kStatusFailed) {
    logger.Debug("jovdiag completed successfully: markerpost written",
                 {Field::Int("instance", *instance), Field::Int("markervalue", *value)});
  }
  return outcome;
}

}  // namespace morvarest::commands::jovdiag
