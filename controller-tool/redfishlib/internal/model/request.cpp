#include "redfishlib/internal/model/request.hpp"

namespace morvarest::model {
namespace {

common::Error typeError(std::string_view field, std::string_view want,
                        const rapidjson::Value& got) {
  return common::Error("cannot read " + std::string(field) + ": want " + std::string(want) +
                       ", got " + std::string(json::KindName(got)));
}

const rapidjson::Value* find(const rapidjson::Value& object, const char* key) {
  auto found = object.FindMember(key);
  if (found == object.MemberEnd() || found->value.IsNull()) return nullptr;
  return &found->value;
}

common::Status readString(const rapidjson::Value& object, const char* key, std::string_view field,
                          std::string& out) {
  const rapidjson::Value* value = find(object, key);
  if (value == nullptr) return common::okStatus();
  if (!value->IsString()) return typeError(field, "string", *value);
  out.assign(value->GetString(), value->GetStringLength());
  return common::okStatus();
}

common::Result<Command> decodeCommand(const rapidjson::Value& object) {
  if (!object.IsObject()) return typeError("commands[]", "object", object);
  Command command;
  if (const rapidjson::Value* args = find(object, "args")) {
    if (!args->IsObject()) return typeError("commands[].args", "object", *args);
    for (auto it = args->MemberBegin(); it != args->MemberEnd(); ++it) {
      command.args[std::string(it->name.GetString(), it->name.GetStringLength())] =
          json::Value(it->value);
    }
  }
  if (auto status = readString(object, "command", "commands[].command", command.command);
      !status.ok()) {
    return status.error();
  }
  if (const rapidjson::Value* seq = find(object, "commandSeqId")) {
    if (!seq->IsInt64()) return typeError("commands[].commandSeqId", "integer", *seq);
    command.commandSeqId = seq->GetInt64();
  }
  for (const char* key : {"body", "context"}) {
    if (const rapidjson::Value* value = find(object, key)) {
      if (!value->IsObject()) return typeError(std::string("commands[].") + key, "object", *value);
      (std::string_view(key) == "body" ? command.body : command.context) = json::Value(*value);
    }
  }
  if (const rapidjson::Value* stop = find(object, "stopOnFailure")) {
    if (!stop->IsBool()) return typeError("commands[].stopOnFailure", "bool", *stop);
    command.stopOnFailure = stop->IsTrue();
  }
  return command;
}

}  // namespace

std::string StringArg(const Args& args, const std::string& name) {
  auto found = args.find(name);
  return found == args.end() ? std::string() : found->second.AsString();
}

bool BoolArg(const Args& args, const std::string& name) {
  auto found = args.find(name);
  return found != args.end() && found->second.IsTrue();
}

std::string Command::StringArg(const std::string& name) const {
  return model::StringArg(args, name);
}

bool Command::BoolArg(const std::string& name) const { return model::BoolArg(args, name); }

common::Result<Auth> DecodeAuth(const rapidjson::Value& object) {
  if (!object.IsObject()) return typeError("auth", "object", object);
  Auth auth;
  if (auto status = readString(object, "type", "auth.type", auth.Type); !status.ok())
    return status.error();
  if (auth.Type == kAuthBasic) {
    BasicAuth basic;
    if (auto status = readString(object, "username", "auth.username", basic.Username);
        !status.ok()) {
      return status.error();
    }
    if (auto status = readString(object, "password", "auth.password", basic.Password);
        !status.ok()) {
      return status.error();
    }
    if (const rapidjson::Value* exact = find(object, "exact")) {
      if (!exact->IsBool()) return typeError("auth.exact", "bool", *exact);
      basic.Exact = exact->IsTrue();
    }
    auth.Data = basic;
  } else if (auth.Type == kAuthSession) {
    SessionAuth session;
    if (auto status = readString(object, "session_key", "auth.session_key", session.Token);
        !status.ok()) {
      return status.error();
    }
    auth.Data = session;
  }
  return auth;
}

common::Result<RequestModel> DecodeRequest(const rapidjson::Value& request) {
  if (!request.IsObject()) return typeError("request", "object", request);
  RequestModel model;
  if (const rapidjson::Value* commands = find(request, "commands")) {
    if (!commands->IsArray()) return typeError("commands", "array", *commands);
    for (const auto& element : commands->GetArray()) {
      auto command = decodeCommand(element);
      if (!command.ok()) return command.error();
      model.Commands.push_back(std::move(command).value());
    }
  }
  if (const rapidjson::Value* hosts = find(request, "hosts")) {
    if (!hosts->IsArray()) return typeError("hosts", "array", *hosts);
    for (const auto& element : hosts->GetArray()) {
      if (!element.IsObject()) return typeError("hosts[]", "object", element);
      Host host;
      if (const rapidjson::Value* auth = find(element, "auth")) {
        auto decoded = DecodeAuth(*auth);
        if (!decoded.ok()) return decoded.error();
        host.auth = std::move(decoded).value();
      }
      if (auto status = readString(element, "url", "hosts[].url", host.URL); !status.ok())
        return status.error();
      if (auto status = readString(element, "proxy", "hosts[].proxy", host.ProxyURL);
          !status.ok()) {
        return status.error();
      }
      model.Hosts.push_back(std::move(host));
    }
  }
  return model;
}

}  // namespace morvarest::model
