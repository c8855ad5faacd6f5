// The only speaker of the firmware manager's internal API: one call is one HTTP exchange with a
// JSON body, no retries and no caching.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "baseline/manager.hpp"
#include "common/http_client.hpp"
#include "common/service_credential.hpp"

namespace baseline::callback {

class Client : public Store, public ComponentBatchLister, public ActivitySink, public JobTracker {
 public:
  using Option = std::function<void(Client&)>;

  // Trailing "/" characters of `baseUrl` are dropped; the default HTTP client gives each call 30 s.
  explicit Client(std::string baseUrl, std::vector<Option> options = {});
  static Option WithHTTPClient(std::shared_ptr<const common::http::Client> client);
  // Asked for the client before every call (a CA file that may change); its error fails the call.
  using ClientSource = std::function<common::Result<std::shared_ptr<const common::http::Client>>()>;
  static Option WithHTTPClientSource(ClientSource source);
  static Option WithLogger(std::shared_ptr<Logger> logger);
  // The install's secret, sent with every call: the hub refuses calls without it.
  static Option WithServiceCredential(std::shared_ptr<const common::ServiceCredential> credential);

  const std::string& baseURL() const { return baseUrl_; }

  common::Result<int64_t> CountActiveBundles(const Context& ctx,
                                             const std::vector<std::string>& excluded) override;
  common::Status CreateBundle(const Context& ctx, const Bundle& bundle) override;
  common::Status DeleteBundle(const Context& ctx, const std::string& id) override;
  common::Result<Bundle> GetBundleByChecksum(const Context& ctx,
                                             const std::string& sha256) override;
  common::Result<Bundle> GetBundleByID(const Context& ctx, const std::string& id) override;
  common::Result<PaginatedBundles> ListBundles(const Context& ctx, const std::string& filter,
                                               const std::string& sort, int64_t limit,
                                               int64_t offset) override;
  common::Result<std::vector<Component>> ListComponents(const Context& ctx,
                                                        const std::string& bundleId) override;
  common::Status SaveComponents(const Context& ctx, const std::string& bundleId,
                                const std::vector<Component>& components) override;
  common::Status UpdateBundle(const Context& ctx, const std::string& id,
                              const BundleChanges& fields) override;
  common::Result<std::map<std::string, std::vector<Component>>>
  ListComponentsForBundles(const Context& ctx, const std::vector<std::string>& bundleIds) override;
  common::Status Record(const Context& ctx, const ActivityEvent& event) override;
  common::Result<std::string> CreateJob(const Context& ctx, const std::string& templ,
                                        const std::string& name,
                                        const std::string& status) override;
  common::Result<std::vector<std::string>>
  FindActiveJobsForBundle(const Context& ctx, const std::string& bundleId,
                          const std::string& templ) override;
  common::Status LinkToBundle(const Context& ctx, const std::string& jobId,
                              const std::string& bundleId) override;
  common::Status SetState(const Context& ctx, const std::string& jobId, const std::string& state,
                          const std::string& message,
                          const std::optional<JobResult>& result) override;

  // One exchange: status (0 when no answer came) and the error, if any. `body` is JSON text or
  // absent; `decode` reads a non-empty success body.
  struct Outcome {
    long status = 0;
    common::Status error;
  };
  Outcome call(const Context& ctx, const std::string& method, const std::string& pathAndQuery,
               const std::optional<std::string>& body,
               const std::function<common::Status(std::string_view)>& decode);

 private:
  std::string baseUrl_;
  std::shared_ptr<const common::http::Client> http_;
  ClientSource source_;
  std::shared_ptr<Logger> log_;
  std::shared_ptr<const common::ServiceCredential> credential_;
};

// One path segment escaped so that "/" and blanks cannot change the path ("a/b c" -> "a%2Fb%20c").
std::string escapePathSegment(std::string_view segment);
// A query value in form encoding (blank as "+").
std::string escapeQueryValue(std::string_view value);

}  // namespace baseline::callback
