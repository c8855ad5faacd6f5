#include "redfishlib/internal/commands/list/list.hpp"

#include <algorithm>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/selector/selector.hpp"
#include "redfishlib/internal/commands/common/shaping/shaping.hpp"
#include "redfishlib/internal/commands/get/get.hpp"

namespace morvarest::commands::listcmd {
namespace {

using getcmd::kNoGetContentsFound;
using logging::Field;
namespace ja = helpers::json_access;

struct Collected {
  std::vector<json::Value> entries;
  std::vector<std::optional<OrderedValue>> ordered;
};

model::CommandOutcome fail(int code, const std::string& reason, std::string message = {}) {
  model::CommandOutcome outcome = helpers::FailureOutcome(code, reason);
  outcome.message = std::move(message);
  return outcome;
}

Collected collectProps(const model::CommandContext& context,
                       const std::vector<helpers::InstanceRef>& instances,
                       const std::vector<std::string>& properties, const shaping::Filter& filter) {
  Collected collected;
  std::set<std::string> seen;
  for (const auto& instance : instances) {
    helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, context);
    if (!read.Err.ok() || read.Response.RawBody.empty()) continue;
    json::Value entry = std::move(read.Body);
    std::optional<OrderedValue> ordered;
    if (auto decoded = parseOrderedJSONObject(read.Response.RawBody); decoded.ok())
      ordered = std::move(*decoded);
    if (helpers::TypeFamily(instance.Type) == "bios") {
      shaping::flattenBiosAttributes(entry);
      ordered.reset();
    }
    if (!shaping::matchesFilter(entry.get(), filter)) continue;
    if (!properties.empty()) {
      entry = shaping::filterProps(entry.get(), properties);
      ordered.reset();
    }
    if (entry.get().MemberCount() == 0) continue;
    if (!properties.empty() && !seen.insert(json::Encode(entry.get())).second) continue;
    collected.entries.push_back(std::move(entry));
    collected.ordered.push_back(std::move(ordered));
  }
  if (!shaping::networkAdapterSelected(instances)) return collected;
  Collected kept;
  for (size_t index : shaping::deduplicateByID(collected.entries)) {
    kept.entries.push_back(std::move(collected.entries[index]));
    kept.ordered.push_back(std::move(collected.ordered[index]));
  }
  return kept;
}

model::CommandOutcome fetchSecurityService(const model::CommandContext& context,
                                           const std::vector<std::string>& properties) {
  helpers::JSONOutcome read =
      helpers::DoGetJSON("/redfish/v1/Managers/1/SecurityService/", context);
  if (!read.Err.ok() || read.Body.get().MemberCount() == 0) return fail(6, kNoGetContentsFound);
  if (properties.empty()) return helpers::SuccessOutcome(std::move(read.Body));
  json::Value picked = json::Value::Object();
  for (const auto& property : properties) {
    const rapidjson::Value* found = shaping::caseInsensitiveLookup(read.Body.get(), property);
    if (found != nullptr) picked.Set(property, *found);
  }
  if (picked.get().MemberCount() == 0) {
    return fail(6, "No get contents found for entry: " + selector::JoinComma(properties));
  }
  return helpers::SuccessOutcome(std::move(picked));
}

model::CommandOutcome fetchComponentIntegrity(const model::CommandContext& context,
                                              const std::vector<std::string>& properties) {
  helpers::JSONOutcome read =
      helpers::DoGetJSON("/redfish/v1/ComponentIntegrity/?$expand=.", context);
  if (!read.Err.ok() || read.Body.get().MemberCount() == 0) return fail(6, kNoGetContentsFound);
  std::vector<json::Value> candidates;
  const rapidjson::Value* members = ja::member(&read.Body.get(), "Members");
  if (members != nullptr && members->IsArray() && !members->Empty()) {
    for (const auto& member : members->GetArray()) {
      if (member.IsObject()) candidates.emplace_back(member);
    }
  } else {
    candidates.push_back(std::move(read.Body));
  }
  json::Value results = json::Value::Array();
  for (auto& candidate : candidates) {
    if (!properties.empty()) candidate = shaping::filterProps(candidate.get(), properties);
    if (candidate.get().MemberCount() == 0) continue;
    results.doc().PushBack(rapidjson::Value(candidate.get(), results.allocator()),
                           results.allocator());
  }
  if (results.get().Empty()) return fail(6, kNoGetContentsFound);
  if (results.get().Size() == 1) return helpers::SuccessOutcome(json::Value(results.get()[0]));
  json::Value data = json::Value::Object();
  data.Set("results", results);
  return helpers::SuccessOutcome(std::move(data));
}

std::string entryText(const json::Value& entry, const std::optional<OrderedValue>& ordered) {
  if (!ordered) return formatEntry(fromMap(entry.get()));
  OrderedValue top = *ordered;
  std::stable_sort(top.fields.begin(), top.fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return formatEntry(top);
}

bool isJSONOutput(const model::Args& args) {
  auto outputType = args.find("outputType");
  return model::BoolArg(args, "json") ||
         (outputType != args.end() &&
          common::text::equalsIgnoreCase(outputType->second.AsString(), "json"));
}

}  // namespace

std::string formatCollectedAsText(const std::vector<json::Value>& entries,
                                  const std::vector<std::optional<OrderedValue>>& ordered) {
  std::string text;
  if (entries.size() == 1) {
    text = entryText(entries.front(), ordered.front());
  } else {
    text = "\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text += "\n";
      text += entryText(entries[i], ordered[i]);
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"property", {"stringslice", "Properties to retrieve"}},
      {"cmdOptions", {"stringslice", "Positional properties"}},
      {"selector", {"string", "Type to query (e.g. Bios.)"}},
      {"select", {"string", "Type to query (e.g. Bios.)"}},
      {"filter", {"string", "Filter instances using ATTRIBUTE=VALUE"}},
      {"refresh", {"bool", "Reload the data of the selected type"}},
      {"outputType", {"string", "Output format (e.g. json)"}},
      {"json", {"bool", "Output in JSON format"}},
      {"includelogs", {"bool", "Include logs in the data retrieval process"}},
      {"path", {"string", "Starting point for data collection (default /redfish/v1/)"}},
      {"logout", {"bool", "Logout after command completion"}},
  };
  return kArgs;
}

void Register(Registry& registry) {
  auto command = std::make_shared<ListCommand>();
  registry.RegisterAs("list", command);
  registry.RegisterAs("ls", command);
}

common::Status ListCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  if (auto known = ValidateKnownArgs(args, ValidArgs(), "list"); !known.ok()) return known;
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  return selector::ValidateFlowRequirements(context);
}

model::CommandOutcome ListCommand::Execute(model::CommandContext context) {
  const logging::StructuredLogger logger = context.Logger();
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);

  auto [type, isExplicit] = selector::EffectiveExplicitSelector(context);
  if (type.empty()) {
    logger.Warn("list failed: no selector and no stored selection");
    return fail(6, kNoGetContentsFound);
  }
  const std::string canonical = selector::CanonicalDataSelector(type);
  if (canonical != type) {
    selector::ApplySelectorState(canonical, context);
    type = canonical;
  }
  const std::vector<std::string> properties = shaping::stringArgs(args, "property");
  auto filter = shaping::parseFilter(args);
  if (!filter.ok()) {
    logger.Warn("list failed: invalid filter format", {Field::Err(filter.error())});
    return fail(3, filter.error().text());
  }
  const bool verbose = model::BoolArg(args, "verbose");

  const std::string lowered = common::text::asciiLower(type);
  if (lowered.find("securityservice") != std::string::npos)
    return fetchSecurityService(context, properties);
  if (lowered.find("componentintegrity") != std::string::npos)
    return fetchComponentIntegrity(context, properties);

  auto instances = helpers::ResolveInstances(type, context);
  if (!instances.ok()) {
    logger.Warn("list failed: unable to resolve instances",
                {Field::String("selector", type), Field::Err(instances.error())});
    return fail(6, instances.error().text());
  }
  if (instances->empty()) {
    logger.Warn("list failed: no instances found", {Field::String("selector", type)});
    return fail(6, kNoGetContentsFound);
  }
  if (isExplicit) selector::ApplySelectorState(selector::CanonicalDataSelector(type), context);

  Collected collected = collectProps(context, *instances, properties, *filter);
  const bool wantsLinks =
      std::any_of(properties.begin(), properties.end(), [](const std::string& property) {
        return common::text::equalsIgnoreCase(property, "@odata.id");
      });
  if (lowered.find("logentrycollection") != std::string::npos && wantsLinks) {
    collected.entries = shaping::mergeLogServiceEntries(std::move(collected.entries), context);
    collected.ordered.assign(collected.entries.size(), std::nullopt);
  }
  std::string optionsLine;
  if (verbose) optionsLine = selector::SelectedOptionsLine(*instances, type);
  if (collected.entries.empty()) {
    logger.Warn("list failed: no contents after filtering", {Field::String("selector", type)});
    return fail(6, kNoGetContentsFound, optionsLine.empty() ? std::string() : optionsLine + "\n");
  }

  const bool json = isJSONOutput(args);
  model::CommandOutcome outcome;
  if (json) {
    if (!optionsLine.empty()) helpers::Progress(context, optionsLine);
    if (collected.entries.size() == 1) {
      outcome = helpers::SuccessOutcome(collected.entries.front());
    } else {
      json::Value array = json::Value::Array();
      for (const auto& entry : collected.entries) {
        array.doc().PushBack(rapidjson::Value(entry.get(), array.allocator()), array.allocator());
      }
      helpers::Progress(context, json::EncodeIndent(array.get()));
      outcome = helpers::SuccessOutcome(json::Value::Object());
    }
  } else {
    std::string text = formatCollectedAsText(collected.entries, collected.ordered);
    if (!optionsLine.empty()) text = optionsLine + "\n" + text;
    outcome = helpers::SuccessOutcome(json::Value::Object(), std::move(text));
  }
  logger.Debug("list completed successfully",
               {Field::String("selector", type),
                Field::Int("entries", static_cast<int64_t>(collected.entries.size())),
                Field::Bool("jsonOutput", json)});
  return outcome;
}

}  // namespace morvarest::commands::listcmd
