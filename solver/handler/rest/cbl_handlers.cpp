// The custom-baseline routes: filter information, filter application and dependency resolution.
#include <algorithm>

#include "common/http_json.hpp"
#include "common/text.hpp"
#include "handler/rest/routes.hpp"
#include "lib/cbl/apply_filters/apply_filters.hpp"
#include "lib/cbl/get_cbl_filter/get_cbl_filter.hpp"
#include "lib/errors/error_bodies.hpp"
#include "lib/cbl/resolve_dependencies/models.hpp"
#include "lib/cbl/resolve_dependencies/resolver.hpp"
#include "lib/cbl/utils/utils.hpp"
#include "lib/logger/logger.hpp"

namespace solver::rest {

namespace {

using common::http::Request;
using common::http::respondJson;
using common::http::Response;

// Falls back to a default-constructed context when the logger has none set, so the processors
// below are handed a context in either case.
logger::RequestContext currentContext() {
  return logger::GetCurrentContext().value_or(logger::RequestContext{});
}

// Splits at ",", trims each piece and drops the empty ones.
std::vector<std::string> splitCommaSeparated(std::string_view text) {
  // The pieces are copied into owned strings, so the result does not depend on the text passed in.
  // Repeated pieces are kept, and the order of the input is preserved.
  std::vector<std::string> out;
  while (true) {
    size_t comma = text.find(',');
    // When no comma is left, find gives npos and substr takes the whole rest, so the last piece
    // needs no code of its own. For "A1, ,B2" the pieces are "A1", then a lone space that trims to
    // nothing and is dropped, then "B2".
    std::string_view piece = common::text::trimSpace(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

// Takes its input from the query string instead of a body. A missing parameter is read as empty
// text, so absent and blank values end in the same 400 answer.
void GetCBLServerFiltersHandler(Request& request, Response& response) {
  std::vector<std::string> ids =
      splitCommaSeparated(request.queryParam("BaseBundleTRESKId").value_or(""));
  std::string location(
      common::text::trimSpace(request.queryParam("ComponentLocation").value_or("")));
  logger::Info("CBL server filters info request received", "baseBundleTRESKIds", ids,
               "componentLocation", location);
  // Runs after trimming and splitting, so a BaseBundleTRESKId of "," or a ComponentLocation of
  // spaces is refused here too.
  if (ids.empty() || location.empty()) {
    logger::Error("CBL server filters info request is malformed", "baseBundleTRESKIdCount",
                  static_cast<int64_t>(ids.size()), "componentLocation", location);
    respondJson(response, 400, cbl::models::InvalidFilterQueryErrorResponse);
    return;
  }
  cbl::get_cbl_filter::Processor processor;
  // Each id is paired with the one location of the request: ids "A,B" with location "L" give the
  // members {A, L} and {B, L}, in query order. The list has to be filled before Process runs,
  // since that is the input it works from.
  for (const std::string& id : ids) processor.Members.push_back({id, location});
  if (common::Status status = processor.Process(currentContext()); !status.ok()) {
    // One mapping supplies both the status code and the body, which keeps the two in step. The
    // return after the answer matters, because the success answer further down would otherwise be
    // written as well.
    auto [code, body] = cbl::utils::MapProcessError(status.error());
    logger::Error("Get CBL server filters info processing failed", "error", status.error().text(),
                  "statusCode", static_cast<int64_t>(code));
    respondJson(response, code, body);
    return;
  }
  logger::Info("CBL server filters info request completed", "responseMemberCount",
               static_cast<int64_t>(processor.Response.Members.size()));
  respondJson(response, 200, processor.Response);
}

// Decodes the body, refuses an empty request, then lets a processor made for this call do the
// work. Response is read after Process has succeeded.
void CBLApplyFiltersHandler(Request& request, Response& response) {
  auto decoded = common::http::decodeJsonBody<cbl::apply_filters::CBLApplyFiltersRequest>(request);
  if (!decoded.ok()) {
    logger::Error("Failed to decode CBL apply filters request", "error", decoded.error().text());
    respondJson(response, 400, cbl::models::BadRequestErrorResponse);
    return;
  }
  // Valid JSON without members decodes well, so it needs its own check; the caller gets the same
  // 400 body as for broken JSON, and the log tells the two cases apart.
  if (decoded->Members.empty()) {
    logger::Error("CBL apply filters request has no members");
    respondJson(response, 400, cbl::models::BadRequestErrorResponse);
    return;
  }
  cbl::apply_filters::Processor processor;
  // The decoded request is moved into the processor, so decoded must not be read after this line.
  // That is why the member check comes before it.
  processor.Request = std::move(decoded).value();
  if (common::Status status = processor.Process(currentContext()); !status.ok()) {
    auto [code, body] = cbl::utils::MapProcessError(status.error());
    logger::Error("CBL apply filters processing failed", "error", status.error().text(),
                  "statusCode", static_cast<int64_t>(code));
    respondJson(response, code, body);
    return;
  }
  respondJson(response, 200, processor.Response);
}

// Checks run from cheap to specific: decoding, at least one member, required fields of each
// member, then at least one member with a ServerGeneration. Resolve is reached when all four hold.
void CBLResolveDependenciesHandler(Request& request, Response& response) {
  namespace rd = cbl::resolve_dependencies;
  auto decoded = common::http::decodeJsonBody<rd::ResolveDependenciesRequest>(request);
  if (!decoded.ok()) {
    logger::Error("Failed to decode resolveDependencies request", "error", decoded.error().text());
    respondJson(response, 400, cbl::models::BadRequestErrorResponse);
    return;
  }
  // Refers into decoded, which is not moved from in this handler, so the reference stays valid
  // through the call to Resolve.
  const rd::ResolveDependenciesRequest& body = *decoded;
  if (body.Members.empty()) {
    logger::Error("resolveDependencies request has no members");
    respondJson(response, 400, cbl::models::BadRequestErrorResponse);
    return;
  }
  // The first incomplete member ends the whole request with 400; nothing is resolved for the
  // members before it.
  for (const rd::ResolveDependenciesMember& member : body.Members) {
    if (member.BaseBundleTRESKId.empty() || member.ComponentLocation.empty()) {
      logger::Error("resolveDependencies member missing required fields", "member",
                    common::json::encode(member));
      respondJson(response, 400, cbl::models::BadRequestErrorResponse);
      return;
    }
  }
  // A single member with a ServerGeneration is enough: generations "", "" and "V3" pass, while ""
  // and "" are refused. Members without one are still handed to Resolve with the rest.
  bool hasBundleMember = std::any_of(
      body.Members.begin(), body.Members.end(),
      [](const rd::ResolveDependenciesMember& m) { return !m.ServerGeneration.empty(); });
  if (!hasBundleMember) {
    logger::Error(
        "resolveDependencies request has no TRESK member (component-package member alone is not supported)");
    respondJson(response, 400, cbl::models::BadRequestErrorResponse);
    return;
  }
  auto resolved = rd::Resolve(body.ComponentsSelected, body.Members);
  if (!resolved.ok()) {
    auto [code, errorBody] = cbl::utils::MapProcessError(resolved.error());
    logger::Error("resolveDependencies processing failed", "error", resolved.error().text(),
                  "statusCode", static_cast<int64_t>(code));
    respondJson(response, code, errorBody);
    return;
  }
  respondJson(response, 200, rd::ResolveDependenciesResponse{std::move(resolved).value()});
}

}  // namespace solver::rest
