/*
 * Turns a configuration into a working logger and steps down to simpler choices when something
 * fails. SetupLoggingFromJSON takes the external file if it loads, else the embedded text, then
 * has PrepareLogDirectory find a folder and BuildLogger join the levels, sinks and rotating file.
 * If the embedded text does not parse or no folder can be written, FallbackLogger takes over. The
 * configuration and folder are remembered in one mutex-guarded state, which RebuildFileLogger
 * reads later to move the log file, so set-up has to run first for its settings to carry over.
 */
#include "redfishlib/internal/logging/setup.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/files.hpp"
#include "common/text.hpp"

namespace morvarest::logging {
namespace fs = std::filesystem;
namespace {

// What set-up leaves behind for later calls. Hold mutex for access to the other fields, but not
// across calls such as StoredConfig that lock it themselves.
struct State {
  std::mutex mutex;
  LoggingConfig storedCfg;
  std::string resolvedLogDir;
  std::string embeddedConfigData;
};

State& state() {
  // Built on first use, so it does not depend on the order in which static objects of other source
  // files are initialised.
  static State instance;
  return instance;
}

// For problems met before a logger exists; the result is dropped because there is nowhere left to
// report it.
void toStderr(const std::string& text) { (void)!::write(2, text.data(), text.size()); }

// When the current folder cannot be read, the relative path comes back unchanged instead of an
// error.
std::string absoluteOrSame(const std::string& path) {
  if (fs::path(path).is_absolute()) return path;
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return path;
  return (cwd / path).string();
}

std::string homeDirectory() {
  // An empty HOME counts as unset, and the account database is asked next. The result is empty
  // when neither gives a folder, which callers must check.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

// A file that appends each entry with one write call; closing it closes the file.
class AppendFile : public Sink, public Closer {
 public:
  // Takes ownership of the descriptor, which the destructor closes if Close has not been called
  // before.
  explicit AppendFile(int fd) : fd_(fd) {}
  ~AppendFile() override { (void)Close(); }
  common::Status Write(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return common::Error("log file is closed");
    // write may accept only part of the data: if 60 of 100 bytes go out, the next pass sends the
    // remaining 40. A call interrupted by a signal is repeated with the same data.
    while (!entry.empty()) {
      ssize_t written = ::write(fd_, entry.data(), entry.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return common::Error(std::string("write log file: ") + std::strerror(errno));
      }
      entry.remove_prefix(static_cast<size_t>(written));
    }
    return common::okStatus();
  }
  common::Status Close() override {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close harmless, such as the destructor's after an explicit one. Without it
    // the same number could be closed again after the system had given it to another file.
    fd_ = -1;
    return common::okStatus();
  }

 private:
  int fd_;
  std::mutex mutex_;
};

}  // namespace

// Tests by creating a real file, since permission bits alone do not reveal, for example, a
// read-only file system. The folder is created if missing and stays behind even when the caller
// goes on to choose another.
bool writableDir(const std::string& directory) {
  if (!common::createFolders(directory, 0755).ok()) return false;
  std::error_code error;
  if (!fs::is_directory(directory, error)) return false;
  std::string probe = (fs::path(directory) / ".write_test").string();
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::close(fd) != 0) return false;
  ::unlink(probe.c_str());
  return true;
}

// The first source that is set decides: a home folder that turns out not to be writable does not
// lead on to the temporary one. The APPDATA and home results are only names, so callers still pass
// them through writableDir.
std::string resolveFallbackDir() {
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') {
    return (fs::path(appdata) / kDefaultLogDirName).string();
  }
  if (std::string home = homeDirectory(); !home.empty()) {
    return (fs::path(home) / ".local" / "share" / kDefaultLogDirName).string();
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  // Every account may write the temporary folder: only a folder of this account's own is used.
  const fs::path shared = temp / kDefaultLogDirName;
  if (!common::ensurePrivateFolder(shared, "log folder").ok()) return {};
  return shared.string();
}

common::Result<std::string> PrepareLogDirectory(const LoggingConfig& config) {
  std::string primary = config.logdir.empty() ? std::string(kDefaultLogDirName) : config.logdir;
  // Made absolute so that a later change of the current folder does not move the log.
  primary = absoluteOrSame(primary);
  if (writableDir(primary)) return common::cleanPath(primary);
  std::string fallback = resolveFallbackDir();
  // An empty fallback means that no acceptable folder was found, and it must not reach writableDir
  // as a name.
  if (!fallback.empty() && writableDir(fallback)) return common::cleanPath(fallback);
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (!error) {
    std::string local = (cwd / kDefaultLogDirName).string();
    if (writableDir(local)) return common::cleanPath(local);
  }
  return common::Error("no writable log directory found (tried " + common::text::quote(primary) +
                       ", " + common::text::quote(fallback) + ", and cwd)");
}

// The level objects are shared between the bundle and the outputs, so a level changed through the
// bundle acts on the running logger. In the same way the rotator is both the file output and the
// closer.
LoggerBundle BuildLogger(const std::string& directory, const LoggingConfig& config) {
  LoggerBundle bundle;
  bundle.levels.Stdout = std::make_shared<AtomicLevel>(parseLevel(config.handlers.Stdout.level));
  bundle.levels.Stderr = std::make_shared<AtomicLevel>(parseLevel(config.handlers.Stderr.level));
  bundle.levels.File = std::make_shared<AtomicLevel>(parseLevel(config.handlers.File.level));

  EncoderSettings settings;
  settings.timeFormat = config.encoder && !config.encoder->timeFormat.empty()
                            ? config.encoder->timeFormat
                            : std::string(kDefaultTimeFormat);
  if (config.encoder) {
    std::string encoding = config.encoder->encoding;
    // Compared in lower case, so "JSON" and "json" both match. The unsigned char parameter matters
    // because tolower is undefined for negative values other than EOF.
    std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    settings.json = encoding == "json";
  }
  settings.caller = CallerStyle::kLibrary;
  settings.nameColumn = true;

  std::string filename = config.handlers.File.filename.empty() ? std::string(kDefaultLogFileName)
                                                               : config.handlers.File.filename;
  // A file that cannot be opened does not show up here: the rotator keeps the error and returns it
  // from Write, while the console outputs go on working.
  auto rotator = newByteRotator(fs::path(directory) / filename, config.handlers.File.maxBytes,
                                static_cast<int>(config.handlers.File.backupCount));
  std::vector<Output> outputs = {
      {bundle.levels.Stdout, std::make_shared<FdSink>(1)},
      {bundle.levels.Stderr, std::make_shared<FdSink>(2)},
      {bundle.levels.File, rotator},
  };
  bundle.logger = StructuredLogger(settings, std::move(outputs));
  bundle.closer = rotator;
  return bundle;
}

// Works without any configuration. Standard error is the one certain output, and the file is added
// only if it opens. All three levels are still filled in, although no output uses the Stdout one,
// and the closer starts as a no-op so that callers need no null check.
LoggerBundle FallbackLogger(const std::string& reason) {
  LoggerBundle bundle;
  bundle.levels.Stdout = std::make_shared<AtomicLevel>(Level::kFatal);
  bundle.levels.Stderr = std::make_shared<AtomicLevel>(Level::kWarning);
  bundle.levels.File = std::make_shared<AtomicLevel>(Level::kInfo);
  EncoderSettings settings;
  settings.timeFormat = kDefaultTimeFormat;
  settings.caller = CallerStyle::kShort;
  settings.nameColumn = false;
  std::vector<Output> outputs = {{bundle.levels.Stderr, std::make_shared<FdSink>(2)}};
  bundle.closer = std::make_shared<NoopCloser>();
  std::string directory = resolveFallbackDir();
  if (!directory.empty() && writableDir(directory)) {
    std::string path = (fs::path(directory) / kDefaultLogFileName).string();
    // Log files are kept from other users: 0640, not world-readable.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd >= 0) {
      auto file = std::make_shared<AppendFile>(fd);
      outputs.push_back({bundle.levels.File, file});
      bundle.closer = file;
    }
  }
  bundle.logger = StructuredLogger(settings, std::move(outputs));
  bundle.logger.Warn("Logging initialized from fallback (JSON configuration unavailable)",
                     {Field::String("reason", reason)});
  return bundle;
}

LoggerBundle SetupLoggingFromJSON(const std::string& embedded) {
  {
    std::lock_guard lock(state().mutex);
    // Stored before parsing, so the text can be read back even when it turns out to be invalid.
    state().embeddedConfigData = embedded;
  }
  std::string source;
  LoggingConfig config;
  if (std::string path = FindConfigPath(); !path.empty()) {
    auto loaded = LoadConfig(path);
    if (!loaded.ok()) {
      toStderr("[morvarest] logging setup: failed to parse external config " +
               common::text::quote(path) + ": " + loaded.error().text() +
               " \u2014 falling back to embedded\n");
    } else {
      source = path;
      config = std::move(loaded).value();
    }
  }
  // An empty source covers both cases, no external file found and one that failed to load, so
  // either way the embedded text is used.
  if (source.empty()) {
    auto parsed = parseConfig(embedded);
    if (!parsed.ok()) {
      toStderr("[morvarest] logging setup: failed to parse embedded config: " +
               parsed.error().text() + " \u2014 activating fallback logger\n");
      return FallbackLogger("failed to parse embedded config: " + parsed.error().text());
    }
    source = "embedded";
    config = std::move(parsed).value();
  }
  {
    std::lock_guard lock(state().mutex);
    // Saved before the folder is prepared, so RebuildFileLogger can still use these settings with
    // another folder after a failure below.
    state().storedCfg = config;
  }
  auto directory = PrepareLogDirectory(config);
  if (!directory.ok()) {
    toStderr("[morvarest] logging setup: failed to prepare log directory: " +
             directory.error().text() + " \u2014 activating fallback logger\n");
    return FallbackLogger("failed to prepare log directory: " + directory.error().text());
  }
  {
    std::lock_guard lock(state().mutex);
    state().resolvedLogDir = *directory;
  }
  LoggerBundle bundle = BuildLogger(*directory, config);
  const StructuredLogger& log = bundle.logger;
  log.Debug("Logging setup: config source", {Field::String("source", source)});
  log.Debug("Logging setup: log directory resolved", {Field::String("logdir", *directory)});
  log.Debug("Logging setup: handler levels", {Field::String("stdout", config.handlers.Stdout.level),
                                              Field::String("stderr", config.handlers.Stderr.level),
                                              Field::String("file", config.handlers.File.level)});
  if (source == "embedded") {
    log.Debug("Logging initialized from embedded configuration",
              {Field::String("logdir", *directory)});
  } else {
    log.Debug("Logging initialized from external configuration",
              {Field::String("config", source), Field::String("logdir", *directory)});
  }
  return bundle;
}

// Only the folder choice uses the changed copy; the logger is built from the stored settings, and
// the stored logdir stays as it was. PrepareLogDirectory also tries its fallbacks, so success can
// mean a different folder from the one asked for; ResolvedLogDir tells which. On failure the
// current global logger stays in place.
common::Result<LoggerBundle> RebuildFileLogger(const std::string& directory) {
  LoggingConfig stored = StoredConfig();
  LoggingConfig moved = stored;
  moved.logdir = directory;
  auto prepared = PrepareLogDirectory(moved);
  if (!prepared.ok()) {
    return common::Error::wrap("cannot prepare log directory " + common::text::quote(directory),
                               prepared.error());
  }
  LoggerBundle bundle = BuildLogger(*prepared, stored);
  {
    std::lock_guard lock(state().mutex);
    state().resolvedLogDir = *prepared;
  }
  SetGlobalLogger(bundle.logger);
  return bundle;
}

StructuredLogger NewCommandLogger() {
  unsigned char bytes[4];
  // Four bytes give eight hex digits plus the terminating zero: 0a ff 00 1c becomes "0aff001c".
  char id[9];
  if (getrandom(bytes, sizeof(bytes), 0) == static_cast<ssize_t>(sizeof(bytes))) {
    std::snprintf(id, sizeof(id), "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // Without random bytes the low 32 bits of the clock serve as the id. They repeat about every
    // 4.3 seconds, so it tells commands apart but is not strictly unique.
    std::snprintf(id, sizeof(id), "%08x", static_cast<unsigned>(nanos & 0xFFFFFFFFu));
  }
  return Logger().Named("[" + std::string(id) + "]");
}

std::string ResolvedLogDir() {
  std::lock_guard lock(state().mutex);
  // Returned as a copy made under the lock, so the caller's string is unaffected by a later
  // rebuild.
  return state().resolvedLogDir;
}

LoggingConfig StoredConfig() {
  std::lock_guard lock(state().mutex);
  return state().storedCfg;
}

const std::string& EmbeddedConfigData() {
  std::lock_guard lock(state().mutex);
  return state().embeddedConfigData;
}

}  // namespace morvarest::logging
