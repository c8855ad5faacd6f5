// Argument, path, header and host-URL helpers shared by the commands, and the classification of
// requests that may run without a host.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/model/request.hpp"

namespace morvarest::helpers {

// Accepts YYYY-MM-DDThh:mm:ss with an optional final "Z"; digits are not checked as a date.
common::Status ValidateDateTime(std::string_view text);

// The "headers" argument as a header map; a malformed entry is a validation error with code 3.
common::Result<std::map<std::string, std::string>> BuildRequestHeaders(const model::Args& args);

struct ProcessedPath {
  std::string Path;
  bool IsServiceRoot = false;
};
// The "path" argument with surrounding quotes removed and "$expand=." applied.
ProcessedPath ProcessPath(const model::Args& args);

// Trimmed, trailing "/" removed, "https://" put in front unless a scheme is written.
std::string NormalizeHostURL(std::string_view hostURL);

// User name and password of a basic host; two empty texts for anything else.
std::pair<std::string, std::string> BasicCredentialsFromHost(const model::Host* host);
// The same as they go to the controller: trimmed of blanks when typed, as handed over when exact.
std::pair<std::string, std::string> SentBasicCredentials(const model::Host* host);
// True when the host's basic credentials are exact ones (see model::BasicAuth).
bool HasExactCredentials(const model::Host* host);

// "HH hour(s) MM minute(s) SS second(s)" of the whole seconds.
std::string HumanReadableTime(std::chrono::duration<double> duration);

// True when every command of a non-empty list may run without a target host.
bool AllCommandsAllowHostlessExecution(const std::vector<model::Command>& commands);

}  // namespace morvarest::helpers
