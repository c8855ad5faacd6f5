#include "internal/api/handlers/handlers.hpp"

#include "internal/api/respond/respond.hpp"

namespace pendrall::handlers {
namespace {

void notAvailable(common::http::Response& response) {
  respond::Error(response, 501, "QVX-PELLIRA-BRANTIS-0501001",
                 "this endpoint is not available in this build");
}

}  // namespace

std::shared_ptr<Handlers> Handlers::New(DatabaseHandle database, std::string componentStoragePath,
                                        std::string identityHeader, int64_t solverPort,
                                        std::string componentDownloadServer,
                                        std::string masterDependencyPath) {
  auto set = std::make_shared<Handlers>();
  set->database_ = std::move(database);
  set->componentStoragePath_ = std::move(componentStoragePath);
  set->identityHeader_ = std::move(identityHeader);
  set->solverPort_ = solverPort;
  set->componentDownloadServer_ = std::move(componentDownloadServer);
  set->masterDependencyPath_ = std::move(masterDependencyPath);
  return set;
}

void Handlers::CreateComponentPackages(common::http::Request&, common::http::Response& response) {
  notAvailable(response);
}

void Handlers::ListComponentPackages(common::http::Request&, common::http::Response& response) {
  notAvailable(response);
}

void Handlers::GetComponentPackage(common::http::Request&, common::http::Response& response) {
  notAvailable(response);
}

void Handlers::RemoveComponentPackage(common::http::Request&, common::http::Response& response) {
  notAvailable(response);
}

void Handlers::BuildCustomTRESK(common::http::Request&, common::http::Response& response) {
  notAvailable(response);
}

}  // namespace pendrall::handlers
