#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"

#include "common/text.hpp"

namespace fm::localization {
namespace {

// Upper-case words joined by underscores: the shape of a symbolic code, as opposed to a sentence.
bool looksLikeKey(std::string_view code) {
  if (code.empty() || code.front() < 'A' || code.front() > 'Z') return false;
  bool afterUnderscore = false;
  for (char c : code) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_') {
      if (afterUnderscore) return false;
      afterUnderscore = true;
    } else if (word) {
      afterUnderscore = false;
    } else {
      return false;
    }
  }
  return !afterUnderscore;
}

template <class Map>
const typename Map::mapped_type::mapped_type*
lookup(const Map& catalogues, const Language& language, std::string_view key) {
  for (const Language* candidate : {&language, static_cast<const Language*>(nullptr)}) {
    auto languageIt = catalogues.find(candidate != nullptr ? *candidate : Language("en"));
    if (languageIt == catalogues.end()) continue;
    auto found = languageIt->second.find(std::string(key));
    if (found != languageIt->second.end()) return &found->second;
  }
  return nullptr;
}

}  // namespace

std::string Service::ResolveError(const Language& language, std::string_view code,
                                  const Args& args) const {
  if (const ErrorEntry* entry = lookup(errors, language, code)) return Format(entry->message, args);
  if (looksLikeKey(code)) {
    logger::Warn("localization: message key {} has no catalog entry; falling back to the raw key",
                 common::text::quote(code));
  }
  return Format(code, args);
}

ActivityText Service::ResolveActivity(const Language& language, std::string_view key,
                                      const Args& args) const {
  const ActivityEntry* entry = lookup(activities, language, key);
  if (entry == nullptr) return {};
  return {Format(entry->title, args), Format(entry->message, args),
          Format(entry->recommendedAction, args), true};
}

std::string ResolveError(const Service* service, const Language& language, std::string_view code,
                         const Args& args) {
  return orEmbedded(service).ResolveError(language, code, args);
}

ActivityText ResolveActivity(const Service* service, const Language& language, std::string_view key,
                             const Args& args) {
  return orEmbedded(service).ResolveActivity(language, key, args);
}

}  // namespace fm::localization
