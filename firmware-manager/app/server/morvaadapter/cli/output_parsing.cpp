#include "app/server/morvaadapter/cli/output_parsing.hpp"

#include <cctype>

#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::morvaadapter::cli {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The three digits of the first "[ddd]".
std::optional<std::string_view> firstStatus(std::string_view output) {
  for (size_t at = output.find('['); at != std::string_view::npos; at = output.find('[', at + 1)) {
    if (at + 4 < output.size() && isDigit(output[at + 1]) && isDigit(output[at + 2]) &&
        isDigit(output[at + 3]) && output[at + 4] == ']') {
      return output.substr(at + 1, 3);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ExtractJSON(std::string_view output) {
  size_t start = 0;
  constexpr std::string_view kMarker = "Body Response of ";
  if (size_t marker = output.find(kMarker); marker != std::string_view::npos) {
    size_t colon = output.find(':', marker + kMarker.size());
    if (colon != std::string_view::npos) {
      start = colon + 1;
      while (start < output.size() && (output[start] == ' ' || output[start] == '\t')) ++start;
    }
  }
  while (true) {
    size_t open = output.find('{', start);
    if (open == std::string_view::npos) return std::nullopt;
    bool escaped = false;
    bool inString = false;
    int depth = 0;
    size_t end = std::string_view::npos;
    for (size_t i = open; i < output.size(); ++i) {
      char c = output[i];
      if (escaped) {
        escaped = false;
        continue;
      }
      if (c == '\\') {
        escaped = true;
        continue;
      }
      if (c == '"') {
        inString = !inString;
        continue;
      }
      if (inString) continue;
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 1) {
          end = i;
          break;
        }
        --depth;
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view candidate = output.substr(open, end - open + 1);
    if (common::json::Document::parse(candidate).ok()) return candidate;
    start = end + 1;
  }
}

std::string EnsureTrailingSlash(std::string_view path) {
  std::string out(path);
  if (out.find("/redfish/v1/") != std::string::npos && (out.empty() || out.back() != '/'))
    out += '/';
  return out;
}

models::RetCode ValidateReturnCode(std::string_view operation, std::string_view output,
                                   models::NodeMode mode) {
  using models::RetCode;
  const std::string lower = common::text::asciiLower(output);
  if (operation == "logout" && lower.find("logging session out.") != std::string::npos)
    return RetCode::kSuccess;
  if (operation == "login" && mode == models::NodeMode::kLocal &&
      lower.find("done") != std::string::npos) {
    return RetCode::kSuccess;
  }
  auto status = firstStatus(output);
  if (!status) return RetCode::kUnexpectedReturnCode;
  if (*status == "200") {
    if (operation == "rawget" && output.find('{') == std::string_view::npos)
      return RetCode::kNoJSONData;
    return RetCode::kSuccess;
  }
  if (*status == "201") return RetCode::kSuccess;
  if (*status == "204") return RetCode::kNoContent;
  if (*status == "400") return RetCode::kBadRequest;
  if (*status == "401") return RetCode::kUnauthorized;
  if (*status == "403") return RetCode::kForbidden;
  if (*status == "404") return RetCode::kResourceNotFound;
  if (*status == "412") return RetCode::kServerStateChanged;
  if (*status == "500") return RetCode::kInternalServerError;
  return RetCode::kUnexpectedReturnCode;
}

std::optional<models::SecurityState> ExtractSecurityState(std::string_view output) {
  constexpr std::string_view kPrefix = "High security mode [";
  for (size_t at = output.find(kPrefix); at != std::string_view::npos;
       at = output.find(kPrefix, at + 1)) {
    size_t digit = at + kPrefix.size();
    if (digit + 1 < output.size() && isDigit(output[digit]) && output[digit + 1] == ']') {
      return static_cast<models::SecurityState>(output[digit] - '0');
    }
  }
  return std::nullopt;
}

int parsePostResponse(std::string_view output, int code) {
  if (code == 0) return 0;
  for (std::string_view line : {"[200] The operation completed successfully.",
                                "[201] The operation completed successfully.",
                                "[200] CAUTION: A Trusted Module is detected"}) {
    if (output.find(line) != std::string_view::npos) return 0;
  }
  return code;
}

bool componentAlreadyExists(std::string_view output) {
  constexpr std::string_view kStart = "A component with the same name (";
  constexpr std::string_view kEnd = ") has been found";
  for (size_t at = output.find(kStart); at != std::string_view::npos;
       at = output.find(kStart, at + 1)) {
    // ".+" is greedy within a line: any later ") has been found" on the same line closes it.
    size_t from = at + kStart.size();
    size_t lineEnd = output.find('\n', from);
    std::string_view rest = output.substr(
        from, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - from);
    size_t end = rest.rfind(kEnd);
    if (end != std::string_view::npos && end >= 1) return true;
  }
  return false;
}

}  // namespace fm::morvaadapter::cli
