#include "redfishlib/internal/commands/rawpatch/rawpatch.hpp"

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawpatch {

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = raw::PostPatchArgs("patched");
  return kArgs;
}

common::Status ValidateAuthRequirements(const model::CommandContext& context) {
  return helpers::ValidateExplicitAuth(context, helpers::PlainAuthMessages());
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return raw::ValidateInput(context);
}

common::Status RawpatchCommand::Validate(model::CommandContext context) {
  return raw::ValidatePostPatch(context, ValidArgs(), Name());
}

model::CommandOutcome handleResponse(const model::Args& args,
                                     const std::vector<restclient::ResponseData>& answers) {
  return raw::HandlePostPatchAnswer(args, answers, /*shortVerbose=*/false);
}

model::CommandOutcome RawpatchCommand::Execute(model::CommandContext context) {
  raw::WriteRule rule;
  rule.Method = raw::WriteMethod::kPatch;
  rule.Name = "PATCH";
  rule.StepLogs = true;
  rule.HandleAnswer = [](const model::Args& args, const restclient::ResponseData& response) {
    return handleResponse(args, {response});
  };
  return raw::ExecuteWrite(context, rule);
}

void Register() { commands::Register(std::make_shared<RawpatchCommand>()); }

}  // namespace morvarest::commands::rawpatch
