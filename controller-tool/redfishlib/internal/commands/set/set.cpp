#include "redfishlib/internal/commands/set/set.hpp"

#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/selector/selector.hpp"
#include "redfishlib/internal/commands/common/shaping/shaping.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"
#include "redfishlib/internal/commands/set/assignments.hpp"

namespace morvarest::commands::setcmd {
namespace {

using logging::Field;
namespace ja = helpers::json_access;

struct StagedInstance {
  helpers::InstanceRef ref;
  json::Value body;
  bool got = false;
};

struct PatchResult {
  int status = 0;
  common::Status err;
};

// Set's reply is the message text; failures carry the code and the reason beside it.
struct RunOutcome {
  int code = 0;
  std::string reason;
  std::string message;
};

model::CommandOutcome toOutcome(const RunOutcome& run) {
  if (run.code == 0) return helpers::SuccessOutcome({}, run.message);
  model::CommandOutcome outcome = helpers::FailureOutcome(run.code, run.reason);
  outcome.message = run.message;
  return outcome;
}

RunOutcome failure(int code, std::string reason, std::string message = {}) {
  return RunOutcome{code, std::move(reason), std::move(message)};
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
  return out;
}

std::vector<std::string> assignmentArgs(const model::Args& args) {
  std::vector<std::string> raws;
  for (const char* key : {"property", "cmdOptions"}) {
    auto found = args.find(key);
    if (found == args.end() || !found->second.IsArray()) continue;
    for (const auto& element : found->second.get().GetArray()) {
      if (element.IsString()) raws.emplace_back(element.GetString(), element.GetStringLength());
    }
  }
  return raws;
}

PatchResult patchOne(const model::CommandContext& context, const std::string& path,
                     const rapidjson::Value& body) {
  auto data = restclient::NewRequestData(context.Host, body);
  if (!data.ok()) return {0, std::move(data).error()};
  restclient::RequestContext request = restclient::NewRequestContext(path, *data, context.Logger());
  restclient::VerbResult result = request.DoPatch(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline));
  const restclient::ResponseData& response = result.Response;
  if (result.Err.ok()) return {response.ResponseCode != 0 ? response.ResponseCode : 200, {}};
  std::string text = helpers::JoinExtendedInfo(response.Body(), {"Message", "MessageId"});
  if (text.empty()) {
    std::string description = response.Description(result.Err.error());
    if (!description.empty() && description != restclient::kResponseError) text = description;
  }
  if (text.empty() && response.ResponseCode > 0)
    text = "[" + std::to_string(response.ResponseCode) + "] set operation failed";
  if (!text.empty()) return {response.ResponseCode, common::Error(text)};
  if (result.Err.error().is(restclient::ErrResponse))
    return {0, common::Error("set operation failed")};
  return {0, result.Err};
}

std::string appliedText(const std::pair<std::string, json::Value>& entry) {
  json::Value object = json::Value::Object();
  object.Set(entry.first, entry.second);
  return "Added the following patch:\n" + json::EncodeIndent(object.get());
}

struct Run {
  const model::CommandContext& context;
  logging::StructuredLogger logger;
  std::string type;
  std::string reboot;
  bool verbose = false;
};

// Prints what was built so far, hands over to reboot, and reports its code.
RunOutcome finishWithReboot(const Run& run, std::vector<std::string> lines) {
  std::string message = joinLines(lines);
  if (run.reboot.empty()) return RunOutcome{0, {}, message};
  auto [code, status] = helpers::DispatchRebootWithFlags(run.reboot, run.context, message);
  if (code != 0 || !status.ok())
    return failure(code != 0 ? code : 255, status.ok() ? std::string() : status.error().text());
  return RunOutcome{};
}

RunOutcome stageSpecialPath(const Run& run, const std::string& path, const Payload& payload) {
  PatchResult patched = patchOne(run.context, path, payload.payload.get());
  if (!patched.err.ok()) return failure(40, patched.err.error().text());
  std::vector<std::string> lines;
  for (const auto& entry : payload.entries) lines.push_back(appliedText(entry));
  std::string transcript = buildCommitTranscript({{path, patched.status, {}}}, run.verbose);
  if (!transcript.empty()) lines.push_back(transcript);
  RunOutcome outcome = finishWithReboot(run, std::move(lines));
  if (outcome.code == 0) {
    run.logger.Debug("set completed successfully on special route",
                     {Field::String("path", path),
                      Field::Int("assignments", static_cast<int64_t>(payload.entries.size()))});
  }
  return outcome;
}

RunOutcome stageInstances(const Run& run, const std::vector<helpers::InstanceRef>& instances,
                          const Payload& payload, const shaping::Filter& filter,
                          bool uniqueOverride) {
  std::vector<StagedInstance> staged;
  for (const auto& instance : instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
    if (!read.Err.ok()) {
      // Under a filter an unreadable instance cannot be shown to match, so it is not written.
      if (filter.attribute.empty()) staged.push_back(StagedInstance{instance, {}, false});
      continue;
    }
    if (!shaping::matchesScalarFilter(read.Body.get(), filter)) continue;
    staged.push_back(StagedInstance{instance, std::move(read.Body), true});
  }
  const std::string loweredType = common::text::asciiLower(run.type);
  if (staged.empty()) {
    if (!filter.attribute.empty()) {
      return failure(23, "Unable to locate instance for '" + loweredType + "' and filter '" +
                             filter.attribute + "=" + filter.value + "'");
    }
    return failure(23, "Unable to locate instance for " + loweredType);
  }

  std::vector<std::string> patchTexts;
  std::vector<CommitStep> steps;
  std::string protectedText;
  bool anySent = false;
  auto stopped = [&](int code, const std::string& reason, bool withTranscript) {
    std::string message = joinLines(patchTexts);
    if (!message.empty()) message += "\n";
    if (withTranscript)
      message += buildCommitTranscript(deduplicatedCommitSteps(steps), true) + "\n";
    return failure(code, reason, message);
  };
  for (const auto& entry : payload.entries) {
    json::Value body = oneProperty(entry.first, entry.second);
    const std::string unchanged = nothingChangedMessage(body.get());
    if (shouldSkipProtectedSetProperty(body.get(), uniqueOverride)) {
      if (protectedText.empty()) protectedText = unchanged;
      continue;
    }
    bool patchedThisEntry = false;
    for (const auto& instance : staged) {
      if (instance.got && !instanceHasProperty(body.get(), instance.body.get())) continue;
      // An instance that already holds the value is left alone; the others still get it.
      if (instance.got && payloadMatchesCurrent(body.get(), instance.body.get())) continue;
      PatchResult patched = patchOne(run.context, instance.ref.Path, body.get());
      if (patched.err.ok()) {
        patchTexts.push_back(appliedText(entry));
        steps.push_back(CommitStep{instance.ref.Path, patched.status, {}});
        patchedThisEntry = anySent = true;
        continue;
      }
      const std::string text = patched.err.error().text();
      if (common::text::asciiLower(text).find("nothing changed") != std::string::npos) {
        return stopped(40, unchanged, false);
      }
      patchTexts.push_back(appliedText(entry));
      steps.push_back(CommitStep{instance.ref.Path, patched.status, text});
      return stopped(45, kCommitFailedMessage, true);
    }
    if (!patchedThisEntry) return stopped(40, unchanged, false);
  }
  if (!anySent) return failure(40, protectedText);

  std::vector<std::string> lines = patchTexts;
  std::string transcript = buildCommitTranscript(deduplicatedCommitSteps(steps), run.verbose);
  if (!transcript.empty()) lines.push_back(transcript);
  return finishWithReboot(run, std::move(lines));
}

}  // namespace

std::string buildCommitTranscript(const std::vector<CommitStep>& steps, bool withPaths) {
  if (steps.empty()) return {};
  std::vector<std::string> lines = {"Committing changes..."};
  if (withPaths) {
    for (const auto& step : steps) {
      lines.push_back("Changes are being made to path: " + step.path);
      std::string text =
          step.errMsg.empty() ? std::string(raw::StatusText(step.statusCode)) : step.errMsg;
      lines.push_back("[" + std::to_string(step.statusCode) + "] " + text);
    }
  }
  return joinLines(lines);
}

std::vector<CommitStep> deduplicatedCommitSteps(const std::vector<CommitStep>& steps) {
  std::vector<CommitStep> kept;
  std::set<std::string> seen;
  for (const auto& step : steps) {
    if (seen.insert(step.path).second || !step.errMsg.empty()) kept.push_back(step);
  }
  return kept;
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"property", {"stringslice", "KEY=VALUE assignments"}},
      {"cmdOptions", {"stringslice", "Positional KEY=VALUE assignments"}},
      {"selector", {"string", "Type to modify (e.g. Bios.)"}},
      {"select", {"string", "Type to modify (e.g. Bios.)"}},
      {"filter", {"string", "Filter instances using ATTRIBUTE=VALUE"}},
      {"commit", {"bool", "Apply pending changes"}},
      {"reboot", {"string", "Reboot the server after the operation"}},
      {"uniqueoverride", {"bool", "Allow writing system-unique properties"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.RegisterAs("set", std::make_shared<SetCommand>()); }

common::Status SetCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  if (args.count("outputType") != 0) {
    return MakeValidationError("set: error: The option -j is not available for set\nError:", 3);
  }
  if (args.count("json") != 0) {
    return MakeValidationError("set: error: The option --json is not available for set\nError:", 3);
  }
  if (auto known = ValidateKnownArgs(args, ValidArgs(), "set"); !known.ok()) return known;
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  return selector::ValidateFlowRequirements(context);
}

model::CommandOutcome SetCommand::Execute(model::CommandContext context) {
  Run run{context, context.Logger(), {}, {}, false};
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);

  auto [type, isExplicit] = selector::EffectiveExplicitSelector(context);
  if (type.empty()) {
    run.logger.Warn("set failed: no selector and no stored selection");
    return toOutcome(failure(26, "Nothing is selected or selection is read-only."));
  }
  if (std::string canonical = selector::CanonicalDataSelector(type); canonical != type) {
    selector::ApplySelectorState(canonical, context);
    type = canonical;
  }
  run.type = type;
  const std::string loweredType = common::text::asciiLower(type);

  const std::vector<std::string> raws = assignmentArgs(args);
  if (raws.empty()) {
    run.logger.Warn("set failed: missing property assignments", {Field::String("selector", type)});
    return toOutcome(failure(3, "Missing parameters for 'set' command."));
  }
  if (auto guard = guardAdminPassword(raws); !guard.ok()) {
    run.logger.Warn("set failed: admin password guard",
                    {Field::String("selector", type), Field::Err(guard.error())});
    return toOutcome(failure(3, guard.error().text()));
  }
  if (loweredType.find("ethernetinterface") != std::string::npos) {
    for (const auto& raw : raws) {
      if (common::text::asciiLower(raw).find("ipv4addresses") == std::string::npos) continue;
      return toOutcome(failure(
          3, "For security reasons this request is discarded. Use `rawpatch` or the `load "
             "--force_network_config` command to modify the IP configuration of the Morva."));
    }
  }
  if (hasSecurityModeAssignment(raws)) {
    std::shared_ptr<const model::MorvaInfo> info = context.MORVAVersion;
    if (!info) info = helpers::ProbeRootInfo(context).info;
    if (info) {
      if (auto guard = guardSecurityModeVersion(raws, info); !guard.ok())
        return toOutcome(failure(3, guard.error().text()));
    }
  }
  auto filter = shaping::parseFilter(args);
  if (!filter.ok()) {
    run.logger.Warn("set failed: invalid filter format",
                    {Field::String("selector", type), Field::Err(filter.error())});
    return toOutcome(failure(3, filter.error().text()));
  }
  if (auto reboot = args.find("reboot"); reboot != args.end())
    run.reboot = reboot->second.AsString();
  if (auto verbose = args.find("verbose"); verbose != args.end() && verbose->second.IsBool()) {
    run.verbose = verbose->second.IsTrue();
  }

  if (loweredType.find("drive") != std::string::npos) {
    if (filter->attribute.empty())
      return toOutcome(failure(3, "Please provide the actual drive to modify using filter option"));
    if (!filter->value.empty() && filter->value.front() == '/') {
      auto payload = buildPayload(raws, false);
      if (!payload.ok()) return toOutcome(failure(3, payload.error().text()));
      return toOutcome(stageSpecialPath(run, filter->value, *payload));
    }
  }
  auto payload = buildPayload(raws, helpers::NormalizeSelector(type) == "bios");
  if (!payload.ok()) return toOutcome(failure(3, payload.error().text()));
  if (std::string route = specialPatchRoute(type, raws); !route.empty()) {
    rapidjson::Document& doc = payload->payload.doc();
    auto power = doc.FindMember("PowerControl");
    if (power != doc.MemberEnd() && power->value.IsObject()) {
      rapidjson::Value list(rapidjson::kArrayType);
      list.PushBack(power->value, payload->payload.allocator());
      power->value = list;
    }
    return toOutcome(stageSpecialPath(run, route, *payload));
  }

  auto instances = helpers::ResolveInstances(type, context);
  if (!instances.ok()) {
    run.logger.Warn("set failed: unable to resolve instances",
                    {Field::String("selector", type), Field::Err(instances.error())});
    return toOutcome(failure(23, instances.error().text()));
  }
  if (instances->empty()) {
    run.logger.Warn("set failed: no instances found", {Field::String("selector", type)});
    return toOutcome(failure(23, "Unable to locate instance for " + loweredType));
  }
  if (isExplicit) selector::ApplySelectorState(selector::CanonicalDataSelector(type), context);

  std::vector<std::string> types;
  std::set<std::string> seenTypes;
  for (const auto& instance : *instances) {
    if (!instance.Type.empty() && seenTypes.insert(instance.Type).second)
      types.push_back(instance.Type);
  }
  const std::string typesLine = "Selected option(s): " + selector::JoinComma(types);
  if (run.verbose && !run.reboot.empty()) helpers::Progress(context, typesLine);

  RunOutcome outcome =
      stageInstances(run, *instances, *payload, *filter, model::BoolArg(args, "uniqueoverride"));
  if (outcome.code != 0) {
    if (outcome.code == 23 && !filter->attribute.empty()) {
      run.logger.Warn("set failed: no matching instances after filter");
    } else {
      run.logger.Warn("set failed during stageInstances",
                      {Field::String("selector", type), Field::String("error", outcome.reason)});
    }
  } else {
    run.logger.Debug("set completed successfully",
                     {Field::String("selector", type),
                      Field::Int("assignments", static_cast<int64_t>(payload->entries.size())),
                      Field::Int("matchedInstances", static_cast<int64_t>(instances->size()))});
  }
  if (run.verbose && run.reboot.empty()) {
    std::string message = typesLine + "\n";
    if (!common::text::trimSpace(outcome.message).empty()) message += outcome.message;
    outcome.message = message;
  }
  return toOutcome(outcome);
}

}  // namespace morvarest::commands::setcmd
