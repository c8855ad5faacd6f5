// GET /discovered-servers: what the latest Server Discovery job found.
#include <filesystem>

#include "app/server/activity/activity.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/logger/logger.hpp"
#include "common/child_process.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::api {

using database::nullIfEmpty;

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

// Checks the query, reads one page of rows and writes the reply, returning at the first failure.
// The database is not asked until the parameters have passed.
void listDiscovered(Services& svc, Request& request, Response& response) {
  static const std::set<std::string, std::less<>> kSupported = {
      "filter", "limit", "offset", "method", "hide", "externalManager", "onboarding"};
  // An unknown parameter is refused rather than ignored, so a misspelt offset cannot silently
  // yield the first page.
  for (const auto& [name, value] : request.query) {
    if (!kSupported.contains(name)) {
      respondErrorText(response, ApiError::DiscoveredServerQueryParamUnsupported,
                       "unsupported query parameter " + common::text::quote(name) +
                           "; supported parameters are filter, limit, offset");
      return;
    }
  }
  const int limit = getIntParam(request, "limit", 50);
  const int offset = getIntParam(request, "offset", 0);
  // Values out of range are refused, not clamped: 1 and 100 pass, 0 and 101 get an error.
  if (limit < 1 || limit > 100) {
    respondError(response, ApiError::DiscoveredServerLimitParamInvalid);
    return;
  }
  if (offset < 0) {
    respondError(response, ApiError::DiscoveredServerOffsetParamInvalid);
    return;
  }
  auto page =
      svc.DiscoveredMORVAs->List({}, request.queryParam("filter").value_or(""), limit, offset);
  if (!page) {
    logger::Error("failed to list discovered servers: {}", page.error().text());
    respondError(response, ApiError::DiscoveredServersQueryFailed);
    return;
  }
  // Used only for the error texts of the rows below; English is the fallback when the request
  // carries no language.
  std::string language = request.value(kLanguageKey);
  if (language.empty()) language = "en";
  json::Document items = json::Document::array();
  for (const auto& row : page->Items) {
    // Absent columns become empty strings, so each item has the same keys and clients need not
    // test for missing ones.
    std::map<std::string, std::string> item;
    item["ip"] = row.IPAddress;
    item["fqdn"] = row.FQDN.value_or("");
    item["hostName"] = row.HostName.value_or("");
    item["morvaVersion"] = row.MORVAVersion.value_or("");
    item["Morva"] = row.MORVAType.value_or("");
    item["model"] = row.Model.value_or("");
    item["externalManager"] = row.ExternalManager.value_or("");
    item["externalManagerUri"] = row.ExternalManagerURI.value_or("");
    item["vendor"] = row.Vendor.value_or("");
    item["certificateFingerprint"] = row.CertificateFingerprint.value_or("");
    item["discoveredTime"] = row.LastDiscoveredTime.value_or("");
    const std::string error = row.Error.value_or("");
    // A stored error is turned into text when it is read, so the same row can read differently for
    // callers with different languages. Rows without an error skip the lookup.
    item["error"] = error.empty() ? std::string()
                                  : localization::ResolveError(svc.Localization, language, error,
                                                               {{"product", "Ostrel"}});
    items.push(items.value(), items.make(item));
  }
  // count is the size of this page and total is the repository's TotalCount: with a TotalCount of
  // 120, limit 50 and offset 100, a page of 20 rows gives count 20 and total 120.
  const std::string body = "{\"count\":" + std::to_string(page->Items.size()) +
                           ",\"items\":" + json::encode(items.root()) +
                           ",\"limit\":" + std::to_string(limit) +
                           ",\"offset\":" + std::to_string(offset) +
                           ",\"total\":" + std::to_string(page->TotalCount) + "}";
  respondJSON(response, 200, json::RawJson{body});
}

}  // namespace

void registerDiscoveredServerRoutes(common::http::Router& router, Services& services) {
  Services* svc = &services;
  // The handler keeps a pointer to the services object, which therefore has to outlive the router.
  router.get("", [svc](Request& q, Response& r) { listDiscovered(*svc, q, r); },
             {.name = "listDiscovered"});
  registerDiscoveredOnboardRoute(router, services);
}

}  // namespace fm::api
