// The changing modes of iscsiconfig: add a NIC port to a free attempt, reset an attempt to the
// base configuration, or write the attempts of a file.
#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/iscsiconfig/iscsi_internal.hpp"

namespace morvarest::commands::iscsiconfig::detail {
namespace {

namespace ja = helpers::json_access;
namespace text = common::text;

constexpr const char* kAllConfigured = "Failed to add NIC. All NICs have already been configured.";
constexpr const char* kInvalidInput = "Invalid input value for configuring NIC.";

int64_t attemptNumber(const json::Value& attempt) {
  return static_cast<int64_t>(
      std::trunc(getFloat(ja::member(&attempt.get(), "iSCSIAttemptInstance"))));
}

int64_t bootAttemptCounter(const std::vector<json::Value>& attempts) {
  std::vector<int64_t> numbers;
  for (const auto& attempt : attempts) {
    if (getFloat(ja::member(&attempt.get(), "iSCSIAttemptInstance")) > 0)
      numbers.push_back(attemptNumber(attempt));
  }
  if (numbers.size() == attempts.size()) return -1;
  std::sort(numbers.begin(), numbers.end());
  for (size_t p = 1;; ++p) {
    if (p > numbers.size() || numbers[p - 1] != static_cast<int64_t>(p))
      return static_cast<int64_t>(p);
  }
}

json::Value attemptList(const std::vector<json::Value>& attempts) {
  json::Value list = json::Value::Array();
  for (const auto& attempt : attempts)
    list.doc().PushBack(rapidjson::Value(attempt.get(), list.allocator()), list.allocator());
  return list;
}

json::Value sourcesBody(const std::vector<json::Value>& attempts) {
  json::Value body = json::Value::Object();
  body.Set("iSCSISources", attemptList(attempts));
  return body;
}

struct Written {
  int status = 0;
  std::optional<model::CommandOutcome> failed;
};

// One PATCH or PUT without a deadline of its own; a refusal gives code 13 with the reply's text.
Written write(const Run& run, bool put, const std::string& path, const rapidjson::Value& body,
              const std::string& etag) {
  auto data = restclient::NewRequestData(run.context.Host, body);
  if (!data.ok()) return {0, failure(13, data.error().text())};
  if (put && !etag.empty()) (*data)->RequestHeaders["If-Match"] = etag;
  restclient::RequestContext request =
      restclient::NewRequestContext(path, *data, run.context.Logger());
  restclient::VerbResult result =
      put ? request.DoPut(restclient::Context::Background(run.context.Waits))
          : request.DoPatch(restclient::Context::Background(run.context.Waits));
  if (result.Err.ok()) return {result.Response.ResponseCode, std::nullopt};
  std::string reason = helpers::JoinExtendedInfo(result.Response.Body(), {"Message"});
  if (reason.empty()) reason = result.Response.Description(result.Err.error());
  if (reason.empty()) reason = result.Err.error().text();
  return {result.Response.ResponseCode, failure(13, reason)};
}

struct BaseConfig {
  json::Value defaults;
  std::string type;
};

std::optional<BaseConfig> getBaseConfigDefault(const Run& run) {
  helpers::SetAndSaveSelector("QxBaseConfigs.", run.context);
  for (const char* family : {"qxbaseconfigs", "qvxbaseconfigs"}) {
    auto instances = helpers::ResolveInstances(family, run.context);
    if (!instances.ok() || instances->empty()) continue;
    const std::string type = instances->front().Type;
    std::string bare = type.starts_with("#") ? type.substr(1) : type;
    if (size_t dot = bare.find('.'); dot != std::string::npos)
      helpers::SetAndSaveSelector(bare.substr(0, dot + 1), run.context);
    for (const auto& instance : *instances) {
      helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, run.context);
      if (!read.Err.ok()) continue;
      const rapidjson::Value* configs = ja::member(&read.Body.get(), "BaseConfigs");
      if (configs == nullptr || !configs->IsArray() || configs->Empty() ||
          !(*configs)[0].IsObject())
        continue;
      const rapidjson::Value* defaults = ja::member(&(*configs)[0], "default");
      if (defaults == nullptr || !defaults->IsObject() ||
          ja::member(defaults, "iSCSISources") == nullptr)
        continue;
      return BaseConfig{json::Value(*defaults), type};
    }
  }
  return std::nullopt;
}

}  // namespace

model::CommandOutcome addOption(const Run& run, const std::string& index,
                                const std::string& resourcePath, const std::string& settingsPath,
                                const std::string& bootPath) {
  auto ports = getDeviceAlloc(run);
  if (!ports.ok()) return failure(13, ports.error().text());
  auto settings = getISCSISettingsWithRetry(run, settingsPath);
  if (!settings.ok()) return failure(13, settings.error().text());
  std::vector<json::Value> attempts = objectElements(ja::member(&settings->get(), "iSCSISources"));
  const int64_t number = bootAttemptCounter(attempts);
  std::string prefix = run.verbose ? selectedLines({ports->type}) : std::string();
  if (number == -1) return tabbedFailure(43, kAllConfigured, prefix);
  auto devices = getPCIDevices(run);
  if (!devices.ok()) return failure(13, devices.error().text());
  filterDisabledDevices(run, ports->items, bootPath);
  helpers::JSONOutcome resource = helpers::DoGetJSON(resourcePath, run.context);
  if (!resource.Err.ok() || ja::member(&resource.Body.get(), "iSCSINicSources") == nullptr) {
    return failure(13, "No iSCSI nic sources available.");
  }
  auto initiator = getInitiatorName(run);
  if (run.verbose) {
    prefix = selectedLines(
        {ports->type, devices->type, initiator.ok() ? initiator->type : std::string()});
  }
  auto k = text::parseInt64(index, {.allowPlus = true});
  if (!k) return tabbedFailure(43, kInvalidInput, prefix);
  const std::vector<json::Value> candidates =
      filterToEnabledNonStorage(ports->items, getEnabledNICs(run));
  const int64_t m = static_cast<int64_t>(candidates.size());
  int64_t position = *k - 1;
  if (m > 0 && position < 0) position = *k + m - 1;
  if (position < 0 || position >= m) return tabbedFailure(43, kInvalidInput, prefix);
  const std::string source =
      getNICSourceFromDevice(candidates[static_cast<size_t>(position)].get());
  if (source.empty()) return tabbedFailure(43, kInvalidInput, prefix);
  auto slot = std::find_if(attempts.begin(), attempts.end(),
                           [](const json::Value& attempt) { return attemptNumber(attempt) == 0; });
  if (slot == attempts.end()) return tabbedFailure(43, kAllConfigured, prefix);
  std::string warning;
  for (const auto& attempt : attempts) {
    if (getString(ja::member(&attempt.get(), "iSCSINicSource")) == source) {
      warning = "Warning: This NIC is already added to existing attempt\n";
      break;
    }
  }
  slot->Set("iSCSINicSource", json::Value::String(source));
  slot->Set("iSCSIAttemptInstance", json::Value::Int(number));
  slot->Set("iSCSIAttemptName", json::Value::String(std::to_string(number)));
  Written written = write(run, false, settingsPath, sourcesBody(attempts).get(), "");
  if (written.failed) {
    written.failed->message = prefix;
    return std::move(*written.failed);
  }
  if (run.verbose)
    return helpers::SuccessOutcome({}, prefix + warning + helpers::CompletedLine(written.status));
  if (!warning.empty()) warning.pop_back();
  return helpers::SuccessOutcome({}, warning);
}

model::CommandOutcome deleteOption(const Run& run, const std::string& numberText,
                                   const std::string& settingsPath) {
  auto base = getBaseConfigDefault(run);
  if (!base) return tabbedFailure(43, "Could not access Base Configurations.");
  const std::string prefix = run.verbose ? selectedLines({base->type}) : std::string();
  auto number = text::parseInt64(numberText, {.allowPlus = true});
  if (!number || *number == 0) {
    return tabbedFailure(43, "Invalid input value.Please give valid attempt for instance values.",
                         prefix);
  }
  helpers::JSONOutcome read = helpers::DoGetJSON(settingsPath, run.context);
  if (!read.Err.ok()) return failure(13, read.Err.error().text());
  std::string etag = read.Response.ResponseHeaders.count("Etag") != 0
                         ? read.Response.ResponseHeaders.at("Etag")
                         : "";
  if (etag.empty() && read.Response.ResponseHeaders.count("etag") != 0)
    etag = read.Response.ResponseHeaders.at("etag");
  const rapidjson::Value* sources = ja::member(&read.Body.get(), "iSCSISources");
  if (sources == nullptr || !sources->IsArray()) {
    return failure(
        13,
        "The NIC targeted for delete does not exist. The request for delete could not be completed.");
  }
  std::vector<json::Value> attempts = objectElements(sources);
  const std::vector<json::Value> defaults =
      objectElements(ja::member(&base->defaults.get(), "iSCSISources"));
  auto found = std::find_if(attempts.begin(), attempts.end(), [&](const json::Value& attempt) {
    return attemptNumber(attempt) == *number;
  });
  if (found == attempts.end())
    return tabbedFailure(43, "The given attempt instance does not exist.", prefix);
  const size_t position = static_cast<size_t>(found - attempts.begin());
  if (position < defaults.size()) {
    *found = defaults[position];
  } else {
    *found = *json::Value::Parse(
        R"({"iSCSINicSource":null,"iSCSIAttemptInstance":0,"iSCSIAttemptName":""})");
  }
  json::Value body = std::move(read.Body);
  body.Set("iSCSISources", attemptList(attempts));
  Written written = write(run, true, settingsPath, body.get(), etag);
  if (written.failed) {
    written.failed->message = prefix;
    return std::move(*written.failed);
  }
  return helpers::SuccessOutcome({}, run.verbose ? prefix + helpers::CompletedLine(written.status)
                                                 : std::string());
}

model::CommandOutcome modifyOption(const Run& run, const std::string& file,
                                   const std::string& settingsPath) {
  std::string name = file;
  if (name == "true") {
    auto shortName = helpers::ArgsOf(run.context).find("f");
    if (shortName != helpers::ArgsOf(run.context).end() && !shortName->second.AsString().empty()) {
      name = shortName->second.AsString();
    }
  }
  auto content = helpers::OsFileSystem().ReadFile(name);
  if (!content.ok()) return failure(3, content.error().text());
  auto parsed = json::Value::Parse(*content);
  if (!parsed.ok()) return failure(13, "parse " + name + ": " + parsed.error().text());
  if (!parsed->IsArray())
    return failure(13, "parse " + name + ": the file must hold a JSON list of objects");
  for (const auto& element : parsed->get().GetArray()) {
    if (!element.IsObject())
      return failure(13, "parse " + name + ": the file must hold a JSON list of objects");
  }
  auto settings = getISCSISettingsWithRetry(run, settingsPath);
  if (!settings.ok()) return failure(13, settings.error().text());
  const std::vector<json::Value> current =
      objectElements(ja::member(&settings->get(), "iSCSISources"));
  std::vector<json::Value> next;
  size_t j = 0;
  for (const auto& element : parsed->get().GetArray()) {
    bool filled = false;
    for (auto outer = element.MemberBegin(); outer != element.MemberEnd(); ++outer) {
      if (!outer->value.IsObject()) continue;
      for (auto inner = outer->value.MemberBegin(); inner != outer->value.MemberEnd(); ++inner) {
        filled = true;
        if (inner->value.IsObject()) next.emplace_back(inner->value);
      }
    }
    if (!filled && j < current.size()) next.push_back(current[j]);
    ++j;
  }
  Written written = write(run, false, settingsPath, sourcesBody(next).get(), "");
  if (written.failed) return std::move(*written.failed);
  const std::string reboot = "Please reboot the server for changes to take effect";
  return helpers::SuccessOutcome(
      {}, run.verbose ? helpers::CompletedLine(written.status) + "\n" + reboot : reboot);
}

}  // namespace morvarest::commands::iscsiconfig::detail
