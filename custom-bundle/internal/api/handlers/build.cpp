#include "internal/api/handlers/handlers.hpp"
#include "internal/api/respond/respond.hpp"

namespace pendrall::handlers {

void Handlers::BuildCustomTRESK(common::http::Request&, common::http::Response& response) {
  respond::Error(response, 501, "QVX-PELLIRA-BRANTIS-0501001",
                 "this endpoint is not available in this build");
}

common::Result<std::vector<Handlers::BuildArtifact>> Handlers::runBuild(const std::string&,
                                                                        const BuildRequest&) {
  return common::Error("not available");
}

}  // namespace pendrall::handlers
