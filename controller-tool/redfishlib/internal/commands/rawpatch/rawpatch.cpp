#include "redfishlib/internal/commands/rawpatch/rawpatch.hpp"

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawpatch {
namespace {

bool IsTrue(const model::Args& args, const char* name) {
  auto found = args.find(name);
  return found != args.end() && found->second.IsTrue();
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs{
      {"path", {"string", "Path to the JSON file containing the data to be patched."}},
      {"response", {"bool", "Return Morva response body"}},
      {"getheaders", {"bool", "Return Morva response headers"}},
      {"silent", {"bool", "Suppress output, return status only"}},
      {"headers", {"stringslice", "Custom headers (HEADER:VALUE,...)"}},
      {"no_auth", {"bool", "Skip authentication"}},
      {"service", {"bool", "Enable service mode"}},
      {"encode", {"bool", "Decode encoded credentials in input file"}},
  };
  return kArgs;
}

common::Status ValidateAuthRequirements(const model::CommandContext& context) {
  return helpers::ValidateExplicitAuth(context, helpers::PlainAuthMessages());
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) { return raw::ValidateInput(context); }

common::Status RawpatchCommand::Validate(model::CommandContext context) {
  if (auto checked = helpers::ValidateArgsAgainst(context.Command->args, ValidArgs(), Name()); !checked.ok()) {
    return checked;
  }
  if (auto auth = ValidateAuthRequirements(context); !auth.ok()) return auth;
  return ValidateFlowRequirements(context);
}

model::CommandOutcome handleResponse(const model::Args& args, const std::vector<restclient::ResponseData>& answers) {
  if (answers.empty()) return helpers::SuccessOutcome();
  const restclient::ResponseData& response = answers.front();
  if (auto failure = raw::PostPatchFailure(response)) return std::move(*failure);
  return raw::WriteSuccess(args, response, IsTrue(args, "verbose"));
}

model::CommandOutcome RawpatchCommand::Execute(model::CommandContext context) {
  raw::WriteSpec spec;
  spec.Method = raw::WriteMethod::kPatch;
  spec.Name = "PATCH";
  spec.StepLogs = true;
  spec.HandleAnswer = [](const model::Args& args, const restclient::ResponseData& response) {
    return handleResponse(args, {response});
  };
  return raw::ExecuteWrite(context, spec);
}

void Register() { commands::Register(std::make_shared<RawpatchCommand>()); }

}  // namespace morvarest::commands::rawpatch
