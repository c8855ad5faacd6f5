// The component-packages bundle's metadata.json and pkg_details.json change together, under one
// lock, and go back to their earlier contents when the change fails half way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/files.hpp"
#include "internal/api/handlers/handlers.hpp"

namespace pendrall::handlers {
namespace {

constexpr const char* kMetadataName = "metadata.json";
constexpr const char* kDetailsName = "pkg_details.json";
constexpr const char* kMasterDependencyName = "masterdependency.xml";
// The solver runs with bundleMu_ held, so other changes to the bundle wait for as long as the call
// takes.
constexpr auto kSolverTimeout = std::chrono::seconds(600);

// The code is a parameter rather than read from errno here, because a caller that closes a
// descriptor first has to save it before close() can overwrite it.
common::Error errnoError(const std::string& context, int code) {
  return common::Error(context + ": " + std::strerror(code));
}

// The whole content of a document before a change, or why it could not be read.
struct Remembered {
  // Set when the file was read, even if it was empty. With no content and missing false, the file
  // is there but could not be read.
  std::optional<std::string> content;
  bool missing = false;
};

// Does not fail itself; callers look at the two fields to tell an absent file from an unreadable
// one.
Remembered remember(const std::string& path) {
  Remembered snapshot;
  common::Result<std::string> read = common::readWholeFile(path, &snapshot.missing);
  if (read.ok()) snapshot.content = std::move(read).value();
  return snapshot;
}

// Truncates and rewrites the file in place, so a failure half way leaves it partly written. The
// loop goes on after short writes.
common::Status writeWhole(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errnoError("open " + path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return errnoError("write " + path, code);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return errnoError("close " + path, errno);
  return {};
}

// Failures while putting a document back are ignored: the caller reports the first failure.
void restore(const std::string& path, const Remembered& snapshot) {
  // A file that did not exist before is deleted, since the change may have created it. One that
  // could not be read is left as it is, because there is nothing to put back.
  if (snapshot.missing) {
    ::unlink(path.c_str());
  } else if (snapshot.content) {
    (void)writeWhole(path, *snapshot.content);
  }
}

// A file that is already gone counts as success, so callers need not check first.
common::Status removeIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove " + path, errno);
  return {};
}

std::string forwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

// Writes to a ".tmp" file beside the destination and renames it at the end, so a reader finds
// either the earlier file or the complete new one. The temporary name is fixed, so two copies to
// the same destination must not run at once; ensureMasterDependency gets here with bundleMu_ held
// by its callers.
common::Status copyFile(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoError("open " + source, errno);
  std::string temporary = destination + ".tmp";
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return errnoError("open " + temporary, code);
  }
  std::optional<common::Error> failed;
  char buffer[65536];
  while (!failed) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = errnoError("read " + source, errno);
      break;
    }
    if (n == 0) break;
    // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
    // sends the remaining 25536 from that offset.
    for (ssize_t done = 0; done < n && !failed;) {
      ssize_t written = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0)
        failed = errnoError("write " + temporary, errno);
      else
        done += written;
    }
  }
  ::close(in);
  // The output is closed even after a failure, but an earlier error is kept, as it is the one that
  // explains the problem.
  if (::close(out) != 0 && !failed) failed = errnoError("close " + temporary, errno);
  if (failed) {
    ::unlink(temporary.c_str());
    return *failed;
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    return errnoError("rename " + temporary + " " + destination, errno);
  }
  return {};
}

// Copies the configured file only when the folder has none; an existing one is left alone, even if
// the configured source has changed since. The setting is therefore needed only for the first
// copy.
common::Status Handlers::ensureMasterDependency(const std::string& manifestDir) {
  std::string target = (std::filesystem::path(manifestDir) / kMasterDependencyName).string();
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) return {};
  // Only "not found" leads to a copy; for any other error it is unknown whether the file exists,
  // so the call stops.
  if (errno != ENOENT) {
    return common::Error::wrap(fmt::format("component-packages: stat {}", kMasterDependencyName),
                               errnoError("stat " + target, errno));
  }
  if (masterDependencyPath_.empty()) {
    return common::Error("component-packages: master_dependency_path is not configured");
  }
  if (common::Status copied = copyFile(masterDependencyPath_, target); !copied.ok()) {
    return common::Error::wrap(fmt::format("component-packages: provision {} from {}",
                                           kMasterDependencyName, masterDependencyPath_),
                               copied.error());
  }
  return {};
}

// Has the solver write a fresh pkg_details.json beside metadata.json.
common::Status Handlers::rebuildDetails(const std::string& manifestDir,
                                        const std::string& packagesDir) {
  if (common::Status ensured = ensureMasterDependency(manifestDir); !ensured.ok()) return ensured;
  std::string details = (std::filesystem::path(manifestDir) / kDetailsName).string();
  // The solver leaves an existing file alone, so the stale one goes first.
  if (common::Status removed = removeIfPresent(details); !removed.ok()) {
    return common::Error::wrap(fmt::format("component-packages: remove stale {}", kDetailsName),
                               removed.error());
  }
  zoltra::BundleDetailsRequest request{forwardSlashes(manifestDir), forwardSlashes(packagesDir),
                                       componentDownloadServer_};
  // Not bound to the HTTP request: a client that hangs up does not stop the rebuild.
  common::Result<zoltra::BundleDetailsResponse> reply =
      zoltraClient_->CalculateBundleDetails(common::Context().withTimeout(kSolverTimeout), request);
  if (!reply.ok()) {
    return common::Error::wrap("component-packages: ZOLTRA calculate", reply.error());
  }
  // A successful reply is not enough; the file itself must be there. As the stale one was removed
  // above, finding one now means it was written since.
  struct stat info {};
  if (::stat(details.c_str(), &info) != 0) {
    return common::Error::wrap(
        fmt::format("component-packages: ZOLTRA did not produce {}", kDetailsName),
        errnoError("stat " + details, errno));
  }
  return {};
}

// Merges the entries into metadata.json, then has the details rebuilt from it; if either step
// fails, both documents are put back. A caller that passes `before` can undo a successful change
// later through restoreBundleDetails.
common::Status Handlers::generateBundleDetails(const std::string& manifestDir,
                                               const std::string& packagesDir,
                                               const std::vector<MetadataEntry>& entries,
                                               BundleSnapshot* before) {
  // Taken before the documents are remembered: otherwise another change could finish in between,
  // and a rollback would wipe it out.
  std::lock_guard<std::mutex> lock(bundleMu_);
  std::string metadataPath = (std::filesystem::path(manifestDir) / kMetadataName).string();
  std::string detailsPath = (std::filesystem::path(manifestDir) / kDetailsName).string();
  Remembered metadataBefore = remember(metadataPath);
  Remembered detailsBefore = remember(detailsPath);
  // Filled before anything changes, so the caller has the earlier state whether or not the call
  // succeeds.
  if (before != nullptr) {
    *before = BundleSnapshot{metadataPath,           detailsPath,
                             metadataBefore.content, detailsBefore.content,
                             metadataBefore.missing, detailsBefore.missing};
  }

  common::Status done = metadata_->Merge(metadataPath, entries);
  if (done.ok()) done = rebuildDetails(manifestDir, packagesDir);
  if (!done.ok()) {
    restore(metadataPath, metadataBefore);
    restore(detailsPath, detailsBefore);
  }
  return done;
}

// Undoes a generateBundleDetails call that had succeeded. It takes bundleMu_ itself, and a
// std::mutex cannot be locked twice by one thread, so it must not be called with the lock held.
void Handlers::restoreBundleDetails(const BundleSnapshot& before) {
  std::lock_guard<std::mutex> lock(bundleMu_);
  restore(before.metadataPath, Remembered{before.metadata, before.metadataMissing});
  restore(before.detailsPath, Remembered{before.details, before.detailsMissing});
}

// Takes one package out of the documents, found by its primary file name, under the same lock and
// with the same rollback as generateBundleDetails.
common::Status Handlers::reverseBundleDetails(const std::string& manifestDir,
                                              const std::string& packagesDir,
                                              const std::string& primaryFileName) {
  std::lock_guard<std::mutex> lock(bundleMu_);
  std::string metadataPath = (std::filesystem::path(manifestDir) / kMetadataName).string();
  std::string detailsPath = (std::filesystem::path(manifestDir) / kDetailsName).string();
  Remembered metadataBefore = remember(metadataPath);
  if (metadataBefore.missing) return {};  // no package document, nothing to undo
  // The file exists but could not be read. It is read a second time only to get the error, which
  // remember() does not keep.
  if (!metadataBefore.content) {
    return common::Error::wrap(fmt::format("component-packages: read {}", kMetadataName),
                               common::readWholeFile(metadataPath).error());
  }
  Remembered detailsBefore = remember(detailsPath);
  // Stops before any change, since a details file that cannot be read could not be put back. An
  // absent one is fine: restoring it just means deleting whatever was created.
  if (!detailsBefore.content && !detailsBefore.missing) {
    return common::Error::wrap(fmt::format("component-packages: read {}", kDetailsName),
                               common::readWholeFile(detailsPath).error());
  }

  // The result says whether packages remain. If so, the details are rebuilt for them; if not, the
  // details file is deleted without calling the solver.
  common::Result<bool> left = metadata_->Remove(metadataPath, primaryFileName);
  common::Status done;
  if (!left.ok()) {
    done = left.error();
  } else if (*left) {
    done = rebuildDetails(manifestDir, packagesDir);
  } else if (common::Status removed = removeIfPresent(detailsPath); !removed.ok()) {
    done = common::Error::wrap(fmt::format("component-packages: remove {}", kDetailsName),
                               removed.error());
  }
  if (!done.ok()) {
    restore(metadataPath, metadataBefore);
    restore(detailsPath, detailsBefore);
  }
  return done;
}

}  // namespace pendrall::handlers
