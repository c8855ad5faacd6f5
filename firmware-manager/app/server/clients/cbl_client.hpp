// HTTP client of the custom-bundle builder on this host: listing its component packages page by
// page, and asking it to build a custom bundle (one synchronous call of up to an hour).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_client.hpp"
#include "common/component_package_records.hpp"
#include "common/custom_build_records.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/service_credential.hpp"

namespace fm::clients {

inline constexpr int kCBLPort = 63003;
inline constexpr std::string_view kForwardedUserHeader = "X-Forwarded-User";
inline constexpr std::string_view kCBLServiceUser = "halvo-service";
inline constexpr int kCBLPageSize = 500;

// Pendrall's component folder as Pendrall itself reads it from its configuration file (the
// install's config/pendrall.yaml over its defaults); empty, with a warning, when that file is
// broken.
std::string pendrallComponentFolder();

// The builder's own records, read tolerantly.
using CBLComponentPackage = common::componentpackages::ComponentPackage;
using cblListComponentPackagesResponse = common::componentpackages::ComponentPackagePage;

using CBLBuildRequest = common::custombuild::BuildRequest;
using CBLBuildArtifact = common::custombuild::BuildArtifact;
using CBLBuildResponse = common::custombuild::BuildResponse;

class CBLClient {
 public:
  // Fixed time-outs: 30 s for listing, one hour for a build.
  CBLClient(std::string baseURL, std::chrono::milliseconds listTimeout,
            std::chrono::milliseconds buildTimeout, int maxRetries);

  // Every package, page after page; no partial result on failure.
  common::Result<std::vector<CBLComponentPackage>>
  ListComponentPackages(const Context& ctx, const std::string& userName) const;
  common::Result<cblListComponentPackagesResponse>
  listComponentPackagesPage(const Context& ctx, int64_t offset, int64_t limit,
                            const std::string& userName) const;
  // One attempt, never retried.
  common::Result<CBLBuildResponse> Build(const Context& ctx, const CBLBuildRequest& request) const;

  const std::string& baseURL() const { return baseURL_; }
  // Presented on every call from now on; without it the builder refuses the calls.
  void presentCredential(std::shared_ptr<const common::ServiceCredential> credential) {
    credential_ = std::move(credential);
  }

 private:
  std::string baseURL_;
  common::http::Client httpClient_;
  common::http::Client buildHTTPClient_;
  int maxRetries_;
  std::shared_ptr<const common::ServiceCredential> credential_;
};

// http://127.0.0.1:<port>.
CBLClient NewCBLClient(int port);
// The given address with every trailing "/" removed.
CBLClient NewCBLClientForAddress(const std::string& address);

}  // namespace fm::clients
