#include "cmd/cli/parser/normalize.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "common/files.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"

namespace morvarest::cli {
namespace {

const std::set<std::string> kRawOperationCommands = {"rawget",    "rawpost", "rawpatch",
                                                     "rawdelete", "rawhead", "rawput"};
const std::set<std::string> kCommandsWithBooleanArgs = {"getinventory"};
const std::set<std::string> kCommandsWithDefaultHost = {"appaccount"};
const std::set<std::string> kSpecialCaseNoSubCommand = {"reboot", "deletecomp", "downloadcomp",
                                                        "flashfwpkg", "firmwareupdate"};
const std::map<std::string, std::set<std::string>> kSpecialCaseWithSubCommand = {
    {"maintenancewindow", {"add", "delete", "default"}},
    {"installset", {"add", "delete", "invoke", "default"}},
};

struct NormalizerEntry {
  bool addParamName = false;
  std::string paramName;
};

const std::map<std::string, NormalizerEntry>& specialCaseNormalizerMap() {
  static const std::map<std::string, NormalizerEntry> kMap = {
      {"reboot", {true, "resetType"}},
      {"deletecomp", {true, "component"}},
      {"downloadcomp", {true, "component"}},
      {"flashfwpkg", {true, "path"}},
      {"firmwareupdate", {true, "path"}},
      {"maintenancewindow:add", {true, "timeWindow"}},
      {"maintenancewindow:delete", {true, "identifier"}},
      {"maintenancewindow:default", {false, ""}},
      {"installset:add", {true, "file"}},
      {"installset:delete", {false, ""}},
      {"installset:invoke", {false, ""}},
      {"installset:default", {false, ""}},
  };
  return kMap;
}

bool hasHttpScheme(const std::string& url) {
  auto startsFold = [&](const std::string& prefix) {
    return url.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  return startsFold("http://") || startsFold("https://");
}

std::string withScheme(const std::string& url) {
  return hasHttpScheme(url) ? url : "https://" + url;
}

std::string flagText(const FlagMap& flags, const std::string& name) {
  auto found = flags.find(name);
  if (found == flags.end()) return {};
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return {};
}

json::Value toJson(const FlagValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return json::Value::String(*text);
  if (const auto* flag = std::get_if<bool>(&value)) return json::Value::Bool(*flag);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value))
    return json::Value::Strings(*list);
  return {};
}

void jsonToOutputType(model::Args& args) {
  if (args.erase("json") > 0) args["outputType"] = json::Value::String("json");
}

std::string lowerDashesToUnderscores(std::string word) {
  for (char& c : word) {
    c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word;
}

CommandRequest normalizeRawCommands(const ParsedCommand& parsed, model::Args args,
                                    const FlagMap& hosts, std::int64_t id, std::ostream& messages) {
  const std::string& word = parsed.Command;
  bool raw = kRawOperationCommands.count(word) > 0;
  if (!raw && !parsed.CmdOptions.empty()) {
    args["property"] = json::Value::Strings(parsed.CmdOptions);
  }
  if (raw && !parsed.CmdOptions.empty())
    args["path"] = json::Value::String(parsed.CmdOptions.front());
  if (raw) {
    if (auto selector = args.find("selector");
        selector != args.end() && selector->second.IsString()) {
      std::string text = selector->second.AsString();
      if (!text.empty() && text.back() == '.') text.pop_back();
      if (text.empty() || text.back() != 's') text.push_back('s');
      selector->second = json::Value::String(text);
    }
  }
  jsonToOutputType(args);
  if (auto headers = args.find("headers"); headers != args.end() && headers->second.IsString()) {
    std::string text = headers->second.AsString();
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      parts.push_back(
          text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    headers->second = json::Value::Strings(parts);
  }

  CommandRequest request;
  request.hosts = resolveHosts(hosts, "");
  bool writes = word == "rawpost" || word == "rawpatch" || word == "rawput";
  if (writes && !parsed.CmdOptions.empty()) {
    std::vector<RawPayload> entries =
        ReadRawOperationPayloadData(parsed.CmdOptions.front(), messages);
    if (entries.empty()) {
      args.erase("path");
    } else if (entries.size() == 1) {
      args["path"] = json::Value::String(entries.front().Path);
      request.commands.push_back({id, word, args, entries.front().Body});
      return request;
    } else {
      std::int64_t seq = id;
      for (const RawPayload& entry : entries) {
        model::Args copy = args;
        copy["path"] = json::Value::String(entry.Path);
        request.commands.push_back({seq++, word, std::move(copy), entry.Body});
      }
      return request;
    }
  }
  request.commands.push_back({id, word, std::move(args), std::nullopt});
  return request;
}

CommandRequest normalizeLoginCommands(const ParsedCommand& parsed, model::Args args,
                                      const FlagMap& hosts, std::int64_t id) {
  std::string preferred = helpers::VnicHostURL();
  if (!parsed.CmdOptions.empty()) preferred = withScheme(parsed.CmdOptions.front());
  CommandRequest request;
  request.hosts = resolveHosts(hosts, preferred);
  request.commands.push_back({id, "login", std::move(args), std::nullopt});
  return request;
}

CommandRequest defaultNormalizer(const std::string& word, std::vector<std::string> positionals,
                                 model::Args args, const FlagMap& hosts, std::int64_t id) {
  if (!positionals.empty()) {
    if (kCommandsWithBooleanArgs.count(word) > 0) {
      for (const std::string& positional : positionals) {
        args[lowerDashesToUnderscores(positional)] = json::Value::Bool(true);
      }
    } else {
      args["cmdOptions"] = json::Value::Strings(positionals);
    }
  }
  jsonToOutputType(args);
  CommandRequest request;
  request.hosts =
      resolveHosts(hosts, kCommandsWithDefaultHost.count(word) > 0 ? helpers::VnicHostURL() : "");
  request.commands.push_back({id, word, std::move(args), std::nullopt});
  return request;
}

CommandRequest normalizeBasicCommands(const ParsedCommand& parsed, model::Args args,
                                      const FlagMap& hosts, std::int64_t id) {
  const std::string& word = parsed.Command;
  std::vector<std::string> positionals = parsed.CmdOptions;
  if (kSpecialCaseNoSubCommand.count(word) > 0) {
    auto entry = specialCaseNormalizerMap().find(word);
    if (entry != specialCaseNormalizerMap().end() && entry->second.addParamName &&
        !positionals.empty()) {
      args[entry->second.paramName] = json::Value::String(positionals.front());
      positionals.erase(positionals.begin());
    }
  } else if (auto subs = kSpecialCaseWithSubCommand.find(word);
             subs != kSpecialCaseWithSubCommand.end()) {
    std::string key = word + ":default";
    if (!positionals.empty() && subs->second.count(positionals.front()) > 0)
      key = word + ":" + positionals.front();
    auto entry = specialCaseNormalizerMap().find(key);
    if (entry != specialCaseNormalizerMap().end() && entry->second.addParamName &&
        positionals.size() > 1) {
      args[entry->second.paramName] = json::Value::String(positionals[1]);
      positionals.erase(positionals.begin() + 1);
    }
  }
  return defaultNormalizer(word, std::move(positionals), std::move(args), hosts, id);
}

}  // namespace

RequestHost buildHost(const FlagMap& hostFlags, const std::string& url) {
  RequestHost host;
  host.url = url;
  std::string user = flagText(hostFlags, "username");
  if (user.empty()) user = flagText(hostFlags, "user");
  std::string password = flagText(hostFlags, "password");
  std::string session = flagText(hostFlags, "sessionid");
  if (!session.empty()) {
    host.auth = model::Auth{model::kAuthSession, model::SessionAuth{session}};
  } else if (!user.empty() || !password.empty()) {
    host.auth = model::Auth{model::kAuthBasic, model::BasicAuth{user, password}};
  }
  host.proxy = flagText(hostFlags, "useproxy");
  return host;
}

std::vector<RequestHost> resolveHosts(const FlagMap& hostFlags, const std::string& preferredURL) {
  std::string url = flagText(hostFlags, "url");
  url = url.empty() ? preferredURL : withScheme(url);
  if (url.empty()) {
    bool credentials = false;
    for (const char* name : {"username", "user", "password", "sessionid"}) {
      credentials = credentials || !flagText(hostFlags, name).empty();
    }
    if (!credentials) return {};
    url = helpers::VnicHostURL();
  }
  return {buildHost(hostFlags, url)};
}

std::vector<RawPayload> ReadRawOperationPayloadData(const std::string& filePath,
                                                    std::ostream& messages) {
  auto content = common::readWholeFile(filePath);
  if (!content.ok()) {
    messages << "Error reading file: " << content.error().text() << "\n";
    return {};
  }
  auto parsed = json::Value::Parse(*content);
  // A file holding only null decodes to an empty object: no entry, and nothing to report.
  if (parsed.ok() && parsed->IsNull()) return {};
  if (!parsed.ok() || !parsed->IsObject()) {
    messages << "Error parsing JSON: "
             << (parsed.ok() ? std::string("the file does not hold a JSON object")
                             : parsed.error().text())
             << "\n";
    return {};
  }
  const rapidjson::Value& object = parsed->get();
  auto path = object.FindMember("path");
  auto body = object.FindMember("body");
  bool bodyFits = body == object.MemberEnd() || body->value.IsNull() || body->value.IsObject();
  if (path != object.MemberEnd() && path->value.IsString() && bodyFits) {
    RawPayload entry;
    entry.Path.assign(path->value.GetString(), path->value.GetStringLength());
    if (body != object.MemberEnd() && body->value.IsObject()) entry.Body = json::Value(body->value);
    return {entry};
  }
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (it->name.GetStringLength() == 0 || it->name.GetString()[0] != '/') return {};
  }
  std::vector<RawPayload> entries;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (!it->value.IsObject()) continue;
    entries.push_back(
        {std::string(it->name.GetString(), it->name.GetStringLength()), json::Value(it->value)});
  }
  return entries;
}

CommandRequest Normalize(const ParsedCommand& parsed, std::int64_t id, std::ostream& messages) {
  FlagMap hosts;
  model::Args args;
  for (const auto& [name, value] : parsed.Flags) {
    if (isHostFlag(name)) {
      hosts[name] = value;
      continue;
    }
    if (const auto* flag = std::get_if<bool>(&value); flag != nullptr && !*flag) continue;
    args[name] = toJson(value);
  }
  const std::string& word = parsed.Command;
  if (word == "get" || word == "list" || word == "ls" || kRawOperationCommands.count(word) > 0) {
    return normalizeRawCommands(parsed, std::move(args), hosts, id, messages);
  }
  if (word == "login") return normalizeLoginCommands(parsed, std::move(args), hosts, id);
  return normalizeBasicCommands(parsed, std::move(args), hosts, id);
}

json::Value MarshalCommand(const CommandWrapper& command) {
  json::Value out = json::Value::Object();
  out.Set("commandSeqId", json::Value::Int(command.commandSeqId));
  out.Set("command", json::Value::String(command.command));
  json::Value args = json::Value::Object();
  for (const auto& [name, value] : command.args)
    args.Set(name, value);  // the map keeps names sorted
  out.Set("args", args);
  bool writes =
      command.command == "rawpost" || command.command == "rawpatch" || command.command == "rawput";
  if (writes) {
    out.Set("body", command.body ? *command.body : json::Value());
  } else if (command.body && command.body->IsObject() && command.body->get().MemberCount() > 0) {
    out.Set("body", *command.body);
  }
  return out;
}

std::string MarshalRequest(const CommandRequest& request) {
  json::Value commands = json::Value::Array();
  for (const CommandWrapper& command : request.commands) {
    json::Value encoded = MarshalCommand(command);
    commands.doc().PushBack(rapidjson::Value(encoded.get(), commands.allocator()),
                            commands.allocator());
  }
  json::Value hosts = json::Value::Array();
  for (const RequestHost& host : request.hosts) {
    json::Value entry = json::Value::Object();
    entry.Set("url", json::Value::String(host.url));
    if (host.auth) {
      json::Value auth = json::Value::Object();
      if (const auto* basic = host.auth->basic()) {
        if (!basic->Username.empty()) auth.Set("username", json::Value::String(basic->Username));
        if (!basic->Password.empty()) auth.Set("password", json::Value::String(basic->Password));
        if (basic->Exact) auth.Set("exact", json::Value::Bool(true));
      }
      if (const auto* session = host.auth->session();
          session != nullptr && !session->Token.empty()) {
        auth.Set("session_key", json::Value::String(session->Token));
      }
      auth.Set("type", json::Value::String(host.auth->Type));
      entry.Set("auth", auth);
    }
    if (!host.proxy.empty()) entry.Set("proxy", json::Value::String(host.proxy));
    hosts.doc().PushBack(rapidjson::Value(entry.get(), hosts.allocator()), hosts.allocator());
  }
  json::Value out = json::Value::Object();
  out.Set("commands", commands);
  out.Set("hosts", hosts);
  return json::EncodeIndentInOrder(out.get());
}

}  // namespace morvarest::cli
