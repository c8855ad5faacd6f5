// The JSON command request: commands and hosts with their authentication.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"

namespace morvarest::model {

using Args = std::map<std::string, json::Value>;

// The argument as a text, or "" when absent or of another kind.
std::string StringArg(const Args& args, const std::string& name);
// True only when the argument is the boolean true.
bool BoolArg(const Args& args, const std::string& name);

struct Command {
  Args args;
  std::string command;
  std::int64_t commandSeqId = 0;
  std::optional<json::Value> body;     // an object
  std::optional<json::Value> context;  // an object, carried only
  bool stopOnFailure = false;          // carried only

  const json::Value* Arg(const std::string& name) const {
    auto found = args.find(name);
    return found == args.end() ? nullptr : &found->second;
  }
  // The argument as a text, or "" when absent or of another kind.
  std::string StringArg(const std::string& name) const;
  // True only when the argument is the boolean true.
  bool BoolArg(const std::string& name) const;
};

inline constexpr const char* kAuthBasic = "basic";
inline constexpr const char* kAuthSession = "session";

struct BasicAuth {
  std::string Username;
  std::string Password;
  // Handed over on the credentials descriptor: sent byte for byte. Typed ones are trimmed of
  // blanks before use.
  bool Exact = false;
};
struct SessionAuth {
  std::string Token;
};

struct Auth {
  std::string Type;  // "basic", "session" or another word
  std::variant<std::monostate, BasicAuth, SessionAuth> Data;

  const BasicAuth* basic() const { return std::get_if<BasicAuth>(&Data); }
  const SessionAuth* session() const { return std::get_if<SessionAuth>(&Data); }
};

struct Host {
  std::optional<Auth> auth;
  std::string URL;
  std::string ProxyURL;

  std::string AuthType() const { return auth ? auth->Type : std::string(); }
};

struct RequestModel {
  std::vector<Command> Commands;
  std::vector<Host> Hosts;
};

// Reads the request records from a decoded JSON request; members not listed are ignored.
common::Result<RequestModel> DecodeRequest(const rapidjson::Value& request);
// Reads one flat auth object ({"type", "username", "password", "exact"} or {"type",
// "session_key"}).
common::Result<Auth> DecodeAuth(const rapidjson::Value& object);

}  // namespace morvarest::model
