#include "app/server/logger/server_logs.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/files.hpp"
#include "app/server/logger/internal.hpp"

namespace fm::logger {
namespace {

namespace fs = std::filesystem;

common::Error errnoError(std::string_view what, const std::string& path, int code) {
  return common::Error(fmt::format("{} {}: {}", what, path, std::strerror(code)));
}

std::string archiveStamp(std::chrono::system_clock::time_point now) {
  std::time_t time = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&time, &local);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct WriterDeleter {
  void operator()(struct archive* handle) const { archive_write_free(handle); }
};

common::Error archiveError(struct archive* handle, std::string_view what) {
  const char* detail = archive_error_string(handle);
  return common::Error(fmt::format("{}: {}", what, detail != nullptr ? detail : "unknown error"));
}

// Regular files below `folder` in lexical order, as paths relative to it.
Status collectFiles(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& out) {
  std::error_code code;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(folder / relative, code), end; !code && it != end;
       it.increment(code)) {
    names.push_back(it->path().filename());
  }
  if (code)
    return common::Error(
        fmt::format("read dir {}: {}", (folder / relative).string(), code.message()));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    fs::path entry = relative / name;
    if (fs::is_directory(fs::symlink_status(folder / entry, code))) {
      if (Status inner = collectFiles(folder, entry, out); !inner) return inner;
    } else {
      out.push_back(entry);
    }
  }
  return common::okStatus();
}

Status addFile(struct archive* zip, const fs::path& source, const std::string& name) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", source.string(), errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return errnoError("stat", source.string(), code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return common::Error(fmt::format("{}: not a regular file", source.string()));
  }
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_size(entry, info.st_size);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, info.st_mode & 07777);
  archive_entry_set_mtime(entry, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  Status status;
  if (archive_write_header(zip, entry) != ARCHIVE_OK) {
    status = archiveError(zip, "write zip header " + name);
  } else {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        status = errnoError("read", source.string(), errno);
        break;
      }
      if (got == 0) break;
      if (archive_write_data(zip, buffer, static_cast<size_t>(got)) < 0) {
        status = archiveError(zip, "write zip data " + name);
        break;
      }
    }
  }
  archive_entry_free(entry);
  ::close(fd);
  return status;
}

}  // namespace

namespace detail {

void setArtifactBaseDir(const std::string& folder) {
  std::unique_lock lock(state().mutex);
  state().artifactBase = folder;
}

std::string artifactBase() {
  std::shared_lock lock(state().mutex);
  return state().artifactBase;
}

void setArchiveConfig(const std::string& logDir, int maxCount, int maxAgeDays) {
  std::unique_lock lock(state().mutex);
  state().archiveDir = logDir.empty() ? std::string() : (fs::path(logDir) / "archived").string();
  state().archiveMaxCount = maxCount;
  state().archiveMaxAgeDays = maxAgeDays;
}

std::string getArchiveDir() {
  std::shared_lock lock(state().mutex);
  return state().archiveDir;
}

}  // namespace detail

Status validateServerID(std::string_view id) {
  if (id.empty()) return common::Error("logger: serverID must not be empty");
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos) {
    return common::Error("logger: serverID must not contain path separators");
  }
  if (id == "..")
    return common::Error("logger: serverID must not contain path traversal sequences");
  return common::okStatus();
}

Result<std::string> resolveServerDir(const std::string& base, std::string_view id) {
  if (base.empty()) {
    return common::Error(
        "logger: artifact base directory is empty; call Init before using server log helpers");
  }
  fs::path joined = fs::path(base) / std::string(id);
  std::error_code code;
  fs::path absoluteBase = fs::absolute(base, code).lexically_normal();
  if (code) return common::Error(code.message());
  fs::path absoluteJoined = fs::absolute(joined, code).lexically_normal();
  if (code) return common::Error(code.message());
  std::string prefix = absoluteBase.string();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string candidate = absoluteJoined.string();
  if (candidate.size() <= prefix.size() || candidate.compare(0, prefix.size(), prefix) != 0) {
    return common::Error("logger: serverID resolves outside the artifact base directory");
  }
  return joined.lexically_normal().string();
}

Result<std::shared_ptr<Writer>> ServerFileWriter(std::string_view subfolder,
                                                 std::string_view fileName, int maxSizeMB,
                                                 int maxBackups) {
  std::string logDir;
  {
    std::shared_lock lock(detail::state().mutex);
    logDir = detail::state().logDir;
  }
  if (logDir.empty())
    return common::Error(
        "logger: ServerFileWriter called before Init; no log directory configured");
  fs::path folder = fs::path(logDir) / std::string(subfolder);
  if (Status made = common::createFolders(folder, kLogFolderMode); !made) return made.error();
  return rotatingFile(folder / std::string(fileName), maxSizeMB, maxBackups);
}

Result<std::string> EnsureServerLogDir(std::string_view serverID) {
  if (Status valid = validateServerID(serverID); !valid) return valid.error();
  auto folder = resolveServerDir(detail::artifactBase(), serverID);
  if (!folder) return folder;
  if (Status made = common::createFolders(*folder, kLogFolderMode); !made) return made.error();
  return folder;
}

Status RenameServerLogDir(std::string_view oldID, std::string_view newID) {
  for (std::string_view id : {oldID, newID}) {
    if (Status valid = validateServerID(id); !valid)
      return common::Error::wrap("RenameServerLogDir", valid.error());
  }
  const std::string base = detail::artifactBase();
  auto from = resolveServerDir(base, oldID);
  if (!from) return from.error();
  auto to = resolveServerDir(base, newID);
  if (!to) return to.error();
  if (!exists(*from)) return common::okStatus();
  if (::rename(from->c_str(), to->c_str()) != 0) {
    return errnoError("rename", *from, errno);
  }
  return common::okStatus();
}

Status createZipFromDir(const std::string& archivePath, const std::string& folder) {
  int fd = ::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return errnoError("create", archivePath, errno);
  std::unique_ptr<struct archive, WriterDeleter> zip(archive_write_new());
  Status status;
  if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_options(zip.get(), "zip:compression=deflate") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(zip.get(), 4096) != ARCHIVE_OK ||
      archive_write_open_fd(zip.get(), fd) != ARCHIVE_OK) {
    status = zip ? archiveError(zip.get(), "open zip stream")
                 : common::Error("open zip stream: out of memory");
    ::close(fd);
    return status;
  }
  std::vector<fs::path> files;
  status = collectFiles(folder, {}, files);
  for (size_t i = 0; status && i < files.size(); ++i) {
    status = addFile(zip.get(), fs::path(folder) / files[i], files[i].generic_string());
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK && status) {
    status =
        common::Error::wrap("createZipFromDir: finalize zip", archiveError(zip.get(), "close"));
  }
  if (::close(fd) != 0 && status)
    status = common::Error::wrap("createZipFromDir: close file",
                                 errnoError("close", archivePath, errno));
  return status;
}

Status ArchiveServerLogDir(std::string_view serverID) {
  return ArchiveServerLogDir(serverID, std::chrono::system_clock::now());
}

Status ArchiveServerLogDir(std::string_view serverID, std::chrono::system_clock::time_point now) {
  if (Status valid = validateServerID(serverID); !valid)
    return common::Error::wrap("ArchiveServerLogDir", valid.error());
  auto folder = resolveServerDir(detail::artifactBase(), serverID);
  if (!folder) return folder.error();
  if (!exists(*folder)) return common::okStatus();
  const std::string archiveDir = detail::getArchiveDir();
  if (Status made = common::createFolders(archiveDir, kLogFolderMode); !made) {
    return common::Error::wrap("ArchiveServerLogDir: create archive dir", made.error());
  }
  const std::string stem = fmt::format("{}_{}", serverID, archiveStamp(now));
  const std::string archivePath = (fs::path(archiveDir) / (stem + ".zip")).string();
  // The zip is written under a working name and renamed once complete, so an interrupted run never
  // leaves a partial file under the final name.
  const std::string partialPath = archivePath + ".partial";
  Status zipped = exists(archivePath)
                      ? Status(common::Error(fmt::format("{} already exists", archivePath)))
                      : createZipFromDir(partialPath, *folder);
  if (zipped && ::rename(partialPath.c_str(), archivePath.c_str()) != 0) {
    zipped = errnoError("rename", partialPath, errno);
  }
  if (!zipped) {
    ::unlink(partialPath.c_str());
    const std::string failedName = stem + "_archive_failed";
    const std::string failedPath = (fs::path(archiveDir) / failedName).string();
    if (::renameat2(AT_FDCWD, folder->c_str(), AT_FDCWD, failedPath.c_str(), RENAME_NOREPLACE) !=
        0) {
      common::Error moved = errnoError("rename", *folder, errno);
      return common::Error(
                 fmt::format(
                     "ArchiveServerLogDir: zip failed ({}) and move to archive also failed: {}",
                     zipped.error().text(), moved.text()))
          .withCause(zipped.error());
    }
    return common::Error::wrap(
        fmt::format("ArchiveServerLogDir: zip creation failed, moved to {}", failedName),
        zipped.error());
  }
  std::error_code code;
  fs::remove_all(*folder, code);
  if (code)
    return common::Error::wrap("ArchiveServerLogDir: remove original dir",
                               common::Error(code.message()));
  return common::okStatus();
}

Status CleanupOldArchives() { return CleanupOldArchives(std::chrono::system_clock::now()); }

Status CleanupOldArchives(std::chrono::system_clock::time_point now) {
  const std::string archiveDir = detail::getArchiveDir();
  std::error_code code;
  fs::directory_iterator it(archiveDir, code);
  if (code == std::errc::no_such_file_or_directory) return common::okStatus();
  if (code)
    return common::Error::wrap("CleanupOldArchives: read dir", common::Error(code.message()));
  struct ArchiveEntry {
    fs::path path;
    std::chrono::system_clock::time_point modTime;
  };
  std::vector<ArchiveEntry> archives;
  for (fs::directory_iterator end; it != end; it.increment(code)) {
    if (code)
      return common::Error::wrap("CleanupOldArchives: read dir", common::Error(code.message()));
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    auto modTime = std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    archives.push_back(
        {it->path(), std::chrono::time_point_cast<std::chrono::system_clock::duration>(modTime)});
  }
  std::stable_sort(
      archives.begin(), archives.end(),
      [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.modTime < b.modTime; });
  int maxCount = 0;
  int maxAgeDays = 0;
  {
    std::shared_lock lock(detail::state().mutex);
    maxCount = detail::state().archiveMaxCount;
    maxAgeDays = detail::state().archiveMaxAgeDays;
  }
  if (maxAgeDays > 0) {
    const auto cutoff = now - std::chrono::days(maxAgeDays);
    std::vector<ArchiveEntry> kept;
    for (auto& archive : archives) {
      if (archive.modTime < cutoff) {
        ::unlink(archive.path.c_str());
      } else {
        kept.push_back(std::move(archive));
      }
    }
    archives = std::move(kept);
  }
  if (maxCount > 0 && archives.size() > static_cast<size_t>(maxCount)) {
    const size_t excess = archives.size() - static_cast<size_t>(maxCount);
    for (size_t i = 0; i < excess; ++i) ::unlink(archives[i].path.c_str());
  }
  return common::okStatus();
}

}  // namespace fm::logger
