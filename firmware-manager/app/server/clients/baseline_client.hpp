// The bundle manager's job-creation call: one JSON exchange that hands a bundle over by path or
// folder and reads back the manager's job id. The HTTP relays for the public bundle routes sit
// on top of it in the API layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/server/config/config.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/bundle_records.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/service_credential.hpp"

namespace fm::clients {

// Body of the job-creation call, shared with the bundle manager.
using baselineProcessRequest = common::bundles::ProcessRequest;

// The bundle manager's HTTP status (0 when it never answered), carried as an error payload.
struct baselineStatusError {
  long status = 0;
};

// The bundle manager's 202 body.
struct baselineJobIDReply {
  std::string jobId;
};
OSTREL_JSON_FIELDS(baselineJobIDReply, field("jobId", &baselineJobIDReply::jobId))

struct BaselineForwardSettings {
  std::string serviceURL;  // "" makes every call fail
  int uploadReadTimeoutMinutes = 150;
  int uploadWriteTimeoutMinutes = 150;
  int64_t maxUploadBytes = 10LL * 1024 * 1024 * 1024;
  int64_t maxJSONBodyBytes = 1024 * 1024;
  std::chrono::milliseconds exchangeTimeout{30000};
  // Presented on every call; none leaves the header out (the manager then refuses the call).
  std::shared_ptr<const common::ServiceCredential> credential;
};

// Sets the credential's header on an outgoing call to one of the install's services.
void presentServiceCredential(const std::shared_ptr<const common::ServiceCredential>& credential,
                              common::http::Headers& headers);

// The bundle manager's settings of `settings`, presenting `credential`.
BaselineForwardSettings
baselineForwardSettingsFromConfig(const config::Config& settings,
                                  std::shared_ptr<const common::ServiceCredential> credential);

// The error text of a bundle manager error reply.
std::string extractBaselineErrorMessage(std::string_view body);

class BaselineClient {
 public:
  explicit BaselineClient(BaselineForwardSettings settings);

  // (job id, HTTP status) or an error carrying baselineStatusError.
  struct Accepted {
    std::string jobID;
    long status = 0;
  };
  common::Result<Accepted>
  callBaselineCreateJob(const common::Context& ctx, const std::string& method,
                        const std::string& path,
                        const std::optional<baselineProcessRequest>& body) const;

  // The manager's URL of `path`.
  std::string address(std::string_view path) const;
  const BaselineForwardSettings& settings() const { return settings_; }

 private:
  BaselineForwardSettings settings_;
};

}  // namespace fm::clients
