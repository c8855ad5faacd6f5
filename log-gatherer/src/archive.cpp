#include "archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace sweepkit {

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text == nullptr ? std::string("archive error") : std::string(text);
}

// Streams at most `cap` bytes of the open file into the current entry, then the note when cut.
common::Status writeFileCapped(archive* a, int fd, const std::filesystem::path& path, uint64_t size,
                               uint64_t cap) {
  char buffer[64 * 1024];
  uint64_t left = size > cap ? cap : size;
  while (left > 0) {
    size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (got == 0) break;
    if (archive_write_data(a, buffer, static_cast<size_t>(got)) < 0) {
      return common::Error("write " + path.string() + ": " + archiveError(a));
    }
    left -= static_cast<uint64_t>(got);
  }
  if (size > cap && archive_write_data(a, kTruncatedNote.data(), kTruncatedNote.size()) < 0) {
    return common::Error("write " + path.string() + ": " + archiveError(a));
  }
  return {};
}

void addFile(const Log& log, archive* a, const std::filesystem::path& path, const std::string& name,
             uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // cannot be read: no entry
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_size(entry.get(),
                         static_cast<la_int64_t>(size > cap ? cap + kTruncatedNote.size() : size));
  archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
    ::close(fd);
    return;
  }
  log.v("zipping " + name);
  if (auto copied = writeFileCapped(a, fd, path, size, cap); !copied) {
    log.v("warning: " + path.string() + ": " + copied.error().text());
  }
  archive_write_finish_entry(a);
  ::close(fd);
}

common::Status walk(const Log& log, archive* a, const std::filesystem::path& folder,
                    const std::string& prefix, uint64_t cap) {
  auto names = sortedNames(folder);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      (void)walk(log, a, path, prefix + name + "/", cap);  // unreadable subfolders are skipped
    } else if (S_ISREG(info.st_mode)) {
      addFile(log, a, path, prefix + name, cap);
    }
  }
  return {};
}

}  // namespace

common::Status writeArchive(const Log& log, const std::filesystem::path& workDir,
                            const std::filesystem::path& zipPath, uint64_t cap) {
  int fd = ::open(zipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    return osError("open", zipPath, errno).wrap("create zip " + zipPath.string());
  }
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  archive_write_set_format_zip(a.get());
  archive_write_zip_set_compression_deflate(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
    common::Error failure("create zip " + zipPath.string() + ": " + archiveError(a.get()));
    ::close(fd);
    return failure;
  }
  common::Status walked = walk(log, a.get(), workDir, workDir.filename().string() + "/", cap);
  int closed = archive_write_close(a.get());
  std::string closeError = closed == ARCHIVE_OK ? std::string() : archiveError(a.get());
  int fileClosed = ::close(fd);
  int fileErrno = errno;
  if (!walked) return walked.error().wrap("walk workdir");
  if (closed != ARCHIVE_OK) {
    return common::Error("finalize zip " + zipPath.string() + ": " + closeError);
  }
  if (fileClosed != 0) {
    return osError("close", zipPath, fileErrno).wrap("close zip file " + zipPath.string());
  }
  return {};
}

}  // namespace sweepkit
