// The bundle manager's shared types: records exchanged with the firmware manager, the bundle
// catalogue, configuration, collaborator interfaces, error values and state names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include "common/source_location.hpp"
#include <string>
#include <variant>
#include <vector>
#include <chrono>
#include <functional>

#include "baseline/context.hpp"
#include "common/bundle_details_records.hpp"
#include "common/bundle_records.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/log_level.hpp"

namespace baseline {

// ----- records kept by the firmware manager; every field is always written -----

using Bundle = common::bundles::Bundle;
using Component = common::bundles::Component;
using PaginatedBundles = common::bundles::PaginatedBundles;

struct ActivityEvent {
  std::string Title, Message, ResourceName, BundleURI, JobURI;
};

// ----- bundle catalogue (manifest/metadata.json) -----

struct LocalizedText {
  std::string Lang, Value;
};

struct TreskBundleID {
  std::string Product, Version;
  std::optional<bool> Custom;
};

struct ReleaseDateParts {
  std::string Day, Hours, Minutes, Month, Seconds, Year;
};

struct VersionValue {
  std::string Value;
};

struct ReleaseNote {
  std::string Enhancements, Fixes, Lang;
};

struct RevisionHistory {
  std::vector<ReleaseNote> ReleaseNotes;
};

struct OperatingSystemName {
  std::string Name;
};

struct BundlePrerequisites {
  std::vector<OperatingSystemName> SupportedOperatingSystems;
};

struct TreskBundle {
  TreskBundleID ID;
  std::string BundleXML;
  std::vector<LocalizedText> Name, Description, LangList;
  std::vector<std::string> TRESKGeneration;
  VersionValue Version;
  ReleaseDateParts Released;
  RevisionHistory History;
  BundlePrerequisites Prerequisites;
  std::vector<LocalizedText> DocumentationNotes;
};

struct TreskComponentFile {
  std::string Name, Bytes, SHA256Sum, Version;
  std::vector<std::string> FileList;
};

struct TreskComponentPackage {
  std::vector<LocalizedText> Name, Category;
  std::vector<TreskComponentFile> Files;
  std::string UpgradeRequirements;
};

struct TreskComponentVersion {
  TreskComponentPackage Package;
};

struct TreskComponent {
  std::string ProductID;
  std::vector<TreskComponentVersion> Versions;
};

struct TreskMetadata {
  std::vector<TreskBundle> Bundles;
  std::vector<TreskComponent> Components, Prerequisites;
};

// Inspection result, completed by the copy into the depot.
struct ProcessISOResult {
  std::string treskID;
  std::string baseTreskID;
  TreskBundle bundle;
  std::vector<TreskComponent> components, prerequisites;
  int packageCount = 0;
  bool isCustom = false;
  bool allowHashlessPrerequisites = false;
  std::set<std::string> missingFiles;
};

// ----- error values; test with error.is(ErrNotFound()) -----

const common::Error& ErrCapacityLimitReached();
const common::Error& ErrDuplicate();
const common::Error& ErrHasActiveJobs();
const common::Error& ErrInsufficientDiskSpace();
const common::Error& ErrInvalidFile();
const common::Error& ErrInvalidFilter();
const common::Error& ErrNotFound();
const common::Error& ErrNotReadyForDeletion();

// An error of the sentinel's kind whose text reads "<sentinel>: <detail>".
common::Error failWith(const common::Error& sentinel, std::string detail);

// ----- state names and job templates -----

inline constexpr const char* kStateProcessing = "PROCESSING";
inline constexpr const char* kStateValidatingSignatures = "VALIDATING_SIGNATURES";
inline constexpr const char* kStateSignatureValidationFailed = "SIGNATURE_VALIDATION_FAILED";
inline constexpr const char* kStateInventoryCompleted = "INVENTORY_COMPLETED";
inline constexpr const char* kStateDeleting = "DELETING";
inline constexpr const char* kStateDeleteFailed = "DELETE_FAILED";
inline constexpr const char* kStateUploading = "UPLOADING";
inline constexpr const char* kStateInvalid = "INVALID";

inline constexpr const char* kJobRunning = "RUNNING";
inline constexpr const char* kJobComplete = "COMPLETE";
inline constexpr const char* kJobError = "ERROR";

inline constexpr const char* kTemplateUpload = "FirmwareBundleUpload.New";
inline constexpr const char* kTemplateDelete = "FirmwareBundleDelete.New";

// ----- configuration -----

struct Config {
  int MaxBaselines = 0;
  int MaxConcurrentUpload = 0;
  int MaxConcurrentDelete = 0;
  std::string MetadataGeneratorPath;
  std::chrono::nanoseconds MetadataGeneratorTimeout{0};
  std::string ZoltraServiceURL;
  int IntegrityWorkers = 0;
  int SignatureWorkers = 0;
  int64_t MaxUploadBytes = 0;
  int MaxZipEntries = 0;
  double BundleUploadSpaceMultiplier = 0;
  int64_t BundleUploadMinReserveMB = 0;
  std::vector<std::string> ActiveJobTemplatesBlockingDelete;
};

// A copy in which every numeric field that is zero or negative takes its default.
Config withDefaults(Config cfg);

// ----- collaborators -----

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

// ----- FIFO counting semaphore: waiters take free slots in the order they began to wait -----

class FifoSemaphore {
 public:
  explicit FifoSemaphore(int slots) : free_(slots) {}
  void acquire();
  void release();
  int available() const;
  // Threads queued in acquire().
  int waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

// Holds one slot for its lifetime.
class SemaphoreSlot {
 public:
  explicit SemaphoreSlot(FifoSemaphore& sem) : sem_(sem) { sem_.acquire(); }
  ~SemaphoreSlot() { sem_.release(); }
  SemaphoreSlot(const SemaphoreSlot&) = delete;
  SemaphoreSlot& operator=(const SemaphoreSlot&) = delete;

 private:
  FifoSemaphore& sem_;
};

// ----- the manager -----

// An opened bundle image: its root folder and the operation that releases it.
struct OpenedBundle {
  std::string root;
  std::function<void()> release;
};

struct ComponentIntegrityEntry {
  std::string Name, FilePath, SHA256;
};

class BaselineManager : public std::enable_shared_from_this<BaselineManager> {
 public:
  using Option = std::function<void(BaselineManager&)>;

  BaselineManager(std::shared_ptr<Store> store, std::shared_ptr<DepotStore> depot,
                  std::shared_ptr<ActivitySink> activity, std::shared_ptr<JobTracker> jobs,
                  std::shared_ptr<ZoltraCalculator> zoltra, Config cfg,
                  std::vector<Option> options = {});
  ~BaselineManager();

  static Option WithLogger(std::shared_ptr<Logger> logger);

  // Runs `work` on the calling thread with `ctx` bound for logging when the logger can do so.
  void runWithLogContext(const Context& ctx, const std::function<void()>& work);

  // ----- entry points; each returns the job id of the background work it started -----
  common::Result<std::string> Upload(const Context& ctx, ByteSource& source,
                                     const std::string& fileName, int64_t sizeHint);
  common::Result<std::string> TriggerISOUpload(const Context& ctx, const std::string& path,
                                               const std::string& fileName, int64_t size,
                                               const std::string& bundleType);
  common::Result<std::string> UploadFromMountPoint(const Context& ctx, const std::string& location,
                                                   bool persist);
  common::Result<std::string> Delete(const Context& ctx, const std::string& id);

  // Background bodies (run on the job's own thread).
  common::Status ProcessISOUpload(const Context& ctx, const std::string& jobId,
                                  const std::string& path, const std::string& fileName,
                                  int64_t size, const std::string& hint);
  common::Status ProcessMountUpload(const Context& ctx, const std::string& jobId,
                                    const std::string& location, bool persist);
  common::Status ProcessDelete(const Context& ctx, const std::string& jobId, const std::string& id);

  std::string EvaluateDiskSpace(int64_t sizeHint);

  // ----- steps, public for tests -----
  common::Result<OpenedBundle> mountBundle(const std::string& path);
  common::Result<OpenedBundle> extractZipBundle(const std::string& path);
  common::Result<OpenedBundle> extractISOImage(const std::string& path);
  common::Status extractZipToDir(const std::string& zipPath, const std::string& target);

  struct Inspected {
    ProcessISOResult result;
    OpenedBundle opened;
  };
  common::Result<Inspected> inspectISO(const Context& ctx, const std::string& path);
  common::Result<ProcessISOResult> inspectBundleDir(const Context& ctx, const std::string& root);
  common::Status extractISO(const std::string& root, ProcessISOResult& result, bool manifestOnly);
  common::Status validateComponentIntegrity(const std::vector<ComponentIntegrityEntry>& entries);
  common::Status validateAllComponentSignatures(const Context& ctx, const std::string& packagesDir,
                                                const std::vector<TreskComponent>& components,
                                                const std::set<std::string>& missing);
  common::Status updateBundleFromISO(const Context& ctx, const std::string& bundleId,
                                     const ProcessISOResult& result,
                                     const std::string& fallbackName, int64_t size,
                                     const std::string& checksum,
                                     const std::optional<std::string>& mountLocation,
                                     bool customHint);
  common::Status saveComponents(const std::string& bundleId, const ProcessISOResult& result,
                                const std::string& mountLocation, bool persist);
  common::Result<std::string> generatePkgDetails(const Context& ctx, const std::string& bundleId,
                                                 const std::string& componentLocation);
  common::Result<std::string> generateMetadata(const Context& ctx, const std::string& root);
  common::Result<std::string> resolveMetadataGeneratorPath() const;
  std::vector<std::string> resolveDepotArtifact(const std::string& name,
                                                const std::string& checksum);

  const Config& config() const { return cfg_; }
  Logger& logger() { return *log_; }
  FifoSemaphore& uploadSemaphore() { return *uploadSem_; }
  FifoSemaphore& deleteSemaphore() { return *deleteSem_; }
  Store& store() { return *store_; }
  ActivitySink& activity() { return *activity_; }
  JobTracker& jobs() { return *jobs_; }
  DepotStore& depot() { return *depot_; }

  // Replaceable operations (tests swap them).
  std::function<common::Result<std::string>(const std::string& path)> checksumFunc;
  std::function<common::Result<OpenedBundle>(const std::string& path)> mountBundleFunc;
  // Checks one component file's signature: (component path, folder of its signature files, id).
  std::function<common::Status(const std::string& path, const std::string& folder,
                               const std::string& id)>
      verifyComponentFunc;

  // Waits until every background job started by this manager has ended.
  void waitIdle();

 private:
  void startJob(FifoSemaphore& sem, const Context& ctx, std::function<void(const Context&)> body);
  common::Status checkCapacity(const Context& ctx);
  common::Status checkDuplicateByID(const Context& ctx, const std::string& id);
  void failUpload(const Context& ctx, const std::string& jobId, const std::string& title,
                  const std::string& resource, const std::string& reason);
  common::Status processIngestedBundle(const Context& ctx, const std::string& jobId,
                                       const std::string& bundleId, const std::string& root,
                                       ProcessISOResult& result, const std::string& fileName,
                                       int64_t size, const std::string& checksum,
                                       const std::string& mountLocation, bool persist,
                                       bool customHint);
  common::Status finalizeBundleInventory(const Context& ctx, const std::string& bundleId,
                                         const ProcessISOResult& result,
                                         const std::string& mountLocation, bool persist);
  void cleanupBundleOnError(const Context& ctx, const std::string& bundleId);
  common::Status removeBundleArtifacts(const Bundle& record);
  bool bundleHeld(const std::string& id);
  void holdBundle(const std::string& id, bool on);
  void holdUpload(const std::string& path, bool on);
  bool uploadHeld(const std::string& path);

  std::shared_ptr<Store> store_;
  std::shared_ptr<DepotStore> depot_;
  std::shared_ptr<ActivitySink> activity_;
  std::shared_ptr<JobTracker> jobs_;
  std::shared_ptr<ZoltraCalculator> zoltra_;
  std::shared_ptr<Logger> log_;
  Config cfg_;
  std::unique_ptr<FifoSemaphore> uploadSem_;
  std::unique_ptr<FifoSemaphore> deleteSem_;

  // Bundles and uploaded files that a job of this process is working on.
  std::mutex heldMutex_;
  std::condition_variable idle_;
  std::multiset<std::string> heldBundles_;
  std::multiset<std::string> heldUploads_;
  int runningJobs_ = 0;
};

// Reads a catalogue Id: an object {Product, Version, Custom} or a plain text standing for Version.
common::Result<TreskBundleID> parseTreskBundleID(std::string_view json);

}  // namespace baseline

namespace baseline {
OSTREL_JSON_FIELDS(ActivityEvent, field("Title", &ActivityEvent::Title),
                   field("Message", &ActivityEvent::Message),
                   field("ResourceName", &ActivityEvent::ResourceName),
                   field("BundleURI", &ActivityEvent::BundleURI),
                   field("JobURI", &ActivityEvent::JobURI))
}  // namespace baseline
