// Error messages and activity texts in the user's language, from catalogues built into the
// program (English, Japanese, Simplified Chinese), with named placeholders in braces.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace fm::localization {

using common::Result;
using common::Status;

using Language = std::string;
inline const std::vector<Language>& supportedLanguages() {
  static const std::vector<Language> languages = {"en", "ja", "zh-CN"};
  return languages;
}

struct ErrorEntry {
  std::string message;
};
struct ActivityEntry {
  std::string title;
  std::string message;
  std::string recommendedAction;
};
using Args = std::map<std::string, std::string>;

struct ActivityText {
  std::string title;
  std::string message;
  std::string recommendedAction;
  bool found = false;
};

// The loaded catalogues; not changed after loading, so shared without a lock.
class Service {
 public:
  std::string ResolveError(const Language& language, std::string_view code,
                           const Args& args = {}) const;
  ActivityText ResolveActivity(const Language& language, std::string_view key,
                               const Args& args = {}) const;

  std::map<Language, std::map<std::string, ErrorEntry>> errors;
  std::map<Language, std::map<std::string, ActivityEntry>> activities;
};

// Reads one catalogue file by its path under the catalogue tree ("locales/en/errors.json").
using FileSource = std::function<Result<std::string>(const std::string& path)>;

// Loads every language; "en" must load, the others are skipped with a warning. With `strict`,
// every translation must have every English key with the same placeholders.
Result<Service> Load(bool strict);
Result<Service> Load(bool strict, const FileSource& files);
Status validateStrictCatalogs(const Service& service);

// With no service, the built-in catalogues loaded once on first use.
const Service& orEmbedded(const Service* service);
std::string ResolveError(const Service* service, const Language& language, std::string_view code,
                         const Args& args = {});
ActivityText ResolveActivity(const Service* service, const Language& language, std::string_view key,
                             const Args& args = {});

// Fills {name} placeholders; an unknown name stays as written and is logged.
std::string Format(std::string_view templateText, const Args& args);
// The placeholder names of a text, sorted, without duplicates.
std::vector<std::string> placeholdersIn(std::string_view text);

// "en-GB" -> "en", "zh_Hant" -> "zh-CN"; nullopt for an unsupported language.
std::optional<Language> Normalize(std::string_view tag);
// The request's languages, best first; never empty ("en" is always last or earlier).
std::vector<Language> ParseAcceptLanguage(std::string_view header);
double parseQuality(std::string_view parameters);

}  // namespace fm::localization
