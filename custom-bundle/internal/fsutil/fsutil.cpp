#include "internal/fsutil/fsutil.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace pendrall::fsutil {

common::Result<uint64_t> FreeBytes(const std::string& path) {
  // The system call would read a path with a NUL byte as a shorter, different path.
  if (path.find('\0') != std::string::npos) {
    return common::Error::wrap("freeBytes encode path " + path,
                               common::Error("invalid argument: path holds a NUL byte"));
  }
  struct statvfs stats {};
  if (::statvfs(path.c_str(), &stats) != 0) {
    return common::Error::wrap("statvfs " + path, common::Error(std::strerror(errno)));
  }
  return static_cast<uint64_t>(stats.f_bavail) * static_cast<uint64_t>(stats.f_frsize);
}

}  // namespace pendrall::fsutil
