#include "redfishlib/internal/commands/reboot/reboot.hpp"

#include <array>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::reboot {
namespace {

using logging::Field;
namespace ja = helpers::json_access;

constexpr int kGeneral = output::RCGeneralError;

// The standard reset types pass through as written here; the vendor words name other actions.
constexpr std::array<const char*, 13> kStandardTypes = {
    "On",    "ForceOff", "GracefulShutdown", "GracefulRestart", "ForceRestart",
    "Nmi",   "ForceOn",  "PushPowerButton",  "PowerCycle",      "Suspend",
    "Pause", "Resume",   "FullPowerCycle"};

bool isVendorType(const std::string& type) {
  return type == "ColdBoot" || type == "Press" || type == "PressAndHold";
}

model::CommandOutcome fail(int code, const std::string& reason) {
  return helpers::FailureOutcome(code, reason);
}

// The action's name as sent: from generation 5 on, the member name after its last "#".
std::string actionName(const std::string& member, const std::string& word,
                       const model::CommandContext& context) {
  if (!model::GenAtLeast(context.MORVAVersion, 5)) return word;
  auto hash = member.rfind('#');
  return hash == std::string::npos ? member : member.substr(hash + 1);
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"resetType", {"string", "Reset type. Default set to Reset"}},
      {"confirm", {"bool", "Optionally include to request user confirmation for reboot"}},
      {"nologout", {"bool", "Optionally include to not to logout of Morva connection"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<RebootCommand>()); }

std::optional<std::string> canonicalResetType(const std::string& word) {
  std::string lowered = common::text::asciiLower(common::text::trimSpace(word));
  if (lowered.empty()) return std::string("ForceRestart");
  for (const char* type : kStandardTypes) {
    if (common::text::asciiLower(type) == lowered) return std::string(type);
  }
  if (lowered == "coldboot") return std::string("ColdBoot");
  if (lowered == "press") return std::string("Press");
  if (lowered == "pressandhold") return std::string("PressAndHold");
  return std::nullopt;
}

std::map<std::string, std::string> generatePostRequestBody(const std::string& resetType,
                                                           const std::string& action) {
  if (resetType == "Press" || resetType == "PressAndHold")
    return {{"PushType", resetType}, {"Action", action}};
  return {{"ResetType", resetType}, {"Action", action}};
}

PromptOutcome promptRebootConfirmation(output::ResponseWriter* writer,
                                       const logging::StructuredLogger& logger) {
  for (int attempt = 0; attempt < kPromptAttempts; ++attempt) {
    auto answer =
        helpers::ReadPrompt(writer, "Rebooting system, type yes to confirm or no to abort:");
    if (!answer.ok()) {
      if (answer.error().is(output::ErrEOF())) {
        logger.Warn("Received EOF as input. Aborting reboot.");
        helpers::WriteProgressMessage(writer, "ERROR:");
        return {true, common::Error("Received EOF as input")};
      }
      return {true, answer.error()};
    }
    std::string lowered = common::text::asciiLower(*answer);
    if (lowered.find('n') != std::string::npos) break;
    if (lowered.find('y') != std::string::npos) return {false, common::okStatus()};
  }
  // No clear yes after every attempt: nothing is reset.
  helpers::WriteProgressMessage(writer, "Aborting reboot.");
  return {true, common::okStatus()};
}

common::Status RebootCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), kName, helpers::AuthVariant::kOutOfBand);
}

model::CommandOutcome RebootCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  const std::string hostURL = helpers::HostURLAtStart(context, "reboot");

  const model::Args& args = helpers::ArgsOf(context);
  const std::string word = model::StringArg(args, "resetType");
  std::optional<std::string> resetType = canonicalResetType(word);
  if (!resetType) {
    return fail(output::RCInvalidCommandLineError,
                "Error: Invalid reset type '" + word +
                    "'. Choose from the standard reset types, ColdBoot, Press or "
                    "PressAndHold.");
  }
  const bool verbose = model::BoolArg(args, "verbose");
  const bool confirm = model::BoolArg(args, "confirm");
  const bool nologout = model::BoolArg(args, "nologout");

  helpers::TokenOutcome token = helpers::SessionTokenFor(context);
  if (token.RC != 0) return fail(token.RC, token.Reason);
  auto sessionHost = helpers::SessionHost(hostURL, token.Token);

  helpers::RequestOutcome got = helpers::PerformGetRequest(
      logger, kSystemPath, restclient::NewRequestData(sessionHost), context.Waits);
  if (!got.Err.ok()) {
    logger.Warn("Failed to get systems response.", {Field::Err(got.Err.error())});
    return fail(got.RC != 0 ? got.RC : kGeneral, got.Err.error().text());
  }
  const rapidjson::Value* body = got.Response.Body();
  if (body == nullptr)
    return fail(output::RCNoContentsFoundForOperation, "Unable to find ComputerSystem.");

  const bool vendor = isVendorType(*resetType);
  const std::string searchWord = !vendor                    ? "Reset"
                                 : *resetType == "ColdBoot" ? "SystemReset"
                                                            : "PowerButton";
  const rapidjson::Value* owner = body;
  if (vendor) {
    auto qvx = helpers::ExtractOemQvx(body, logger);
    if (!qvx.ok()) {
      logger.Warn("Failed to process Systems response", {Field::Err(qvx.error())});
      return fail(kGeneral, "Failed to process Systems response: " + qvx.error().text());
    }
    owner = *qvx;
  }
  const rapidjson::Value* actions = ja::member(owner, "Actions");
  if (actions == nullptr || !actions->IsObject()) {
    logger.Warn("Unable to precess Actions data in");
    return fail(kGeneral, "Unable to process the Actions of the ComputerSystem.");
  }

  std::string action = searchWord;
  std::string target;
  const rapidjson::Value* found = nullptr;
  for (auto it = actions->MemberBegin(); it != actions->MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    if (name.find(searchWord) == std::string::npos) continue;
    found = &it->value;
    action = actionName(name, searchWord, context);
    const rapidjson::Value* targetValue = ja::member(found, "target");
    if (targetValue == nullptr || !targetValue->IsString()) {
      logger.Warn("Unable to get target value from");
      return fail(kGeneral, "Unable to get the target of the " + searchWord + " action.");
    }
    target = ja::textOf(targetValue);
    break;
  }

  // A standard type the server does not list is refused before anything is sent.
  if (found != nullptr && !vendor) {
    const rapidjson::Value* allowed = ja::member(found, "ResetType@Redfish.AllowableValues");
    if (allowed != nullptr && allowed->IsArray()) {
      bool listed = false;
      for (const auto& value : allowed->GetArray())
        listed = listed || ja::textOf(&value) == *resetType;
      if (!listed) {
        return fail(output::RCInvalidCommandLineError,
                    "Error: Reset type '" + *resetType + "' is not supported by this server.");
      }
    }
  }

  auto requestBody = generatePostRequestBody(*resetType, action);
  if (confirm) {
    PromptOutcome prompt = promptRebootConfirmation(context.Writer, logger);
    if (prompt.abort && prompt.err.ok()) {
      logger.Debug("Received Abort confirmation");
      model::CommandOutcome aborted = helpers::SuccessOutcome();
      aborted.result.Error = json::Value::Int(0);
      return aborted;
    }
    if (!prompt.err.ok()) {
      logger.Warn("Error in processing prompt response.", {Field::Err(prompt.err.error())});
      return fail(kGeneral, prompt.err.error().text());
    }
    logger.Debug("Received Reboot confirmation");
  }
  if (target.empty()) {
    logger.Warn("Unable to process reboot request details");
    return fail(kGeneral,
                "Unable to process reboot request details: no " + searchWord + " action found.");
  }

  json::Value payload = json::Value::Object();
  for (const auto& [key, value] : requestBody) payload.Set(key, json::Value::String(value));
  auto data =
      restclient::NewRequestData(helpers::HostForChange(context, token.Token), payload.get());
  if (!data.ok()) {
    logger.Warn("Failed to construct POST request details.", {Field::Err(data.error())});
    return fail(kGeneral, data.error().text());
  }
  restclient::VerbResult posted = helpers::PostWithDeadline(context, target, *data);
  if (!posted.Err.ok()) {
    helpers::WriteFailure failed = helpers::DescribeWriteFailure(
        posted, security::MaskURLParameters(sessionHost->URL), logger,
        "Failed to POST reboot request.", "Failed to POST reboot request: ");
    return fail(failed.RC, failed.Reason);
  }
  if (verbose) helpers::Progress(context, helpers::CompletedLine(posted.Response.ResponseCode));

  if (!nologout) {
    if (!context.Dispatch) return fail(kGeneral, "logout command is unavailable");
    model::CommandContext logoutContext = context;
    logoutContext.Command = std::make_shared<model::Command>();
    logoutContext.Command->command = "logout";
    model::CommandOutcome loggedOut = context.Dispatch("logout", logoutContext);
    if (loggedOut.error) {
      logger.Warn("Logout command failed.");
      return fail(kGeneral, "Logout command failed: " + loggedOut.error->text());
    }
    if (!common::text::trimSpace(loggedOut.message).empty())
      helpers::Progress(context, loggedOut.message);
  }
  model::CommandOutcome done = helpers::SuccessOutcome();
  done.result.Error = json::Value::Int(0);
  return done;
}

}  // namespace morvarest::commands::reboot
