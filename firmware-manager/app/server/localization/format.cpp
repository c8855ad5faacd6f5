#include <algorithm>

#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"

namespace fm::localization {

std::string Format(std::string_view templateText, const Args& args) {
  if (templateText.find('{') == std::string_view::npos) return std::string(templateText);
  std::string out;
  out.reserve(templateText.size());
  size_t position = 0;
  while (position < templateText.size()) {
    size_t open = templateText.find('{', position);
    if (open == std::string_view::npos) break;
    size_t close = templateText.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(templateText.substr(position, open - position));
    const std::string name(templateText.substr(open + 1, close - open - 1));
    auto found = args.find(name);
    if (found != args.end()) {
      out.append(found->second);  // values go in as they are, never substituted again
    } else {
      logger::Warn("localization: no argument supplied for placeholder {{{}}}", name);
      out.append(templateText.substr(open, close - open + 1));
    }
    position = close + 1;
  }
  out.append(templateText.substr(std::min(position, templateText.size())));
  return out;
}

std::vector<std::string> placeholdersIn(std::string_view text) {
  std::vector<std::string> names;
  size_t position = 0;
  for (;;) {
    size_t open = text.find('{', position);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(open + 1, close - open - 1));
    position = close + 1;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace fm::localization
