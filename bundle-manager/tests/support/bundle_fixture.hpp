// Test bundles: trees with a catalogue and signed components, archives of them, and an
// in-memory firmware manager that records what the bundle manager tells it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "baseline/manager.hpp"
#include "common/temp_folder.hpp"

namespace baseline::testing {

namespace fs = std::filesystem;

using TempDir = ::common::testing::TempFolder;

void writeFile(const fs::path& path, const std::string& content);
std::string readFile(const fs::path& path);
std::string sha256Of(const std::string& content);
// Fills `chunk` (a multiple of 8 bytes long) with the next bytes of a xorshift stream from `state`:
// bytes that do not compress, the same on every run.
void fillPseudoRandom(std::string& chunk, uint64_t& state);

struct FixtureFile {
  FixtureFile(std::string n, std::string c) : name(std::move(n)), content(std::move(c)) {}
  std::string name;
  std::string content;
  std::string folder = "packages";  // or "prerequisite"
  bool prerequisite = false;        // listed under Prerequisites instead of Components
  bool withDigest = true;
  bool withSignature = true;
  std::string listedDigest;  // overrides the real digest when set
};

struct FixtureBundle {
  std::string version = "2031.01.01";
  std::string name = "Kyr12 Service Pack";
  std::vector<FixtureFile> files = {{"cp001.zip", "first component"},
                                    {"cp002.zip", "second component"}};
};

// Writes manifest/metadata.json and the files (with their compsig files) under `root`.
void writeBundle(const fs::path& root, const FixtureBundle& bundle);
// The folder at `root`, from the metadata generator's XML inputs (no metadata.json); without
// operating systems its bundle XML names no supported operating system.
void writeXMLBundle(const fs::path& root, bool withOperatingSystems = true);

// Kinds of archive entries for hostile-archive tests.
enum class EntryKind { kFile, kDir, kSymlink, kCharDevice, kHardlink };
struct ZipEntry {
  ZipEntry(std::string n, std::string c, EntryKind k = EntryKind::kFile)
      : name(std::move(n)), content(std::move(c)), kind(k) {}
  std::string name;
  std::string content;
  EntryKind kind = EntryKind::kFile;
};
void writeZip(const fs::path& zip, const std::vector<ZipEntry>& entries);
void zipFolder(const fs::path& folder, const fs::path& zip);
// An ISO 9660 image of `folder` (Rock Ridge and Joliet names), made with xorriso.
void makeISO(const fs::path& folder, const fs::path& iso);

// The firmware manager's side of the callback API, in memory.
class FakePeer : public Store, public ActivitySink, public JobTracker {
 public:
  common::Result<int64_t> CountActiveBundles(const Context&,
                                             const std::vector<std::string>& excluded) override;
  common::Status CreateBundle(const Context&, const Bundle& bundle) override;
  common::Status DeleteBundle(const Context&, const std::string& id) override;
  common::Result<Bundle> GetBundleByChecksum(const Context&, const std::string& sha256) override;
  common::Result<Bundle> GetBundleByID(const Context&, const std::string& id) override;
  common::Result<PaginatedBundles> ListBundles(const Context&, const std::string&,
                                               const std::string&, int64_t, int64_t) override;
  common::Result<std::vector<Component>> ListComponents(const Context&,
                                                        const std::string& id) override;
  common::Status SaveComponents(const Context&, const std::string& id,
                                const std::vector<Component>& list) override;
  common::Status UpdateBundle(const Context&, const std::string& id,
                              const BundleChanges& fields) override;
  common::Status Record(const Context&, const ActivityEvent& event) override;
  common::Result<std::string> CreateJob(const Context&, const std::string& templ,
                                        const std::string& name,
                                        const std::string& status) override;
  common::Result<std::vector<std::string>>
  FindActiveJobsForBundle(const Context&, const std::string&, const std::string& templ) override;
  common::Status LinkToBundle(const Context&, const std::string& job,
                              const std::string& bundle) override;
  common::Status SetState(const Context&, const std::string& job, const std::string& state,
                          const std::string& message,
                          const std::optional<JobResult>& result) override;

  struct JobRecord {
    std::string templ, name, state, message, bundle;
    std::vector<std::string> messages;
    std::optional<JobResult> result;
  };

  mutable std::mutex mutex;
  std::map<std::string, Bundle> bundles;
  std::map<std::string, BundleChanges> changes;  // every field ever sent per bundle
  std::map<std::string, std::vector<std::string>> stateHistory;
  std::map<std::string, std::vector<Component>> components;
  std::map<std::string, JobRecord> jobs;
  std::vector<ActivityEvent> activities;
  std::vector<std::string> activeJobs;  // answered by FindActiveJobsForBundle
  int64_t countOverride = -1;
  int jobCounter = 0;

  JobRecord job(const std::string& id) const;
  std::vector<std::string> activityMessages() const;
};

}  // namespace baseline::testing
