#include "redfishlib/internal/commands/morvareset/morvareset.hpp"

#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::morvareset {
namespace {

using logging::Field;
namespace ja = helpers::json_access;

struct ResetAction {
  std::string target;
  std::string action;
};

// An action entry's target: its "target" text, or the entry itself when it is a text.
std::string targetOf(const rapidjson::Value& entry) {
  if (entry.IsString()) return ja::textOf(&entry);
  return ja::textOf(ja::member(&entry, "target"));
}

// The failure text goes out as the printed message.
model::CommandOutcome failWithMessage(int code, std::string message) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code);
  outcome.message = std::move(message);
  return outcome;
}

std::optional<ResetAction> discoverResetAction(const rapidjson::Value* manager) {
  const rapidjson::Value* actions = ja::member(manager, "Actions");
  if (actions == nullptr || !actions->IsObject()) return std::nullopt;
  if (const rapidjson::Value* reset = ja::member(actions, "#Manager.Reset")) {
    if (std::string target = targetOf(*reset); !target.empty())
      return ResetAction{target, "Manager.Reset"};
  }
  for (auto it = actions->MemberBegin(); it != actions->MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    if (name.find("Reset") == std::string::npos) continue;
    std::string target = targetOf(it->value);
    if (target.empty()) continue;
    auto hash = name.find('#');
    return ResetAction{target,
                       hash == std::string::npos ? std::string("Reset") : name.substr(hash + 1)};
  }
  return std::nullopt;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs;
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<MorvaresetCommand>()); }

common::Status MorvaresetCommand::Validate(model::CommandContext context) {
  if (auto checked = helpers::ValidateArgsAgainst(helpers::ArgsOf(context), ValidArgs(), kName);
      !checked.ok()) {
    if (AsValidationError(checked.error()) != nullptr) return checked;
    return MakeValidationError(checked.error().text(), output::RCInvalidCommandLineError);
  }
  return helpers::ValidateFlowRequirements(context, helpers::AuthVariant::kActiveSession);
}

model::CommandOutcome MorvaresetCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  logger.Debug("Performing reset of Morva ",
               {Field::String("host", security::MaskURLParameters(context.Host ? context.Host->URL
                                                                               : std::string()))});
  helpers::NormalizeHostInPlace(context);
  const std::string notFound = std::string("Unable to find ") + kManagerPath;
  const std::string resetFailed = "An error occured during Morva reset.";

  auto timeout = [&context] {
    return restclient::Context::WithTimeout(restclient::Context::Background(context.Waits),
                                            helpers::kRequestDeadline);
  };
  restclient::RequestContext get = restclient::NewRequestContextFromCommand(
      context, kManagerPath, restclient::NewRequestData(context.Host));
  restclient::VerbResult manager = get.DoGet(timeout());
  const rapidjson::Value* body = manager.Response.Body();
  if (!manager.Err.ok() || body == nullptr || !body->IsObject() || body->MemberCount() == 0) {
    return failWithMessage(output::RCNoContentsFoundForOperation, notFound);
  }
  auto reset = discoverResetAction(body);
  if (!reset) return failWithMessage(output::RCNoContentsFoundForOperation, notFound);

  json::Value payload = json::Value::Object();
  payload.Set("Action", json::Value::String(reset->action));
  logger.Info("POSTing to reset target", {Field::String("target", reset->target),
                                          Field::String("payload", json::Encode(payload.get()))});
  auto data = restclient::NewRequestData(context.Host, payload.get());
  if (!data.ok()) return failWithMessage(output::RCMorvaResponseError, resetFailed);
  restclient::RequestContext post =
      restclient::NewRequestContextFromCommand(context, reset->target, *data);
  restclient::VerbResult posted = post.DoPost(timeout());
  // A controller may answer an accepted reset with 200, 202 or 204.
  const int status = posted.Response.ResponseCode;
  if (status != 200 && status != 202 && status != 204)
    return failWithMessage(output::RCMorvaResponseError, resetFailed);
  return helpers::SuccessOutcome({}, "A management processor reset is in progress.");
}

}  // namespace morvarest::commands::morvareset
