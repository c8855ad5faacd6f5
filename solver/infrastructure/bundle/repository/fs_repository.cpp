#include "infrastructure/bundle/repository/fs_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

namespace solver::bundle {
namespace {

namespace fs = std::filesystem;

// Entries deeper than this many path elements below the root are not looked at.
constexpr size_t kMaxRelativeDepth = 3;

common::Error WalkError(std::string_view operation, const fs::path& path,
                        const std::error_code& ec) {
  return common::Error(fmt::format("{} {}: {}", operation, path.string(), ec.message()));
}

// Depth-first walk in lexical order that collects the folders holding metadata.json. Symbolic
// links to folders are not followed, so a link cannot lead the walk out of the tree or round it.
common::Status CollectCandidates(const fs::path& folder, size_t depth,
                                 std::vector<fs::path>& candidates) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return WalkError("open", folder, ec);
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) return WalkError("readdir", folder, ec);
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename() < b.path().filename();
            });

  const size_t childDepth = depth + 1;
  for (const fs::directory_entry& entry : entries) {
    if (childDepth > kMaxRelativeDepth) break;
    const bool isFolder = entry.is_directory(ec) && !entry.is_symlink(ec);
    if (isFolder) {
      if (childDepth == kMaxRelativeDepth) continue;  // nothing inside it is shallow enough
      common::Status status = CollectCandidates(entry.path(), childDepth, candidates);
      if (!status.ok()) return status;
    } else if (entry.path().filename() == "metadata.json") {
      candidates.push_back(folder);
    }
  }
  return common::okStatus();
}

struct CandidateReport {
  std::optional<common::Error> error;       // the folder fails the repository
  std::optional<common::Error> skipReason;  // the folder is left out
  std::string treskId;
  std::unique_ptr<BundleManifestReader> reader;
};

CandidateReport LoadCandidate(const fs::path& folder) {
  CandidateReport report;
  auto reader = std::make_unique<BundleManifestReader>(folder);
  auto id = reader->GetTRESKID();
  if (!id.ok()) {
    report.skipReason = std::move(id).error();
    return report;
  }
  common::Status ensured = reader->EnsurePackageDetails();
  if (!ensured.ok()) {
    report.error = common::Error::wrap("fs_repository", std::move(ensured).error());
    return report;
  }
  report.treskId = std::move(id).value();
  report.reader = std::move(reader);
  return report;
}

// Threads kept for the life of the process: a compliance builds a repository per bundle, and
// starting a pool for each one cost more than the loading itself.
class LoaderPool {
 public:
  static constexpr unsigned kMaxThreads = 8;

  static LoaderPool& shared() {
    static LoaderPool pool;
    return pool;
  }

  // Runs job(i) for every i below `count` on the caller and up to `helpers` pool threads, and
  // returns once every job has ended.
  void run(size_t count, unsigned helpers, const std::function<void(size_t)>& job) {
    struct Batch {
      std::atomic<size_t> next{0};
      std::mutex lock;
      std::condition_variable done;
      unsigned running = 0;
    } batch;
    auto drain = [&batch, &job, count] {
      for (size_t i = batch.next++; i < count; i = batch.next++) job(i);
    };
    helpers = std::min<unsigned>(helpers, static_cast<unsigned>(threads_.size()));
    if (helpers > 0) {
      batch.running = helpers;
      {
        std::lock_guard<std::mutex> guard(lock_);
        for (unsigned i = 0; i < helpers; ++i) {
          queue_.emplace_back([&batch, &drain] {
            drain();
            std::lock_guard<std::mutex> ended(batch.lock);
            if (--batch.running == 0) batch.done.notify_all();
          });
        }
      }
      wake_.notify_all();
    }
    drain();
    std::unique_lock<std::mutex> waiting(batch.lock);
    batch.done.wait(waiting, [&batch] { return batch.running == 0; });
  }

 private:
  LoaderPool() {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, kMaxThreads) - 1;
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this](const std::stop_token& stop) { serve(stop); });
  }
  ~LoaderPool() {
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
  }

  void serve(const std::stop_token& stop) {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (!wake_.wait(guard, stop, [this] { return !queue_.empty(); })) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;  // last: joined before the queue goes
};

// Loads every candidate on the shared loader threads; reports keep the candidates' (lexical)
// order.
std::vector<CandidateReport> LoadCandidates(const std::vector<fs::path>& candidates,
                                            unsigned workers) {
  std::vector<CandidateReport> reports(candidates.size());
  if (workers == 0) workers = LoaderPool::kMaxThreads;
  workers = std::min<unsigned>(workers, static_cast<unsigned>(candidates.size()));
  LoaderPool::shared().run(
      candidates.size(), workers > 0 ? workers - 1 : 0,
      [&candidates, &reports](size_t i) { reports[i] = LoadCandidate(candidates[i]); });
  return reports;
}

}  // namespace

common::Result<std::unique_ptr<FSBundleRepository>>
NewFSBundleRepository(const fs::path& root, const FSRepositoryOptions& options) {
  std::map<std::string, std::unique_ptr<BundleManifestReader>> index;
  std::error_code ec;
  if (fs::exists(root / "metadata.json", ec)) {
    auto reader = std::make_unique<BundleManifestReader>(root);
    auto id = reader->GetTRESKID();
    if (!id.ok()) return common::Error::wrap("fs_repository", std::move(id).error());
    common::Status ensured = reader->EnsurePackageDetails();
    if (!ensured.ok()) return common::Error::wrap("fs_repository", std::move(ensured).error());
    index.emplace(std::move(id).value(), std::move(reader));
    return std::make_unique<FSBundleRepository>(std::move(index));
  }

  std::vector<fs::path> candidates;
  common::Status walked = CollectCandidates(root, 0, candidates);
  if (!walked.ok())
    return common::Error::wrap(fmt::format("fs_repository: walking {}", root.string()),
                               std::move(walked).error());
  if (candidates.empty())
    return common::Error(
        fmt::format("fs_repository: no valid manifests found under {}", root.string()));

  std::vector<CandidateReport> reports = LoadCandidates(candidates, options.workers);
  for (size_t i = 0; i < reports.size(); ++i) {
    CandidateReport& report = reports[i];
    if (report.skipReason && options.log) {
      options.log(fmt::format("fs_repository: skipping {}: {}", candidates[i].string(),
                              report.skipReason->text()));
    }
  }
  for (CandidateReport& report : reports) {
    if (report.error) return std::move(*report.error);
    if (report.reader) index.insert_or_assign(std::move(report.treskId), std::move(report.reader));
  }
  if (index.empty())
    return common::Error(
        fmt::format("fs_repository: no valid manifests found under {}", root.string()));
  return std::make_unique<FSBundleRepository>(std::move(index));
}

common::Result<BundleInfo> FSBundleRepository::GetBundleMetadata(const std::string& treskId) {
  auto found = index_.find(treskId);
  if (found == index_.end()) return ErrBundleNotFound;
  auto info = found->second->BundleInfo();
  if (!info.ok())
    return common::Error::wrap("fs_repository: GetBundleMetadata", std::move(info).error());
  return info;
}

common::Result<PackagesInfoPtr>
FSBundleRepository::GetPackageDetails(const BundleInfo& info,
                                      const std::vector<std::string>& /*supplementIds*/,
                                      const std::string& /*hotfixId*/) {
  auto found = index_.find(info.TRESKId);
  if (found == index_.end())
    return common::Error::wrap("fs_repository: GetPackageDetails", ErrBundleNotFound);
  auto details = found->second->PackageDetails();
  if (!details.ok())
    return common::Error::wrap("fs_repository: GetPackageDetails", std::move(details).error());
  return details;
}

common::Result<std::vector<BundleInfo>> FSBundleRepository::ListBundles() {
  std::vector<BundleInfo> bundles;
  bundles.reserve(index_.size());
  for (auto& [id, reader] : index_) {
    auto info = reader->BundleInfo();
    if (!info.ok())
      return common::Error::wrap("fs_repository: ListBundles", std::move(info).error());
    bundles.push_back(std::move(info).value());
  }
  return bundles;
}

}  // namespace solver::bundle
