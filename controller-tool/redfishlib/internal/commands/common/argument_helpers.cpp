#include "redfishlib/internal/commands/common/argument_helpers.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::helpers {
namespace {

std::string_view trimSpace(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(begin, end - begin + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

common::Status ValidateDateTime(std::string_view text) {
  // Shape "dddd-dd-ddTdd:dd:dd" then an optional "Z".
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  bool ok =
      text.size() == kShape.size() || (text.size() == kShape.size() + 1 && text.back() == 'Z');
  for (size_t i = 0; ok && i < kShape.size(); ++i) {
    ok = kShape[i] == 'd' ? isDigit(text[i]) : text[i] == kShape[i];
  }
  if (ok) return common::okStatus();
  return common::Error(
      "Invalid redfish date-time format. Accepted formats: YYYY-MM-DDThh:mm:ss, YYYY-MM-DDThh:mm:ssZ");
}

common::Result<std::map<std::string, std::string>> BuildRequestHeaders(const model::Args& args) {
  std::map<std::string, std::string> headers;
  auto found = args.find("headers");
  if (found == args.end() || !found->second.IsArray()) return headers;
  for (const auto& element : found->second.get().GetArray()) {
    if (!element.IsString()) continue;
    std::string_view entry(element.GetString(), element.GetStringLength());
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      return commands::MakeValidationError("Error: Invalid format for --headers option.", 3);
    }
    std::string_view name = trimSpace(entry.substr(0, colon));
    if (name.empty())
      return commands::MakeValidationError("Error:Invalid format for --headers option.", 3);
    headers[std::string(name)] = std::string(trimSpace(entry.substr(colon + 1)));
  }
  return headers;
}

ProcessedPath ProcessPath(const model::Args& args) {
  ProcessedPath result;
  auto found = args.find("path");
  std::string path = found == args.end() ? std::string() : found->second.AsString();
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);
  std::string_view beforeQuery = std::string_view(path).substr(0, path.find('?'));
  result.IsServiceRoot = beforeQuery == "/redfish/v1/" || beforeQuery == "/redfish/v1";
  if (path.ends_with("?=.")) path.replace(path.size() - 3, 3, "?$expand=.");
  auto expand = args.find("expand");
  if (expand != args.end() && expand->second.IsTrue()) {
    // A second "?" would break the query the path already has.
    path += path.find('?') == std::string::npos ? "?$expand=." : "&$expand=.";
  }
  result.Path = std::move(path);
  return result;
}

std::string NormalizeHostURL(std::string_view hostURL) {
  std::string_view text = trimSpace(hostURL);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::string lowered = lower(text);
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) return std::string(text);
  return "https://" + std::string(text);
}

std::pair<std::string, std::string> BasicCredentialsFromHost(const model::Host* host) {
  if (host == nullptr || !host->auth) return {};
  if (const model::BasicAuth* basic = host->auth->basic())
    return {basic->Username, basic->Password};
  return {};
}

bool HasExactCredentials(const model::Host* host) {
  if (host == nullptr || !host->auth) return false;
  const model::BasicAuth* basic = host->auth->basic();
  return basic != nullptr && basic->Exact;
}

std::pair<std::string, std::string> SentBasicCredentials(const model::Host* host) {
  auto [user, password] = BasicCredentialsFromHost(host);
  if (HasExactCredentials(host)) return {std::move(user), std::move(password)};
  return {std::string(common::text::trimSpace(user)),
          std::string(common::text::trimSpace(password))};
}

std::string HumanReadableTime(std::chrono::duration<double> duration) {
  double seconds = std::trunc(duration.count());
  auto total = static_cast<long long>(seconds);
  long long hours = total / 3600;
  long long minutes = (total % 3600) / 60;
  long long rest = total % 60;
  return fmt::format("{:02d} hour(s) {:02d} minute(s) {:02d} second(s)", hours, minutes, rest);
}

bool AllCommandsAllowHostlessExecution(const std::vector<model::Command>& commands) {
  if (commands.empty()) return false;
  return std::all_of(commands.begin(), commands.end(), [](const model::Command& command) {
    std::string name = lower(trimSpace(command.command));
    if (name == "logconfig") return true;
    if (command.BoolArg("no_auth")) return true;
    return name == "serverlogs" && !trimSpace(command.StringArg("mpfile")).empty();
  });
}

}  // namespace morvarest::helpers
