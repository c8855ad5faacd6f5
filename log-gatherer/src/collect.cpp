#include "collect.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.hpp"

namespace sweepkit {

void Result::append(const Result& other) {
  files.insert(files.end(), other.files.begin(), other.files.end());
  errors.insert(errors.end(), other.errors.begin(), other.errors.end());
}

void Log::v(std::string_view text) const {
  if (verbose_) out_ << "      " << text << '\n';
}

void Log::warn(std::string_view text) const { out_ << "[warning] " << text << '\n'; }

common::Error osError(std::string_view op, const std::filesystem::path& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return common::Error(std::string(op) + " " + path.string() + ": " + reason);
}

common::Status makeFolders(const std::filesystem::path& folder) {
  return common::createFolders(folder, kFolderMode);
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

common::Status writeAll(int fd, const char* data, size_t size, const std::filesystem::path& path) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

}  // namespace

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  return "special file";
}

}  // namespace

common::Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // A link or a FIFO planted in a collected folder must neither leak its target nor stall the run.
  Fd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ELOOP) return common::Error("not a regular file (symbolic link), skipped");
    return osError("open", src, errno);
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return osError("fstat", src, errno);
  if (!S_ISREG(info.st_mode)) {
    return common::Error(std::string("not a regular file (") + kindOf(info.st_mode) + "), skipped");
  }
  if (dst.has_parent_path()) {
    if (auto made = makeFolders(dst.parent_path()); !made) return made;
  }
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (out.get() < 0) return osError("open", dst, errno);
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return osError("read", src, errno);
    }
    if (got == 0) break;
    if (auto wrote = writeAll(out.get(), buffer, static_cast<size_t>(got), dst); !wrote) {
      return wrote;
    }
  }
  return {};
}

common::Status writeFile(const std::filesystem::path& path, std::string_view data) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (out.get() < 0) return osError("open", path, errno);
  return writeAll(out.get(), data.data(), data.size(), path);
}

std::string relativeSlashed(const std::filesystem::path& path, const std::filesystem::path& base) {
  return path.lexically_relative(base).generic_string();
}

common::Result<std::vector<std::string>> sortedNames(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return osError("open", folder, ec.value());
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return osError("readdirent", folder, ec.value());
  std::sort(names.begin(), names.end());
  return names;
}

bool pathExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace sweepkit
