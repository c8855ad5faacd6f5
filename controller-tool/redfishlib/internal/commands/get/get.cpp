#include "redfishlib/internal/commands/get/get.hpp"

#include <algorithm>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/selector/selector.hpp"
#include "redfishlib/internal/commands/common/shaping/shaping.hpp"

namespace morvarest::commands::getcmd {
namespace {

using logging::Field;
namespace ja = helpers::json_access;

std::string_view nameOf(const rapidjson::Value& name) {
  return {name.GetString(), name.GetStringLength()};
}

std::vector<const rapidjson::Value::Member*> sortedMembers(const rapidjson::Value& object) {
  std::vector<const rapidjson::Value::Member*> members;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) members.push_back(&*it);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return nameOf(a->name) < nameOf(b->name); });
  return members;
}

void writeKeyValues(std::vector<std::string>& lines, const rapidjson::Value& object, size_t depth) {
  const std::string prefix(depth * 5, ' ');
  for (const auto* member : sortedMembers(object)) {
    const std::string head = prefix + std::string(nameOf(member->name)) + "=";
    const rapidjson::Value& value = member->value;
    if (value.IsObject()) {
      lines.push_back(head);
      writeKeyValues(lines, value, depth + 1);
    } else if (value.IsArray()) {
      for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
        if (value[i].IsObject()) {
          lines.push_back(head);
          writeKeyValues(lines, value[i], depth + 1);
        } else if (i == 0) {
          lines.push_back(head + formatMapValue(value[i]));
        } else {
          lines.push_back(std::string(head.size(), ' ') + formatMapValue(value[i]));
        }
      }
    } else {
      lines.push_back(head + formatMapValue(value));
    }
  }
}

bool anyStartsWith(const std::vector<std::string>& properties, std::string_view prefix) {
  return std::any_of(properties.begin(), properties.end(),
                     [&](const std::string& property) { return property.rfind(prefix, 0) == 0; });
}

struct Run {
  const model::CommandContext& context;
  logging::StructuredLogger logger;
  std::string type;  // as typed or stored
  std::vector<std::string> properties;
  shaping::Filter filter;
  bool noReadOnly = false;
  bool json = false;
};

model::CommandOutcome fail(int code, const std::string& reason, std::string message = {}) {
  model::CommandOutcome outcome = helpers::FailureOutcome(code, reason);
  outcome.message = std::move(message);
  return outcome;
}

void printLines(const model::CommandContext& context, const rapidjson::Value& object) {
  for (const auto& line : KeyValueLines(object)) helpers::Progress(context, line);
}

// One object as the data and the line as message; several printed at once as an array.
model::CommandOutcome writeJSONOutput(const model::CommandContext& context,
                                      const std::vector<json::Value>& objects,
                                      const std::string& message) {
  if (objects.size() == 1) return helpers::SuccessOutcome(objects.front(), message);
  if (!message.empty()) helpers::Progress(context, message);
  json::Value array = json::Value::Array();
  for (const auto& object : objects)
    array.doc().PushBack(rapidjson::Value(object.get(), array.allocator()), array.allocator());
  helpers::Progress(context, json::EncodeIndent(array.get()));
  return helpers::SuccessOutcome();
}

// One object alone, several as {"results": [...]}.
json::Value textSubject(const std::vector<json::Value>& objects) {
  if (objects.size() == 1) return objects.front();
  json::Value array = json::Value::Array();
  for (const auto& object : objects)
    array.doc().PushBack(rapidjson::Value(object.get(), array.allocator()), array.allocator());
  json::Value wrapper = json::Value::Object();
  wrapper.Set("results", array);
  return wrapper;
}

std::optional<json::Value> processInstance(const Run& run, const helpers::InstanceRef& instance) {
  helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
  if (!read.Err.ok() || !read.Body.IsObject() || read.Body.get().MemberCount() == 0)
    return std::nullopt;
  json::Value object = std::move(read.Body);
  const bool bios = helpers::TypeFamily(instance.Type) == "bios";
  if (bios) shaping::flattenBiosAttributes(object);
  if (!shaping::matchesFilter(object.get(), run.filter)) return std::nullopt;
  if (!run.properties.empty()) object = shaping::filterProps(object.get(), run.properties);
  if (object.get().MemberCount() == 0) return std::nullopt;
  if (run.noReadOnly) {
    std::string registry = ja::textOf(ja::member(&object.get(), "AttributeRegistry"));
    shaping::removeReadOnlyExtended(object.doc());
    if (bios && !registry.empty()) {
      auto attributes = helpers::FetchBIOSAttributeRegistry(registry, run.context);
      rapidjson::Document& doc = object.doc();
      for (auto it = doc.MemberBegin(); it != doc.MemberEnd();) {
        auto entry = attributes.find(std::string(nameOf(it->name)));
        bool readOnly = false;
        if (entry != attributes.end()) {
          const rapidjson::Value* flag = ja::member(&entry->second.get(), "ReadOnly");
          readOnly = flag != nullptr && flag->IsBool() && flag->GetBool();
        }
        it = readOnly ? doc.EraseMember(it) : it + 1;
      }
    }
  } else if (!anyStartsWith(run.properties, "Members")) {
    shaping::removeReserved(object.doc());
  }
  if (object.get().MemberCount() == 0) return std::nullopt;
  return object;
}

std::vector<json::Value> collectProps(const Run& run,
                                      const std::vector<helpers::InstanceRef>& instances) {
  std::vector<json::Value> objects;
  std::set<std::string> seen;
  for (const auto& instance : instances) {
    auto shaped = processInstance(run, instance);
    if (!shaped) continue;
    if (!run.properties.empty() && !seen.insert(json::Encode(shaped->get())).second) continue;
    objects.push_back(std::move(*shaped));
  }
  if (!shaping::networkAdapterSelected(instances)) return objects;
  std::vector<json::Value> kept;
  for (size_t index : shaping::deduplicateByID(objects)) kept.push_back(std::move(objects[index]));
  return kept;
}

model::CommandOutcome fetchSecurityService(const Run& run) {
  helpers::JSONOutcome read =
      helpers::DoGetJSON("/redfish/v1/Managers/1/SecurityService/", run.context);
  if (!read.Err.ok() || read.Body.get().MemberCount() == 0) return fail(6, kNoGetContentsFound);
  json::Value object = std::move(read.Body);
  if (!run.properties.empty()) {
    json::Value picked = json::Value::Object();
    for (const auto& property : run.properties) {
      const rapidjson::Value* found = shaping::caseInsensitiveLookup(object.get(), property);
      if (found != nullptr) picked.Set(property, *found);
    }
    if (picked.get().MemberCount() == 0) {
      return fail(6, "No get contents found for entry: " + selector::JoinComma(run.properties));
    }
    object = std::move(picked);
  }
  if (run.json) return helpers::SuccessOutcome(object);
  printLines(run.context, object.get());
  return helpers::SuccessOutcome();
}

model::CommandOutcome fetchComponentIntegrity(const Run& run) {
  helpers::JSONOutcome read =
      helpers::DoGetJSON("/redfish/v1/ComponentIntegrity/?$expand=.", run.context);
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
  std::vector<json::Value> kept;
  for (auto& candidate : candidates) {
    if (!run.properties.empty()) candidate = shaping::filterProps(candidate.get(), run.properties);
    if (candidate.get().MemberCount() > 0 && !anyStartsWith(run.properties, "Members")) {
      shaping::removeReserved(candidate.doc());
    }
    if (candidate.get().MemberCount() > 0) kept.push_back(std::move(candidate));
  }
  if (kept.empty()) return fail(6, kNoGetContentsFound);
  if (run.json) return writeJSONOutput(run.context, kept, "");
  printLines(run.context, textSubject(kept).get());
  return helpers::SuccessOutcome();
}

}  // namespace

std::string formatMapValue(const rapidjson::Value& value) {
  if (value.IsNull()) return "None";
  if (value.IsBool()) return value.GetBool() ? "True" : "False";
  if (value.IsNumber()) return shaping::formatMapNumber(value);
  if (value.IsString()) return value.GetStringLength() == 0 ? "\"\"" : std::string(nameOf(value));
  return shaping::defaultText(value);
}

std::vector<std::string> KeyValueLines(const rapidjson::Value& object) {
  std::vector<std::string> lines;
  if (!object.IsObject()) return lines;
  const rapidjson::Value* results = ja::member(&object, "results");
  if (object.MemberCount() == 1 && results != nullptr && results->IsArray()) {
    for (const auto& element : results->GetArray()) {
      if (!element.IsObject()) continue;
      lines.emplace_back();
      writeKeyValues(lines, element, 0);
    }
    return lines;
  }
  writeKeyValues(lines, object, 0);
  return lines;
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"property", {"stringslice", "Properties to retrieve"}},
      {"cmdOptions", {"stringslice", "Positional properties"}},
      {"selector", {"string", "Type to query (e.g. Bios.)"}},
      {"select", {"string", "Type to query (e.g. Bios.)"}},
      {"filter", {"string", "Filter instances using ATTRIBUTE=VALUE"}},
      {"noreadonly", {"bool", "Skip removal of reserved/metadata properties"}},
      {"refresh", {"bool", "Reload the data of the selected type"}},
      {"outputType", {"string", "Output format (e.g. json)"}},
      {"json", {"bool", "Output in JSON format"}},
      {"verbose", {"bool", "Enable verbose output"}},
      {"includelogs", {"bool", "Include logs in the data retrieval process"}},
      {"path", {"string", "Starting point for data collection (default /redfish/v1/)"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.RegisterAs("get", std::make_shared<GetCommand>()); }

common::Status GetCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  if (auto known = ValidateKnownArgs(args, ValidArgs(), "get"); !known.ok()) return known;
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  return selector::ValidateFlowRequirements(context);
}

model::CommandOutcome GetCommand::Execute(model::CommandContext context) {
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);
  Run run{context, context.Logger(), {}, {}, {}, false, false};
  auto outputType = args.find("outputType");
  run.json = (outputType != args.end() && outputType->second.AsString() == "json") ||
             model::BoolArg(args, "json");

  auto [type, isExplicit] = selector::EffectiveExplicitSelector(context);
  if (type.empty()) {
    run.logger.Warn("get failed: no selector and no stored selection");
    return fail(6, kNoGetContentsFound);
  }
  run.type = type;
  const std::string canonical = selector::CanonicalDataSelector(type);
  if (canonical != type) selector::ApplySelectorState(canonical, context);

  run.properties = shaping::stringArgs(args, "property");
  auto filter = shaping::parseFilter(args);
  if (!filter.ok()) {
    run.logger.Warn("get failed: invalid filter format",
                    {Field::String("selector", type), Field::Err(filter.error())});
    return fail(3, filter.error().text());
  }
  run.filter = *filter;
  run.noReadOnly = model::BoolArg(args, "noreadonly");

  const std::string lowered = common::text::asciiLower(type);
  if (lowered.find("securityservice") != std::string::npos) return fetchSecurityService(run);
  if (lowered.find("componentintegrity") != std::string::npos) return fetchComponentIntegrity(run);

  auto resolved = helpers::ResolveInstances(type, context);
  if (!resolved.ok()) {
    run.logger.Warn("get failed: unable to resolve instances",
                    {Field::String("selector", type), Field::Err(resolved.error())});
    return fail(6, resolved.error().text());
  }
  if (resolved->empty()) {
    run.logger.Warn("get failed: no instances found", {Field::String("selector", type)});
    return fail(23, "Unable to locate instance for " + lowered);
  }
  const std::vector<helpers::InstanceRef> instances = selector::OrderRefsByFamily(*resolved, type);
  if (isExplicit) selector::ApplySelectorState(canonical, context);

  std::vector<json::Value> objects = collectProps(run, instances);
  const bool wantsLinks =
      std::any_of(run.properties.begin(), run.properties.end(), [](const std::string& property) {
        return common::text::equalsIgnoreCase(property, "@odata.id");
      });
  if (lowered.find("logentrycollection") != std::string::npos && wantsLinks) {
    objects = shaping::mergeLogServiceEntries(std::move(objects), context);
  }
  std::string optionsLine;
  if (model::BoolArg(args, "verbose")) optionsLine = selector::SelectedOptionsLine(instances, type);

  if (objects.empty()) {
    run.logger.Warn("get failed: no contents after filtering", {Field::String("selector", type)});
    return fail(6, kNoGetContentsFound, optionsLine.empty() ? std::string() : optionsLine + "\n");
  }
  run.logger.Debug("get completed successfully",
                   {Field::String("selector", type),
                    Field::Int("entries", static_cast<int64_t>(objects.size())),
                    Field::Bool("jsonOutput", run.json)});
  if (run.json) return writeJSONOutput(context, objects, optionsLine);
  if (!optionsLine.empty()) helpers::Progress(context, optionsLine);
  printLines(context, textSubject(objects).get());
  return helpers::SuccessOutcome();
}

}  // namespace morvarest::commands::getcmd
