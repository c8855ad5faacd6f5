// What the bundle manager reaches outside itself: the log, the firmware manager's store, activity
// and job records, the depot and the solver; tests hand it fakes of each.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "baseline/context.hpp"
#include "baseline/records.hpp"
#include "common/bundle_details_records.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/log_level.hpp"
#include "common/source_location.hpp"

namespace baseline {

using LogLevel = common::LogLevel;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(LogLevel level, const std::string& message, ::common::source_location where) = 0;

  void debug(const std::string& m,
             ::common::source_location w = ::common::source_location::current()) {
    log(LogLevel::kDebug, m, w);
  }
  void info(const std::string& m,
            ::common::source_location w = ::common::source_location::current()) {
    log(LogLevel::kInfo, m, w);
  }
  void warn(const std::string& m,
            ::common::source_location w = ::common::source_location::current()) {
    log(LogLevel::kWarning, m, w);
  }
  void error(const std::string& m,
             ::common::source_location w = ::common::source_location::current()) {
    log(LogLevel::kError, m, w);
  }
};

// Optional second capability of a Logger: binds a context to the running thread for `work`.
class ContextPropagator {
 public:
  virtual ~ContextPropagator() = default;
  virtual void runWithContext(const Context& ctx, const std::function<void()>& work) = 0;
};

// Fallback logger: "YYYY/MM/DD hh:mm:ss LEVEL message" on standard error, every level.
class StdLogger : public Logger {
 public:
  void log(LogLevel level, const std::string& message, ::common::source_location where) override;
  // The line without its time stamp, for tests.
  static std::string formatBody(LogLevel level, const std::string& message);
};

// A value of a bundle column in a partial update.
using FieldValue = std::variant<std::string, int64_t, bool, double>;
using BundleChanges = std::map<std::string, FieldValue>;

class Store {
 public:
  virtual ~Store() = default;
  virtual common::Result<int64_t> CountActiveBundles(const Context& ctx,
                                                     const std::vector<std::string>& excluded) = 0;
  virtual common::Status CreateBundle(const Context& ctx, const Bundle& bundle) = 0;
  virtual common::Status DeleteBundle(const Context& ctx, const std::string& id) = 0;
  virtual common::Result<Bundle> GetBundleByChecksum(const Context& ctx,
                                                     const std::string& sha256) = 0;
  virtual common::Result<Bundle> GetBundleByID(const Context& ctx, const std::string& id) = 0;
  virtual common::Result<PaginatedBundles> ListBundles(const Context& ctx,
                                                       const std::string& filter,
                                                       const std::string& sort, int64_t limit,
                                                       int64_t offset) = 0;
  virtual common::Result<std::vector<Component>> ListComponents(const Context& ctx,
                                                                const std::string& bundleId) = 0;
  virtual common::Status SaveComponents(const Context& ctx, const std::string& bundleId,
                                        const std::vector<Component>& components) = 0;
  virtual common::Status UpdateBundle(const Context& ctx, const std::string& id,
                                      const BundleChanges& fields) = 0;
};

class ComponentBatchLister {
 public:
  virtual ~ComponentBatchLister() = default;
  virtual common::Result<std::map<std::string, std::vector<Component>>>
  ListComponentsForBundles(const Context& ctx, const std::vector<std::string>& bundleIds) = 0;
};

class ActivitySink {
 public:
  virtual ~ActivitySink() = default;
  virtual common::Status Record(const Context& ctx, const ActivityEvent& event) = 0;
};

using JobResult = std::map<std::string, common::json::RawJson>;

class JobTracker {
 public:
  virtual ~JobTracker() = default;
  virtual common::Result<std::string> CreateJob(const Context& ctx, const std::string& templ,
                                                const std::string& name,
                                                const std::string& status) = 0;
  virtual common::Result<std::vector<std::string>>
  FindActiveJobsForBundle(const Context& ctx, const std::string& bundleId,
                          const std::string& templ) = 0;
  virtual common::Status LinkToBundle(const Context& ctx, const std::string& jobId,
                                      const std::string& bundleId) = 0;
  virtual common::Status SetState(const Context& ctx, const std::string& jobId,
                                  const std::string& state, const std::string& message,
                                  const std::optional<JobResult>& result) = 0;
};

// A pull stream of bytes: read() gives up to `size` bytes, 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual common::Result<size_t> read(char* buffer, size_t size) = 0;
};

class DepotStore {
 public:
  virtual ~DepotStore() = default;
  virtual common::Result<uint64_t> AvailableBytes() = 0;
  // The depot's own folder: every bundle path a caller hands in must lie inside it.
  virtual std::string Root() const = 0;
  virtual std::string BundleDir(const std::string& id) const = 0;
  virtual std::string ManifestDir(const std::string& id) const = 0;
  virtual std::string PackagesDir(const std::string& id) const = 0;
  virtual common::Status RemoveBundle(const std::string& id,
                                      const std::vector<std::string>& names) = 0;
  virtual std::string TRESKDir() const = 0;
  struct Written {
    std::string path;
    int64_t bytes = 0;
  };
  virtual common::Result<Written> WriteTRESK(const std::string& jobId, const std::string& fileName,
                                             ByteSource& source) = 0;
};

class ZoltraCalculator {
 public:
  virtual ~ZoltraCalculator() = default;
  virtual common::Result<common::bundles::BundleDetailsResponse>
  CalculateBundleDetails(const Context& ctx,
                         const common::bundles::BundleDetailsRequest& request) = 0;
};

}  // namespace baseline
