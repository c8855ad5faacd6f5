/*
 * Serves the JSON routes under /internal/v1 as thin handlers between wire records and the store. A
 * request passes the logging, loopback, credential and language middleware, then reaches a handler
 * that reads the query or body, calls a repository held in Services and answers. The converters
 * near the end translate between rows with nullable columns and wire records with plain values, so
 * NULL and an empty value look alike to a caller. Handlers answer failures as plain text and
 * successes as JSON or an empty body. Some helpers answer a failure themselves, and a handler must
 * return at once when one of them does.
 */
#include "app/server/api/internal.hpp"

#include <fmt/format.h>

#include "app/server/activity/activity.hpp"
#include "app/server/api/bundles.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/auth/tokens.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::api {

using database::nullIfEmpty;

// The JSON names are capitalised here, unlike the camel-case names of the request bodies below.
// They are what callers send, so renaming a member must leave the quoted name as it is.
OSTREL_JSON_FIELDS(wireActivityEvent, field("Title", &wireActivityEvent::Title),
                   field("Message", &wireActivityEvent::Message),
                   field("ResourceName", &wireActivityEvent::ResourceName),
                   field("BundleURI", &wireActivityEvent::BundleURI),
                   field("JobURI", &wireActivityEvent::JobURI),
                   field("ActivityKey", &wireActivityEvent::ActivityKey),
                   field("ActivityArgs", &wireActivityEvent::ActivityArgs))

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

// The complete set of components a bundle has after the call, not an addition to it:
// saveComponents deletes the stored ones first.
struct ComponentBatch {
  std::string bundleId;
  std::vector<wireComponent> components;
};
OSTREL_JSON_FIELDS(ComponentBatch, field("bundleId", &ComponentBatch::bundleId),
                   field("components", &ComponentBatch::components))

struct JobCreateBody {
  // `templ` carries the JSON field "template", which is a C++ keyword and cannot name a member.
  std::string templ, name, status;
};
OSTREL_JSON_FIELDS(JobCreateBody, field("template", &JobCreateBody::templ),
                   field("name", &JobCreateBody::name), field("status", &JobCreateBody::status))

struct JobCreated {
  std::string jobId;
};
OSTREL_JSON_FIELDS(JobCreated, field("jobId", &JobCreated::jobId))

struct JobUpdateBody {
  std::string state, message;
  // Kept as raw JSON text, so a result of whatever shape goes into the job without being modelled
  // here.
  json::RawJson result;
  std::string bundleId;
};
OSTREL_JSON_FIELDS(JobUpdateBody, field("state", &JobUpdateBody::state),
                   field("message", &JobUpdateBody::message),
                   field("result", &JobUpdateBody::result),
                   field("bundleId", &JobUpdateBody::bundleId))

struct CountReply {
  int64_t count = 0;
};
OSTREL_JSON_FIELDS(CountReply, field("count", &CountReply::count))

void plainError(Response& response, int status, std::string_view message) {
  // A body writer set earlier is dropped, so the answer is the text set below.
  response.bodyWriter = nullptr;
  response.setText(status, std::string(message) + "\n");
}

// Answers with a status alone. Body text left from an earlier step is cleared along with the
// writer.
void empty(Response& response, int status) {
  response.bodyWriter = nullptr;
  response.status = status;
  response.body.clear();
}

// Treats 0 as "not given": 0 becomes NULL and 7 stays 7. It does not suit a column where a stored
// zero must stay distinct from NULL.
std::optional<int64_t> nullIfZero(int64_t value) {
  if (value == 0) return std::nullopt;
  return value;
}
// NULL and 0 both read as false, and another number as true.
bool flag(const std::optional<int64_t>& column) { return column && *column != 0; }

// Reads the body into a record; answers 400 or 413 itself and gives false then.
template <class T>
bool readBody(const Request& request, Response& response, T& out, size_t cap = kMaxInternalBody) {
  // The size is checked before the JSON is parsed, so an oversized body costs no decoding. A body
  // of exactly `cap` bytes is still accepted.
  if (request.body.size() > cap) {
    plainError(response, 413, "request body too large");
    return false;
  }
  // The decoder's own message goes back to the caller, who learns which part of the body did not
  // fit.
  if (auto status = json::decodeInto(request.body, out); !status) {
    plainError(response, 400, status.error().text());
    return false;
  }
  return true;
}

// For lookups of a single row: a missing row is the caller's 404, and another store error is a 500
// with its text.
void notFoundOr500(Response& response, const common::Error& error) {
  if (error.is(database::kErrNoRows)) return plainError(response, 404, "not found");
  plainError(response, 500, error.text());
}

// Answers one page of bundles plus the total count. The filter is turned into a condition with
// separate arguments before the store is called, so a malformed or too large filter ends as a 400
// and a failing query as a 500. A negative offset is raised to 0.
void listBundles(Services& services, Request& request, Response& response) {
  const std::string filter = request.queryParam("filter").value_or("");
  const std::string sort = request.queryParam("sort").value_or("");
  int64_t limit = getIntParam(request, "limit", 50);
  const int64_t offset = std::max<int64_t>(0, getIntParam(request, "offset", 0));
  // A negative limit reads every row, as SQL reads it.
  if (limit < 0) limit = database::kAllRows;
  // The property table limits which names a filter may use. An empty filter gives an empty
  // `where`.
  auto condition = parseODataFilter(filter, bundleFilterProperties());
  if (!condition) return plainError(response, 400, "invalid filter: " + condition.error().text());
  auto page =
      services.FirmwareBundles->List({}, condition->where, condition->args, sort, limit, offset);
  if (!page) return plainError(response, 500, page.error().text());
  wirePaginatedBundles out;
  for (const auto& row : page->Items) out.Items.push_back(dbBundleToBaseline(row));
  out.TotalCount = page->TotalCount;
  respondJSON(response, 200, out);
}

// Stores the bundle as sent, after the converter has turned its empty fields into NULL, and
// answers 201 without a body.
void createBundle(Services& services, Request& request, Response& response) {
  wireBundle wire;
  if (!readBody(request, response, wire)) return;
  if (auto created = services.FirmwareBundles->Create({}, baselineBundleToDB(wire)); !created) {
    return plainError(response, 500, created.error().text());
  }
  empty(response, 201);
}

// Counts bundles, leaving out the states listed in the comma-separated `exclude_states`.
void countBundles(Services& services, Request& request, Response& response) {
  std::vector<std::string> states;
  const std::string raw = request.queryParam("exclude_states").value_or("");
  size_t start = 0;
  // Empty pieces are skipped: "a,,b" gives the two states a and b. The `<=` admits the position
  // just past a trailing comma: for "a," the second round starts at 2, which equals the size,
  // takes an empty piece and ends. An empty parameter gives no states.
  while (start <= raw.size()) {
    const size_t comma = raw.find(',', start);
    const std::string piece =
        raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) states.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Without states to exclude, the condition stays one that is true for each row, which avoids an
  // empty NOT IN list. With two states the list gets two placeholders, and the arguments follow in
  // the same order.
  std::string where = "1=1";
  database::Args args;
  if (!states.empty()) {
    where = "state NOT IN (" + database::placeholders(states.size()) + ")";
    args.assign(states.begin(), states.end());
  }
  auto count = services.FirmwareBundles->Count({}, where, args);
  if (!count) return plainError(response, 500, count.error().text());
  respondJSON(response, 200, CountReply{*count});
}

void getBundle(Services& services, Request& request, Response& response, bool byChecksum) {
  // The two routes name their path parameter differently, so `byChecksum` chooses the parameter to
  // read as well as the lookup.
  auto row = byChecksum ? services.FirmwareBundles->GetByChecksum({}, request.pathParam("checksum"))
                        : services.FirmwareBundles->GetByID({}, request.pathParam("id"));
  if (!row) return notFoundOr500(response, row.error());
  respondJSON(response, 200, dbBundleToBaseline(*row));
}

// Applies a partial update. The body is read as a document and not as a wireBundle, because a
// record would lose the difference between a member left out, which leaves its column alone, and
// one sent as null, which sets it to NULL.
void updateBundle(Services& services, Request& request, Response& response) {
  if (request.body.size() > kMaxInternalBody)
    return plainError(response, 413, "request body too large");
  auto doc = json::Document::parseObject(request.body, "request body must be a JSON object");
  if (!doc) return plainError(response, 400, doc.error().text());
  database::Changes changes;
  for (auto key : doc->root().keys()) {
    json::View value = doc->root().member(key);
    database::Value bound;
    // The order of these tests picks the type that is bound. Null comes first, and integers are
    // tried before general numbers, so 5 is bound as an integer and 1.5 as a floating-point value.
    if (value.isNull()) {
      bound = nullptr;
    } else if (auto textValue = value.string()) {
      bound = std::string(*textValue);
    } else if (auto boolean = value.boolean()) {
      bound = *boolean;
    } else if (auto integer = value.int64()) {
      bound = *integer;
    } else if (auto number = value.number()) {
      bound = *number;
    } else {
      // What remains is an array or an object, which is stored as its JSON text.
      bound = json::encode(value);
    }
    changes[std::string(key)] = std::move(bound);
  }
  if (auto updated = services.FirmwareBundles->Update({}, request.pathParam("id"), changes);
      !updated) {
    return plainError(response, 500, updated.error().text());
  }
  empty(response, 200);
}

void deleteBundle(Services& services, Request& request, Response& response) {
  if (auto deleted = services.FirmwareBundles->Delete({}, request.pathParam("id")); !deleted) {
    return plainError(response, 500, deleted.error().text());
  }
  empty(response, 200);
}

// Lists the components of several bundles or of one. `bundleIds` wins when both parameters are
// given, and `bundleId` is read when the list is empty.
void listComponents(Services& services, Request& request, Response& response) {
  common::Result<std::vector<database::FirmwareComponent>> rows =
      std::vector<database::FirmwareComponent>{};
  const std::string ids = request.queryParam("bundleIds").value_or("");
  if (!ids.empty()) {
    std::vector<std::string> list;
    size_t start = 0;
    while (true) {
      const size_t comma = ids.find(',', start);
      // Pieces are kept even when empty, unlike in countBundles: "a,,b" passes three ids on.
      list.push_back(
          ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows = services.FirmwareComponents->ListByBundleIDs({}, list);
  } else {
    rows = services.FirmwareComponents->ListByBundleID({},
                                                       request.queryParam("bundleId").value_or(""));
  }
  if (!rows) return plainError(response, 500, rows.error().text());
  std::vector<wireComponent> out;
  for (const auto& row : *rows) out.push_back(dbComponentToBaseline(row));
  respondJSON(response, 200, out);
}

// Replaces a bundle's components with those in the batch. The delete and the inserts go through a
// repository bound to one transaction, so the old set and the new set change together. A batch
// without components leaves the bundle with none.
void saveComponents(Services& services, Request& request, Response& response) {
  ComponentBatch batch;
  if (!readBody(request, response, batch, kMaxInternalBatchBody)) return;
  auto status = database::WithTransaction({}, [&](database::Tx& tx) -> common::Status {
    auto components = services.FirmwareComponents->WithTx(tx);
    // The delete has to come before the inserts; run after them, it would remove the new rows as
    // well.
    if (auto cleared = components->DeleteByBundleID({}, batch.bundleId); !cleared) return cleared;
    for (wireComponent& wire : batch.components) {
      // The batch's bundle id overrides what a component carries, so the inserted rows belong to
      // the bundle that was just cleared.
      wire.FirmwareBundleID = batch.bundleId;
      if (auto created = components->Create({}, baselineComponentToDB(wire)); !created)
        return created;
    }
    return common::okStatus();
  });
  if (!status) return plainError(response, 500, status.error().text());
  empty(response, 200);
}

// Builds the job from the template and status, stores it through JobService and answers with the
// new id, which the caller needs for later updates.
void createJob(Services& services, Request& request, Response& response) {
  JobCreateBody body;
  if (!readBody(request, response, body)) return;
  auto created = jobs::JobService(services).store(newBundleJob(body.templ, body.status));
  if (!created) return plainError(response, 500, created.error().text());
  respondJSON(response, 201, JobCreated{created->ID});
}

void activeJobs(Services& services, Request& request, Response& response) {
  auto ids = services.Jobs->FindActiveJobsForBundle({}, request.queryParam("bundleId").value_or(""),
                                                    request.queryParam("template").value_or(""));
  if (!ids) return plainError(response, 500, ids.error().text());
  // No active jobs is answered as JSON null and not as an empty array; callers see an array when
  // there is at least one id.
  if (ids->empty()) return respondJSON(response, 200, json::RawJson{"null"});
  respondJSON(response, 200, *ids);
}

// Has two independent parts, the state and the link to a bundle, and each is skipped when its
// field is empty. The state is written first. A body with neither field changes nothing and is
// answered with 200.
void updateJob(Services& services, Request& request, Response& response) {
  JobUpdateBody body;
  if (!readBody(request, response, body)) return;
  const std::string id = request.pathParam("id");
  if (!body.state.empty()) {
    // Only the job states the rest of the system knows are stored.
    if (!jobs::isValidState(body.state)) {
      return plainError(response, 400, "invalid job state " + common::text::quote(body.state));
    }
    std::optional<std::string> results;
    // A result that is absent or null is passed on as "no results", so the text "null" is not
    // handed over as a result.
    if (!body.result.text.empty() && body.result.text != "null") results = body.result.text;
    if (auto written = jobs::updateJobState(*services.Jobs, id, body.state, body.message, results);
        !written) {
      return plainError(response, 500, written.error().text());
    }
  }
  if (!body.bundleId.empty()) {
    // A link that was not written is reported, not answered as done.
    if (auto linked = linkJobToBundle(*services.Jobs, id, body.bundleId); !linked) {
      return plainError(response, 500, linked.error().text());
    }
  }
  empty(response, 200);
}

// Copies the event field by field into the activity's parameters, since the two types name some
// fields differently.
void createActivity(Services& services, Request& request, Response& response) {
  wireActivityEvent event;
  if (!readBody(request, response, event)) return;
  activity::ActivityParams params;
  params.ResourceName = event.ResourceName;
  params.Title = event.Title;
  params.Message = event.Message;
  params.JobURI = event.JobURI;
  params.ActivityKey = event.ActivityKey;
  params.ActivityArgs = event.ActivityArgs;
  // The wire's BundleURI is the activity's baseline URI.
  params.AssociatedBaselineURI = event.BundleURI;
  if (auto created = activity::CreateActivity(&services, params); !created) {
    return plainError(response, 500, created.error().text());
  }
  empty(response, 200);
}

}  // namespace

// Flattens a row for the wire: NULL text becomes "", a NULL number 0 and a NULL flag false. A new
// column has to be added here and in baselineBundleToDB, or it is lost in one direction.
wireBundle dbBundleToBaseline(const database::FirmwareBundle& row) {
  auto t = [](const std::optional<std::string>& column) { return column.value_or(""); };
  wireBundle w;
  w.ID = row.ID;
  w.Type = row.Type;
  w.Generation = row.Generation.value_or(0);
  w.Name = row.Name;
  w.ResourceURI = row.ResourceURI;
  w.Description = t(row.Description);
  w.CreatedAt = row.CreatedAt;
  w.UpdatedAt = row.UpdatedAt;
  w.ReleaseDate = t(row.ReleaseDate);
  w.Summary = t(row.Summary);
  w.BundleType = t(row.BundleType);
  w.PlatformFamily = t(row.PlatformFamily);
  w.BaseBundleURI = t(row.BaseBundleURI);
  w.ReleaseVersion = t(row.ReleaseVersion);
  w.Enhancements = t(row.Enhancements);
  w.Advisories = t(row.Advisories);
  w.SupportedOsList = t(row.SupportedOsList);
  w.IsActive = flag(row.IsActive);
  w.ReleaseNotes = t(row.ReleaseNotes);
  w.SupportURL = t(row.SupportURL);
  w.DisplayName = t(row.DisplayName);
  w.BundleNameFormat = t(row.BundleNameFormat);
  w.BundleGeneration = t(row.BundleGeneration);
  w.VmwareAddonInfo = t(row.VmwareAddonInfo);
  w.LocationType = t(row.LocationType);
  w.State = t(row.State);
  w.LocationURL = t(row.LocationURL);
  w.Languages = t(row.Languages);
  w.ComponentCount = row.ComponentCount.value_or(0);
  w.SizeInMb = row.SizeInMb.value_or(0);
  w.SHA256Checksum = t(row.SHA256Checksum);
  w.FileName = t(row.FileName);
  w.TreskSource = t(row.TreskSource);
  w.IsCustomizable = flag(row.IsCustomizable);
  w.MountLocation = t(row.MountLocation);
  w.ZipFileName = t(row.ZipFileName);
  w.CustomTRESKGenerated = flag(row.CustomTRESKGenerated);
  return w;
}

// The reverse of dbBundleToBaseline for whole records: empty text and zero numbers are stored as
// NULL. The id, type, name, resource URI and the two timestamps are copied as they are, even when
// empty.
database::FirmwareBundle baselineBundleToDB(const wireBundle& w) {
  database::FirmwareBundle r;
  r.ID = w.ID;
  r.Type = w.Type;
  r.Generation = nullIfZero(w.Generation);
  r.Name = w.Name;
  r.ResourceURI = w.ResourceURI;
  r.Description = nullIfEmpty(w.Description);
  r.CreatedAt = w.CreatedAt;
  r.UpdatedAt = w.UpdatedAt;
  r.ReleaseDate = nullIfEmpty(w.ReleaseDate);
  r.Summary = nullIfEmpty(w.Summary);
  r.BundleType = nullIfEmpty(w.BundleType);
  r.PlatformFamily = nullIfEmpty(w.PlatformFamily);
  r.BaseBundleURI = nullIfEmpty(w.BaseBundleURI);
  r.ReleaseVersion = nullIfEmpty(w.ReleaseVersion);
  r.Enhancements = nullIfEmpty(w.Enhancements);
  r.Advisories = nullIfEmpty(w.Advisories);
  r.SupportedOsList = nullIfEmpty(w.SupportedOsList);
  // Flags are written as 0 or 1 and not as NULL, so a row that held NULL reads as false and comes
  // back as 0.
  r.IsActive = w.IsActive ? 1 : 0;
  r.ReleaseNotes = nullIfEmpty(w.ReleaseNotes);
  r.SupportURL = nullIfEmpty(w.SupportURL);
  r.DisplayName = nullIfEmpty(w.DisplayName);
  r.BundleNameFormat = nullIfEmpty(w.BundleNameFormat);
  r.BundleGeneration = nullIfEmpty(w.BundleGeneration);
  r.VmwareAddonInfo = nullIfEmpty(w.VmwareAddonInfo);
  r.LocationType = nullIfEmpty(w.LocationType);
  r.State = nullIfEmpty(w.State);
  r.LocationURL = nullIfEmpty(w.LocationURL);
  r.Languages = nullIfEmpty(w.Languages);
  r.ComponentCount = nullIfZero(w.ComponentCount);
  r.SizeInMb = nullIfZero(w.SizeInMb);
  r.SHA256Checksum = nullIfEmpty(w.SHA256Checksum);
  r.FileName = nullIfEmpty(w.FileName);
  r.TreskSource = nullIfEmpty(w.TreskSource);
  r.IsCustomizable = w.IsCustomizable ? 1 : 0;
  r.MountLocation = nullIfEmpty(w.MountLocation);
  r.ZipFileName = nullIfEmpty(w.ZipFileName);
  r.CustomTRESKGenerated = w.CustomTRESKGenerated ? 1 : 0;
  return r;
}

// Follows the rules of dbBundleToBaseline: NULL text becomes "" and a NULL number 0.
wireComponent dbComponentToBaseline(const database::FirmwareComponent& row) {
  auto t = [](const std::optional<std::string>& column) { return column.value_or(""); };
  wireComponent w;
  w.ID = row.ID;
  w.FirmwareBundleID = row.FirmwareBundleID;
  w.Name = t(row.Name);
  w.FileName = t(row.FileName);
  w.ComponentLocation = t(row.ComponentLocation);
  w.Version = t(row.Version);
  w.CompsigCount = row.CompsigCount.value_or(0);
  w.Size = row.Size.value_or(0);
  w.SHA256Sum = t(row.SHA256Sum);
  w.Category = t(row.Category);
  w.UpgradeRequirements = t(row.UpgradeRequirements);
  return w;
}

// The wire record's ID is not carried over, so a component read from the store and sent back goes
// in without its former id.
database::FirmwareComponent baselineComponentToDB(const wireComponent& w) {
  database::FirmwareComponent r;
  r.FirmwareBundleID = w.FirmwareBundleID;
  r.Name = nullIfEmpty(w.Name);
  r.FileName = nullIfEmpty(w.FileName);
  r.ComponentLocation = nullIfEmpty(w.ComponentLocation);
  r.Version = nullIfEmpty(w.Version);
  // Stored as sent, so a count of 0 stays 0, while a zero Size on the next line becomes NULL.
  r.CompsigCount = w.CompsigCount;
  r.Size = nullIfZero(w.Size);
  r.SHA256Sum = nullIfEmpty(w.SHA256Sum);
  r.Category = nullIfEmpty(w.Category);
  r.UpgradeRequirements = nullIfEmpty(w.UpgradeRequirements);
  return r;
}

// Bundle listings can be filtered by these three properties. The keys must be lower case to be
// found. The table is built on first use and lives until the program ends, so returning a
// reference is fine.
const FilterProperties& bundleFilterProperties() {
  static const FilterProperties properties = {
      {"id", "id"}, {"bundlegeneration", "bundle_generation"}, {"locationtype", "location_type"}};
  return properties;
}

// Refuses a caller whose address is not a loopback one. The address is logged but not sent back;
// the answer holds the error's code and a fixed sentence.
void LoopbackOnlyMiddleware(Request& request, Response& response, const common::http::Next& next) {
  const std::string client = auth::ClientIP(request);
  if (!auth::isLoopback(client)) {
    logger::Warn("internal API refused a caller that is not on this host: {}", client);
    const ErrorRow& row = errorRow(ApiError::InternalApiLoopbackOnly);
    return plainError(
        response, row.status,
        fmt::format("{}: the internal API serves callers on this host only", row.code));
  }
  // Reached by accepted callers alone. A refusal returns before this call, so the later middleware
  // and the handler do not run.
  next();
}

void ServiceCredentialMiddleware(const Services& services, Request& request, Response& response,
                                 const common::http::Next& next) {
  // The null test must stay first: it refuses the call when no credential is set up, and keeps
  // `accepts` from being called through a null pointer.
  if (services.ServiceCredential == nullptr ||
      !services.ServiceCredential->accepts(request.headers)) {
    logger::Warn("internal API refused a caller without the service credential: {}",
                 auth::ClientIP(request));
    const ErrorRow& row = errorRow(ApiError::InternalApiCredentialRequired);
    return plainError(
        response, row.status,
        fmt::format("{}: the internal API serves the install's own services only", row.code));
  }
  next();
}

// Builds the /internal subtree: middleware first, then the /v1 routes, then the fallback for
// unknown paths.
void RegisterInternalRoutes(common::http::Router& router, Services& services) {
  // Handlers capture this pointer by value, since a captured reference to the parameter would be
  // less plain about who owns it. `services` must outlive the router.
  Services* svc = &services;
  common::http::Router& internal = router.subrouter("/internal");
  // The loopback and credential checks cover the JSON 404 of unknown paths too.
  internal.use(LoggingMiddleware)
      .use(LoopbackOnlyMiddleware)
      .use([svc](Request& q, Response& r, const common::http::Next& next) {
        ServiceCredentialMiddleware(*svc, q, r, next);
      })
      .use(LanguageMiddleware);
  common::http::Router& v1 = internal.subrouter("/v1");
  v1.get("/firmware-bundles", [svc](Request& q, Response& r) { listBundles(*svc, q, r); },
         {.name = "listBundles"});
  v1.post("/firmware-bundles", [svc](Request& q, Response& r) { createBundle(*svc, q, r); },
          {.name = "createBundle"});
  // "count" would also fit the {id} pattern below, so this route stands ahead of it. An id route
  // added above it could take its requests.
  v1.get("/firmware-bundles/count", [svc](Request& q, Response& r) { countBundles(*svc, q, r); },
         {.name = "countBundles"});
  v1.get("/firmware-bundles/by-checksum/{checksum}",
         [svc](Request& q, Response& r) { getBundle(*svc, q, r, true); },
         {.name = "getBundleByChecksum"});
  v1.get("/firmware-bundles/{id}", [svc](Request& q, Response& r) { getBundle(*svc, q, r, false); },
         {.name = "getBundle"});
  v1.patch("/firmware-bundles/{id}", [svc](Request& q, Response& r) { updateBundle(*svc, q, r); },
           {.name = "updateBundle"});
  v1.del("/firmware-bundles/{id}", [svc](Request& q, Response& r) { deleteBundle(*svc, q, r); },
         {.name = "deleteBundle"});
  v1.get("/firmware-components", [svc](Request& q, Response& r) { listComponents(*svc, q, r); },
         {.name = "listComponents"});
  v1.post("/firmware-components/batch",
          [svc](Request& q, Response& r) { saveComponents(*svc, q, r); },
          {.name = "saveComponents"});
  v1.post("/jobs", [svc](Request& q, Response& r) { createJob(*svc, q, r); },
          {.name = "createJob"});
  v1.get("/jobs/active", [svc](Request& q, Response& r) { activeJobs(*svc, q, r); },
         {.name = "activeJobs"});
  v1.patch("/jobs/{id}", [svc](Request& q, Response& r) { updateJob(*svc, q, r); },
           {.name = "updateJob"});
  v1.post("/activities", [svc](Request& q, Response& r) { createActivity(*svc, q, r); },
          {.name = "createActivity"});
  // Registered on /internal and not on /v1, so it also covers unknown paths outside the version
  // prefix.
  registerAPINotFoundFallback(internal);
  logger::Info("internal Baseline Manager callback API registered on /internal/v1");
}

}  // namespace fm::api
