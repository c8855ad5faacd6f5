// Turns a parsed command line into the JSON command request.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/cli/parser/options.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/request.hpp"

namespace morvarest::cli {

struct ParsedCommand {
  std::string Command;
  std::vector<std::string> CmdOptions;
  FlagMap Flags;
};

struct RawPayload {
  std::string Path;
  std::optional<json::Value> Body;
};

struct CommandWrapper {
  std::int64_t commandSeqId = 0;
  std::string command;
  model::Args args;
  std::optional<json::Value> body;
};

struct RequestHost {
  std::string url;
  std::optional<model::Auth> auth;
  std::string proxy;
};

struct CommandRequest {
  std::vector<CommandWrapper> commands;
  std::vector<RequestHost> hosts;
};

CommandRequest Normalize(const ParsedCommand& parsed, std::int64_t id, std::ostream& messages);
std::vector<RequestHost> resolveHosts(const FlagMap& hostFlags, const std::string& preferredURL);
RequestHost buildHost(const FlagMap& hostFlags, const std::string& url);
// Reads a raw payload file; problems are printed on `messages` and give no entry.
std::vector<RawPayload> ReadRawOperationPayloadData(const std::string& filePath,
                                                    std::ostream& messages);

// The request as JSON text, indented by two spaces.
std::string MarshalRequest(const CommandRequest& request);
// One command's JSON form.
json::Value MarshalCommand(const CommandWrapper& command);

}  // namespace morvarest::cli
