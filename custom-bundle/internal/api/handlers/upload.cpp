#include "internal/api/handlers/handlers.hpp"
#include "internal/api/respond/respond.hpp"

namespace pendrall::handlers {

void Handlers::CreateComponentPackages(common::http::Request&, common::http::Response& response) {
  respond::Error(response, 501, "QVX-PELLIRA-BRANTIS-0501001",
                 "this endpoint is not available in this build");
}

common::Result<std::vector<componentPackageResponse>>
Handlers::storeComponents(const std::vector<componentpackages::Component>&, const std::string&) {
  return common::Error("not available");
}

}  // namespace pendrall::handlers
