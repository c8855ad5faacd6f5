// The bundle manager: onboarding, deletion and listing of firmware bundles over the collaborators
// it is given. Its records, settings and collaborator interfaces have headers of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "baseline/context.hpp"
#include "baseline/interfaces.hpp"
#include "baseline/records.hpp"
#include "baseline/settings.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "signature/component.hpp"

namespace baseline {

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
  // The clock the wait for a solver that is not up yet goes through.
  static Option WithClock(const common::Clock& clock);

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
  // A file not in `packagesDir` is looked for in `otherDir` too, when given.
  common::Status validateAllComponentSignatures(const Context& ctx, const std::string& packagesDir,
                                                const std::vector<TreskComponent>& components,
                                                const std::set<std::string>& missing,
                                                const std::string& otherDir = "",
                                                const ProcessISOResult* copied = nullptr);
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
  // With `deferChecksums` the catalogue is written without its package checksums, which the copy
  // into the depot then fills in from its own read of the files.
  common::Result<std::string> generateMetadata(const Context& ctx, const std::string& root,
                                               bool deferChecksums = false);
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
  // When set, the copy into the depot takes the digests of compsig-signed components for it on
  // the way, and the signature check verifies those instead of reading the files again.
  std::shared_ptr<const signature::ComponentVerifier> verifier;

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
                                         ProcessISOResult& result, const std::string& mountLocation,
                                         bool persist);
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
  const common::Clock* clock_ = &common::systemClock();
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

}  // namespace baseline
