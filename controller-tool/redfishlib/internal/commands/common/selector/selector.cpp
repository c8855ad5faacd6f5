#include "redfishlib/internal/commands/common/selector/selector.hpp"

#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"

namespace morvarest::selector {
namespace {

std::string trimmedText(const model::Args& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->second.IsString()) return {};
  return std::string(common::text::trimSpace(found->second.AsString()));
}

std::string dropOneS(std::string family) {
  if (!family.empty() && family.back() == 's') family.pop_back();
  return family;
}

std::string selectorFamily(const std::string& selector) {
  std::string normalized = helpers::NormalizeSelector(selector);
  if (normalized.empty()) return {};
  auto dot = normalized.find('.');
  if (dot != std::string::npos) normalized.resize(dot);
  return dropOneS(normalized);
}

std::vector<std::string> distinctTypes(const std::vector<helpers::InstanceRef>& instances) {
  std::vector<std::string> types;
  std::set<std::string> seen;
  for (const auto& instance : instances) {
    if (instance.Type.empty() || !seen.insert(instance.Type).second) continue;
    types.push_back(instance.Type);
  }
  return types;
}

bool inFamily(const std::string& type, const std::string& family) {
  return !family.empty() && dropOneS(helpers::TypeFamily(type)) == family;
}

}  // namespace

std::string JoinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

std::string ExplicitSelectorArg(const model::Args& args) {
  std::string type = trimmedText(args, "selector");
  if (type.empty()) type = trimmedText(args, "select");
  return type;
}

std::string SelectorArg(const model::Args& args) {
  std::string type = ExplicitSelectorArg(args);
  if (!type.empty()) return type;
  auto options = args.find("cmdOptions");
  if (options == args.end() || !options->second.IsArray()) return {};
  for (const auto& element : options->second.get().GetArray()) {
    if (!element.IsString()) continue;
    std::string text(
        common::text::trimSpace(std::string_view(element.GetString(), element.GetStringLength())));
    if (!text.empty()) return text;
  }
  return {};
}

std::pair<std::string, bool> EffectiveExplicitSelector(const model::CommandContext& context) {
  std::string explicitType = ExplicitSelectorArg(helpers::ArgsOf(context));
  if (!explicitType.empty()) return {explicitType, true};
  std::string stored = model::SelectedType(context.CmdState);
  if (!stored.empty()) return {stored, false};
  return {{}, false};
}

void ApplySelectorState(const std::string& type, const model::CommandContext& context) {
  helpers::SetAndSaveSelector(type, context);
}

std::string CanonicalDataSelector(const std::string& type) {
  std::string trimmed(common::text::trimSpace(type));
  if (trimmed.find('.') == std::string::npos) trimmed += '.';
  return trimmed;
}

std::vector<std::string> OrderedMatchedTypes(const std::vector<helpers::InstanceRef>& instances,
                                             const std::string& selector) {
  std::vector<std::string> types = distinctTypes(instances);
  if (types.size() < 2) return types;
  std::string family = selectorFamily(selector);
  if (family.empty()) return types;
  std::vector<std::string> first;
  std::vector<std::string> rest;
  for (auto& type : types) (inFamily(type, family) ? first : rest).push_back(type);
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::vector<helpers::InstanceRef>
OrderRefsByFamily(const std::vector<helpers::InstanceRef>& instances, const std::string& selector) {
  std::string family = selectorFamily(selector);
  if (instances.size() < 2 || family.empty()) return instances;
  std::vector<helpers::InstanceRef> first;
  std::vector<helpers::InstanceRef> rest;
  for (const auto& instance : instances)
    (inFamily(instance.Type, family) ? first : rest).push_back(instance);
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::vector<std::string> OrderedDisplayTypes(const std::vector<helpers::InstanceRef>& instances,
                                             const std::string& selector) {
  std::string family = selectorFamily(selector);
  std::vector<std::string> first;
  std::vector<std::string> rest;
  std::set<std::string> seen;
  for (const auto& type : distinctTypes(instances)) {
    std::string display = helpers::DisplayTypeFromOdata(type);
    if (!seen.insert(display).second) continue;
    (inFamily(type, family) ? first : rest).push_back(display);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::string SelectedOptionsLine(const std::vector<helpers::InstanceRef>& instances,
                                const std::string& selector) {
  std::vector<std::string> types = OrderedMatchedTypes(instances, selector);
  if (types.empty()) return {};
  return "Selected option(s): " + JoinComma(types);
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  const char* kUnknown = "unable to determine authentication flow; check arguments";
  if (!context.Host || !context.Host->auth) return common::Error(kUnknown);
  const model::Auth& auth = *context.Host->auth;
  if (auth.Type == "session") {
    const auto* session = auth.session();
    if (session != nullptr && !session->Token.empty()) return common::okStatus();
    return common::Error("session token is expected");
  }
  if (auth.Type == "basic") {
    if (context.Host->URL.empty()) return common::Error("argument --url: expected one argument");
    const auto* basic = auth.basic();
    if (basic != nullptr && !basic->Username.empty() && !basic->Password.empty())
      return common::okStatus();
    return common::Error("Out-of-band mode requires credentials.");
  }
  return common::Error(kUnknown);
}

}  // namespace morvarest::selector
