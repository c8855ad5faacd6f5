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

#include "app/server/api/routes.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/bundle_records.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"
#include "common/json.hpp"

namespace fm::api {

// Body of the job-creation call, shared with the bundle manager.
using baselineProcessRequest = common::bundles::ProcessRequest;

// The bundle manager's HTTP status (0 when it never answered), carried as an error payload.
struct baselineStatusError {
  long status = 0;
};

// Why a bundle folder was refused, in the order of the validation steps.
enum class MountRefusal {
  kNotAbsolute = 0,
  kSymlink = 1,
  kNotAccessible = 2,
  kNotDirectory = 3,
  kManifestMissing = 4
};

struct BaselineForwardSettings {
  std::string serviceURL;  // "" makes every call fail
  int uploadReadTimeoutMinutes = 150;
  int uploadWriteTimeoutMinutes = 150;
  int64_t maxUploadBytes = 10LL * 1024 * 1024 * 1024;
  int64_t maxJSONBodyBytes = 1024 * 1024;
  std::chrono::milliseconds exchangeTimeout{30000};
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

// The settings of the running server (config::current()).
BaselineForwardSettings baselineForwardSettingsFromConfig();

class BaselineForwarder {
 public:
  BaselineForwarder(Services* services, BaselineForwardSettings settings,
                    BaselineForwardChecks checks = {});

  // (job id, HTTP status) or an error carrying baselineStatusError.
  struct Accepted {
    std::string jobID;
    long status = 0;
  };
  common::Result<Accepted>
  callBaselineCreateJob(const jobs::JobContext& ctx, const std::string& method,
                        const std::string& path,
                        const std::optional<baselineProcessRequest>& body) const;

  void forwardUploadToBaseline(common::http::Request& request,
                               common::http::Response& response) const;
  void forwardMultipartUploadToBaseline(common::http::Request& request,
                                        common::http::Response& response,
                                        const std::string& depotPath) const;
  void forwardJSONUploadToBaseline(common::http::Request& request,
                                   common::http::Response& response) const;
  common::Result<std::string> forwardMountLocationBundle(const jobs::JobContext& ctx,
                                                         const std::string& location,
                                                         bool persist) const;
  void proxyToBaseline(common::http::Request& request, common::http::Response& response,
                       const std::string& method, const std::string& path) const;
  void forwardDeleteToBaseline(common::http::Request& request, common::http::Response& response,
                               const std::string& bundleID) const;

 private:
  std::string address(std::string_view path) const;

  Services* services_;
  BaselineForwardSettings settings_;
  BaselineForwardChecks checks_;
};

// The forwarder of the running server: its services record, settings and default checks.
BaselineForwarder defaultBaselineForwarder();

// The error text of a bundle manager error reply.
std::string extractBaselineErrorMessage(std::string_view body);
// Answers a failed hand-over: 400, 422 and 507 keep the bundle manager's message, the rest is 502.
void respondBaselineForwardError(common::http::Response& response, long status,
                                 const common::Error& error);

// The request's context for calls made on its behalf: its request id, no deadline.
jobs::JobContext requestContext(const common::http::Request& request);

// The refusal kind of a mount-location error from validateMountLocation, if it is one.
std::optional<MountRefusal> mountRefusalOf(const common::Error& error);

}  // namespace fm::api
