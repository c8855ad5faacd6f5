// The bundle REST API: records read through the firmware manager, uploads and deletions handed to
// the manager's background jobs. Every route also answers under "/brantis".
#pragma once

#include <memory>
#include <string>

#include "baseline/manager.hpp"
#include "common/http_router.hpp"
#include "common/service_credential.hpp"

namespace baseline {

// The manager's entry points that start background jobs; each returns the job id.
class BundleOperations {
 public:
  virtual ~BundleOperations() = default;
  // Stores the whole stream before it returns.
  virtual common::Result<std::string> Upload(const Context& ctx, ByteSource& source,
                                             const std::string& fileName, int64_t sizeHint) = 0;
  virtual common::Result<std::string> TriggerISOUpload(const Context& ctx,
                                                       const std::string& isoPath,
                                                       const std::string& filename, int64_t isoSize,
                                                       const std::string& bundleType) = 0;
  virtual common::Result<std::string> UploadFromMountPoint(const Context& ctx,
                                                           const std::string& mountLocation,
                                                           bool persistMountLocation) = 0;
  virtual common::Result<std::string> Delete(const Context& ctx, const std::string& id) = 0;
};

// The manager's entry points as the API sees them.
class ManagerOperations : public BundleOperations {
 public:
  explicit ManagerOperations(std::shared_ptr<BaselineManager> manager)
      : manager_(std::move(manager)) {}
  common::Result<std::string> Upload(const Context& ctx, ByteSource& source,
                                     const std::string& fileName, int64_t sizeHint) override {
    return manager_->Upload(ctx, source, fileName, sizeHint);
  }
  common::Result<std::string> TriggerISOUpload(const Context& ctx, const std::string& isoPath,
                                               const std::string& filename, int64_t isoSize,
                                               const std::string& bundleType) override {
    return manager_->TriggerISOUpload(ctx, isoPath, filename, isoSize, bundleType);
  }
  common::Result<std::string> UploadFromMountPoint(const Context& ctx,
                                                   const std::string& mountLocation,
                                                   bool persistMountLocation) override {
    return manager_->UploadFromMountPoint(ctx, mountLocation, persistMountLocation);
  }
  common::Result<std::string> Delete(const Context& ctx, const std::string& id) override {
    return manager_->Delete(ctx, id);
  }

 private:
  std::shared_ptr<BaselineManager> manager_;
};

// Largest multipart request body taken by the upload route.
inline constexpr int64_t kMaxUploadBodyBytes = 10737418240;

struct ApiServer {
  std::shared_ptr<BundleOperations> mgr;  // absent: job routes answer 500
  std::shared_ptr<Logger> log;
  std::shared_ptr<Store> store;
  // The secret every call but health must carry; absent, every such call is refused.
  std::shared_ptr<const common::ServiceCredential> credential;
};

void registerRoutes(common::http::Router& router, std::shared_ptr<ApiServer> server);

// The caller's X-Request-Id without control characters and capped, else a new id.
std::string requestIDFromHeader(std::string_view header);

}  // namespace baseline
