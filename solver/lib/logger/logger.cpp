#include "lib/logger/logger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/rotating_writer.hpp"
#include "common/uuid.hpp"
#include "lib/common/validate_path.hpp"

namespace solver::logger {
namespace {

const char kRequestIdKey = 0;
const char kBindingIdKey = 0;

// Standard output, written by one thread at a time. A thread that finds no write under way writes
// what is waiting, its own line with it, in one call; lines handed over meanwhile go with the next
// call, which a thread of the sink's own makes unless a logging thread comes first. So a busy
// server writes many lines a call (each whole, in the order given), no line waits for more than
// the write under way, and no request writes for others past its own line. Only a thread with
// something to wait for is woken: the sink's thread when lines wait, a writer or sync() when one
// waits, so a line costs one write and no wake-up of a thread that has nothing to do.
class StdoutSink : public LineSink {
 public:
  common::Status write(std::string_view lines) override {
    if (hooked_.load()) {
      std::lock_guard lock(hookMutex_);
      if (hook_) {
        hook_(lines);
        return common::okStatus();
      }
    }
    std::unique_lock lock(mutex_);
    // A reader that does not keep up holds back the writers, not the process's memory.
    waitFor(lock, [this] { return queued_.size() < kMostQueued; });
    queued_.append(lines);
    if (writing_) return common::okStatus();  // the write under way is followed by another
    return writeQueued(lock);
  }

  // Returns once every line handed over is written.
  common::Status sync() override {
    std::unique_lock lock(mutex_);
    waitFor(lock, [this] { return !writing_ && queued_.empty(); });
    return common::okStatus();
  }

  void setHook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hookMutex_);
    hook_ = std::move(hook);
    hooked_.store(hook_ != nullptr);
  }

 private:
  static constexpr size_t kMostQueued = size_t{1} << 20;

  // Waits on changed_ (mutex_ held), counted so that a write wakes only when someone waits.
  template <class Ready> void waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    if (ready()) return;
    ++waiters_;
    changed_.wait(lock, ready);
    --waiters_;
  }

  // One write of what is queued (mutex_ held, no write under way); what was handed over
  // meanwhile goes to the sink's thread.
  common::Status writeQueued(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    std::swap(queued_, inFlight_);
    // Writers held back by a full queue may hand over again.
    if (waiters_ > 0) changed_.notify_all();
    lock.unlock();
    common::Status written = writeAll(inFlight_);
    inFlight_.clear();
    lock.lock();
    writing_ = false;
    if (!queued_.empty()) {
      if (!drainer_) {
        // Lives as long as the process, as the sink does.
        drainer_ = true;
        std::thread([this] { drain(); }).detach();
      } else {
        queuedReady_.notify_one();
      }
    }
    if (waiters_ > 0) changed_.notify_all();
    return written;
  }

  [[noreturn]] void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queuedReady_.wait(lock, [this] { return !writing_ && !queued_.empty(); });
      if (common::Status written = writeQueued(lock); !written.ok()) {
        lock.unlock();
        reportLostLines(written.error());
        lock.lock();
      }
    }
  }

  static void reportLostLines(const common::Error& error) {
    const std::string report = "standard output write error: " + error.text() + "\n";
    (void)!::write(STDERR_FILENO, report.data(), report.size());
  }

  static common::Status writeAll(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return common::Error(std::strerror(errno));
      }
      text.remove_prefix(static_cast<size_t>(written));
    }
    return common::okStatus();
  }

  std::atomic<bool> hooked_{false};
  std::mutex hookMutex_;
  std::function<void(std::string_view)> hook_;
  std::mutex mutex_;
  std::condition_variable changed_;      // a write ended or the queue was taken: for waiters_
  std::condition_variable queuedReady_;  // lines wait and no write is under way: for the drainer
  int waiters_ = 0;
  bool writing_ = false;
  bool drainer_ = false;
  std::string queued_;    // handed over, not yet in a write
  std::string inFlight_;  // in the write under way
};

class FileSink : public LineSink {
 public:
  explicit FileSink(std::shared_ptr<common::RotatingWriter> writer) : writer_(std::move(writer)) {}
  common::Status write(std::string_view line) override { return writer_->write(line); }

 private:
  std::shared_ptr<common::RotatingWriter> writer_;
};

// A request's file and its writer, kept for the process once the requestor's path was resolved, so
// later requests neither work the folder out again nor start the writer (and its worker) anew.
struct FileTarget {
  std::string file;
  std::shared_ptr<common::RotatingWriter> writer;
  std::shared_ptr<LineSink> sink;
  // Lines go to the file's writer thread; a request's own path writes them itself, so its brief
  // file starts no thread.
  bool posted = false;
};

const std::shared_ptr<StdoutSink>& stdoutSink() {
  // Never destroyed: its thread may still write while the process exits.
  static const auto& sink = *new std::shared_ptr<StdoutSink>(std::make_shared<StdoutSink>());
  return sink;
}

struct GlobalState {
  // Read by every logging call: on a cache line of their own, apart from the locks that every
  // request takes.
  alignas(64) std::atomic<bool> ready{false};
  std::atomic<int> minimum{static_cast<int>(Level::kInfo)};
  std::shared_ptr<const config::LoggerConfig> config;  // written once before ready is set
  alignas(64) std::mutex initMutex;
  bool initCalled = false;
  common::Status initResult;
  std::mutex targetsMutex;
  std::unordered_map<std::string, FileTarget> targets;  // by the requestor's configured path
};

GlobalState& global() {
  static GlobalState state;
  return state;
}

LevelledWriter globalWriter() {
  return LevelledWriter{stdoutSink(), static_cast<Level>(global().minimum.load())};
}

// Process-wide tables, keyed by thread and by binding id.
struct Tables {
  // Bumped when every logger is dropped at once, which voids each thread's own one. Read by every
  // logging call, so kept off the lines of the locks below, which every request takes.
  alignas(64) std::atomic<uint64_t> resets{1};
  alignas(64) std::shared_mutex contextsMutex;
  std::unordered_map<std::string, RequestContext> contexts;
  std::shared_mutex bindingsMutex;
  std::unordered_map<uint64_t, std::string> threadBindings;
};

Tables& tables() {
  static Tables state;
  return state;
}

uint64_t threadIdentity() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t identity = next.fetch_add(1);
  return identity;
}

// The calling thread's request logger. Only the thread itself makes, uses and drops it, so its
// requests take no process-wide lock for it.
struct CachedLogger {
  uint64_t resets = 0;
  std::shared_ptr<RequestLogger> logger;
};
thread_local CachedLogger cachedLogger;

struct ReportLine {
  const char* message;
  Field field;
};

// Turns the caller's alternating pairs into fields, taking their values; malformed pairs become
// report lines.
std::vector<Field> sweeten(std::vector<LogValue>& args, std::vector<ReportLine>& reports) {
  std::vector<Field> fields;
  fields.reserve(args.size() / 2 + 1);
  std::vector<LogValue> invalid;
  bool seenError = false;
  for (size_t i = 0; i < args.size();) {
    if (args[i].kind() == LogValue::Kind::Error) {
      if (!seenError) {
        seenError = true;
        fields.emplace_back("error", std::move(args[i]));
      } else {
        reports.push_back({"Multiple errors without a key.", Field("error", std::move(args[i]))});
      }
      ++i;
      continue;
    }
    if (i + 1 == args.size()) {
      reports.push_back({"Ignored key without a value.", Field("ignored", std::move(args[i]))});
      break;
    }
    if (args[i].kind() == LogValue::Kind::String) {
      fields.emplace_back(args[i].text(), std::move(args[i + 1]));
    } else {
      invalid.push_back(LogValue::Object({{"position", LogValue::Int(static_cast<int64_t>(i))},
                                          {"key", args[i]},
                                          {"value", args[i + 1]}}));
    }
    i += 2;
  }
  if (!invalid.empty()) {
    reports.push_back({"Ignored key-value pairs with non-string keys.",
                       Field("invalid", LogValue::Array(invalid))});
  }
  return fields;
}

void reportWriteError(std::chrono::system_clock::time_point when, const common::Error& error) {
  const std::string report = FormatRFC3339Local(when) + " write error: " + error.text() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
}

// `batch`, when given, collects the line instead of the sink.
void writeLine(const LevelledWriter& writer, const Entry& entry, const std::vector<Field>& fields,
               std::string* batch) {
  if (batch != nullptr) {
    AppendLine(*batch, entry, fields);
    return;
  }
  const std::string line = EncodeLine(entry, fields);
  if (const common::Status status = writer.sink->write(line); !status.ok())
    reportWriteError(entry.time, status.error());
}

// Writes one entry: report lines for malformed pairs first, then the line itself.
void writeEntry(const LevelledWriter& writer, Level level, const LogMessage& message,
                std::vector<Field> head, std::vector<LogValue> pairs,
                std::string* batch = nullptr) {
  if (!writer.admits(level)) return;
  const auto now = std::chrono::system_clock::now();
  std::vector<ReportLine> reports;
  std::vector<Field> fields = sweeten(pairs, reports);
  if (writer.admits(Level::kError)) {
    for (auto& report : reports) {
      writeLine(writer, Entry{now, Level::kError, message.file, message.line, report.message},
                {report.field}, batch);
    }
  }
  head.insert(head.end(), std::make_move_iterator(fields.begin()),
              std::make_move_iterator(fields.end()));
  writeLine(writer, Entry{now, level, message.file, message.line, message.text}, head, batch);
}

void dropThreadLogger() {
  std::shared_ptr<RequestLogger> logger = std::move(cachedLogger.logger);
  // One made before the last reset was dropped by it already.
  if (logger != nullptr && cachedLogger.resets == tables().resets.load()) (void)logger->Close();
}

}  // namespace

common::Status PrepareLogFolder(const std::filesystem::path& folder) {
  const std::filesystem::path temp = common::tempFolder().lexically_normal();
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(temp);
  if (!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".") {
    // A folder straight under the shared temporary folder could be planted by another user.
    if (auto status = common::ensurePrivateFolder(temp / *relative.begin(), "log folder");
        !status.ok())
      return status;
  }
  return common::createFolders(folder, 0750);  // logs are for the service account and its group
}

// ---- RequestContext ----

RequestContext RequestContext::WithValue(const void* key, std::any value) const {
  RequestContext child;
  child.node_ = std::make_shared<const Node>(Node{node_, key, std::move(value)});
  return child;
}

const std::any* RequestContext::Value(const void* key) const {
  for (const Node* node = node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key) return &node->value;
  }
  return nullptr;
}

std::string RequestContext::RequestID() const {
  const std::any* value = Value(&kRequestIdKey);
  const auto* text = value != nullptr ? std::any_cast<std::string>(value) : nullptr;
  return text != nullptr ? *text : std::string();
}

std::string RequestContext::BindingID() const {
  const std::any* value = Value(&kBindingIdKey);
  const auto* text = value != nullptr ? std::any_cast<std::string>(value) : nullptr;
  return text != nullptr ? *text : std::string();
}

// ---- RequestLogger ----

RequestLogger::RequestLogger(std::string requestID,
                             std::shared_ptr<const config::LoggerConfig> config,
                             LevelledWriter writer)
    : requestID_(std::move(requestID)), config_(std::move(config)), writer_(std::move(writer)) {
  AppendHeaderText(escapedRequestID_, requestID_);
  AppendHeaderText(escapedService_, config_ ? std::string_view(config_->ServiceName) : "ZOLTRA");
}

RequestLogger::~RequestLogger() { static_cast<void>(Close()); }

bool RequestLogger::admits(Level level) const {
  const int configured =
      config_ ? static_cast<int>(config_->Level) : static_cast<int>(Level::kInfo);
  return static_cast<int>(level) >= configured;
}

// Pairs that the request line can take as they are: string keys in pairs, none a header key.
static bool plainPairs(const std::vector<LogValue>& pairs) {
  if (pairs.size() % 2 != 0) return false;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    if (pairs[i].kind() != LogValue::Kind::String || IsHeaderKey(pairs[i].text())) return false;
  }
  return true;
}

bool RequestLogger::appendPlain(std::string& out, Level level, const LogMessage& message,
                                int32_t sequenceID, const std::vector<LogValue>& pairs) const {
  if (!plainPairs(pairs)) return false;
  const Entry entry{std::chrono::system_clock::now(), level, message.file, message.line,
                    message.text};
  constexpr size_t kInline = 16;
  const size_t count = pairs.size() / 2;
  LinePair inlinePairs[kInline];
  std::vector<LinePair> heapPairs;
  LinePair* linePairs = inlinePairs;
  if (count > kInline) {
    heapPairs.resize(count);
    linePairs = heapPairs.data();
  }
  for (size_t i = 0; i < count; ++i)
    linePairs[i] = {pairs[2 * i].text(), &pairs[2 * i + 1], &AppendPairValue<LogValue>};
  AppendRequestLine(out, entry, escapedRequestID_, sequenceID, escapedService_, linePairs, count);
  return true;
}

void RequestLogger::write(const LevelledWriter& writer, Level level, const LogMessage& message,
                          int32_t sequenceID, std::vector<LogValue> pairs,
                          std::string* batch) const {
  // The common line goes straight into the request's buffer (guarded by writerMutex_, as the
  // escaped header values), without fields built for it.
  if (batch != nullptr && writer.admits(level) &&
      appendPlain(*batch, level, message, sequenceID, pairs)) {
    return;
  }
  std::vector<Field> head;
  head.reserve(3 + pairs.size() / 2);
  head.emplace_back("requestID", LogValue::String(GetRequestID()));
  head.emplace_back("sequenceID", LogValue::Int(sequenceID));
  head.emplace_back("service",
                    LogValue::String(config_ ? config_->ServiceName : std::string("ZOLTRA")));
  writeEntry(writer, level, message, std::move(head), std::move(pairs), batch);
}

void RequestLogger::flushLocked() {
  if (pending_.empty() || fileWriter_ == nullptr) return;
  if (postLines_) {
    // The request's buffer goes to the writer thread as it is; a later line starts a new one.
    fileWriter_->post(std::move(pending_));
  } else if (common::Status written = fileWriter_->writeLines(pending_); !written.ok()) {
    reportWriteError(std::chrono::system_clock::now(), written.error());
  }
  pending_.clear();
}

void RequestLogger::Log(Level level, const LogMessage& message, std::vector<LogValue> pairs) {
  // The level test comes first: a filtered line uses no sequence number.
  if (level != Level::kFatal && !admits(level)) return;
  const int32_t sequenceID = sequence_.fetch_add(1);
  LevelledWriter writer;
  // The thread's line buffer, taken out while in use: a sink's test hook may log again.
  thread_local std::string threadLine;
  std::string line = std::move(threadLine);
  line.clear();
  bool formatted = false;
  {
    std::lock_guard lock(writerMutex_);
    // A file's lines wait for the request's end and go in one write, sooner only when many. A
    // file is set only together with logConfigured_, so no line of it is kept for a replay.
    if (fileWriter_ != nullptr) {
      write(writer_, level, message, sequenceID, std::move(pairs), &pending_);
      if (pending_.size() >= kPendingFlushBytes) flushLocked();
      threadLine = std::move(line);
      return;
    }
    writer = writer_;
    // Formatted under the lock, which guards the escaped header values; written after it.
    formatted = writer.admits(level) && appendPlain(line, level, message, sequenceID, pairs);
    if (!logConfigured_) {
      bufferedLogs_.push_back(BufferedLog{std::string(message.text), level,
                                          formatted ? std::exchange(pairs, {}) : pairs,
                                          sequenceID});
    }
  }
  if (formatted) {
    if (const common::Status status = writer.sink->write(line); !status.ok())
      reportWriteError(std::chrono::system_clock::now(), status.error());
  } else {
    write(writer, level, message, sequenceID, std::move(pairs), nullptr);
  }
  threadLine = std::move(line);
}

bool RequestLogger::LogPairs(Level level, const LogMessage& message, LinePair* pairs,
                             size_t count) {
  if (!admits(level)) return true;  // filtered, as Log filters it: no sequence number
  for (size_t i = 0; i < count; ++i)
    if (IsHeaderKey(pairs[i].key)) return false;
  std::lock_guard lock(writerMutex_);
  if (!logConfigured_ || fileWriter_ == nullptr) return false;  // kept for a replay, or one line
  const int32_t sequenceID = sequence_.fetch_add(1);
  if (!writer_.admits(level)) return true;
  const Entry entry{std::chrono::system_clock::now(), level, message.file, message.line,
                    message.text};
  AppendRequestLine(pending_, entry, escapedRequestID_, sequenceID, escapedService_, pairs, count);
  if (pending_.size() >= kPendingFlushBytes) flushLocked();
  return true;
}

void RequestLogger::FatalWith(const LogMessage& message, std::vector<LogValue> pairs) {
  Log(Level::kFatal, message, std::move(pairs));
  static_cast<void>(Close());
  static_cast<void>(Sync());
  std::exit(1);
}

namespace {

common::Result<FileTarget> openTarget(std::string_view path, const config::LoggerConfig* config) {
  auto file = ResolveLogFile(path);
  if (!file.ok()) return file.error();
  const std::filesystem::path filePath(*file);
  if (auto status = PrepareLogFolder(filePath.parent_path()); !status.ok()) return status.error();
  struct stat info {};
  if (::lstat(filePath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return common::Error("log file " + *file + " is a symbolic link");
  }

  common::RotatingWriterOptions options;
  const config::RotationConfig& rotation = config ? config->Rotation : config::RotationConfig{};
  options.maxBytes =
      rotation.MaxSize > 0 ? static_cast<uint64_t>(rotation.MaxSize) * 1024 * 1024 : 0;
  options.maxBackups = static_cast<int>(rotation.MaxBackups);
  options.maxAge = std::chrono::hours(24) * rotation.MaxAge;
  options.compress = rotation.Compress;
  // A busy solver fills its 20 MB file every few seconds: the fastest level keeps the backup's
  // compression from taking a core away from the requests, and is still a standard gzip file.
  options.compressLevel = 1;
  options.folderMode = 0755;
  options.refuseSymlink = true;
  options.onPostedWriteError = [](const common::Error& error) {
    reportWriteError(std::chrono::system_clock::now(), error);
  };
  // Requests logging to one file share its writer, so rotation never runs under another's feet.
  auto writer = common::RotatingWriter::open(filePath, options);
  if (!writer.ok()) return writer.error();
  return FileTarget{*file, *writer, std::make_shared<FileSink>(*writer)};
}

// A requestor's target as resolved the first time, opened now when it was not.
common::Result<FileTarget> keptTarget(std::string_view path, const config::LoggerConfig* config) {
  GlobalState& state = global();
  std::lock_guard lock(state.targetsMutex);
  auto found = state.targets.find(std::string(path));
  if (found != state.targets.end()) return found->second;
  auto opened = openTarget(path, config);
  if (!opened.ok()) return opened;
  opened->posted = true;
  state.targets.emplace(std::string(path), *opened);
  return opened;
}

}  // namespace

common::Status RequestLogger::SetLogPath(std::string_view path, bool keep) {
  std::lock_guard lock(writerMutex_);
  flushLocked();  // what was logged so far belongs to the earlier file
  if (path.empty()) {
    fileWriter_.reset();
    postLines_ = false;
    logPath_.clear();
    logFile_.clear();
    writer_ = globalWriter();
    logConfigured_ = true;
    return common::okStatus();
  }
  // A request's own path is worked out each time: the firmware manager may move its folders.
  auto target = keep ? keptTarget(path, config_.get()) : openTarget(path, config_.get());
  if (!target.ok()) return target.error();

  fileWriter_ = target->writer;
  postLines_ = target->posted;
  // A request writes some tens of lines: one allocation instead of the string's doublings.
  pending_.reserve(std::size_t{32} * 1024);
  logPath_ = std::string(path);
  logFile_ = target->file;
  writer_ = LevelledWriter{target->sink, static_cast<Level>(global().minimum.load())};
  logConfigured_ = true;
  // Replayed lines carry the request id of now and the position of this replay.
  for (auto& buffered : bufferedLogs_) {
    write(writer_, buffered.level, LogMessage(buffered.msg), buffered.sequenceID,
          std::move(buffered.keysAndValues), &pending_);
  }
  bufferedLogs_.clear();
  return common::okStatus();
}

void RequestLogger::SetRequestID(std::string requestID) {
  std::string escaped;
  AppendHeaderText(escaped, requestID);
  {
    std::lock_guard lock(idMutex_);
    requestID_ = std::move(requestID);
  }
  std::lock_guard lock(writerMutex_);
  escapedRequestID_ = std::move(escaped);
}

std::string RequestLogger::GetRequestID() const {
  std::lock_guard lock(idMutex_);
  return requestID_;
}

std::string RequestLogger::LogFilePath() const {
  std::lock_guard lock(writerMutex_);
  return logFile_;
}

common::Status RequestLogger::Close() {
  std::lock_guard lock(writerMutex_);
  flushLocked();
  // The file writer is shared per path; dropping our hold is enough, others keep writing.
  fileWriter_.reset();
  if (logConfigured_ && !logFile_.empty()) writer_ = globalWriter();
  return common::okStatus();
}

// ---- path rules ----

std::string LogFileForPath(std::string_view path) {
  const bool endsWithSeparator = !path.empty() && (path.back() == '/' || path.back() == '\\');
  const size_t separator = path.find_last_of("/\\");
  const std::string_view last =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (!endsWithSeparator && last.find('.') != std::string_view::npos) return std::string(path);
  std::string file(path);
  if (!endsWithSeparator) file += '/';
  file += "zoltra.log";
  return file;
}

common::Result<std::string> ResolveLogFile(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return common::Error("log path " + std::string(path) + " is not an absolute path");
  }
  if (common::hasParentElement(path))
    return common::Error("log path " + std::string(path) + " must not contain \"..\"");
  return LogFileForPath(path);
}

common::Status CheckLogRoot(std::string_view path) {
  auto file = ResolveLogFile(path);
  if (!file.ok()) return file.error();
  const auto config = global().config;
  if (config && validation::InsideFolders(*file, config->LogRoots)) return common::okStatus();
  return common::Error("log path " + std::string(path) + " is outside the allowed log folders");
}

// ---- module operations ----

common::Status InitGlobalLogger(const config::LoggerConfig& config) {
  GlobalState& state = global();
  std::lock_guard lock(state.initMutex);
  if (state.initCalled) return state.initResult;
  state.initCalled = true;
  state.config = std::make_shared<const config::LoggerConfig>(config);
  state.minimum.store(static_cast<int>(config.Level));
  state.ready.store(true);
  state.initResult = common::okStatus();
  return state.initResult;
}

bool DebugEnabled() {
  return global().ready.load() && global().minimum.load() <= static_cast<int>(Level::kDebug);
}

bool InfoEnabled() { return detail::levelMayPass(Level::kInfo); }

void Flush() {
  std::vector<std::shared_ptr<common::RotatingWriter>> writers;
  {
    GlobalState& state = global();
    std::lock_guard lock(state.targetsMutex);
    for (const auto& [path, target] : state.targets) writers.push_back(target.writer);
  }
  for (const auto& writer : writers) writer->drain();
}

common::Status Sync() {
  Flush();
  if (!global().ready.load()) return common::okStatus();
  return stdoutSink()->sync();
}

RequestContext WithContext(const RequestContext& parent, std::string requestID) {
  return parent.WithValue(&kRequestIdKey, std::move(requestID));
}

void BindContext(const RequestContext& context) {
  RequestContext bound = context;
  std::string bindingId = bound.BindingID();
  if (bindingId.empty()) {
    bindingId = common::newUuid();
    bound = bound.WithValue(&kBindingIdKey, bindingId);
  }
  auto& state = tables();
  {
    std::unique_lock lock(state.contextsMutex);
    state.contexts.insert_or_assign(bindingId, bound);
  }
  const uint64_t thread = threadIdentity();
  bool stale = false;
  {
    std::unique_lock lock(state.bindingsMutex);
    auto found = state.threadBindings.find(thread);
    stale = found != state.threadBindings.end() && found->second != bindingId;
    state.threadBindings.insert_or_assign(thread, bindingId);
  }
  // A thread rebound without an unbind must not keep the earlier request's logger.
  if (stale) dropThreadLogger();
}

void UnbindRequestContext() {
  const uint64_t thread = threadIdentity();
  dropThreadLogger();
  auto& state = tables();
  std::string bindingId;
  {
    std::unique_lock lock(state.bindingsMutex);
    auto found = state.threadBindings.find(thread);
    if (found == state.threadBindings.end()) return;
    bindingId = std::move(found->second);
    state.threadBindings.erase(found);
  }
  std::unique_lock lock(state.contextsMutex);
  state.contexts.erase(bindingId);
}

std::optional<RequestContext> GetCurrentContext() {
  auto& state = tables();
  std::string bindingId;
  {
    std::shared_lock lock(state.bindingsMutex);
    auto found = state.threadBindings.find(threadIdentity());
    if (found == state.threadBindings.end()) return std::nullopt;
    bindingId = found->second;
  }
  std::shared_lock lock(state.contextsMutex);
  auto found = state.contexts.find(bindingId);
  if (found == state.contexts.end()) return std::nullopt;
  return found->second;
}

namespace {

// The calling thread's logger, held by its cache for as long as the thread does not drop it, or
// null outside a request.
RequestLogger* threadLogger() {
  if (cachedLogger.logger != nullptr && cachedLogger.resets == tables().resets.load())
    return cachedLogger.logger.get();
  auto logger = CurrentRequestLogger();
  return logger.ok() ? cachedLogger.logger.get() : nullptr;
}

}  // namespace

common::Result<std::shared_ptr<RequestLogger>> CurrentRequestLogger() {
  if (!global().ready.load())
    return common::Error("global logger not initialized - call InitGlobalLogger first");
  auto& state = tables();
  const uint64_t resets = state.resets.load();
  if (cachedLogger.logger != nullptr && cachedLogger.resets == resets) return cachedLogger.logger;
  const auto context = GetCurrentContext();
  if (!context) {
    return common::Error(
        "no request context bound to the current thread of control - request logging middleware must be active");
  }
  std::string requestId = context->RequestID();
  if (requestId.empty()) return common::Error("no request ID in context");
  auto logger =
      std::make_shared<RequestLogger>(std::move(requestId), global().config, globalWriter());
  cachedLogger = CachedLogger{resets, logger};
  return logger;
}

common::Status SetRequestID(std::string requestID) {
  auto logger = CurrentRequestLogger();
  if (!logger.ok()) return common::Error::wrap("failed to get request logger", logger.error());
  (*logger)->SetRequestID(std::move(requestID));
  return common::okStatus();
}

common::Status SetLogPath(std::string_view path) {
  auto logger = CurrentRequestLogger();
  if (!logger.ok()) return common::Error::wrap("failed to get request logger", logger.error());
  return (*logger)->SetLogPath(path);
}

common::Status SetLogPathForRequestor(std::string_view requestorType) {
  if (!global().ready.load() || !global().config)
    return common::Error("global config not initialized");
  auto logger = CurrentRequestLogger();
  if (!logger.ok()) return common::Error::wrap("failed to get request logger", logger.error());
  return (*logger)->SetLogPath(global().config->GetLogPathForRequestor(requestorType), true);
}

namespace detail {

bool levelMayPass(Level level) {
  return global().ready.load() && static_cast<int>(level) >= global().minimum.load();
}

bool logPairs(Level level, const LogMessage& message, LinePair* pairs, size_t count) {
  if (recordingLines()) return false;
  RequestLogger* logger = threadLogger();
  return logger != nullptr && logger->LogPairs(level, message, pairs, count);
}

void logAt(Level level, const LogMessage& message, std::vector<LogValue> pairs) {
  recordLine(level, message, pairs);
  if (RequestLogger* logger = threadLogger()) {
    logger->Log(level, message, std::move(pairs));
    return;
  }
  // Outside a request: the process-wide logger, under "STARTUP".
  if (!global().ready.load()) return;
  std::vector<Field> head;
  head.emplace_back("requestID", LogValue::String("STARTUP"));
  head.emplace_back("sequenceID", LogValue::Int(int32_t{0}));
  head.emplace_back("service",
                    LogValue::String(global().config ? global().config->ServiceName : "ZOLTRA"));
  writeEntry(globalWriter(), level, message, std::move(head), std::move(pairs));
}

}  // namespace detail

void SetStandardOutputForTest(std::function<void(std::string_view)> writer) {
  stdoutSink()->setHook(std::move(writer));
}

void ResetForTest() {
  auto& state = tables();
  state.resets.fetch_add(1);
  cachedLogger.logger.reset();
  {
    std::unique_lock lock(state.bindingsMutex);
    state.threadBindings.clear();
  }
  {
    std::unique_lock lock(state.contextsMutex);
    state.contexts.clear();
  }
  GlobalState& global_state = global();
  {
    std::lock_guard lock(global_state.targetsMutex);
    global_state.targets.clear();
  }
  std::lock_guard lock(global_state.initMutex);
  global_state.ready.store(false);
  global_state.initCalled = false;
  global_state.config.reset();
  global_state.minimum.store(static_cast<int>(Level::kInfo));
}

}  // namespace solver::logger
