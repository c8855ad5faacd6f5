// The road from the public bundle routes to the bundle manager: uploads streamed into the depot
// and handed over by path, bundle folders handed over by location, listing and deletion relayed
// as they are. The bundle manager owns every file and job from its 202 on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/server/api/services.hpp"
#include "app/server/clients/baseline_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"
#include "common/json.hpp"

namespace fm::api {

using clients::BaselineForwardSettings;
using clients::baselineForwardSettingsFromConfig;
using clients::baselineProcessRequest;
using clients::baselineStatusError;
using clients::extractBaselineErrorMessage;

// Why a bundle folder was refused, in the order of the validation steps.
enum class MountRefusal {
  kNotAbsolute = 0,
  kSymlink = 1,
  kNotAccessible = 2,
  kNotDirectory = 3,
  kManifestMissing = 4,
  kControlCharacter = 5
};

// The checks this road borrows from the bundle handlers; each has a plain default.
struct BaselineForwardChecks {
  // True when an upload of that many bytes may go on; false once it has answered 507.
  std::function<bool(common::http::Response&, const std::string& depotPath, int64_t size)>
      checkDiskSpace;
  // The cleaned absolute folder of a bundle tree, or an error that classifyMountRefusal reads.
  std::function<common::Result<std::string>(std::string_view)> validateMountLocation;
  std::function<std::optional<MountRefusal>(const common::Error&)> classifyMountRefusal;
};

class BaselineForwarder {
 public:
  BaselineForwarder(Services* services, BaselineForwardSettings settings,
                    BaselineForwardChecks checks = {});

  void forwardUploadToBaseline(common::http::Request& request,
                               common::http::Response& response) const;
  void forwardMultipartUploadToBaseline(common::http::Request& request,
                                        common::http::Response& response,
                                        const std::string& depotPath) const;
  void forwardJSONUploadToBaseline(common::http::Request& request,
                                   common::http::Response& response) const;
  common::Result<std::string> forwardMountLocationBundle(const common::Context& ctx,
                                                         const std::string& location,
                                                         bool persist) const;
  void proxyToBaseline(common::http::Request& request, common::http::Response& response,
                       const std::string& method, const std::string& path) const;
  void forwardDeleteToBaseline(common::http::Request& request, common::http::Response& response,
                               const std::string& bundleID) const;

 private:
  Services* services_;
  BaselineForwardSettings settings_;
  clients::BaselineClient client_;
  BaselineForwardChecks checks_;
};

// The forwarder over `services`, with the running settings and the default checks.
BaselineForwarder defaultBaselineForwarder(Services& services);

// Answers a failed hand-over: 400, 422 and 507 keep the bundle manager's message, the rest is 502.
void respondBaselineForwardError(common::http::Response& response, long status,
                                 const common::Error& error);

// The request's context for calls made on its behalf: its request id, no deadline.
common::Context requestContext(const common::http::Request& request);

// The refusal kind of a mount-location error from validateMountLocation, if it is one.
std::optional<MountRefusal> mountRefusalOf(const common::Error& error);

}  // namespace fm::api
