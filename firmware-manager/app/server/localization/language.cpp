#include <algorithm>

#include "common/text.hpp"
#include "app/server/localization/localization.hpp"

namespace fm::localization {
namespace {

namespace text = common::text;

std::vector<std::string_view> split(std::string_view value, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = value.find(separator, start);
    parts.push_back(
        value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<Language> Normalize(std::string_view tag) {
  std::string cleaned(text::trimSpace(tag));
  if (cleaned.empty()) return std::nullopt;
  std::replace(cleaned.begin(), cleaned.end(), '_', '-');
  std::string primary = text::asciiLower(std::string_view(cleaned).substr(0, cleaned.find('-')));
  if (primary == "en") return Language("en");
  if (primary == "ja") return Language("ja");
  if (primary == "zh" || primary == "cn") return Language("zh-CN");
  return std::nullopt;
}

double parseQuality(std::string_view parameters) {
  for (std::string_view parameter : split(parameters, ';')) {
    size_t equals = parameter.find('=');
    std::string_view name = text::trimSpace(parameter.substr(0, equals));
    if (!text::equalsIgnoreCase(name, "q")) continue;
    if (equals == std::string_view::npos) return 1.0;
    auto value =
        text::parseDouble(text::trimSpace(parameter.substr(equals + 1)), {.allowPlus = true});
    return value ? *value : 1.0;
  }
  return 1.0;
}

std::vector<Language> ParseAcceptLanguage(std::string_view header) {
  struct Choice {
    Language language;
    double quality;
  };
  std::vector<Choice> choices;
  for (std::string_view part : split(header, ',')) {
    size_t semicolon = part.find(';');
    std::string_view tag = text::trimSpace(part.substr(0, semicolon));
    if (tag.empty()) continue;
    double quality =
        semicolon == std::string_view::npos ? 1.0 : parseQuality(part.substr(semicolon + 1));
    if (!(quality > 0)) continue;
    std::optional<Language> language = tag == "*" ? std::optional<Language>("en") : Normalize(tag);
    if (!language) continue;
    choices.push_back({*language, quality});
  }
  std::stable_sort(choices.begin(), choices.end(),
                   [](const Choice& a, const Choice& b) { return a.quality > b.quality; });
  std::vector<Language> ordered;
  for (const Choice& choice : choices) {
    if (std::find(ordered.begin(), ordered.end(), choice.language) == ordered.end()) {
      ordered.push_back(choice.language);
    }
  }
  if (std::find(ordered.begin(), ordered.end(), "en") == ordered.end()) ordered.push_back("en");
  return ordered;
}

}  // namespace fm::localization
