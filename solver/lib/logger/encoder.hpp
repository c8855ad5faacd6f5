// The solver's log line: "time:requestID:sequenceID:LEVEL:service:file:line: message" and, when
// pairs remain, one space and one compact JSON object with byte-sorted keys.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/logger/log_value.hpp"

namespace solver::logger {

using Level = constants::LogLevel;

using Field = std::pair<std::string, LogValue>;

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string_view file;  // full source path; the line shows its base name
  int line = 0;
  std::string_view message;
};

// Encodes one entry and its fields into one line ending with '\n'.
std::string EncodeLine(const Entry& entry, const std::vector<Field>& fields);
// The same line appended to `out`.
void AppendLine(std::string& out, const Entry& entry, const std::vector<Field>& fields);

// The line of a request's logger, its header values given as they are and `pairs` alternating
// keys and values. The caller has checked the pairs' shape: an even count, every key a string and
// none of them a header key (IsHeaderKey); anything else goes through AppendLine.
void AppendRequestLine(std::string& out, const Entry& entry, std::string_view requestId,
                       int64_t sequenceId, std::string_view service,
                       const std::vector<LogValue>& pairs);
// "requestID", "sequenceID" and "service": keys that the header takes from the object.
bool IsHeaderKey(std::string_view key);

// JSON text of one value, as the object shows it; false when the value has no JSON form.
bool AppendJsonValue(std::string& out, const LogValue& value);

// Go-style texts the object uses for durations and points in time.
std::string FormatDuration(std::chrono::nanoseconds duration);
std::string FormatRFC3339Local(std::chrono::system_clock::time_point time);
std::string FormatHeaderTime(std::chrono::system_clock::time_point time);

// Text shown in place of a password or token.
inline constexpr std::string_view kMaskedSecret = "********";
// True for keys whose value is a credential: "password" or "token" in any case.
bool IsSecretKey(std::string_view key);

}  // namespace solver::logger
