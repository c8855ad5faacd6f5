#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/crypto.hpp"
#include "common/json_in_place.hpp"
#include "common/text.hpp"

namespace common {
namespace {

Error systemError(const std::string& operation, const std::string& path, int code) {
  return Error(operation + " " + path + ": " + std::strerror(code));
}

Error replaceError(ReplaceStep step, Error cause) {
  return Error(cause.text(), ReplaceFailure{step});
}

std::string randomSuffix() {
  auto bytes = randomBytes(6);
  if (!bytes) return std::to_string(::getpid());
  return hexLower(bytes->data(), bytes->size());
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

bool hasParentElement(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

ScopedFd::~ScopedFd() {
  if (fd >= 0) ::close(fd);
}

Result<std::string> readWholeFile(const std::filesystem::path& path, bool* missing) {
  if (missing != nullptr) *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    if (code == ENOENT && missing != nullptr) *missing = true;
    return systemError("open", path.string(), code);
  }
  std::string out;
  // Room for the whole file at once: large documents are read before they are decoded, and growing
  // the text as it comes would copy it several times over. The few bytes more let a JSON document
  // be parsed in place (json::decodeInPlace).
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    out.reserve(static_cast<size_t>(info.st_size) + json::detail::kInPlaceRoom);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return systemError("read", path.string(), code);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return out;
}

namespace {

// Writes `data` to a new "<target>.<random>.tmp" with `mode`; the file is gone again on failure.
Result<std::filesystem::path> writeTempBeside(const std::filesystem::path& target,
                                              std::string_view data, mode_t mode, bool sync) {
  std::filesystem::path temp = target;
  temp += "." + randomSuffix() + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    return replaceError(ReplaceStep::kCreateTemp, systemError("open", temp.string(), errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return replaceError(ReplaceStep::kWrite, systemError("write", temp.string(), code));
    }
    done += static_cast<size_t>(wrote);
  }
  if (sync && ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return replaceError(ReplaceStep::kWrite, systemError("sync", temp.string(), code));
  }
  ::fchmod(fd, mode);  // the umask may have narrowed it; never widen beyond mode
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return replaceError(ReplaceStep::kClose, systemError("close", temp.string(), code));
  }
  return temp;
}

}  // namespace

Status replaceFileAtomically(const std::filesystem::path& target, std::string_view data,
                             const ReplaceOptions& options) {
  Result<std::filesystem::path> written = writeTempBeside(target, data, options.mode, options.sync);
  if (!written.ok()) return std::move(written).error();
  const std::filesystem::path& temp = *written;
  if (options.removeTargetFirst && ::unlink(target.c_str()) != 0 && errno != ENOENT) {
    int code = errno;
    ::unlink(temp.c_str());
    return replaceError(ReplaceStep::kRemoveTarget, systemError("remove", target.string(), code));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return replaceError(ReplaceStep::kRename, systemError("rename", temp.string(), code));
  }
  return {};
}

const Error& fileExistsError() {
  static const Error error = Error::sentinel("file already exists");
  return error;
}

Status createFileOnce(const std::filesystem::path& target, std::string_view data, mode_t mode) {
  Result<std::filesystem::path> written = writeTempBeside(target, data, mode, true);
  if (!written.ok()) return std::move(written).error();
  // link() never replaces and never follows a link at the target name: the file appears whole
  // or not at all, and a second writer finds the first one's file.
  int rc = ::link(written->c_str(), target.c_str());
  int code = errno;
  ::unlink(written->c_str());
  if (rc != 0) {
    if (code == EEXIST)
      return fileExistsError().withMessage(target.string() + ": file already exists");
    return replaceError(ReplaceStep::kRename, systemError("link", target.string(), code));
  }
  return {};
}

Status createFolders(const std::filesystem::path& folder, mode_t mode) {
  std::error_code code;
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (current.empty() || std::filesystem::is_directory(current, code)) continue;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      return systemError("mkdir", current.string(), errno);
    }
  }
  return {};
}

Result<int> openPrivateFolder(const std::filesystem::path& folder, std::string_view what,
                              mode_t parentMode) {
  const std::string named = std::string(what) + " " + folder.string();
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (Status made = createFolders(folder.parent_path(), parentMode); !made) return made.error();
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return systemError("mkdir", folder.string(), errno);
  }
  // O_NOFOLLOW refuses a link at the folder itself; fstat then looks at what was opened.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return Error(named + " is a symbolic link");
      if (!S_ISDIR(info.st_mode)) return Error(named + " is not a folder");
    }
    return Error("inspect " + named + ": " + std::strerror(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Error("inspect " + named + ": " + std::strerror(error));
  }
  if (info.st_uid != ::geteuid()) {
    ::close(fd);
    return Error(named + " belongs to another user");
  }
  return fd;
}

Status ensurePrivateFolder(const std::filesystem::path& folder, std::string_view what,
                           mode_t parentMode) {
  Result<int> opened = openPrivateFolder(folder, what, parentMode);
  if (!opened) return opened.error();
  ::close(*opened);
  return {};
}

Result<std::filesystem::path> resolvedInside(const std::filesystem::path& folder,
                                             const std::filesystem::path& path) {
  auto resolve = [](const std::filesystem::path& name) -> Result<std::filesystem::path> {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), std::free);
    if (!real) return systemError("resolve", name.string(), errno);
    return std::filesystem::path(real.get());
  };
  auto base = resolve(folder);
  if (!base.ok()) return base.error();
  auto resolved = resolve(path);
  if (!resolved.ok()) return resolved.error();
  const std::string prefix = base->string() == "/" ? "/" : base->string() + "/";
  const std::string text = resolved->string();
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) {
    return Error(path.string() + " is not inside " + folder.string());
  }
  return resolved;
}

std::string bundlePath(const std::string& root, std::initializer_list<std::string_view> elements) {
  std::string path = root;
  bool searching = true;
  for (std::string_view element : elements) {
    std::string name(element);
    std::string exact = path;
    if (exact.empty() || exact.back() != '/') exact += '/';
    exact += name;
    struct stat info {};
    if (searching && ::lstat(exact.c_str(), &info) != 0) {
      searching = false;
      std::vector<std::string> names;
      std::error_code ec;
      std::filesystem::directory_iterator it(path, ec);
      for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
      std::sort(names.begin(), names.end());
      for (const std::string& entry : names) {
        if (text::equalsIgnoreCase(entry, name)) {
          exact.resize(exact.size() - name.size());
          exact += entry;
          searching = true;
          break;
        }
      }
    }
    path = std::move(exact);
  }
  return path;
}

}  // namespace common
