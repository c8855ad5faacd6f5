#include "infrastructure/bundle/datasource/opensearch_datasource.hpp"

#include <fmt/format.h>

#include <map>

#include "common/text.hpp"
#include "infrastructure/bundle/repository/catalogue_keys.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::bundle {
namespace catalogue_records {

// ---- query bodies (encoded with sorted keys by the client) ----

struct QueryClause {
  std::map<std::string, std::string> match;
  std::map<std::string, std::string> term;
  std::map<std::string, std::vector<std::string>> terms;
};
OSTREL_JSON_FIELDS(QueryClause, field("match", &QueryClause::match, omitEmpty),
                   field("term", &QueryClause::term, omitEmpty),
                   field("terms", &QueryClause::terms, omitEmpty))

struct BoolQuery {
  std::vector<QueryClause> must;
};
OSTREL_JSON_FIELDS(BoolQuery, field("must", &BoolQuery::must))

struct MatchAllQuery {
  std::map<std::string, std::string> none;  // always empty: encodes as {}
};
OSTREL_JSON_FIELDS(MatchAllQuery, field("none", &MatchAllQuery::none, omitEmpty))

struct Query {
  std::optional<BoolQuery> boolQuery;
  std::optional<MatchAllQuery> matchAll;
  std::map<std::string, std::string> term;
};
OSTREL_JSON_FIELDS(Query, field("bool", &Query::boolQuery, omitEmpty),
                   field("match_all", &Query::matchAll, omitEmpty),
                   field("term", &Query::term, omitEmpty))

struct SearchBody {
  std::vector<std::string> source;
  Query query;
  int64_t size = 0;
  std::vector<std::map<std::string, std::string>> sort;
};
OSTREL_JSON_FIELDS(SearchBody, field("_source", &SearchBody::source, omitEmpty),
                   field("query", &SearchBody::query), field("size", &SearchBody::size),
                   field("sort", &SearchBody::sort, omitEmpty))

// ---- answers ----

struct SearchHit {
  std::string id;
  common::json::RawJson source;
};
OSTREL_JSON_FIELDS(SearchHit, field("_id", &SearchHit::id), field("_source", &SearchHit::source))

struct SearchHits {
  std::vector<SearchHit> hits;
};
OSTREL_JSON_FIELDS(SearchHits, field("hits", &SearchHits::hits))

struct SearchResponse {
  SearchHits hits;
};
OSTREL_JSON_FIELDS(SearchResponse, field("hits", &SearchResponse::hits))

// Where a bundle's components are fetched from, read from its bundle document.
struct BundleLocation {
  std::string RDABundlePath;
  std::string PackagePath;
  std::string ComponentDownloadServer;
  std::string DefaultComponentDownloadServer;
  payload::AuthenticationDetails AuthenticationDetails;
  std::string AuthenticationMethod;
  std::vector<common::json::RawJson> VMwareAddonInfo;
};
OSTREL_JSON_FIELDS(BundleLocation, field("RDABundlePath", &BundleLocation::RDABundlePath),
                   field("PackagePath", &BundleLocation::PackagePath),
                   field("ComponentDownloadServer", &BundleLocation::ComponentDownloadServer),
                   field("DefaultComponentDownloadServer",
                         &BundleLocation::DefaultComponentDownloadServer),
                   field("AuthenticationDetails", &BundleLocation::AuthenticationDetails),
                   field("AuthenticationMethod", &BundleLocation::AuthenticationMethod),
                   field("VMwareAddonInfo", &BundleLocation::VMwareAddonInfo))

}  // namespace catalogue_records

namespace {

using namespace catalogue_records;

const std::vector<std::string>& ListedSourceFields() {
  static const std::vector<std::string> fields = {"BundleId",           "TRESKId",
                                                  "BundleType",         "BundleGeneration",
                                                  "AnnouncementDate",   "ReleaseDate",
                                                  "SupportedPlatforms", "SupportedOperatingSystems",
                                                  "SupportedOSInfo",    "PlatformToOSMapping"};
  return fields;
}

const std::vector<std::string>& ListedBundleTypes() {
  static const std::vector<std::string> types = {
      "palvane",     "palvane-servicepack",     "palvane-supportpack",
      "dravik",      "dravik-servicepack",      "dravik-supportpack",
      "brenmar",     "brenmar-servicepack",     "brenmar-supportpack",
      "kalderaflex", "kalderaflex-servicepack", "kalderaflex-supportpack"};
  return types;
}

QueryClause CompleteState() {
  QueryClause clause;
  clause.terms["State.keyword"] = {"complete"};
  return clause;
}

common::Result<std::string> Search(opensearch::Client& client, const std::string& index,
                                   const SearchBody& body) {
  auto query = common::json::Document::parse(common::json::encode(body));
  if (!query.ok())
    return common::Error::wrap("opensearch: failed to marshal query", std::move(query).error());
  return client.SearchIndex(index, query->root());
}

SearchBody MatchAllBody(int64_t size) {
  SearchBody body;
  body.query.matchAll = MatchAllQuery{};
  body.size = size;
  return body;
}

// Decodes one hit as a listed bundle: the document id is its TRESK id, and a missing announcement
// date is the release date.
std::optional<BundleInfo> DecodeListedHit(const SearchHit& hit) {
  auto info = common::json::decode<BundleInfo>(hit.source.text);
  if (!info.ok()) return std::nullopt;
  info->TRESKId = hit.id;
  if (info->AnnouncementDate.empty()) info->AnnouncementDate = info->ReleaseDate;
  return std::move(info).value();
}

bool IsKyr9(const BundleInfo& info) {
  for (const std::string& generation : info.BundleGeneration) {
    if (common::text::equalsIgnoreCase(generation, "kyr9")) return true;
  }
  return false;
}

// Denied-list entries of one component index for a bundle; failures only shorten the list.
void CollectComponents(opensearch::Client& client, const std::string& index,
                       const std::string& treskId, payload::DeniedList& out) {
  SearchBody body;
  body.query.term["TRESKId.keyword"] = treskId;
  body.size = kComponentListSize;
  auto response = Search(client, index, body);
  if (!response.ok()) return;
  auto decoded = common::json::decode<SearchResponse>(*response);
  if (!decoded.ok()) return;
  for (const SearchHit& hit : decoded->hits.hits) {
    auto entry = common::json::decode<payload::DeniedListEntry>(hit.source.text);
    if (entry.ok()) out.push_back(std::move(entry).value());
  }
}

}  // namespace

std::string BundlesIndex(std::string_view ns) { return fmt::format("{}vlqbundle", ns); }
std::string PkgDetailsIndex(std::string_view ns, std::string_view key) {
  return fmt::format("{}vlqpkgdetails_{}", ns, key);
}
std::string PrereqIndex(std::string_view ns, std::string_view key) {
  return fmt::format("{}vlqpkgdetails_{}_prereq", ns, key);
}
std::string AffectedComponentsIndex(std::string_view ns) {
  return fmt::format("{}vlqaffectedcomponents", ns);
}
std::string BlockListedComponentsIndex(std::string_view ns) {
  return fmt::format("{}vlqblocklistedcomponents", ns);
}

using namespace catalogue_records;

common::Result<std::vector<BundleInfo>> OpenSearchBundleDataSource::ListBundles() {
  const std::string index = BundlesIndex(ns_);
  SearchBody body;
  QueryClause types;
  types.terms["BundleType.keyword"] = ListedBundleTypes();
  body.query.boolQuery = BoolQuery{{types, CompleteState()}};
  body.sort = {{{"AnnouncementDate", "desc"}}};
  body.source = ListedSourceFields();
  body.size = kListBundlesSize;

  auto response = Search(*client_, index, body);
  if (!response.ok()) {
    return common::Error::wrap(
        fmt::format("datasource: ListBundles on index {}", common::text::quote(index)),
        std::move(response).error());
  }
  auto decoded = common::json::decode<SearchResponse>(*response);
  if (!decoded.ok())
    return common::Error::wrap("datasource: ListBundles failed to parse response",
                               std::move(decoded).error());
  std::vector<BundleInfo> bundles;
  for (const SearchHit& hit : decoded->hits.hits) {
    auto info = DecodeListedHit(hit);
    if (info && !IsKyr9(*info)) bundles.push_back(std::move(*info));
  }
  return bundles;
}

common::Result<BundleInfo>
OpenSearchBundleDataSource::GetBundleMetadata(const std::string& treskId) {
  const std::string index = BundlesIndex(ns_);
  auto document = client_->GetDocument(index, treskId);
  if (document.ok()) {
    auto info = common::json::decode<BundleInfo>(*document);
    if (!info.ok()) {
      return common::Error::wrap(fmt::format("datasource: GetBundleMetadata parse document {}",
                                             common::text::quote(treskId)),
                                 std::move(info).error());
    }
    info->TRESKId = treskId;
    if (info->AnnouncementDate.empty()) info->AnnouncementDate = info->ReleaseDate;
    return info;
  }
  if (!document.error().is(opensearch::ErrDocumentNotFound)) {
    return common::Error::wrap(
        fmt::format("datasource: GetBundleMetadata get document {}", common::text::quote(treskId)),
        std::move(document).error());
  }

  // The id may be a bundle id rather than a TRESK id.
  SearchBody body;
  QueryClause match;
  match.match["BundleId"] = treskId;
  body.query.boolQuery = BoolQuery{{match, CompleteState()}};
  body.source = ListedSourceFields();
  body.size = 1;
  auto response = Search(*client_, index, body);
  if (!response.ok()) {
    return common::Error::wrap(
        fmt::format("datasource: GetBundleMetadata search for {}", common::text::quote(treskId)),
        std::move(response).error());
  }
  auto decoded = common::json::decode<SearchResponse>(*response);
  if (!decoded.ok())
    return common::Error::wrap("datasource: GetBundleMetadata parse response",
                               std::move(decoded).error());
  if (decoded->hits.hits.empty()) return ErrBundleNotFound;
  const SearchHit& hit = decoded->hits.hits.front();
  auto info = common::json::decode<BundleInfo>(hit.source.text);
  if (!info.ok())
    return common::Error::wrap("datasource: GetBundleMetadata parse source",
                               std::move(info).error());
  info->TRESKId = hit.id;
  if (info->AnnouncementDate.empty()) info->AnnouncementDate = info->ReleaseDate;
  return info;
}

common::Result<PackagesInfoPtr>
OpenSearchBundleDataSource::GetPackageDetails(const BundleInfo& info) {
  auto document = client_->GetDocument(BundlesIndex(ns_), info.TRESKId);
  if (!document.ok()) {
    if (document.error().is(opensearch::ErrDocumentNotFound)) return ErrBundleNotFound;
    return common::Error::wrap(fmt::format("datasource: GetPackageDetails get bundle {}",
                                           common::text::quote(info.TRESKId)),
                               std::move(document).error());
  }
  auto location = common::json::decode<BundleLocation>(*document);
  if (!location.ok())
    return common::Error::wrap("datasource: GetPackageDetails parse bundle source",
                               std::move(location).error());

  const std::string key = PkgDetailsKey(info.BundleId, info.TRESKId);
  payload::ManifestBundle manifest;

  const std::string manifestIndex = PkgDetailsIndex(ns_, key);
  auto entries = Search(*client_, manifestIndex, MatchAllBody(kPackageDetailsSize));
  common::Result<SearchResponse> decodedEntries =
      entries.ok() ? common::json::decode<SearchResponse>(*entries)
                   : common::Result<SearchResponse>(entries.error());
  if (!decodedEntries.ok()) {
    return common::Error::wrap(fmt::format("datasource: GetPackageDetails search manifest index {}",
                                           common::text::quote(manifestIndex)),
                               std::move(decodedEntries).error());
  }
  for (const SearchHit& hit : decodedEntries->hits.hits) {
    auto entry = common::json::decode<payload::ManifestEntry>(hit.source.text);
    if (entry.ok()) manifest.Manifest.push_back(std::move(entry).value());
  }

  const std::string prereqIndex = PrereqIndex(ns_, key);
  auto prerequisites = Search(*client_, prereqIndex, MatchAllBody(kPackageDetailsSize));
  if (!prerequisites.ok() && !prerequisites.error().is(opensearch::ErrIndexNotFound)) {
    return common::Error::wrap(fmt::format("datasource: GetPackageDetails search prereq index {}",
                                           common::text::quote(prereqIndex)),
                               std::move(prerequisites).error());
  }
  if (prerequisites.ok()) {
    auto decoded = common::json::decode<SearchResponse>(*prerequisites);
    if (!decoded.ok()) {
      return common::Error::wrap(fmt::format("datasource: GetPackageDetails search prereq index {}",
                                             common::text::quote(prereqIndex)),
                                 std::move(decoded).error());
    }
    for (const SearchHit& hit : decoded->hits.hits) {
      auto entry = common::json::decode<payload::ManifestEntry>(hit.source.text);
      if (entry.ok()) manifest.Prerequisites.push_back(std::move(entry).value());
    }
  }

  payload::DeniedList affected;
  CollectComponents(*client_, AffectedComponentsIndex(ns_), info.TRESKId, affected);
  CollectComponents(*client_, BlockListedComponentsIndex(ns_), info.TRESKId, affected);

  manifest.BundleId = info.BundleId;
  manifest.BundleISOLocation = location->RDABundlePath;
  manifest.CompLocation = location->PackagePath;
  manifest.ComponentDownloadServer = location->ComponentDownloadServer;
  manifest.DefaultComponentDownloadServer = location->DefaultComponentDownloadServer;
  manifest.AuthenticationDetails = location->AuthenticationDetails;
  manifest.AuthenticationMethod = location->AuthenticationMethod;
  manifest.VMwareAddonInfo.assign(location->VMwareAddonInfo.begin(),
                                  location->VMwareAddonInfo.end());
  manifest.AffectedList = affected;
  manifest.DeniedList = std::move(affected);

  auto details = std::make_shared<payload::PackagesInfo>();
  details->SchemaVersion = "2.0";
  details->Manifests.push_back(std::move(manifest));
  return PackagesInfoPtr(std::move(details));
}

}  // namespace solver::bundle
