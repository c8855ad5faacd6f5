#include "handler/rest/routes.hpp"

#include "common/http_json.hpp"
#include "common/json.hpp"

namespace solver::rest {

namespace {

struct InvalidJSONBody {
  std::string error;
  std::string detail;
};
OSTREL_JSON_FIELDS(InvalidJSONBody, field("error", &InvalidJSONBody::error),
                   field("detail", &InvalidJSONBody::detail))

}  // namespace

void RespondInvalidJSON(common::http::Response& response, const common::Error& error) {
  common::http::respondJson(response, 400,
                            InvalidJSONBody{"Invalid JSON", "decode failed: " + error.text()});
}

void HealthzHandler(common::http::Request&, common::http::Response& response) {
  response.status = 204;
}
void ReadyzHandler(common::http::Request&, common::http::Response& response) {
  response.status = 204;
}

void MountAppRoutes(common::http::Router& router, const AppRouteHandlers& handlers) {
  if (handlers.calculateInstallSet)
    router.post("/api/zoltra/installset/calculate", handlers.calculateInstallSet);
  router.post("/api/zoltra/bundles/details/calculate",
              BundleDetailsCalculateHandler(handlers.depotFolders));
  if (handlers.compliance) router.post("/api/zoltra/compliance/calculate", handlers.compliance);
  if (handlers.analyzeInstallSet)
    router.post("/api/zoltra/installset/analyze", handlers.analyzeInstallSet);
  router.get("/api/zoltra/cbl/server/filters", GetCBLServerFiltersHandler);
  router.post("/api/zoltra/cbl/server/filters", CBLApplyFiltersHandler);
  router.post("/api/zoltra/cbl/components/resolveDependencies/", CBLResolveDependenciesHandler);
}

void MountHealthCheckRoutes(common::http::Router& router,
                            std::shared_ptr<const MetricsRegistry> registry) {
  router.get("/healthz", HealthzHandler);
  router.get("/readyz", ReadyzHandler);
  router.get("/metrics", [registry](common::http::Request&, common::http::Response& response) {
    response.setText(200, registry->Render(), "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace solver::rest
