#include "redfishlib/internal/commands/fwintegritycheck/fwintegritycheck.hpp"

#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::fwintegritycheck {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kUpdateServicePath = "/redfish/v1/UpdateService/";
constexpr const char* kStartAction = "#QvxMorvaUpdateServiceExt.StartFirmwareIntegrityCheck";
constexpr const char* kActionNotFound = "Firmware integrity check action not found.";
constexpr const char* kVerboseLine = "[200] The operation completed successfully.";
constexpr auto kPollPause = std::chrono::milliseconds(1000);
// Fifty polls a second apart.
constexpr auto kPollDeadline = std::chrono::milliseconds(50000);

struct Run {
  const model::CommandContext& context;
  logging::StructuredLogger logger;
  std::shared_ptr<restclient::RequestData> data;
};

restclient::VerbResult get(const Run& run, const std::string& path) {
  restclient::RequestContext request = restclient::NewRequestContext(path, run.data, run.logger);
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(run.context.Waits), helpers::kRequestDeadline);
  restclient::VerbResult result = request.DoGet(ctx);
  ctx.Cancel();
  return result;
}

model::CommandOutcome outcome(bool success, int code, const std::string& text,
                              std::optional<common::Error> error) {
  model::CommandOutcome out;
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(text));
  if (success) {
    out.result = output::CommandResult::Success(std::move(data));
    out.message = text;
    return out;
  }
  out.result = output::CommandResult::Failed(0, code, text);
  out.result.Data = std::move(data);
  out.error = std::move(error);
  return out;
}

struct PollResult {
  std::string text;
  std::optional<common::Error> error;
};

PollResult pollForResults(const Run& run, const rapidjson::Value* service) {
  PollResult poll;
  poll.text = "Awaiting results of firmware integrity check...";
  const rapidjson::Value* qvx = member(member(service, "Oem"), "Qvx");
  std::optional<common::Error> baselineError;
  std::int64_t baseline = 0;
  if (qvx == nullptr || !qvx->IsObject()) {
    baselineError = common::Error("Oem.Qvx not found");
  } else if (const rapidjson::Value* now = member(qvx, "CurrentTime");
             now == nullptr || !now->IsString()) {
    baselineError = common::Error("CurrentTime not found");
  } else if (auto parsed = parseRfc3339(textOf(now)); !parsed.ok()) {
    baselineError = parsed.error();
  } else {
    baseline = *parsed;
  }
  if (baselineError) {
    run.logger.Warn("Failed to parse baseline CurrentTime", {Field::Err(*baselineError)});
    return PollResult{"", baselineError};
  }
  std::string pollURI = textOf(member(service, "@odata.id"));
  if (pollURI.empty()) pollURI = kUpdateServicePath;
  int n = 0;
  auto polled = helpers::PollUntil(run.context.Waits, kPollDeadline, [&]() -> helpers::PollStep {
    if (n++ % 5 == 0) poll.text += ".";
    run.logger.Debug("Polling for results", {Field::Int("iteration", n)});
    restclient::VerbResult result = get(run, pollURI);
    std::string scanned;
    if (result.Err.ok()) {
      const rapidjson::Value* integrity =
          member(member(member(result.Response.Body(), "Oem"), "Qvx"), "FirmwareIntegrity");
      const rapidjson::Value* scanTime = member(integrity, "LastScanTime");
      if (scanTime != nullptr && scanTime->IsString()) scanned = textOf(scanTime);
      if (scanOnce(baseline, scanned) == helpers::PollState::Done) {
        poll.text += "\nScan Result: " + textOf(member(integrity, "LastScanResult"));
        return {helpers::PollState::Done, {}, {}};
      }
    }
    return {helpers::PollState::Running, kPollPause, {}};
  });
  if (polled.ok()) return poll;
  poll.text += "\nPolling timed out before scan completed.\n";
  run.logger.Warn("Polling timed out before scan completed");
  poll.error = common::Error("polling timed out");
  return poll;
}

}  // namespace

helpers::PollState scanOnce(std::int64_t baseline, std::string_view lastScanTime) {
  if (lastScanTime.empty()) return helpers::PollState::Running;
  auto scanned = parseRfc3339(lastScanTime);
  return scanned.ok() && *scanned > baseline ? helpers::PollState::Done
                                             : helpers::PollState::Running;
}

common::Result<std::int64_t> parseRfc3339(std::string_view text) {
  // A time the nanosecond count cannot hold reads as unreadable, like any other bad text.
  if (auto nanos = common::text::parseRfc3339Nanos(text)) return *nanos;
  return common::Error("parsing time " + common::text::quote(text) + " as RFC 3339: cannot parse");
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"results",
       {"bool", "Optionally include this flag to show results of firmware integrity check"}},
  };
  return kArgs;
}

common::Status FwIntegrityCheckCommand::Validate(model::CommandContext context) {
  if (!context.Command) return common::okStatus();
  model::Args& args = context.Command->args;
  if (auto options = args.find("cmdOptions"); options != args.end()) {
    if (options->second.IsArray() && !options->second.get().Empty()) {
      return MakeValidationError("Error: fwintegritycheck command takes no arguments",
                                 output::RCInvalidCommandLineError);
    }
    args.erase(options);
  }
  return helpers::ValidateArgsAgainst(args, ValidArgs(), kCommandName);
}

model::CommandOutcome FwIntegrityCheckCommand::Execute(model::CommandContext context) {
  Run run{context, context.Logger(), nullptr};
  run.logger.Debug("Starting fwintegritycheck command");
  std::optional<model::SessionInfo> session =
      context.Session ? context.Session->Current() : std::nullopt;
  if (!session || session->Token.empty()) {
    run.logger.Warn("Session info not found or token empty");
    std::string text(helpers::kSessionExpiredMessage);
    return outcome(false, output::RCRisSessionExpired, text, common::Error(text));
  }
  if (!context.Host) context.Host = std::make_shared<model::Host>();
  if (!context.Host->URL.empty()) context.Host->URL = helpers::NormalizeHostURL(context.Host->URL);
  auto host = std::make_shared<model::Host>();
  host->URL = context.Host->URL;
  host->ProxyURL = context.Host->ProxyURL;
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{session->Token}};
  run.data = restclient::NewRequestData(host);

  restclient::VerbResult service = get(run, kUpdateServicePath);
  if (!service.Err.ok() || service.Response.Body() == nullptr) {
    run.logger.Warn("Failed to retrieve UpdateService");
    std::optional<common::Error> error;
    if (!service.Err.ok()) error = service.Err.error();
    return outcome(false, output::RCInvalidCommandLineError, kActionNotFound, error);
  }
  const rapidjson::Value* body = service.Response.Body();
  std::string target = textOf(member(
      member(member(member(member(body, "Oem"), "Qvx"), "Actions"), kStartAction), "target"));
  if (target.empty()) {
    run.logger.Warn("Firmware integrity check action not found in UpdateService");
    return outcome(false, output::RCInvalidCommandLineError, kActionNotFound, std::nullopt);
  }
  run.logger.Info("Triggering firmware integrity check", {Field::String("target", target)});
  rapidjson::Document empty(rapidjson::kObjectType);
  auto postData = restclient::NewRequestData(host, empty);
  if (!postData.ok()) {
    run.logger.Warn("Failed to create POST request data");
    return outcome(false, output::RCMorvaResponseError, "", postData.error());
  }
  restclient::RequestContext post = restclient::NewRequestContext(target, *postData, run.logger);
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline);
  restclient::VerbResult started = post.DoPost(ctx);
  ctx.Cancel();
  if (!started.Err.ok()) {
    run.logger.Warn("Failed to trigger firmware integrity check",
                    {Field::Err(started.Err.error())});
    return outcome(false, output::RCMorvaResponseError, "", started.Err.error());
  }
  const model::Command& command = *context.Command;
  const bool verbose = command.BoolArg("verbose") || command.BoolArg("v");
  if (!command.BoolArg("results")) {
    run.logger.Info("Firmware integrity check triggered successfully");
    if (verbose) helpers::WriteProgressMessage(context.Writer, kVerboseLine);
    return outcome(true, 0, "", std::nullopt);
  }
  PollResult poll = pollForResults(run, body);
  if (poll.error) return outcome(false, output::RCGeneralError, poll.text, poll.error);
  run.logger.Info("Firmware integrity check completed", {Field::String("result", poll.text)});
  if (verbose) helpers::WriteProgressMessage(context.Writer, kVerboseLine);
  return outcome(true, 0, poll.text, std::nullopt);
}

void Register(Registry& registry) {
  registry.Register(std::make_shared<FwIntegrityCheckCommand>());
}

}  // namespace morvarest::commands::fwintegritycheck
