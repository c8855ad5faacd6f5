#include "redfishlib/internal/commands/common/file_system.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace morvarest::helpers {
namespace fs = std::filesystem;
namespace {

// The system's wording of an errno, as "op path: reason".
std::string osError(std::string_view op, const std::string& path, int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return std::string(op) + " " + path + ": " + reason;
}

// Only a missing entry is "not found": a file used as a folder in the path is another error.
bool isNotFound(int error) { return error == ENOENT; }
bool isPermission(int error) { return error == EACCES || error == EPERM; }

common::Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return common::Error(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return common::okStatus();
}

std::string randomSuffix() {
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof(bytes));
  }
  std::string out;
  for (unsigned char byte : bytes) out += std::to_string(byte % 10);
  return out;
}

}  // namespace

common::Status OsFileSystem::CanRead(const std::string& path) const {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (isNotFound(error)) return common::Error("file does not exist: " + path);
    if (isPermission(error)) return common::Error("permission denied reading file: " + path);
    return common::Error("cannot read file " + path + ": " + osError("open", path, error));
  }
  ::close(fd);
  return common::okStatus();
}

common::Status OsFileSystem::CopyFile(const std::string& source, const std::string& target) const {
  auto content = ReadFile(source);
  if (!content.ok())
    return common::Error("failed to copy file " + source + ": " + content.error().text());
  return WriteFile(target, *content, 0644);
}

common::Result<std::int64_t> OsFileSystem::FileSize(const std::string& path) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return common::Error("failed to stat file " + path + ": " + osError("stat", path, errno));
  }
  if (S_ISDIR(info.st_mode)) return common::Error("path " + path + " is a directory, not a file");
  return static_cast<std::int64_t>(info.st_size);
}

common::Result<std::string> OsFileSystem::Getwd() const {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return common::Error(osError("getwd", ".", error.value()));
  return cwd.string();
}

common::Result<std::unique_ptr<std::istream>>
OsFileSystem::OpenRead(const std::string& path) const {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (isNotFound(error)) return common::Error("file does not exist: " + path);
    if (isPermission(error)) return common::Error("permission denied reading file: " + path);
    return common::Error("failed to open file " + path + ": " + osError("open", path, error));
  }
  ::close(fd);
  auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!stream->is_open())
    return common::Error("failed to open file " + path + ": " + osError("open", path, errno));
  return std::unique_ptr<std::istream>(std::move(stream));
}

bool OsFileSystem::PathExists(const std::string& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

common::Result<std::vector<std::string>> OsFileSystem::ReadDir(const std::string& folder) const {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return common::Error(osError("open", folder, error.value()));
  std::vector<std::string> names;
  for (const auto& entry : it) {
    std::error_code type_error;
    if (entry.symlink_status(type_error).type() == fs::file_type::directory) continue;
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

common::Result<std::string> OsFileSystem::ReadFile(const std::string& path) const {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Error(osError("open", path, errno));
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof(buffer));
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return common::Error(osError("read", path, error));
    }
    if (count == 0) break;
    content.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return content;
}

common::Status OsFileSystem::Rename(const std::string& from, const std::string& to) const {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return common::Error("failed to rename " + from + " to " + to + ": " + std::strerror(errno));
  }
  return common::okStatus();
}

common::Status OsFileSystem::WriteFile(const std::string& path, std::string_view data,
                                       mode_t mode) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    int error = errno;
    if (isPermission(error)) return common::Error("permission denied writing file: " + path);
    return common::Error("failed to write file " + path + ": " + osError("open", path, error));
  }
  auto written = writeAll(fd, data);
  int closed = ::close(fd);
  if (!written.ok())
    return common::Error("failed to write file " + path + ": write " + path + ": " +
                         written.error().text());
  if (closed != 0)
    return common::Error("failed to write file " + path + ": " + osError("close", path, errno));
  return common::okStatus();
}

common::Result<std::unique_ptr<std::fstream>> OsFileSystem::Create(const std::string& path) const {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    if (isPermission(error)) return common::Error("permission denied writing file: " + path);
    return common::Error("failed to create file " + path + ": " + osError("open", path, error));
  }
  ::close(fd);
  auto stream =
      std::make_unique<std::fstream>(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream->is_open())
    return common::Error("failed to create file " + path + ": " + osError("open", path, errno));
  return stream;
}

common::Status OsFileSystem::Mkdir(const std::string& path, mode_t mode) const {
  if (::mkdir(path.c_str(), mode) != 0) {
    int error = errno;
    if (isPermission(error)) return common::Error("permission denied creating directory: " + path);
    return common::Error("failed to create directory " + path + ": " +
                         osError("mkdir", path, error));
  }
  return common::okStatus();
}

common::Status OsFileSystem::MkdirAll(const std::string& path, mode_t mode) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return common::okStatus();
    return common::Error("failed to create directory " + path + ": " +
                         osError("mkdir", path, ENOTDIR));
  }
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && parent != fs::path(path)) {
    if (auto made = MkdirAll(parent.string(), mode); !made.ok()) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    int error = errno;
    if (isPermission(error)) return common::Error("permission denied creating directory: " + path);
    return common::Error("failed to create directory " + path + ": " +
                         osError("mkdir", path, error));
  }
  return common::okStatus();
}

common::Status OsFileSystem::Remove(const std::string& path) const {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return common::okStatus();
  int result = S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (result != 0) {
    int error = errno;
    if (error == ENOENT) return common::okStatus();
    if (isPermission(error)) return common::Error("permission denied removing path: " + path);
    return common::Error("failed to remove path " + path + ": " + osError("remove", path, error));
  }
  return common::okStatus();
}

common::Result<TempFile> OsFileSystem::CreateTemp(const std::string& folder,
                                                  const std::string& pattern) const {
  std::string directory = folder.empty() ? fs::temp_directory_path().string() : folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    std::string random = randomSuffix();
    if (size_t star = name.rfind('*'); star != std::string::npos) {
      name.replace(star, 1, random);
    } else {
      name += random;
    }
    std::string path = (fs::path(directory) / name).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int error = errno;
      if (error == EEXIST) continue;
      if (isPermission(error))
        return common::Error("permission denied creating temp file in: " + folder);
      return common::Error("failed to create temp file in " + folder + ": " +
                           osError("open", path, error));
    }
    ::close(fd);
    auto stream =
        std::make_unique<std::fstream>(path, std::ios::in | std::ios::out | std::ios::binary);
    return TempFile{path, std::move(stream)};
  }
  return common::Error("failed to create temp file in " + folder + ": too many name collisions");
}

common::Result<std::string> ReadPrompt(output::ResponseWriter* writer, std::string_view prompt) {
  if (writer == nullptr) return common::Error("Writer is nil");
  auto* reader = dynamic_cast<output::InteractiveReader*>(writer);
  if (reader == nullptr) return common::Error("No read implementation found");
  return reader->ReadBuffer(prompt);
}

void WriteProgressMessage(output::ResponseWriter* writer, std::string_view text) {
  if (auto* progress = dynamic_cast<output::ProgressWriter*>(writer); progress != nullptr)
    progress->Progress(text);
}

}  // namespace morvarest::helpers
