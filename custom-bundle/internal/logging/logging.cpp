#include "internal/logging/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"

namespace pendrall::logging {
namespace {

namespace fs = std::filesystem;

// An attribute and the groups it sits in.
struct Placed {
  std::vector<std::string> groups;
  Attr attr;
};

// What derived handlers share with their parent: the sink and the minimum level.
struct Output {
  LineSink sink;
  int minimumLevel = kLevelInfo;
};

std::string formatFloat(double value) {
  std::string out;
  common::json::Writer writer(out);
  writer.number(value);
  if (out == "null") return std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
  return out;
}

std::string plainText(const Value& value) {
  switch (value.kind()) {
  case Value::Kind::kString: return value.text();
  case Value::Kind::kInt: return std::to_string(value.integer());
  case Value::Kind::kUint: return std::to_string(value.unsignedInteger());
  case Value::Kind::kBool: return value.integer() != 0 ? "true" : "false";
  case Value::Kind::kFloat: return formatFloat(value.floating());
  case Value::Kind::kDuration:
    return common::text::formatDuration(std::chrono::nanoseconds(value.integer()));
  }
  return {};
}

// Blank, quote, equals sign or anything unprintable makes a text value quoted.
bool needsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (size_t at = 0; at < text.size();) {
    common::text::Rune rune = common::text::decodeRune(text.substr(at));
    char32_t c = rune.value;
    if (!rune.valid || c == ' ' || c == '"' || c == '=' || c < 0x21 || c == 0x7f ||
        (c >= 0x80 && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
        c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff) {
      return true;
    }
    at += rune.width;
  }
  return false;
}

void appendTextToken(std::string& out, std::string_view text) {
  out += needsQuoting(text) ? common::text::quote(text) : std::string(text);
}

std::string timeText(std::chrono::system_clock::time_point time, bool milliseconds) {
  if (!milliseconds) {
    return common::text::formatRfc3339(time, common::text::Zone::kLocal,
                                       common::text::Fraction::kTrimmed);
  }
  std::string whole = common::text::formatRfc3339(time, common::text::Zone::kLocal);
  auto sinceSecond = time.time_since_epoch() % std::chrono::seconds(1);
  if (sinceSecond.count() < 0) sinceSecond += std::chrono::seconds(1);
  long millis =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count());
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03ld", millis);
  whole.insert(19, fraction);  // after "YYYY-MM-DDThh:mm:ss"
  return whole;
}

class FormattingHandler : public Handler {
 public:
  FormattingHandler(std::shared_ptr<const Output> output, bool json)
      : output_(std::move(output)), json_(json) {}

  bool enabled(int level) const override { return level >= output_->minimumLevel; }

  common::Status handle(const Record& record) override {
    std::vector<Placed> attrs = attrs_;
    for (const Attr& attr : record.attrs) attrs.push_back({groups_, attr});
    std::string line = json_ ? formatJson(record, attrs) : formatText(record, attrs);
    line.push_back('\n');
    return output_->sink(line);
  }

  std::shared_ptr<Handler> withAttrs(const std::vector<Attr>& attrs) const override {
    auto copy = std::make_shared<FormattingHandler>(*this);
    for (const Attr& attr : attrs) copy->attrs_.push_back({groups_, attr});
    return copy;
  }

  std::shared_ptr<Handler> withGroup(const std::string& name) const override {
    if (name.empty()) return std::make_shared<FormattingHandler>(*this);
    auto copy = std::make_shared<FormattingHandler>(*this);
    copy->groups_.push_back(name);
    return copy;
  }

 private:
  static std::string formatText(const Record& record, const std::vector<Placed>& attrs) {
    std::string line = "time=" + timeText(record.time, true);
    line += " level=";
    appendTextToken(line, levelName(record.level));
    line += " msg=";
    appendTextToken(line, record.message);
    for (const Placed& placed : attrs) {
      std::string key;
      for (const std::string& group : placed.groups) key += group + ".";
      key += placed.attr.key;
      line.push_back(' ');
      appendTextToken(line, key);
      line.push_back('=');
      appendTextToken(line, plainText(placed.attr.value));
    }
    return line;
  }

  static void writeJsonValue(common::json::Writer& writer, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::kString: writer.string(value.text()); return;
    case Value::Kind::kInt:
    case Value::Kind::kDuration: writer.int64(value.integer()); return;
    case Value::Kind::kUint: writer.uint64(value.unsignedInteger()); return;
    case Value::Kind::kBool: writer.boolean(value.integer() != 0); return;
    case Value::Kind::kFloat:
      if (std::isfinite(value.floating())) {
        writer.number(value.floating());
      } else {
        writer.string(formatFloat(value.floating()));
      }
      return;
    }
  }

  static std::string formatJson(const Record& record, const std::vector<Placed>& attrs) {
    std::string line;
    common::json::EncodeOptions options;
    options.escapeHtml = false;
    common::json::Writer writer(line, options);
    writer.startObject();
    writer.key("time");
    writer.string(timeText(record.time, false));
    writer.key("level");
    writer.string(levelName(record.level));
    writer.key("msg");
    writer.string(record.message);
    // Groups only ever nest deeper, so each attribute's groups extend the ones already open;
    // a group opens at its first attribute, so an empty group is left out.
    size_t open = 0;
    for (const Placed& placed : attrs) {
      for (; open < placed.groups.size(); ++open) {
        writer.key(placed.groups[open]);
        writer.startObject();
      }
      writer.key(placed.attr.key);
      writeJsonValue(writer, placed.attr.value);
    }
    for (; open > 0; --open) writer.endObject();
    writer.endObject();
    return line;
  }

  std::shared_ptr<const Output> output_;
  bool json_;
  std::vector<Placed> attrs_;
  std::vector<std::string> groups_;
};

class MultiHandler : public Handler {
 public:
  MultiHandler(std::shared_ptr<Handler> console, std::shared_ptr<Handler> file)
      : console_(std::move(console)), file_(std::move(file)) {}

  bool enabled(int level) const override {
    return console_->enabled(level) || file_->enabled(level);
  }

  common::Status handle(const Record& record) override {
    common::Status consoleStatus;
    if (console_->enabled(record.level)) consoleStatus = console_->handle(record);
    if (file_->enabled(record.level)) return file_->handle(record);
    return consoleStatus;
  }

  std::shared_ptr<Handler> withAttrs(const std::vector<Attr>& attrs) const override {
    return std::make_shared<MultiHandler>(console_->withAttrs(attrs), file_->withAttrs(attrs));
  }

  std::shared_ptr<Handler> withGroup(const std::string& name) const override {
    return std::make_shared<MultiHandler>(console_->withGroup(name), file_->withGroup(name));
  }

 private:
  std::shared_ptr<Handler> console_;
  std::shared_ptr<Handler> file_;
};

common::Status writeStandardError(std::string_view line) {
  // One write per record keeps records whole when threads log at once.
  while (!line.empty()) {
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return common::Error(std::string("write standard error: ") + std::strerror(errno));
    }
    line.remove_prefix(static_cast<size_t>(written));
  }
  return common::okStatus();
}

std::shared_ptr<Handler> consoleHandler(bool verbose) {
  return newTextHandler(writeStandardError, verbose ? kLevelInfo : kLevelBasicInfo);
}

std::mutex processMutex;
std::shared_ptr<const Logger> processLogger;  // guarded by processMutex

std::shared_ptr<const Logger> current() {
  std::lock_guard<std::mutex> lock(processMutex);
  return processLogger;
}

void install(std::shared_ptr<const Logger> logger) {
  std::lock_guard<std::mutex> lock(processMutex);
  processLogger = std::move(logger);
}

// A run's log file, written through the descriptor that created it: its name, opened again, could
// by then be something else. Lines are appended whole, one writer at a time.
class RunLogFile {
 public:
  explicit RunLogFile(int fd) : fd_(fd) {}
  ~RunLogFile() { ::close(fd_); }
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  common::Status write(std::string_view line) {
    std::string whole(line);
    if (whole.empty() || whole.back() != '\n') whole += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t done = 0; done < whole.size();) {
      const ssize_t wrote = ::write(fd_, whole.data() + done, whole.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return common::Error(std::string("write log file: ") + std::strerror(errno));
      done += static_cast<size_t>(wrote);
    }
    return common::okStatus();
  }

 private:
  const int fd_;
  std::mutex mutex_;
};

// Names tried for one second's run before giving up.
constexpr int kNameAttempts = 100;

std::string fileStamp(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
  return buffer;
}

}  // namespace

std::string levelName(int level) {
  auto named = [](const char* base, int offset) {
    if (offset == 0) return std::string(base);
    return std::string(base) + (offset > 0 ? "+" : "") + std::to_string(offset);
  };
  if (level < kLevelInfo) return named("DEBUG", level - kLevelDebug);
  if (level < kLevelWarn) return named("INFO", level - kLevelInfo);
  if (level < kLevelError) return named("WARN", level - kLevelWarn);
  return named("ERROR", level - kLevelError);
}

std::shared_ptr<Handler> newTextHandler(LineSink sink, int minimumLevel) {
  return std::make_shared<FormattingHandler>(
      std::make_shared<const Output>(Output{std::move(sink), minimumLevel}), false);
}

std::shared_ptr<Handler> newJSONHandler(LineSink sink, int minimumLevel) {
  return std::make_shared<FormattingHandler>(
      std::make_shared<const Output>(Output{std::move(sink), minimumLevel}), true);
}

std::shared_ptr<Handler> newMultiHandler(std::shared_ptr<Handler> console,
                                         std::shared_ptr<Handler> file) {
  return std::make_shared<MultiHandler>(std::move(console), std::move(file));
}

void Logger::log(int level, std::string_view message, std::vector<Attr> attrs) const {
  if (!handler_->enabled(level)) return;
  Record record{std::chrono::system_clock::now(), level, std::string(message), std::move(attrs)};
  (void)handler_->handle(record);
}

common::Status Init(const std::string& folder, bool verbose) {
  std::shared_ptr<Handler> console = consoleHandler(verbose);
  if (folder.empty()) {
    install(std::make_shared<const Logger>(console));
    return common::okStatus();
  }
  // The folder may lie where another account could have planted it, and root runs these commands:
  // only a folder of this account's own is written, and only to a file this run creates.
  common::Result<int> opened = common::openPrivateFolder(folder, "log folder", 0750);
  if (!opened.ok()) return opened.error();
  common::ScopedFd dir{opened.value()};
  const std::string stamp = fileStamp(std::chrono::system_clock::now());
  std::shared_ptr<RunLogFile> file;
  for (int attempt = 1; attempt <= kNameAttempts && !file; ++attempt) {
    // A second run within the same second gets a numbered name instead of the first run's file.
    const std::string name =
        "cbl_" + stamp + (attempt == 1 ? "" : "_" + std::to_string(attempt)) + ".log";
    const int fd = ::openat(dir.fd, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = errno;
    if (fd >= 0) {
      file = std::make_shared<RunLogFile>(fd);
    } else if (error != EEXIST || attempt == kNameAttempts) {
      return common::Error("open " + (fs::path(folder) / name).string() + ": " +
                           std::strerror(error));
    }
  }
  std::shared_ptr<Handler> json =
      newJSONHandler([file](std::string_view line) { return file->write(line); }, kLevelDebug);
  install(std::make_shared<const Logger>(newMultiHandler(console, json)));
  return common::okStatus();
}

Logger For(const std::string& name) {
  std::shared_ptr<const Logger> logger;
  {
    std::lock_guard<std::mutex> lock(processMutex);
    if (!processLogger) processLogger = std::make_shared<const Logger>(consoleHandler(false));
    logger = processLogger;
  }
  return logger->with({{"pkg", name}});
}

void BasicInfo(std::string_view message, std::vector<Attr> attrs) {
  std::shared_ptr<const Logger> logger = current();
  if (logger) logger->log(kLevelBasicInfo, message, std::move(attrs));
}

std::string DefaultLogDir() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && *local != '\0') return (fs::path(local) / "cbl" / "logs").string();
  // Run from an install by the account it belongs to: beside the services' logs.
  if (std::optional<fs::path> install = common::runningInstall()) {
    struct stat info {};
    if (::stat(install->c_str(), &info) == 0 && info.st_uid == ::geteuid()) {
      return (common::dataRoot() / "20_1_0" / "logs" / "pendrall").string();
    }
  }
  common::Result<fs::path> home = common::homeFolder();
  if (!home.ok()) return {};
  return (home.value() / ".local" / "share" / "cbl" / "logs").string();
}

void resetForTests() { install(nullptr); }

}  // namespace pendrall::logging
