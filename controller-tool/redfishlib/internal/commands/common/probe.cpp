#include "redfishlib/internal/commands/common/probe.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::helpers {
namespace {

using logging::Field;

constexpr auto kRootProbeDeadline = std::chrono::seconds(5);

// "Morva 6", "MORVA5", or the long product name followed by the generation.
const RE2& morvaGenRegex() {
  static const RE2 pattern(R"((?i)\bmorva\s*(\d+)\b|morva\s+management\s+controller\s*(\d+))");
  return pattern;
}

using json_access::member;
using json_access::textOf;

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<int> parseGenString(const std::string& text) {
  std::string first;
  std::string second;
  if (!RE2::PartialMatch(text, morvaGenRegex(), &first, &second)) return std::nullopt;
  const std::string& digits = first.empty() ? second : first;
  auto value = common::text::parseInt64(digits);
  if (!value || *value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int> parseGenFromOEM(const rapidjson::Value* root) {
  const rapidjson::Value* oem = member(root, "Oem");
  for (const char* vendor : {"Qvx", "Qx"}) {
    const rapidjson::Value* section = member(oem, vendor);
    if (section == nullptr || !section->IsObject()) continue;
    std::vector<const rapidjson::Value*> candidates;
    const rapidjson::Value* managers = member(section, "Manager");
    if (managers != nullptr && managers->IsArray() && !managers->Empty() &&
        (*managers)[0].IsObject()) {
      candidates.push_back(member(&(*managers)[0], "ManagerType"));
    }
    candidates.push_back(member(section, "ManagerType"));
    candidates.push_back(member(member(section, "Moniker"), "PRODGEN"));
    for (const rapidjson::Value* candidate : candidates) {
      if (candidate == nullptr || !candidate->IsString()) continue;
      if (auto gen = parseGenString(textOf(candidate))) return gen;
    }
  }
  return std::nullopt;
}

ProbeFailure detectFailure() {
  return ProbeFailure{output::RCGenBeforeLoginError, std::string(kDetectFailedMessage), {}};
}

ProbeFailure sessionFailure() {
  return ProbeFailure{output::RCRisSessionExpired, std::string(kSessionExpiredMessage),
                      common::Error(std::string(kSessionExpiredMessage))};
}

bool hasMembers(const restclient::ResponseData& response) {
  const rapidjson::Value* body = response.Body();
  return body != nullptr && body->IsObject() && body->MemberCount() > 0;
}

struct ProbeAnswer {
  restclient::VerbResult result;
  std::optional<ProbeFailure> failure;
};

// A probe's GET with two retries: a refused answer (401: the session text) or one without members
// is the failure the probes report.
ProbeAnswer probeGet(const model::CommandContext& context, std::shared_ptr<model::Host> host,
                     restclient::RequestContext request, std::chrono::seconds deadline) {
  auto data = restclient::NewRequestData(std::move(host));
  data->Retries = 2;
  data->BackoffSeconds = 2;
  request.RequestData = data;
  request.ContextLogger = context.Logger();
  restclient::Context ctx =
      restclient::Context::WithTimeout(restclient::Context::Background(context.Waits), deadline);
  ProbeAnswer answer{request.DoGet(ctx), std::nullopt};
  ctx.Cancel();
  if (!answer.result.Err.ok()) {
    answer.failure =
        answer.result.Response.ResponseCode == 401 ? sessionFailure() : detectFailure();
    // A controller that answered with a certificate the host does not trust is reachable: say so,
    // with the issuer the trust is missing for.
    std::string description = answer.result.Response.Description(answer.result.Err.error());
    if (description.empty()) description = answer.result.Err.error().text();
    constexpr std::string_view kUntrusted = "certificate not trusted, issuer ";
    if (size_t at = description.find(kUntrusted); at != std::string::npos) {
      answer.failure->Reason = "ERROR   : Morva certificate not trusted (issuer " +
                               description.substr(at + kUntrusted.size()) + ").";
    }
  } else if (!hasMembers(answer.result.Response)) {
    answer.failure = detectFailure();
  }
  return answer;
}

}  // namespace

common::Result<int> ParseMorvaGeneration(const rapidjson::Value* root) {
  if (root == nullptr) return common::Error("redfish root payload is nil");
  if (auto gen = parseGenFromOEM(root)) return *gen;
  return common::Error("unable to parse Morva generation from redfish root payload");
}

RootProbe ProbeRootInfo(const model::CommandContext& context) {
  RootProbe probe;
  if (!context.Host || trimmed(context.Host->URL).empty()) return probe;
  std::string hostURL = NormalizeHostURL(context.Host->URL);
  if (context.ServiceRoot && context.ServiceRoot->answer &&
      context.ServiceRoot->answer->hostURL == hostURL) {
    probe.info = context.ServiceRoot->answer->info;
    probe.uuid = context.ServiceRoot->answer->uuid;
    return probe;
  }
  auto host = std::make_shared<model::Host>();
  host->URL = context.Host->URL;
  host->ProxyURL = context.Host->ProxyURL;
  restclient::RequestContext request;
  request.IsRedfishRootUrl = true;
  ProbeAnswer answer = probeGet(context, std::move(host), std::move(request), kRootProbeDeadline);
  if (answer.failure) {
    probe.failure = std::move(answer.failure);
    return probe;
  }
  const rapidjson::Value* body = answer.result.Response.Body();
  if (auto gen = ParseMorvaGeneration(body); gen.ok() && *gen != 0) {
    auto info = std::make_shared<model::MorvaInfo>();
    info->Gen = *gen;
    probe.info = info;
  }
  probe.uuid = textOf(member(body, "UUID"));
  if (context.ServiceRoot) context.ServiceRoot->answer = {hostURL, probe.info, probe.uuid};
  return probe;
}

SystemsProbe ProbeSystemsInfo(const model::CommandContext& context) {
  SystemsProbe probe;
  if (!context.Host || trimmed(context.Host->URL).empty()) return probe;
  auto host = std::make_shared<model::Host>(*context.Host);
  if (host->AuthType().empty() && context.Session) {
    if (auto current = context.Session->Current()) {
      host->auth = model::Auth{model::kAuthSession, model::SessionAuth{current->Token}};
    }
  }
  restclient::RequestContext request;
  request.RedfishUrl = "/redfish/v1/Systems/1";
  // The same bound as a command's own request, retries included: a stalled answer must not hold
  // the run for the transfer's no-data limit. On the command's clock, so a stop of the tool ends
  // it.
  ProbeAnswer answer = probeGet(context, std::move(host), std::move(request), kRequestDeadline);
  if (answer.failure) {
    probe.failure = std::move(answer.failure);
    return probe;
  }
  const rapidjson::Value* body = answer.result.Response.Body();
  probe.sku = trimmed(textOf(member(body, "SKU")));
  probe.serialNumber = trimmed(textOf(member(body, "SerialNumber")));
  return probe;
}

JSONOutcome DoGetJSON(const std::string& path, const model::CommandContext& context) {
  JSONOutcome outcome;
  restclient::RequestContext request = restclient::NewRequestContext(
      path, restclient::NewRequestData(context.Host), context.Logger());
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), kRequestDeadline);
  restclient::VerbResult result = request.DoGet(ctx);
  ctx.Cancel();
  if (!result.Err.ok()) {
    std::string description = result.Response.ResponseError.count("description") > 0
                                  ? result.Response.ResponseError["description"]
                                  : std::string();
    outcome.Err = description.empty() ? result.Err : common::Status(common::Error(description));
    outcome.Response = std::move(result.Response);
    return outcome;
  }
  outcome.Body =
      result.Response.ResponseBody ? *result.Response.ResponseBody : json::Value::Object();
  outcome.Response = std::move(result.Response);
  return outcome;
}

std::string TypeFamily(std::string_view odataType) {
  if (!odataType.empty() && odataType.front() == '#') odataType.remove_prefix(1);
  return lower(std::string(odataType.substr(0, odataType.find('.'))));
}

std::string NormalizeSelector(std::string_view selector) {
  std::string text = trimmed(selector);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return lower(std::move(text));
}

std::string DisplayTypeFromOdata(std::string_view odataType) {
  if (!odataType.empty() && odataType.front() == '#') odataType.remove_prefix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = odataType.find('.', start);
    parts.push_back(odataType.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                          : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() >= 3 && parts.back() == parts.front()) {
    return std::string(odataType.substr(0, odataType.size() - parts.back().size() - 1));
  }
  return std::string(odataType);
}

namespace {

std::vector<InstanceRef> filterSettingsParents(std::vector<InstanceRef> instances) {
  static constexpr std::string_view kSettings = "/settings/";
  std::vector<std::pair<std::string, std::string>> parents;  // parent path, settings type
  for (const InstanceRef& instance : instances) {
    if (instance.Path.ends_with(kSettings)) {
      parents.emplace_back(instance.Path.substr(0, instance.Path.size() - (kSettings.size() - 1)),
                           instance.Type);
    }
  }
  if (parents.empty()) return instances;
  std::vector<InstanceRef> kept;
  for (InstanceRef& instance : instances) {
    bool shadowed = std::any_of(parents.begin(), parents.end(), [&instance](const auto& parent) {
      return parent.first == instance.Path && parent.second == instance.Type;
    });
    if (!shadowed) kept.push_back(std::move(instance));
  }
  return kept;
}

}  // namespace

common::Result<std::vector<InstanceRef>> ResolveInstances(std::string_view selector,
                                                          const model::CommandContext& context) {
  std::string wanted = lower(trimmed(selector));
  if (wanted.empty()) return common::Error("a type selector is required");
  JSONOutcome directory = DoGetJSON("/redfish/v1/ResourceDirectory/", context);
  if (!directory.Err.ok()) return directory.Err.error();
  std::vector<InstanceRef> instances;
  std::set<std::string> seen;
  const rapidjson::Value* list = member(&directory.Body.get(), "Instances");
  if (list != nullptr && list->IsArray()) {
    for (const auto& entry : list->GetArray()) {
      if (!entry.IsObject()) continue;
      std::string type = textOf(member(&entry, "@odata.type"));
      if (type.empty()) continue;
      std::string family = lower(type.front() == '#' ? type.substr(1) : type);
      if (family.find(wanted) == std::string::npos) continue;
      std::string id = textOf(member(&entry, "@odata.id"));
      if (id.empty() || !seen.insert(id).second) continue;
      instances.push_back(InstanceRef{id, type});
    }
  }
  return filterSettingsParents(std::move(instances));
}

std::map<std::string, json::Value>
FetchBIOSAttributeRegistry(const std::string& registry, const model::CommandContext& context) {
  std::map<std::string, json::Value> attributes;
  JSONOutcome index = DoGetJSON("/redfish/v1/Registries/" + registry + "/", context);
  if (!index.Err.ok()) return attributes;
  const rapidjson::Value* locations = member(&index.Body.get(), "Location");
  if (locations == nullptr || !locations->IsArray() || locations->Empty() ||
      !(*locations)[0].IsObject()) {
    return attributes;
  }
  std::string uri = textOf(member(&(*locations)[0], "Uri"));
  if (uri.empty()) return attributes;
  JSONOutcome file = DoGetJSON(uri, context);
  if (!file.Err.ok()) return attributes;
  const rapidjson::Value* list = member(member(&file.Body.get(), "RegistryEntries"), "Attributes");
  if (list != nullptr && list->IsArray()) {
    for (const auto& entry : list->GetArray()) {
      if (!entry.IsObject()) continue;
      std::string name = textOf(member(&entry, "AttributeName"));
      if (!name.empty()) attributes[name] = json::Value(entry);
    }
  }
  context.Logger().Debug(
      "BIOS attribute registry loaded",
      {Field::String("registry", registry),
       Field::Int("attribute_count", static_cast<std::int64_t>(attributes.size()))});
  return attributes;
}

}  // namespace morvarest::helpers
