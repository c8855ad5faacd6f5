#include "redfishlib/output/results.hpp"

#include <charconv>

namespace morvarest::output {
namespace {

// A decimal integer with an optional sign and nothing else.
bool readDecimal(const std::string& text, std::int64_t& out) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  bool negative = false;
  if (*begin == '+' || *begin == '-') {
    negative = *begin == '-';
    ++begin;
  }
  if (begin == end || *begin == '+' || *begin == '-') return false;
  std::int64_t magnitude = 0;
  auto [stop, error] = std::from_chars(begin, end, magnitude);
  if (error != std::errc() || stop != end) return false;
  out = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

CommandResult CommandResult::Success(json::Value data, std::string message) {
  CommandResult result;
  result.Data = std::move(data);
  result.Status = kStatusSuccess;
  result.Message = std::move(message);
  return result;
}

CommandResult CommandResult::Failed(std::int64_t seq, int code, std::string reason) {
  CommandResult result = Failed(seq, code);
  result.ErrorReason = json::Value::String(reason);
  return result;
}

CommandResult CommandResult::Failed(std::int64_t seq, int code) {
  CommandResult result;
  result.CommandSeqID = seq;
  result.Status = kStatusFailed;
  result.Error = json::Value::Int(code);
  return result;
}

std::int64_t CommandResult::ErrorCode() const {
  const auto& value = Error.get();
  if (value.IsInt64()) return value.GetInt64();
  return 0;
}

json::Value ToJSON(const CommandResult& result) {
  json::Value out = json::Value::Object();
  out.Set("data", result.Data);
  out.Set("error", result.Error);
  out.Set("error_reason", result.ErrorReason);
  out.Set("commandSeqId", json::Value::Int(result.CommandSeqID));
  out.Set("status", json::Value::String(result.Status));
  return out;
}

json::Value ToJSON(const ExecutionResponse& response) {
  json::Value servers = json::Value::Array();
  for (const ServerResult& server : response.ServerResults) {
    json::Value results = json::Value::Array();
    for (const CommandResult& result : server.CommandResults) {
      json::Value encoded = ToJSON(result);
      results.doc().PushBack(rapidjson::Value(encoded.get(), results.allocator()),
                             results.allocator());
    }
    json::Value entry = json::Value::Object();
    entry.Set("commandResults", results);
    json::Value host = json::Value::Object();
    host.Set("url", json::Value::String(server.host.URL));
    entry.Set("host", host);
    servers.doc().PushBack(rapidjson::Value(entry.get(), servers.allocator()), servers.allocator());
  }
  json::Value summary = json::Value::Object();
  summary.Set("failed_commands", json::Value::Int(response.summary.FailedCommands));
  summary.Set("successful_commands", json::Value::Int(response.summary.SuccessfulCommands));
  summary.Set("total_commands", json::Value::Int(response.summary.TotalCommands));
  summary.Set("total_hosts", json::Value::Int(response.summary.TotalHosts));
  json::Value out = json::Value::Object();
  out.Set("serverResults", servers);
  out.Set("summary", summary);
  return out;
}

ReturnCode ComputeReturnCode(const ExecutionResponse& response) {
  for (const ServerResult& server : response.ServerResults) {
    for (const CommandResult& result : server.CommandResults) {
      const rapidjson::Value& error = result.Error.get();
      if (error.IsInt64() && error.GetInt64() != 0) return {error.GetInt64(), {}};
      if (error.IsUint64() && error.GetUint64() != 0)
        return {static_cast<std::int64_t>(error.GetUint64()), {}};
      if (error.IsString()) {
        std::string text(error.GetString(), error.GetStringLength());
        std::int64_t code = 0;
        if (readDecimal(text, code) && code != 0) return {code, text};
      }
    }
  }
  return {};
}

}  // namespace morvarest::output
