#include "redfishlib/internal/commands/common/command_kinds.hpp"

#include <algorithm>
#include <string>

namespace morvarest::helpers {
namespace {

std::string normalized(std::string_view name) {
  size_t begin = name.find_first_not_of(" \t\r\n\v\f");
  size_t end = name.find_last_not_of(" \t\r\n\v\f");
  std::string out = begin == std::string_view::npos
                        ? std::string()
                        : std::string(name.substr(begin, end - begin + 1));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool IsUnauthenticatedCommand(std::string_view name) {
  std::string word = normalized(name);
  return word == "login" || word == "appaccount" || word == "detectmorva" || word == "logconfig";
}

bool IsLogCommand(std::string_view name) { return normalized(name) == "logconfig"; }

bool IsMultiServerLogRun(std::string_view name, std::string_view mpfile) {
  return normalized(name) == "serverlogs" && !normalized(mpfile).empty();
}

}  // namespace morvarest::helpers
