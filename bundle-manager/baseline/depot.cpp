/*
 * Keeps bundles and uploaded files on the local disk under one root folder, with helpers for free
 * space, folder size, upload deletion and checksums. An upload is streamed into the tresk folder,
 * while a bundle's own content lives in a folder named by its id. Removal takes the named uploads
 * first and the bundle's folder last. The path builders do not check an id, so it has to pass
 * checkBundleID before a folder is derived from it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "baseline/bundle.hpp"
#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace baseline {
namespace fs = std::filesystem;

namespace {

// Takes the number instead of reading errno, so a caller can save it before a cleanup call
// overwrites it.
common::Error sysError(int err) { return common::Error(std::strerror(err)); }

std::string joinPath(const std::string& a, std::string_view b) {
  return common::cleanPath(a + "/" + std::string(b));
}

// Owns one descriptor and closes it on every return path; setting fd to -1 gives the ownership up.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take fewer bytes than asked: if 600 of 1000 are accepted, the next turn writes the
// other 400. On false, errno still tells the cause and earlier bytes stay in the file.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The id becomes a folder name, so separators, a colon and the dot names are refused; with ".."
// BundleDir would clean to a folder above the bundles.
common::Status checkBundleID(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of("\\/:") != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return common::Error(fmt::format("invalid bundle id {}: must be a single path element",
                                     common::text::quote(id)));
  }
  return {};
}

std::string LocalDepotStore::BundleDir(const std::string& id) const {
  return joinPath(root_, "volume/pub/computeUpdate/" + id);
}
std::string LocalDepotStore::ManifestDir(const std::string& id) const {
  return joinPath(BundleDir(id), "manifest");
}
std::string LocalDepotStore::PackagesDir(const std::string& id) const {
  return joinPath(BundleDir(id), "packages");
}
std::string LocalDepotStore::TRESKDir() const { return joinPath(root_, "tresk"); }
common::Result<uint64_t> LocalDepotStore::AvailableBytes() { return availableDiskSpace(root_); }

// Only a read of 0 bytes ends the upload, so short reads are fine and an empty source gives an
// empty file. An existing file of the same name is truncated, and a symbolic link in its place
// makes the open fail.
common::Result<DepotStore::Written> LocalDepotStore::WriteTRESK(const std::string& jobId,
                                                                const std::string& fileName,
                                                                ByteSource& source) {
  const std::string dir = TRESKDir();
  if (auto made = common::createFolders(dir, 0755); !made.ok()) {
    return made.error().wrap("create tresk directory");
  }
  Written out;
  out.path = dir + "/" + jobId + "_" + fileName;
  FdCloser file{
      ::open(out.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0)
    return common::Error::wrap(fmt::format("create destination file {}", out.path),
                               sysError(errno));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    auto got = source.read(buffer.data(), buffer.size());
    if (!got.ok()) {
      ::unlink(out.path.c_str());
      return got.error().wrap("write uploaded file");
    }
    if (*got == 0) break;
    if (!writeAll(file.fd, buffer.data(), *got)) {
      // Saved first, because the unlink below may change errno.
      int err = errno;
      ::unlink(out.path.c_str());
      return common::Error::wrap("write uploaded file", sysError(err));
    }
    out.bytes += static_cast<int64_t>(*got);
  }
  // The descriptor leaves the guard before the close, so it is not closed twice. The close result
  // counts because some file systems report a failed write only then.
  int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(out.path.c_str());
    return common::Error::wrap(fmt::format("close uploaded file {}", out.path), sysError(err));
  }
  return out;
}

// Can be repeated after a failure, since files and folders already gone count as removed. Names
// are handled in order, so an error at one leaves the earlier ones deleted and the bundle folder
// untouched.
common::Status LocalDepotStore::RemoveBundle(const std::string& id,
                                             const std::vector<std::string>& names) {
  // With an empty root the joined paths would start at the file system's own root, such as /tresk,
  // so nothing is removed.
  if (root_.empty()) return {};
  if (auto valid = checkBundleID(id); !valid.ok()) return valid;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    // Names come from records: only a plain file directly in the upload folder is removed.
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
      return common::Error(fmt::format("remove file {}: not a plain file name", name));
    }
    const std::string path = TRESKDir() + "/" + name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return common::Error::wrap(fmt::format("remove file {}", name), sysError(errno));
    }
  }
  std::error_code ec;
  fs::remove_all(BundleDir(id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return common::Error::wrap("remove extracted content", common::Error(ec.message()));
  }
  return {};
}

common::Result<uint64_t> availableDiskSpace(const std::string& path) {
  // c_str() would end at the NUL and a different, shorter path would be measured.
  if (path.find('\0') != std::string::npos) {
    return common::Error::wrap(fmt::format("convert path {}", path),
                               common::Error("path holds a NUL character"));
  }
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return common::Error::wrap(fmt::format("statvfs {}", path), sysError(errno));
  }
  // f_bavail: blocks available to this (unprivileged) user, like a quota-aware free-space query.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// Adds up file lengths, not disk blocks; folders add nothing and a link counts with its own
// length, not its target's. This is a best effort: an unreadable start gives 0, and an error
// during the walk ends it with the sum so far.
int64_t computeDirSize(const std::string& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (!fs::is_directory(status)) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : 0;
  }
  int64_t total = 0;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sub;
    auto st = it->symlink_status(sub);
    if (sub || fs::is_directory(st)) continue;
    struct stat raw {};
    if (::lstat(it->path().c_str(), &raw) == 0) total += raw.st_size;
  }
  return total;
}

// Succeeds when the file is already gone, even if it vanishes between the two calls. lstat looks
// at a link itself, so a link to a folder is unlinked rather than refused.
common::Status deleteUploadedISO(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return common::Error::wrap("stat uploaded ISO", sysError(errno));
  }
  if (S_ISDIR(st.st_mode))
    return common::Error(fmt::format("uploaded ISO path is a directory: {}", path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return common::Error::wrap("remove uploaded ISO", sysError(errno));
  }
  return {};
}

// Reads in blocks of 1 MiB, so memory use does not grow with the file, and returns 64 lowercase
// hex digits.
common::Result<std::string> sha256Checksum(const std::string& path) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return common::Error::wrap(fmt::format("open {}", path), sysError(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error::wrap(fmt::format("hash {}", path), sysError(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  return common::hexLower(digest, len);
}

}  // namespace baseline
