#include "app/server/workflows/upload_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "app/server/logger/logger.hpp"

namespace fm::workflows {

namespace fs = std::filesystem;

namespace {

// The bundle manager's template for the uploads it processes; its jobs are rows of the hub's store.
constexpr std::string_view kBundleUploadTemplate = "FirmwareBundleUpload.New";

bool isUploadName(std::string_view name) {
  constexpr size_t kUuid = 36;
  if (name.size() <= kUuid + 1 || name[kUuid] != '_') return false;
  for (size_t i = 0; i < kUuid; ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

std::string lastElement(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

common::Error systemError(std::string_view what, const fs::path& path, int code) {
  return common::Error(std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

// Every name in the upload folder a bundle row keeps.
common::Result<std::set<std::string>> keptNames(database::FirmwareBundleRepository& bundles) {
  std::set<std::string> names;
  constexpr int64_t kPage = 500;
  for (int64_t offset = 0;; offset += kPage) {
    auto page = bundles.List({}, "", {}, "", kPage, offset);
    if (!page) return common::Error::wrap("list firmware bundles", std::move(page).error());
    for (const auto& bundle : page->Items) {
      for (const auto& name : {bundle.LocationURL, bundle.FileName, bundle.ZipFileName}) {
        if (name && !name->empty()) names.insert(lastElement(*name));
      }
    }
    if (static_cast<int64_t>(page->Items.size()) < kPage) break;
  }
  return names;
}

}  // namespace

fs::path uploadFolder(const std::string& depotPath) { return fs::path(depotPath) / "tresk"; }

common::Result<int> createLockedUpload(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return systemError("create", path, errno);
  auto fail = [fd, &path](std::string_view what, int code) {
    ::close(fd);
    return systemError(what, path, code);
  };
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail("lock", errno);
  }
  // A sweep may have taken the lock between the create and ours and removed the file.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail("stat", errno);
  if (info.st_nlink == 0) return fail("create", ENOENT);
  return fd;
}

common::Result<std::vector<std::string>>
sweepUploadLeftovers(const std::string& depotPath, database::FirmwareBundleRepository& bundles,
                     database::JobRepository& jobs) {
  std::vector<std::string> removed;
  const fs::path folder = uploadFolder(depotPath);
  std::error_code missing;
  if (depotPath.empty() || !fs::is_directory(folder, missing)) return removed;

  database::JobFilter unfinished{" WHERE job_template = ? AND state IN (?, ?, ?)",
                                 {std::string(kBundleUploadTemplate), std::string("PENDING"),
                                  std::string("RUNNING"), std::string("STALLED")}};
  auto open = jobs.ListWhere({}, unfinished, "", 1, 0);
  if (!open) return common::Error::wrap("list unfinished bundle uploads", std::move(open).error());
  if (open->TotalCount > 0 || !open->Items.empty()) {
    logger::Info("Upload leftovers not swept: {} bundle upload(s) still unfinished",
                 open->TotalCount);
    return removed;
  }
  auto kept = keptNames(bundles);
  if (!kept) return std::move(kept).error();

  std::error_code listed;
  for (fs::directory_iterator it(folder, listed), end; !listed && it != end; it.increment(listed)) {
    const std::string name = it->path().filename().string();
    if (!isUploadName(name) || kept->contains(name)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;  // a link, or gone already
    struct stat info {};
    // Held by a live upload (of this process or another): not a leftover.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    if (::unlink(it->path().c_str()) == 0) {
      removed.push_back(name);
    } else {
      logger::Warn("failed to remove upload leftover {}: {}", it->path().string(),
                   std::strerror(errno));
    }
    ::close(fd);
  }
  if (listed) return systemError("list", folder, listed.value());
  for (const auto& name : removed)
    logger::Info("Removed upload leftover {} that no bundle keeps", name);
  return removed;
}

}  // namespace fm::workflows
