#include "redfishlib/internal/commands/serverlogs/serverlogs.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::serverlogs {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
namespace text = common::text;
namespace fs = std::filesystem;

constexpr int kInput = output::RCInvalidCommandLineError;
constexpr int kNotFound = output::RCNoContentsFoundForOperation;
constexpr int kGeneral = output::RCGeneralError;
constexpr const char* kUnableToRetrieve = "Unable to retrieve logs.";
constexpr const char* kNoSuchLog = "Error: Log opted does not exist!";

std::string trimmed(std::string_view value) { return std::string(text::trimSpace(value)); }
std::string upperService(const std::string& value) {
  return text::asciiUpper(text::trimSpace(value));
}

// --- request errors --------------------------------------------------------------------------

std::string extractMessageID(const rapidjson::Value* body) {
  const rapidjson::Value* error = ja::member(body, "error");
  std::string code = trimmed(ja::textOf(ja::member(error, "code")));
  if (!code.empty() && code != "Morva.0.10.ExtendedInfo") return code;
  const rapidjson::Value* info = ja::member(error, "@Message.ExtendedInfo");
  std::string last;
  if (info != nullptr && info->IsArray()) {
    for (const auto& item : info->GetArray()) {
      std::string id = trimmed(ja::textOf(ja::member(&item, "MessageId")));
      if (!id.empty() && id != "Morva.0.10.ExtendedInfo") last = id;
    }
  }
  return last;
}

std::string redfishErrorMessage(const rapidjson::Value* body) {
  const rapidjson::Value* error = ja::member(body, "error");
  if (error == nullptr || !error->IsObject()) return {};
  std::string code = trimmed(ja::textOf(ja::member(error, "code")));
  std::string message = trimmed(ja::textOf(ja::member(error, "message")));
  std::string extended;
  const rapidjson::Value* info = ja::member(error, "@Message.ExtendedInfo");
  if (info != nullptr && info->IsArray() && !info->Empty() && (*info)[0].IsObject()) {
    std::string id = trimmed(ja::textOf(ja::member(&(*info)[0], "MessageId")));
    std::string text = trimmed(ja::textOf(ja::member(&(*info)[0], "Message")));
    extended = !id.empty() && !text.empty() ? id + ": " + text : !id.empty() ? id : text;
  }
  if (message.find("ExtendedInfo") != std::string::npos && !extended.empty()) return extended;
  std::string head = !code.empty() && !message.empty() ? code + ": " + message
                     : !code.empty()                   ? code
                                                       : message;
  if (head.empty()) return extended;
  return extended.empty() ? head : head + " | " + extended;
}

common::Error buildRequestError(const restclient::VerbResult& result) {
  const restclient::ResponseData& response = result.Response;
  for (const std::string& candidate :
       {extractMessageID(response.Body()), redfishErrorMessage(response.Body()),
        trimmed(response.Description(restclient::ErrResponse))}) {
    if (!candidate.empty()) return common::Error(candidate);
  }
  if (response.ResponseCode > 0)
    return common::Error("request failed with status " + std::to_string(response.ResponseCode));
  if (!result.Err.ok()) return result.Err.error();
  return common::Error("request failed");
}

common::Result<json::Value> finish(restclient::VerbResult result) {
  if (!result.Err.ok()) return buildRequestError(result);
  if (result.Response.ResponseBody) return std::move(*result.Response.ResponseBody);
  return json::Value::Object();
}

// --- output ----------------------------------------------------------------------------------

const std::vector<std::string>& priorityKeys(const std::string& parent) {
  static const std::vector<std::string> kEntry = {
      "@odata.context", "@odata.id",   "@odata.type", "Id",   "Created", "EntryType",
      "Message",        "MessageArgs", "MessageId",   "Name", "Oem",     "OemRecordFormat",
      "Severity"};
  static const std::vector<std::string> kVendor = {
      "@odata.context", "@odata.type", "Categories",        "Class",    "ClassDescription", "Code",
      "Count",          "EventNumber", "RecommendedAction", "Severity", "Updated"};
  static const std::vector<std::string> kOther = {"@odata.context", "@odata.id", "@odata.type"};
  if (parent.empty() || parent == "logs") return kEntry;
  if (parent == "Qvx" || parent == "Qx") return kVendor;
  return kOther;
}

std::vector<std::string> orderedMapKeys(const rapidjson::Value& object, const std::string& parent) {
  std::vector<std::string> keys;
  std::set<std::string> rest;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    rest.emplace(it->name.GetString(), it->name.GetStringLength());
  for (const std::string& key : priorityKeys(parent)) {
    if (rest.erase(key) != 0) keys.push_back(key);
  }
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

void appendMapLines(const rapidjson::Value& object, const std::string& parent, size_t indent,
                    std::vector<std::string>& lines) {
  const std::string pad(indent, ' ');
  for (const std::string& key : orderedMapKeys(object, parent)) {
    // By length: a name may hold a NUL byte.
    auto member = object.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
    if (member == object.MemberEnd()) continue;
    const rapidjson::Value& value = member->value;
    if (value.IsObject()) {
      lines.push_back(pad + key + "=");
      appendMapLines(value, key, indent + 5, lines);
    } else if (value.IsArray() && value.Empty()) {
      lines.push_back(pad + key + "=");
    } else if (value.IsArray()) {
      bool hasObject = std::any_of(value.Begin(), value.End(),
                                   [](const rapidjson::Value& v) { return v.IsObject(); });
      if (hasObject) {
        lines.push_back(pad + key + "=");
        for (const auto& element : value.GetArray()) {
          if (element.IsObject()) {
            appendMapLines(element, key, indent + 5, lines);
          } else {
            lines.push_back(std::string(indent + 5, ' ') + output::ValueText(element));
          }
        }
      } else {
        bool first = true;
        for (const auto& element : value.GetArray()) {
          lines.push_back(first ? pad + key + "=" + output::ValueText(element)
                                : std::string(indent + key.size() + 2, ' ') +
                                      output::ValueText(element));
          first = false;
        }
      }
    } else {
      lines.push_back(pad + key + "=" + output::ValueText(value));
    }
  }
}

std::string blockOf(const rapidjson::Value& entry) {
  if (!entry.IsObject()) return output::ValueText(entry);
  std::vector<std::string> lines;
  appendMapLines(entry, "", 0, lines);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

json::Value listOf(const std::vector<json::Value>& entries) {
  json::Value list = json::Value::Array();
  for (const json::Value& entry : entries) {
    rapidjson::Value copy(entry.get(), list.allocator());
    list.doc().PushBack(copy, list.allocator());
  }
  return list;
}

model::CommandOutcome finishDownloadResult(const std::vector<json::Value>& entries,
                                           const model::CommandContext& context) {
  const bool asJSON = text::equalsIgnoreCase(detail::stringOption(context, "outputType"), "json");
  const std::string filename = detail::stringOption(context, "filename");
  json::Value list = listOf(entries);
  if (!trimmed(filename).empty()) {
    fs::path target =
        fs::path(filename).is_absolute() ? fs::path(filename) : fs::current_path() / filename;
    std::string body = asJSON ? json::EncodeIndent(list.get()) : json::Encode(list.get());
    common::ReplaceOptions options;
    options.mode = 0644;
    if (auto written = common::replaceFileAtomically(target, body, options); !written.ok()) {
      return executionErrorResult(
          common::Error("failed to write file " + target.string() + ": " + written.error().text()),
          kGeneral);
    }
    return helpers::SuccessOutcome(json::Value::Object());
  }
  std::string message = asJSON ? json::EncodeIndent(list.get()) : formatHumanReadableLogs(entries);
  return detail::successResult(message);
}

bool needsEntryEnrichment(const rapidjson::Value& entry) {
  const rapidjson::Value* oem = ja::member(&entry, "Oem");
  if (oem == nullptr || !oem->IsObject() || oem->MemberCount() == 0) return true;
  for (const char* vendor : {"Qvx", "Qx"}) {
    const rapidjson::Value* block = ja::member(oem, vendor);
    if (block != nullptr && block->IsObject() && block->MemberCount() > 0) return false;
  }
  return true;
}

void enrichLogEntries(std::vector<json::Value>& entries, const model::CommandContext& context,
                      const std::shared_ptr<common::http::ConnectionPool>& connections) {
  for (json::Value& entry : entries) {
    if (!entry.IsObject() || !needsEntryEnrichment(entry.get())) continue;
    std::string self = hrefFromUnknown(ja::member(&entry.get(), "@odata.id"));
    if (trimmed(self).empty()) continue;
    auto fetched = detail::doGet(self, context, connections);
    if (fetched.ok() && fetched->IsObject() && fetched->get().MemberCount() > 0)
      entry = std::move(*fetched);
  }
}

// Follows the pages after the first; a page seen before or too many pages end the download.
common::Result<std::vector<json::Value>>
collectPagedLogItems(json::Value first, const std::string& basePath,
                     const model::CommandContext& context,
                     const std::shared_ptr<common::http::ConnectionPool>& connections) {
  std::vector<json::Value> entries = normalizeLogItems(&first.get());
  std::set<std::string> seen = {basePath};
  json::Value page = std::move(first);
  for (size_t pages = 1;; ++pages) {
    std::string next = nextPagePath(&page.get(), basePath);
    if (next.empty()) return entries;
    if (!seen.insert(next).second || pages >= kMaxLogPages) {
      context.Logger().Warn("serverlogs: the controller's pages do not end",
                            {Field::String("page", next)});
      return common::Error(kUnableToRetrieve);
    }
    auto fetched = detail::doGet(next, context, connections);
    if (!fetched.ok()) return fetched.error();
    page = std::move(*fetched);
    for (json::Value& item : normalizeLogItems(&page.get())) entries.push_back(std::move(item));
  }
}

std::string pagePathFromValue(const rapidjson::Value* value, const std::string& basePath) {
  std::string number;
  if (value == nullptr) return {};
  if (value->IsInt64()) {
    number = std::to_string(value->GetInt64());
  } else if (value->IsNumber()) {
    double rounded = std::round(value->GetDouble());
    if (!std::isfinite(rounded)) return {};
    number = std::to_string(static_cast<long long>(rounded));
  } else if (value->IsString()) {
    number = trimmed(ja::textOf(value));
  }
  if (number.empty()) return {};
  return basePath + (basePath.find('?') == std::string::npos ? "?" : "&") + "page=" + number;
}

// A next-page link given as a full URL is followed on this host, by its path.
std::string pathOfLink(const std::string& link) {
  std::string lowered = text::asciiLower(link);
  if (lowered.rfind("http://", 0) != 0 && lowered.rfind("https://", 0) != 0) return link;
  size_t slash = link.find('/', link.find("//") + 2);
  return slash == std::string::npos ? "/" : link.substr(slash);
}

}  // namespace

// --- shared pieces ---------------------------------------------------------------------------

namespace detail {

std::string stringOption(const model::CommandContext& context, const char* name) {
  return model::StringArg(helpers::ArgsOf(context), name);
}

bool boolOption(const model::CommandContext& context, const char* name) {
  return model::BoolArg(helpers::ArgsOf(context), name);
}

model::CommandOutcome successResult(const std::string& message) {
  json::Value data = message.empty() ? json::Value::Object() : helpers::MessageData(message);
  return helpers::SuccessOutcome(std::move(data), message);
}

std::shared_ptr<model::Host> requestHost(const model::CommandContext& context) {
  if (context.Host && !context.Host->URL.empty()) return context.Host;
  auto host = std::make_shared<model::Host>();
  host->URL = helpers::VnicHostURL(context);
  if (context.Host) host->auth = context.Host->auth;
  return host;
}

common::Result<json::Value> doGet(const std::string& path, const model::CommandContext& context,
                                  std::shared_ptr<common::http::ConnectionPool> connections) {
  auto data = restclient::NewRequestData(requestHost(context));
  data->Connections = std::move(connections);
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, data);
  return finish(request.DoGet(restclient::Context::Background(context.Waits)));
}

common::Result<json::Value> doPost(const std::string& path, const json::Value& payload,
                                   const model::CommandContext& context) {
  auto data = restclient::NewRequestData(requestHost(context), payload.get());
  if (!data.ok()) return data.error();
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, *data);
  return finish(request.DoPost(restclient::Context::Background(context.Waits)));
}

common::Result<json::Value> doPatch(const std::string& path, const json::Value& payload,
                                    const model::CommandContext& context) {
  context.Logger().Debug(
      "Executing PATCH request",
      {Field::String("path", path), Field::String("payload", json::Encode(payload.get()))});
  auto data = restclient::NewRequestData(requestHost(context), payload.get());
  if (!data.ok()) return data.error();
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, *data);
  return finish(request.DoPatch(restclient::Context::Background(context.Waits)));
}

common::Result<std::string> resolveServicePath(const std::string& service, bool clearTarget,
                                               const model::CommandContext& context) {
  std::string path = servicePath(service);
  if (path.empty()) return common::Error(kNoSuchLog);
  auto resource = doGet(path, context);
  if (!resource.ok()) return resource.error();
  const rapidjson::Value* body = &resource->get();
  if (clearTarget) {
    const rapidjson::Value* actions = ja::member(body, "Actions");
    if (actions != nullptr && actions->IsObject()) {
      for (auto it = actions->MemberBegin(); it != actions->MemberEnd(); ++it) {
        std::string name(it->name.GetString(), it->name.GetStringLength());
        if (name.size() < 8 || name.compare(name.size() - 8, 8, "ClearLog") != 0 ||
            !it->value.IsObject())
          continue;
        std::string target = ja::textOf(ja::member(&it->value, "target"));
        if (!trimmed(target).empty()) return target;
      }
    }
    return path;
  }
  if (service == "JOV") {
    return resolveJOVDownloadPath(body, boolOption(context, "downloadalljov"),
                                  stringOption(context, "customiseJOV"),
                                  std::chrono::system_clock::now());
  }
  std::string entries = hrefFromUnknown(ja::member(body, "Entries"));
  for (const char* links : {"links", "Links"}) {
    if (!entries.empty()) break;
    entries = hrefFromUnknown(ja::member(ja::member(body, links), "Entries"));
  }
  if (entries.empty()) return common::Error(kUnableToRetrieve);
  return entries;
}

model::CommandOutcome executeDownload(const std::string& service,
                                      const model::CommandContext& context) {
  context.Logger().Debug("Routing serverlogs download operation",
                         {Field::String("service", service)});
  if (service == "JOV") return executeJOVDownload(context);
  if (service == "SL" && context.MORVAVersion && context.MORVAVersion->Gen > 0 &&
      context.MORVAVersion->Version > 0 &&
      (context.MORVAVersion->Gen < 5 || context.MORVAVersion->Version < 5.21)) {
    context.Logger().Warn("SL preflight check failed but continuing",
                          {Field::Int("gen", context.MORVAVersion->Gen),
                           Field::Float("version", context.MORVAVersion->Version)});
  }
  auto entriesPath = resolveServicePath(service, false, context);
  if (!entriesPath.ok()) return executionErrorResult(entriesPath.error(), kInput);
  // The pages and entry look-ups of one download share one connection to the host.
  auto connections = std::make_shared<common::http::ConnectionPool>();
  auto first = doGet(*entriesPath, context, connections);
  if (!first.ok()) return executionErrorResult(first.error(), kGeneral);
  auto entries = collectPagedLogItems(std::move(*first), *entriesPath, context, connections);
  if (!entries.ok()) return executionErrorResult(entries.error(), kInput);
  enrichLogEntries(*entries, context, connections);
  const std::string filter = stringOption(context, "filter");
  auto kept = filterLogData(std::move(*entries), filter);
  if (!kept.ok()) return executionErrorResult(kept.error(), kInput);
  if (trimmed(filter).empty() && kept->empty())
    return executionErrorResult(common::Error(kUnableToRetrieve), kNotFound);
  return finishDownloadResult(*kept, context);
}

}  // namespace detail

// --- public pieces ---------------------------------------------------------------------------

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"selectlog", {"string", "Log service to operate on: IML, MVEL, JOV, SL."}},
      {"clearlog", {"bool", "Clear selected logs."}},
      {"maintenancemessage", {"string", "Maintenance message to add to IML."}},
      {"customiseJOV",
       {"string", "Custom JOV date range string, e.g. from=YYYY-MM-DD&&to=YYYY-MM-DD."}},
      {"downloadalljov", {"bool", "Download full JOV history."}},
      {"filter", {"string", "Filter expression in key=value form."}},
      {"mpfile", {"string", "Multi-server input file."}},
      {"mplog",
       {"string",
        "Logs to fetch in multi-server mode: MVEL, IML, JOV, all, or comma-separated combination."}},
      {"repair", {"string", "Repair IML entry id."}},
      {"directorypath", {"string", "Output directory for generated JOV file."}},
      {"filename", {"string", "Optional output filename for non-JOV logs."}},
      {"outputdirectory", {"string", "Output directory for multi-server artifacts."}},
      {"outputType", {"string", "Render output as JSON when set to 'json'."}},
      {"logout", {"bool", "Log out after command execution."}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<ServerlogsCommand>()); }

std::string servicePath(const std::string& service) {
  if (service == "IML") return "/redfish/v1/Systems/1/LogServices/IML/";
  if (service == "MVEL") return "/redfish/v1/Managers/1/LogServices/MVEL/";
  if (service == "SL") return "/redfish/v1/Systems/1/LogServices/SL/";
  if (service == "JOV") return "/redfish/v1/Managers/1/JovSystem/";
  return {};
}

std::string hrefFromUnknown(const rapidjson::Value* value) {
  if (value == nullptr) return {};
  if (value->IsString()) return ja::textOf(value);
  if (value->IsArray()) return value->Empty() ? std::string() : hrefFromUnknown(&(*value)[0]);
  if (!value->IsObject()) return {};
  for (const char* key : {"@odata.id", "href", "extref"}) {
    std::string found = ja::textOf(ja::member(value, key));
    if (!trimmed(found).empty()) return found;
  }
  return {};
}

std::vector<json::Value> normalizeLogItems(const rapidjson::Value* page) {
  std::vector<json::Value> entries;
  if (page == nullptr) return entries;
  const rapidjson::Value* list = page;
  if (page->IsObject()) {
    if (page->HasMember("Items")) {
      list = &(*page)["Items"];
    } else if (page->HasMember("Members")) {
      list = &(*page)["Members"];
    } else {
      entries.emplace_back(*page);
      return entries;
    }
  }
  if (list->IsArray()) {
    for (const auto& item : list->GetArray()) entries.emplace_back(item);
  }
  return entries;
}

std::string nextPagePath(const rapidjson::Value* page, const std::string& basePath) {
  for (const char* linksKey : {"links", "Links"}) {
    const rapidjson::Value* links = ja::member(page, linksKey);
    if (links == nullptr || !links->IsObject()) continue;
    const rapidjson::Value* next = ja::member(links, "NextPage");
    if (next == nullptr) continue;
    if (std::string href = hrefFromUnknown(next); !trimmed(href).empty()) return href;
    if (next->IsObject()) {
      if (std::string path = pagePathFromValue(ja::member(next, "page"), basePath); !path.empty())
        return path;
    }
    if (std::string path = pagePathFromValue(next, basePath); !path.empty()) return path;
  }
  std::string link = trimmed(ja::textOf(ja::member(page, "Members@odata.nextLink")));
  return link.empty() ? std::string() : pathOfLink(link);
}

common::Result<std::vector<json::Value>> filterLogData(std::vector<json::Value> entries,
                                                       const std::string& filter) {
  if (trimmed(filter).empty()) return entries;
  size_t equals = filter.find('=');
  if (equals == std::string::npos) {
    return common::Error("invalid filter parameter format [filter_attribute]=[filter_value]");
  }
  const std::string attribute = trimmed(filter.substr(0, equals));
  const std::string wanted = trimmed(filter.substr(equals + 1));
  std::vector<json::Value> kept;
  for (json::Value& entry : entries) {
    if (!entry.IsObject()) continue;
    const rapidjson::Value* value = ja::member(&entry.get(), attribute.c_str());
    std::string shown = value != nullptr ? output::ValueText(*value) : std::string("<nil>");
    if (shown == wanted) kept.push_back(std::move(entry));
  }
  if (kept.empty()) return common::Error("Error: Filter returned no matches.");
  return kept;
}

std::string formatHumanReadableLogs(const std::vector<json::Value>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "\n\n" : "") + blockOf(entries[i].get());
  return out;
}

model::CommandOutcome executionErrorResult(const common::Status& error, int fallback) {
  std::string message = error.ok() ? std::string("unknown error") : error.error().text();
  std::string lowered = text::asciiLower(text::trimSpace(message));
  int code = fallback;
  const std::vector<std::pair<const char*, int>> rules = {
      {"cannot filter jov logs", kInput},
      {"log opted does not exist", kInput},
      {"security logs are only available", output::RCIncompatibleMORVAVersion},
      {"invalid filter", kInput},
      {"unable to retrieve", kNotFound},
      {"unable to locate", kNotFound},
      {"no matches", kNotFound},
  };
  for (const auto& [part, rc] : rules) {
    if (lowered.find(part) != std::string::npos) {
      code = rc;
      break;
    }
  }
  return helpers::FailureOutcome(code, message);
}

common::Status ServerlogsCommand::Validate(model::CommandContext context) {
  auto refuse = [](const std::string& message) { return MakeValidationError(message, kInput); };
  if (auto checked = helpers::ValidateArgsAgainst(helpers::ArgsOf(context), ValidArgs(), kName);
      !checked.ok())
    return checked;
  using detail::boolOption;
  using detail::stringOption;
  const bool multi = !trimmed(stringOption(context, "mpfile")).empty();
  const std::string service = upperService(stringOption(context, "selectlog"));
  const bool hasMplog = !trimmed(stringOption(context, "mplog")).empty();
  if (multi && !hasMplog) return refuse("mplog is required for multi-server mode");
  if (!multi && hasMplog) return refuse("mplog is only valid in multi-server mode");
  if (!multi) {
    if (service.empty()) return refuse("Please select a log type using the --selectlog option.");
    if (servicePath(service).empty()) return refuse(kNoSuchLog);
  }
  if (service == "JOV" && !trimmed(stringOption(context, "filter")).empty())
    return refuse("Cannot filter JOV logs.");
  if (service == "JOV" && !trimmed(stringOption(context, "filename")).empty()) {
    return refuse(
        "JOV logs must be downloaded with default name. Please re-run command without filename option.");
  }
  if (!trimmed(stringOption(context, "maintenancemessage")).empty() && service != "IML") {
    return refuse("Log opted cannot make maintenance entries!");
  }
  if (!trimmed(stringOption(context, "repair")).empty() && service != "IML") {
    return refuse("Error: Log opted cannot repair maintenance entries.");
  }
  if (multi || service == "JOV") return common::okStatus();
  if (boolOption(context, "downloadalljov"))
    return refuse("Downloadalljov is only supported with selectlog=JOV");
  if (!trimmed(stringOption(context, "customiseJOV")).empty())
    return refuse("CustomiseJOV is only supported with selectlog=JOV");
  return common::okStatus();
}

model::CommandOutcome ServerlogsCommand::Execute(model::CommandContext context) {
  context.Logger().Debug("Executing serverlogs command");
  helpers::NormalizeHostInPlace(context);
  const std::string service = upperService(detail::stringOption(context, "selectlog"));
  if (std::string mpfile = detail::stringOption(context, "mpfile"); !trimmed(mpfile).empty()) {
    helpers::Progress(context, "Downloading logs for multiple servers...");
    return detail::executeMultiServer(mpfile, context);
  }
  if (detail::boolOption(context, "clearlog")) return detail::executeClear(service, context);
  if (std::string note = detail::stringOption(context, "maintenancemessage");
      !trimmed(note).empty()) {
    return detail::executeMaintenance(service, note, context);
  }
  if (std::string id = detail::stringOption(context, "repair"); !trimmed(id).empty()) {
    return detail::executeRepair(service, id, context);
  }
  return detail::executeDownload(service, context);
}

}  // namespace morvarest::commands::serverlogs
