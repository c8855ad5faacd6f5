#include <fmt/format.h>

#include <mutex>

#include "common/json.hpp"
#include "common/text.hpp"
#include "app/server/embedded_files.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"

namespace fm::localization {

OSTREL_JSON_FIELDS(ErrorEntry, field("message", &ErrorEntry::message))
OSTREL_JSON_FIELDS(ActivityEntry, field("title", &ActivityEntry::title),
                   field("message", &ActivityEntry::message),
                   field("recommendedAction", &ActivityEntry::recommendedAction))

namespace {

Result<std::string> embeddedFile(const std::string& path) {
  auto found = embedded::find("localization/" + path);
  if (!found) return common::Error(fmt::format("open {}: file does not exist", path));
  return std::string(*found);
}

template <class Entry>
Result<std::map<std::string, Entry>> loadCatalogFile(const FileSource& files,
                                                     const std::string& path) {
  auto bytes = files(path);
  if (!bytes) return common::Error::wrap(fmt::format("read catalog {}", path), bytes.error());
  auto decoded = common::json::decode<std::map<std::string, Entry>>(*bytes);
  if (!decoded) return common::Error::wrap(fmt::format("parse catalog {}", path), decoded.error());
  return decoded;
}

}  // namespace

Result<Service> Load(bool strict) { return Load(strict, embeddedFile); }

Result<Service> Load(bool strict, const FileSource& files) {
  Service service;
  for (const Language& language : supportedLanguages()) {
    auto errors = loadCatalogFile<ErrorEntry>(files, "locales/" + language + "/errors.json");
    if (errors) {
      service.errors[language] = std::move(errors).value();
    } else if (language == "en") {
      return errors.error();
    } else {
      logger::Warn("localization: skipping {} error catalog: {}", language, errors.error().text());
    }
    auto activities =
        loadCatalogFile<ActivityEntry>(files, "locales/" + language + "/activities.json");
    if (activities) {
      service.activities[language] = std::move(activities).value();
    } else if (language == "en") {
      return activities.error();
    } else {
      logger::Warn("localization: skipping {} activity catalog: {}", language,
                   activities.error().text());
    }
  }
  if (strict) {
    if (Status valid = validateStrictCatalogs(service); !valid) return valid.error();
  }
  return service;
}

Status validateStrictCatalogs(const Service& service) {
  static const std::map<std::string, ErrorEntry> kNoErrors;
  static const std::map<std::string, ActivityEntry> kNoActivities;
  auto errorsOf = [&](const Language& language) -> const std::map<std::string, ErrorEntry>& {
    auto found = service.errors.find(language);
    return found == service.errors.end() ? kNoErrors : found->second;
  };
  auto activitiesOf = [&](const Language& language) -> const std::map<std::string, ActivityEntry>& {
    auto found = service.activities.find(language);
    return found == service.activities.end() ? kNoActivities : found->second;
  };
  std::vector<std::string> problems;
  for (const Language& language : supportedLanguages()) {
    if (language == "en") continue;
    const auto& translatedErrors = errorsOf(language);
    for (const auto& [code, entry] : errorsOf("en")) {
      auto found = translatedErrors.find(code);
      if (found == translatedErrors.end()) {
        problems.push_back(
            fmt::format("error {} missing in {}", common::text::quote(code), language));
      } else if (placeholdersIn(entry.message) != placeholdersIn(found->second.message)) {
        problems.push_back(fmt::format("error {} in {} has mismatched placeholders",
                                       common::text::quote(code), language));
      }
    }
    const auto& translatedActivities = activitiesOf(language);
    for (const auto& [key, entry] : activitiesOf("en")) {
      auto found = translatedActivities.find(key);
      if (found == translatedActivities.end()) {
        problems.push_back(
            fmt::format("activity {} missing in {}", common::text::quote(key), language));
        continue;
      }
      const ActivityEntry& other = found->second;
      if (placeholdersIn(entry.title) != placeholdersIn(other.title) ||
          placeholdersIn(entry.message) != placeholdersIn(other.message) ||
          placeholdersIn(entry.recommendedAction) != placeholdersIn(other.recommendedAction)) {
        problems.push_back(fmt::format("activity {} in {} has mismatched placeholders",
                                       common::text::quote(key), language));
      }
    }
  }
  if (problems.empty()) return common::okStatus();
  std::string text = "localization: strict catalog validation failed:";
  for (const auto& problem : problems) text += "\n" + problem;
  return common::Error(text);
}

const Service& orEmbedded(const Service* service) {
  if (service != nullptr) return *service;
  static const Service fallback = [] {
    auto loaded = Load(false);
    if (loaded) return std::move(loaded).value();
    logger::Error("localization: loading embedded catalogs: {}", loaded.error().text());
    return Service{};
  }();
  return fallback;
}

}  // namespace fm::localization
