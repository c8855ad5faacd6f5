// The activity listing and its query grammar.
#include <algorithm>
#include <map>

#include "app/server/activity/activity.hpp"
#include "app/server/api/activities.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/logger/logger.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace fm::api {

namespace {

namespace json = common::json;
using common::http::Request;
using common::http::Response;

const std::map<std::string, std::string, std::less<>>& activityNames() {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"Firmware update", "ACTIVITY_NAME_FIRMWARE_UPDATE"},
      {"Server discovery", "ACTIVITY_NAME_SERVER_DISCOVERY"},
      {"Server add", "ACTIVITY_NAME_SERVER_ADD"},
      {"Server delete", "ACTIVITY_NAME_SERVER_DELETE"},
  };
  return names;
}

// ---------------------------------------------------------------------------------------------
// Listing

using ActivitySourceJSON = common::firmware_manager::ActivitySource;
using ActivityJSON = common::firmware_manager::Activity;
using common::firmware_manager::ActivityList;

ActivitySourceJSON buildActivitySource(const localization::Service* catalogues,
                                       const localization::Language& language,
                                       const database::Activity& row) {
  ActivitySourceJSON source;
  source.name = row.ResourceName.value_or("");
  source.displayName = source.name;
  if (auto found = activityNames().find(source.name); found != activityNames().end()) {
    source.displayName = localization::ResolveError(catalogues, language, found->second);
  }
  const std::string category = row.Category.value_or("");
  if (category == "jobs") {
    source.resourceUri = row.JobURI.value_or("");
    source.type = localization::ResolveError(catalogues, language, "ACTIVITY_SOURCE_TYPE_JOB");
  } else if (category == "servers") {
    source.resourceUri = row.AssociatedServerURI.value_or("");
    source.type = localization::ResolveError(catalogues, language, "ACTIVITY_SOURCE_TYPE_SERVER");
  }
  if (source.resourceUri) {
    std::string_view uri = *source.resourceUri;
    while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
    const size_t slash = uri.rfind('/');
    source.id = std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
  }
  return source;
}

ActivityJSON convertActivityToAPI(const localization::Service* catalogues,
                                  const localization::Language& language,
                                  const database::Activity& row) {
  ActivityJSON out;
  out.title = row.Title.value_or("");
  out.message = row.Message.value_or("");
  out.recommendedAction = row.RecommendedAction.value_or("");
  if (row.ActivityKey && !row.ActivityKey->empty()) {
    localization::Args args;
    if (row.ActivityArgs && !row.ActivityArgs->empty()) {
      if (auto status = json::decodeInto(*row.ActivityArgs, args); !status) {
        logger::Warn("activity {} has unreadable activity_args: {}", row.ID, status.error().text());
        args.clear();
      }
    }
    auto text = activity::resolveActivity(catalogues, language, *row.ActivityKey, args);
    if (text.found) {
      out.title = text.title;
      out.message = text.message;
      out.recommendedAction = text.recommendedAction;
    }
  }
  out.associatedServerUri = row.AssociatedServerURI.value_or("");
  out.baselineUri = row.AssociatedBaselineURI.value_or("");
  out.createdAt = row.CreatedAt;
  out.updatedAt = row.UpdatedAt;
  out.generation = row.Generation.value_or(1);
  out.id = row.ID;
  out.source = buildActivitySource(catalogues, language, row);
  return out;
}

struct RawValue {
  std::string value;
  bool found = false;
};

// The value of `name` from the raw query; a bad escape in the value or an earlier key fails.
common::Result<RawValue> rawQueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t end = query.find_first_of("&;");
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    const size_t eq = piece.find('=');
    auto key = common::http::percentDecode(piece.substr(0, eq), true);
    if (!key) return common::Error("invalid query key encoding");
    if (*key != name) continue;
    std::string_view raw = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto decoded = common::http::percentDecode(raw, false);
    if (!decoded) return common::Error("invalid filter encoding");
    // "+" is a space outside quotes and itself inside them.
    std::string out;
    bool quoted = false;
    for (char c : *decoded) {
      if (c == '\'') quoted = !quoted;
      out += (c == '+' && !quoted) ? ' ' : c;
    }
    return RawValue{out, true};
  }
  return RawValue{};
}

void getActivities(Services& services, Request& request, Response& response) {
  database::ActivityListFilter filter;
  filter.Category = request.queryParam("category").value_or("");
  const size_t mark = request.target.find('?');
  const std::string_view rawQuery = mark == std::string::npos
                                        ? std::string_view{}
                                        : std::string_view(request.target).substr(mark + 1);
  auto raw = rawQueryValue(rawQuery, "filter");
  if (!raw) {
    respondError(response, ApiError::ActivityFilterEncodingInvalid);
    return;
  }
  if (raw->found) {
    auto uri = parseActivityFilter(raw->value);
    if (!uri) {
      respondError(response, ApiError::ActivityFilterUnsupported);
      return;
    }
    filter.AssociatedServerURI = *uri;
  }
  filter.IncludeHidden = request.queryParam("includeHidden").value_or("") == "true";
  auto sort = parseActivitySort(request.queryParam("sort").value_or(""));
  if (!sort) {
    respondErrorText(response, ApiError::ActivitySortInvalid, sort.error().text());
    return;
  }
  filter.SortField = sort->field;
  filter.SortDir = sort->direction;
  const int offset = getIntParam(request, "offset", 0);
  if (offset < 0) {
    respondError(response, ApiError::ActivityOffsetInvalid);
    return;
  }
  int pageSize = getIntParam(request, "count", 25);
  if (pageSize < 1 || pageSize > 100) {
    respondError(response, ApiError::ActivityCountInvalid);
    return;
  }
  if (auto limit = request.queryParam("limit"); limit && !limit->empty()) {
    pageSize = getIntParam(request, "limit", 0);
    if (pageSize < 1 || pageSize > 100) {
      respondError(response, ApiError::ActivityLimitInvalid);
      return;
    }
  }
  auto page = services.Activities->List({}, filter, pageSize, offset);
  if (!page) {
    logger::Error("failed to list activities: {}", page.error().text());
    respondError(response, ApiError::ActivityQueryFailed);
    return;
  }
  const std::string language = responseLanguage(response);
  ActivityList list;
  for (const auto& row : page->Items)
    list.items.push_back(convertActivityToAPI(services.Localization, language, row));
  list.count = static_cast<int64_t>(list.items.size());
  list.offset = offset;
  list.total = page->TotalCount;
  respondJSON(response, 200, list);
}

}  // namespace

common::Result<ActivitySort> parseActivitySort(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) return ActivitySort{"createdAt", "desc"};
  if (words.size() > 2) return common::Error("invalid sort value " + common::text::quote(text));
  bool known = false;
  for (const auto& [name, column] : database::ActivitySortFields())
    known = known || name == words[0];
  if (!known) return common::Error("invalid sort field " + common::text::quote(words[0]));
  if (words.size() == 1) return ActivitySort{words[0], words[0] == "createdAt" ? "desc" : "asc"};
  const std::string direction = common::text::asciiLower(words[1]);
  if (direction != "asc" && direction != "desc") {
    return common::Error("invalid sort direction " + common::text::quote(words[1]) +
                         "; must be asc or desc");
  }
  return ActivitySort{words[0], direction};
}

common::Result<std::string> parseActivityFilter(std::string_view text) {
  const common::Error unsupported("unsupported activity filter");
  auto trim = [](std::string_view t) {
    while (!t.empty() &&
           (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
      t.remove_prefix(1);
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
      t.remove_suffix(1);
    return t;
  };
  text = trim(text);
  if (text.empty()) return std::string();
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
    text = trim(text.substr(1, text.size() - 2));
  const size_t eq = text.find(" eq ");
  if (eq == std::string_view::npos) return unsupported;
  const std::string_view left = trim(text.substr(0, eq));
  const std::string_view right = trim(text.substr(eq + 4));
  if (left != "associatedServerUri" && left != "resourceUri") return unsupported;
  if (right.size() < 3 || right.front() != '\'' || right.back() != '\'') return unsupported;
  return std::string(right.substr(1, right.size() - 2));
}

void registerActivityRoutes(common::http::Router& router, Services& services) {
  Services* svc = &services;
  router.get("", [svc](Request& q, Response& r) { getActivities(*svc, q, r); },
             {.name = "getActivities"});
}

}  // namespace fm::api