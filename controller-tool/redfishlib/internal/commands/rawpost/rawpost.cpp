#include "redfishlib/internal/commands/rawpost/rawpost.hpp"

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawpost {

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = raw::PostPatchArgs("posted");
  return kArgs;
}

common::Status ValidateAuthRequirements(const model::CommandContext& context) {
  return helpers::ValidateExplicitAuth(context, helpers::PlainAuthMessages());
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return raw::ValidateInput(context);
}

common::Status RawpostCommand::Validate(model::CommandContext context) {
  return raw::ValidatePostPatch(context, ValidArgs(), Name());
}

model::CommandOutcome handleResponse(const model::Args& args,
                                     const std::vector<restclient::ResponseData>& answers) {
  return raw::HandlePostPatchAnswer(args, answers, /*shortVerbose=*/true);
}

model::CommandOutcome RawpostCommand::Execute(model::CommandContext context) {
  raw::WriteRule rule;
  rule.Method = raw::WriteMethod::kPost;
  rule.Name = "POST";
  rule.StepLogs = false;
  rule.HandleAnswer = [](const model::Args& args, const restclient::ResponseData& response) {
    return handleResponse(args, {response});
  };
  return raw::ExecuteWrite(context, rule);
}

void Register() { commands::Register(std::make_shared<RawpostCommand>()); }

}  // namespace morvarest::commands::rawpost
