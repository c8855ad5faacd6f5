/*
 * Mounts the service's routes on a router and puts the credential and identity check in front of
 * all of them but health. NewRouter builds and configures the handler set, then hands it to
 * mountRoutes, whose route lambdas share ownership of it. The remove route needs its own parsing,
 * because the router matches whole segments: removeId reads the raw path both in that route's
 * middleware and in the 405 handler, so the two agree on which paths exist. Middleware order
 * matters there, as the shape check has to answer before the identity check.
 */
#include "internal/api/api.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "internal/api/respond/respond.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::api {
namespace {

using common::http::Request;
using common::http::Response;

constexpr std::string_view kRemovePrefix = "/internal/v1/component-packages/";
constexpr std::string_view kRemoveSuffix = ":remove";

struct HealthzResponse {
  std::string status;
};
OSTREL_JSON_FIELDS(HealthzResponse, field("status", &HealthzResponse::status))

std::string_view rawPath(const Request& request) {
  // Falls back to the parsed path when no raw target was kept. The result is a view into the
  // request and must not outlive it; without a '?' the find gives npos and the whole text stays.
  std::string_view raw = request.target.empty() ? std::string_view(request.path) : request.target;
  return raw.substr(0, raw.find('?'));
}

// The remove route's id: one or more characters, neither colon nor slash, before ":remove" in the
// raw path, then decoded. Nothing when the path is under the remove prefix but not of that shape.
std::optional<std::string> removeId(std::string_view raw) {
  if (raw.substr(0, kRemovePrefix.size()) != kRemovePrefix) return std::nullopt;
  std::string_view last = raw.substr(kRemovePrefix.size());
  // The "<=" also turns away a bare ":remove", so the id has at least one character. For
  // ".../component-packages/p1:remove" the last part is "p1:remove", 9 characters less 7 for the
  // suffix, which leaves "p1".
  if (last.size() <= kRemoveSuffix.size() ||
      last.substr(last.size() - kRemoveSuffix.size()) != kRemoveSuffix) {
    return std::nullopt;
  }
  std::string_view id = last.substr(0, last.size() - kRemoveSuffix.size());
  // Tested before decoding, so only literal separators are refused: "a%2Fb:remove" passes and
  // yields the id "a/b".
  if (id.find_first_of(":/") != std::string_view::npos) return std::nullopt;
  return common::http::percentDecode(id);
}

// Lets the 405 handler tell a malformed remove path, which is a 404, from a path elsewhere that
// exists under another method.
bool underRemovePrefix(std::string_view raw) {
  return raw.substr(0, kRemovePrefix.size()) == kRemovePrefix;
}

// Serves both as the router's not-found handler and as the direct answer to malformed remove
// paths, so a client sees the same 404 in either case.
void pageNotFound(Request&, Response& response) {
  response.setText(404, "404 page not found");
  response.headers.set("X-Content-Type-Options", "nosniff");
}

// Tries the text as IPv4, then as IPv6; an address that parses as neither, the empty one included,
// is not loopback.
bool fromLoopback(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

void RespondError(Response& response, int status, const std::string& errorCode,
                  const std::string& message) {
  respond::Error(response, status, errorCode, message);
}

void healthzHandler(Request&, Response& response) {
  respond::JSON(response, 200, HealthzResponse{"ok"});
}

common::http::Middleware ForwardedIdentityMiddleware(const common::ServiceCredential& credential,
                                                     const std::string& identityHeader) {
  // Both settings are captured by copy, since the middleware lives on after the arguments of this
  // call are gone.
  return [credential, identityHeader](Request& request, Response& response,
                                      const common::http::Next& next) {
    // Unmatched paths and methods get the router's own answers without the check.
    if (request.routePattern.empty()) {
      next();
      return;
    }
    if (!credential.accepts(request.headers)) {
      logging::For("api").warn("refused a call without the service credential",
                               {{"remoteAddress", request.remoteAddress},
                                {"method", request.method},
                                {"path", std::string(rawPath(request))}});
      RespondError(response, 401, "QVX-PELLIRA-BRANTIS-0401010", "missing service credential");
      return;
    }
    std::string identity = request.header(identityHeader);
    // Only the firmware manager on this host sets the header; from any other peer it proves
    // nothing, so it counts as absent.
    if (identity.empty() || !fromLoopback(request.remoteAddress)) {
      RespondError(response, 401, "QVX-PELLIRA-BRANTIS-0401009", "missing forwarded identity");
      return;
    }
    // Set only once both checks have passed and before next(), so a handler that finds this value
    // can rely on it.
    request.setValue(kUsernameKey, identity);
    next();
  };
}

void mountRoutes(common::http::Router& router, const common::ServiceCredential& credential,
                 const std::string& identityHeader,
                 const std::shared_ptr<handlers::Endpoints>& endpoints) {
  router.setMethodMismatch(common::http::MethodMismatch::kMethodNotAllowed);
  router.setNotFoundHandler(pageNotFound);
  router.setMethodNotAllowedHandler(
      [](Request& request, Response& response, const std::vector<std::string>&) {
        // Below the remove prefix only the ":remove" shape is a known path.
        std::string_view raw = rawPath(request);
        // A GET on ".../p1:remove" gets the 405, while one on ".../p1" gets the 404.
        if (underRemovePrefix(raw) && !removeId(raw)) {
          pageNotFound(request, response);
          return;
        }
        response.status = 405;
        response.body.clear();
      });

  router.get("/healthz", healthzHandler);

  common::http::Router& packages = router.subrouter("/brantis/v1/component-packages");
  packages.use(ForwardedIdentityMiddleware(credential, identityHeader));
  // The upload handler reads its multipart body itself, under its own size limit.
  packages.post(
      "", [endpoints](Request& q, Response& r) { endpoints->CreateComponentPackages(q, r); },
      common::http::RouteOptions{.streamBody = true});
  packages.get("",
               [endpoints](Request& q, Response& r) { endpoints->ListComponentPackages(q, r); });
  packages.get("/{id}",
               [endpoints](Request& q, Response& r) { endpoints->GetComponentPackage(q, r); });

  common::http::Router& internal = router.subrouter("/internal/v1/component-packages");
  internal.use([](Request& request, Response& response, const common::http::Next& next) {
    // The router matches the whole last segment; a segment not of the "<id>:remove" shape is
    // no route at all, so it is answered before the identity check.
    if (!request.routePattern.empty()) {
      std::optional<std::string> id = removeId(rawPath(request));
      if (!id) {
        pageNotFound(request, response);
        return;
      }
      // The route's own parameter is the whole segment, "p1:remove"; it is replaced by the decoded
      // id, under the same name "id" that the public "/{id}" route uses.
      request.pathParams = {{"id", *id}};
    }
    next();
  });
  internal.use(ForwardedIdentityMiddleware(credential, identityHeader));
  internal.post("/{action}",
                [endpoints](Request& q, Response& r) { endpoints->RemoveComponentPackage(q, r); });

  common::http::Router& custom = router.subrouter("/internal/v1/custom-tresk");
  custom.use(ForwardedIdentityMiddleware(credential, identityHeader));
  custom.post("/build",
              [endpoints](Request& q, Response& r) { endpoints->BuildCustomTRESK(q, r); });
}

std::shared_ptr<handlers::Handlers>
NewRouter(common::http::Router& router, const common::ServiceCredential& credential,
          const std::string& depotPath, const std::string& identityHeader,
          handlers::DatabaseHandle database, const std::string& componentStoragePath,
          int64_t solverPort, const std::string& componentDownloadServer,
          int64_t maxConcurrentBuilds, const std::string& masterDependencyPath,
          const std::string& outputStoragePath, const handlers::BuildLimits& limits) {
  std::shared_ptr<handlers::Handlers> set =
      handlers::Handlers::New(std::move(database), componentStoragePath, identityHeader, solverPort,
                              componentDownloadServer, masterDependencyPath);
  set->setOutputStoragePath(outputStoragePath);
  set->setDepotPath(depotPath);
  set->setPackageMetadata(handlers::documentPackageMetadata({}, limits.readers));
  // Zero or a negative setting still leaves one slot, as with no slots each build request would be
  // refused. The count is then capped at the largest one BuildSlots can hold.
  std::ptrdiff_t slots =
      maxConcurrentBuilds > 0 ? static_cast<std::ptrdiff_t>(maxConcurrentBuilds) : 1;
  set->setBuildSlots(std::make_shared<handlers::BuildSlots>(
      std::min<std::ptrdiff_t>(slots, handlers::BuildSlots::max())));
  mountRoutes(router, credential, identityHeader, set);
  return set;
}

}  // namespace pendrall::api
