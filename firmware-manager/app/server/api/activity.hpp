// Recording activities: the user-facing events about servers and jobs, stored with their English
// texts and the key and arguments to render them again in the reader's language.
#pragma once

#include <map>
#include <string>

#include "app/server/database/activity_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "common/error.hpp"

namespace fm::api {

struct Services;

struct ActivityParams {
  std::string ResourceName;
  std::string AssociatedServerURI;
  std::string AssociatedBaselineURI;
  std::string Title;
  std::string Message;
  std::string RecommendedAction;
  std::string JobURI;
  std::string ActivityKey;
  std::map<std::string, std::string> ActivityArgs;
  bool SkipServerURIInference = false;
};

common::Result<database::Activity> CreateActivity(Services* services, const ActivityParams& params);
common::Result<database::Activity> CreateActivity(const ActivityParams& params);

// Renders an activity key in `language`; `jobTitle` and `reason` arguments are catalogue keys
// themselves and are rendered first.
localization::ActivityText resolveActivity(const localization::Service* catalogues,
                                           const localization::Language& language, std::string_view key,
                                           const localization::Args& args);

// The server URI a job is about, "" when none.
std::string inferAssociatedServerURIFromJob(Services* services, const std::string& jobURI);

}  // namespace fm::api
