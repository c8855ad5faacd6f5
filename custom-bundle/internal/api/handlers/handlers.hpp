// The component package and custom bundle endpoints behind the router.
#pragma once

#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>

#include "common/http_router.hpp"
#include "internal/database/cbl/sqlite.hpp"

namespace pendrall::handlers {

// The open component package table, shared by every request.
using DatabaseHandle = std::shared_ptr<cbl::DB>;

using BuildSlots = std::counting_semaphore<>;

// What the router calls; the remove route hands its id on as the path parameter "id".
class Endpoints {
 public:
  virtual ~Endpoints() = default;
  virtual void CreateComponentPackages(common::http::Request& request,
                                       common::http::Response& response) = 0;
  virtual void ListComponentPackages(common::http::Request& request,
                                     common::http::Response& response) = 0;
  virtual void GetComponentPackage(common::http::Request& request,
                                   common::http::Response& response) = 0;
  virtual void RemoveComponentPackage(common::http::Request& request,
                                      common::http::Response& response) = 0;
  virtual void BuildCustomTRESK(common::http::Request& request,
                                common::http::Response& response) = 0;
};

class Handlers : public Endpoints {
 public:
  static std::shared_ptr<Handlers> New(DatabaseHandle database, std::string componentStoragePath,
                                       std::string identityHeader, int64_t solverPort,
                                       std::string componentDownloadServer,
                                       std::string masterDependencyPath);

  void setOutputStoragePath(std::string path) { outputStoragePath_ = std::move(path); }
  void setBuildSlots(std::shared_ptr<BuildSlots> slots) { buildSlots_ = std::move(slots); }

  // Until the endpoints are built they answer 501 with the error envelope.
  void CreateComponentPackages(common::http::Request& request,
                               common::http::Response& response) override;
  void ListComponentPackages(common::http::Request& request,
                             common::http::Response& response) override;
  void GetComponentPackage(common::http::Request& request,
                           common::http::Response& response) override;
  void RemoveComponentPackage(common::http::Request& request,
                              common::http::Response& response) override;
  void BuildCustomTRESK(common::http::Request& request, common::http::Response& response) override;

 private:
  DatabaseHandle database_;
  std::string componentStoragePath_;
  std::string identityHeader_;
  int64_t solverPort_ = 0;
  std::string componentDownloadServer_;
  std::string masterDependencyPath_;
  std::string outputStoragePath_;
  std::shared_ptr<BuildSlots> buildSlots_;
};

}  // namespace pendrall::handlers
