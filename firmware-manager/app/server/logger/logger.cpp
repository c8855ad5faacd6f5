#include "app/server/logger/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/files.hpp"
#include "common/rotating_writer.hpp"
#include "common/text.hpp"
#include "app/server/logger/internal.hpp"

namespace fm::logger {
namespace {

namespace fs = std::filesystem;

class FileWriter : public Writer {
 public:
  explicit FileWriter(std::shared_ptr<common::RotatingWriter> file) : file_(std::move(file)) {}
  common::Status write(std::string_view line) override { return file_->write(line); }
  common::Status close() override { return file_->close(); }

 private:
  std::shared_ptr<common::RotatingWriter> file_;
};

class ConsoleWriter : public Writer {
 public:
  common::Status write(std::string_view line) override { return writeFd(STDOUT_FILENO, line); }

  static common::Status writeFd(int fd, std::string_view line) {
    while (!line.empty()) {
      ssize_t wrote = ::write(fd, line.data(), line.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return common::Error(std::strerror(errno));
      }
      line.remove_prefix(static_cast<size_t>(wrote));
    }
    return common::okStatus();
  }
};

void reportWriteError(const common::Error& error) noexcept {
  try {
    std::string text = "logger: write error: " + error.text() + "\n";
    (void)ConsoleWriter::writeFd(STDERR_FILENO, text);
  } catch (...) {}
}

void writeAll(const std::vector<std::shared_ptr<Writer>>& writers, std::string_view line) noexcept {
  for (const auto& writer : writers) {
    try {
      if (common::Status written = writer->write(line); !written) reportWriteError(written.error());
    } catch (const std::exception& error) {
      reportWriteError(common::Error(error.what()));
    }
  }
}

void writeProcessWide(std::string_view line) noexcept {
  std::vector<std::shared_ptr<Writer>> writers;
  {
    std::shared_lock lock(detail::state().mutex);
    writers = detail::state().writers;
  }
  writeAll(writers, line);
}

Level thresholdLocked(const detail::State& state, std::string_view module) {
  if (!state.modules.empty()) {
    auto found = state.modules.find(common::text::asciiLower(module));
    if (found != state.modules.end()) return found->second;
  }
  return state.global;
}

std::string fileAndLine(const ::common::source_location& where) {
  std::string_view path = where.file_name();
  if (path.empty()) return "?:0";
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return fmt::format("{}:{}", base, where.line());
}

// The line without its line feed; the writer adds it.
std::string buildLine(Level level, std::string_view location, std::string_view message) {
  return fmt::format("{} {:<8} {}  {}  {}\n", formatTime(std::chrono::system_clock::now()),
                     levelName(level), GetCorrelationID(GetThreadContext()), location, message);
}

bool belowEveryThreshold(Level level) {
  return static_cast<int>(level) < detail::state().lowest.load(std::memory_order_acquire);
}

}  // namespace

namespace detail {

State& state() {
  static State instance;
  return instance;
}

bool enabled(Level level, std::string_view module) {
  if (belowEveryThreshold(level)) return false;
  std::shared_lock lock(state().mutex);
  return static_cast<int>(level) >= static_cast<int>(thresholdLocked(state(), module));
}

void write(Level level, const ::common::source_location& where, fmt::string_view format,
           fmt::format_args args) noexcept {
  try {
    if (belowEveryThreshold(level)) return;
    const std::string module =
        where.file_name()[0] == '\0' ? "unknown" : moduleOf(where.file_name());
    if (!enabled(level, module)) return;
    std::string location = module == "unknown" && where.file_name()[0] == '\0'
                               ? std::string("unknown/?:0")
                               : module + "/" + fileAndLine(where);
    writeProcessWide(buildLine(level, location, fmt::vformat(format, args)));
  } catch (const std::exception& error) {
    reportWriteError(common::Error(error.what()));
  }
}

}  // namespace detail

std::string_view levelName(Level level) { return common::logLevelName(level); }

Level parseLevel(std::string_view name) { return common::parseLogLevel(name, Level::kError); }

std::string formatTime(std::chrono::system_clock::time_point when) {
  auto millis = std::chrono::floor<std::chrono::milliseconds>(when);
  auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     (millis - seconds).count());
}

std::string moduleOf(std::string_view sourcePath) {
  size_t slash = sourcePath.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "unknown";
  std::string_view folder = sourcePath.substr(0, slash);
  size_t parent = folder.rfind('/');
  std::string_view last = parent == std::string_view::npos ? folder : folder.substr(parent + 1);
  return last.empty() ? "unknown" : std::string(last);
}

// Trees written by an older version, with wider modes, are narrowed; links are not followed.
void tightenLogTree(const fs::path& root) {
  auto narrow = [](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    const mode_t keep = S_ISDIR(info.st_mode)   ? kLogFolderMode
                        : S_ISREG(info.st_mode) ? kLogFileMode
                                                : mode_t{0777};
    if ((info.st_mode & 0777 & ~keep) == 0) return;
    ::fchmodat(AT_FDCWD, path.c_str(), info.st_mode & (07000 | keep), AT_SYMLINK_NOFOLLOW);
  };
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(root, error))) return;
  narrow(root);
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    narrow(it->path());
  }
}

Result<std::shared_ptr<Writer>> rotatingFile(const fs::path& path, int maxSizeMB, int maxBackups) {
  common::RotatingWriterOptions options;
  options.maxBytes = static_cast<std::uint64_t>(maxSizeMB > 0 ? maxSizeMB : 100) * 1024 * 1024;
  options.maxBackups = maxBackups;
  options.fileMode = kLogFileMode;
  options.folderMode = kLogFolderMode;
  options.localTimeNames = true;
  auto file = common::RotatingWriter::open(path, options);
  if (!file) return file.error();
  return std::shared_ptr<Writer>(std::make_shared<FileWriter>(std::move(file).value()));
}

common::Status Init(const config::LogConfig& config) {
  std::shared_ptr<Writer> previous;
  {
    std::shared_lock lock(detail::state().mutex);
    previous = detail::state().file;
  }
  if (previous) (void)previous->close();
  {
    std::unique_lock lock(detail::state().mutex);
    auto& state = detail::state();
    state.logDir = config.Dir;
    state.global = parseLevel(config.Level);
    state.modules.clear();
    Level lowest = state.global;
    for (const auto& [module, level] : config.Modules) {
      Level parsed = parseLevel(level);
      state.modules[common::text::asciiLower(module)] = parsed;
      lowest = std::min(lowest, parsed);
    }
    state.lowest.store(static_cast<int>(lowest), std::memory_order_release);
  }
  detail::setArtifactBaseDir(config.ArtifactDir.empty() ? config.Dir : config.ArtifactDir);
  detail::setArchiveConfig(config.Dir, config.ArchiveMaxCount, config.ArchiveMaxAgeDays);
  if (Status made = common::createFolders(config.Dir, kLogFolderMode); !made) return made;
  tightenLogTree(config.Dir);
  if (!config.ArtifactDir.empty()) tightenLogTree(config.ArtifactDir);
  auto file = rotatingFile(fs::path(config.Dir) / config.File, config.MaxSizeMB, config.MaxBackups);
  if (!file) return file.error();
  std::unique_lock lock(detail::state().mutex);
  detail::state().file = *file;
  detail::state().writers = {*file, std::make_shared<ConsoleWriter>()};
  return common::okStatus();
}

void Shutdown() {
  std::shared_ptr<Writer> file;
  {
    std::unique_lock lock(detail::state().mutex);
    file = std::move(detail::state().file);
    detail::state().file.reset();
    detail::state().writers.clear();
  }
  if (file) (void)file->close();
}

Logger::Logger(std::string module, std::vector<std::shared_ptr<Writer>> extraWriters,
               bool exclusiveExtra, int callerSkip)
    : module_(std::move(module)), extraWriters_(std::move(extraWriters)),
      exclusiveExtra_(exclusiveExtra), callerSkip_(callerSkip) {}

Logger::~Logger() = default;

void Logger::log(Level level, const ::common::source_location& where, fmt::string_view format,
                 fmt::format_args args) noexcept {
  try {
    if (!detail::enabled(level, module_)) return;
    std::string location =
        module_.empty() ? fileAndLine(where) : module_ + "/" + fileAndLine(where);
    emit(buildLine(level, location, fmt::vformat(format, args)));
  } catch (const std::exception& error) {
    reportWriteError(common::Error(error.what()));
  }
}

void Logger::logAt(Level level, const ::common::source_location& where,
                   std::string_view message) noexcept {
  log(level, where, "{}", fmt::make_format_args(message));
}

void Logger::emit(std::string_view line) noexcept {
  if (!exclusiveExtra_) writeProcessWide(line);
  writeAll(extraWriters_, line);
}

common::Status Logger::Close() {
  std::optional<common::Error> first;
  for (const auto& writer : extraWriters_) {
    common::Status closed = writer->close();
    if (!closed && !first) first = closed.error();
  }
  if (first) return *first;
  return common::okStatus();
}

}  // namespace fm::logger
