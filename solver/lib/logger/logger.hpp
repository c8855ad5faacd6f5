// Per-request logging. Code logs through Debug/Info/Warn/Error with a message and alternating key
// and value pairs; the request logger bound to the calling thread numbers the request's lines,
// buffers them until the request's log file is known and then replays them into it. A request's
// lines for its file are formatted as they come and handed together to the file's writer when the
// request ends.
#pragma once

#include <any>
#include <atomic>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include "common/source_location.hpp"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/logger/encoder.hpp"
#include "lib/logger/log_value.hpp"

namespace common {
class RotatingWriter;
}

namespace solver::logger {

// The message of a logging call together with the position of the call.
struct LogMessage {
  template <class Text,
            std::enable_if_t<std::is_convertible_v<const Text&, std::string_view>, int> = 0>
  LogMessage(const Text& message,
             ::common::source_location where = ::common::source_location::current())  // NOLINT
      : text(message), file(where.file_name()), line(static_cast<int>(where.line())) {}

  std::string_view text;
  // Kept as the compiler's pointer: its length is read only when a line is written, not at every
  // call that the level filters out.
  const char* file;
  int line;
};

// Immutable named values that travel with a request. Keys are addresses of objects their owner
// keeps private, so two modules never collide.
class RequestContext {
 public:
  RequestContext() = default;
  RequestContext WithValue(const void* key, std::any value) const;
  // The nearest value under the key, or null.
  const std::any* Value(const void* key) const;
  // The request id carried under the logger's own key; empty when none.
  std::string RequestID() const;
  std::string BindingID() const;

 private:
  struct Node {
    std::shared_ptr<const Node> parent;
    const void* key;
    std::any value;
  };
  std::shared_ptr<const Node> node_;
};

// Where lines go: standard output or a rotating file, with the lowest level written.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual common::Status write(std::string_view line) = 0;
  virtual common::Status sync() { return common::okStatus(); }
};

struct LevelledWriter {
  std::shared_ptr<LineSink> sink;
  Level minimum = Level::kInfo;
  bool admits(Level level) const { return sink != nullptr && level >= minimum; }
};

class RequestLogger {
 public:
  RequestLogger(std::string requestID, std::shared_ptr<const config::LoggerConfig> config,
                LevelledWriter writer);
  ~RequestLogger();
  RequestLogger(const RequestLogger&) = delete;
  RequestLogger& operator=(const RequestLogger&) = delete;

  template <class... Pairs> void Debug(LogMessage message, const Pairs&... pairs) {
    if (admits(Level::kDebug)) Log(Level::kDebug, message, MakeLogValues(pairs...));
  }
  template <class... Pairs> void Info(LogMessage message, const Pairs&... pairs) {
    if (admits(Level::kInfo)) Log(Level::kInfo, message, MakeLogValues(pairs...));
  }
  template <class... Pairs> void Warn(LogMessage message, const Pairs&... pairs) {
    if (admits(Level::kWarning)) Log(Level::kWarning, message, MakeLogValues(pairs...));
  }
  template <class... Pairs> void Error(LogMessage message, const Pairs&... pairs) {
    if (admits(Level::kError)) Log(Level::kError, message, MakeLogValues(pairs...));
  }
  // Writes at FATAL without a level test, then ends the process with status 1.
  template <class... Pairs> [[noreturn]] void Fatal(LogMessage message, const Pairs&... pairs) {
    FatalWith(message, MakeLogValues(pairs...));
  }

  // Logs one line at `level`: level test, sequence id, buffering, write.
  void Log(Level level, const LogMessage& message, std::vector<LogValue> pairs);
  // The same line formatted from the caller's own values straight into the request's buffer;
  // false, having done nothing, when the line cannot go there (no file yet, a header key), so the
  // caller logs it through Log.
  bool LogPairs(Level level, const LogMessage& message, LinePair* pairs, size_t count);
  [[noreturn]] void FatalWith(const LogMessage& message, std::vector<LogValue> pairs);

  // `keep`: the path is a requestor's configured one, resolved once for the process and kept.
  common::Status SetLogPath(std::string_view path, bool keep = false);
  void SetRequestID(std::string requestID);
  std::string GetRequestID() const;
  // The number the next line will get.
  int32_t GetSequenceID() const { return sequence_.load(); }
  common::Status Close();

  // The file lines go to once a path is set; empty before.
  std::string LogFilePath() const;

 private:
  struct BufferedLog {
    std::string msg;
    Level level;
    std::vector<LogValue> keysAndValues;
    int32_t sequenceID;
  };

  // A request's file lines beyond this are written before its end.
  static constexpr size_t kPendingFlushBytes = 1024 * 1024;

  bool admits(Level level) const;
  // Into `batch` when given, else to the writer's sink.
  void write(const LevelledWriter& writer, Level level, const LogMessage& message,
             int32_t sequenceID, std::vector<LogValue> pairs, std::string* batch) const;
  // The line of pairs that need no report lines, formatted into `out` from the escaped header
  // values (writerMutex_ held); false, leaving `out` as it was, for any other pairs.
  bool appendPlain(std::string& out, Level level, const LogMessage& message, int32_t sequenceID,
                   const std::vector<LogValue>& pairs) const;
  void flushLocked();

  mutable std::mutex idMutex_;  // the id may be read by a replay while the owner sets it
  std::string requestID_;
  // The header's id and service escaped once for the request's lines; guarded by writerMutex_.
  std::string escapedRequestID_;
  std::string escapedService_;
  std::atomic<int32_t> sequence_{0};
  std::shared_ptr<const config::LoggerConfig> config_;
  std::string logPath_;
  std::string logFile_;

  // guards writer_, fileWriter_, pending_, bufferedLogs_, logConfigured_
  mutable std::mutex writerMutex_;
  LevelledWriter writer_;
  std::shared_ptr<common::RotatingWriter> fileWriter_;
  bool postLines_ = false;  // hand pending_ to the file's writer thread
  std::string pending_;     // the file's lines of this request not written yet
  std::vector<BufferedLog> bufferedLogs_;
  bool logConfigured_ = false;
};

// Process-wide logger on standard output; the first call decides, later calls return its result.
common::Status InitGlobalLogger(const config::LoggerConfig& config);
bool DebugEnabled();
// Whether an Info line can be written at all, so a caller can skip formatting one.
bool InfoEnabled();
// Waits until the lines of every request that has ended are in their log files: a requestor's
// file is written by its own thread, after the request.
void Flush();
// Flush, then standard output.
common::Status Sync();

RequestContext WithContext(const RequestContext& parent, std::string requestID);
// Binds the context to the calling thread, reusing the binding id the context carries.
void BindContext(const RequestContext& context);
inline void BindRequestContext(const RequestContext& context) { BindContext(context); }
// Closes the thread's request logger and removes every binding of the thread.
void UnbindRequestContext();
std::optional<RequestContext> GetCurrentContext();

common::Status SetRequestID(std::string requestID);
common::Status SetLogPath(std::string_view path);
common::Status SetLogPathForRequestor(std::string_view requestorType);
// The calling thread's request logger, created on first use.
common::Result<std::shared_ptr<RequestLogger>> CurrentRequestLogger();

// Binds a request's context for the lifetime of the guard and always unbinds, so a thread that the
// server reuses never logs under the previous request's id or file.
class RequestBinding {
 public:
  explicit RequestBinding(const RequestContext& context) { BindRequestContext(context); }
  ~RequestBinding() { UnbindRequestContext(); }
  RequestBinding(const RequestBinding&) = delete;
  RequestBinding& operator=(const RequestBinding&) = delete;
};

namespace detail {
bool levelMayPass(Level level);
void logAt(Level level, const LogMessage& message, std::vector<LogValue> pairs);
// The line into the calling thread's request buffer when it can go there; false otherwise.
bool logPairs(Level level, const LogMessage& message, LinePair* pairs, size_t count);

// Calls whose keys are all texts can be written without building their values.
template <class... Pairs>
constexpr bool kTextKeys = [] {
  if constexpr (sizeof...(Pairs) % 2 != 0) {
    return false;
  } else {
    constexpr bool isText[] = {std::is_convertible_v<const Pairs&, std::string_view>..., true};
    for (size_t i = 0; i < sizeof...(Pairs); i += 2)
      if (!isText[i]) return false;
    return true;
  }
}();

template <class Tuple, size_t... I>
void fillLinePairs(LinePair* out, const Tuple& pairs, std::index_sequence<I...>) {
  ((out[I] =
        LinePair{std::string_view(std::get<2 * I>(pairs)), &std::get<2 * I + 1>(pairs),
                 &AppendPairValue<std::remove_cvref_t<std::tuple_element_t<2 * I + 1, Tuple>>>}),
   ...);
}

template <class... Pairs> void log(Level level, const LogMessage& message, const Pairs&... pairs) {
  if constexpr (kTextKeys<Pairs...>) {
    constexpr size_t kCount = sizeof...(Pairs) / 2;
    LinePair linePairs[kCount + 1];
    fillLinePairs(linePairs, std::forward_as_tuple(pairs...), std::make_index_sequence<kCount>());
    if (logPairs(level, message, linePairs, kCount)) return;
  }
  logAt(level, message, MakeLogValues(pairs...));
}

// Keeps the line for the thread's line recorders (line_recorder.hpp), when any is open.
void recordLine(Level level, const LogMessage& message, const std::vector<LogValue>& pairs);
bool recordingLines();
}  // namespace detail

template <class... Pairs> void Debug(LogMessage message, const Pairs&... pairs) {
  if (detail::levelMayPass(Level::kDebug)) detail::log(Level::kDebug, message, pairs...);
}
template <class... Pairs> void Info(LogMessage message, const Pairs&... pairs) {
  if (detail::levelMayPass(Level::kInfo)) detail::log(Level::kInfo, message, pairs...);
}
template <class... Pairs> void Warn(LogMessage message, const Pairs&... pairs) {
  if (detail::levelMayPass(Level::kWarning)) detail::log(Level::kWarning, message, pairs...);
}
template <class... Pairs> void Error(LogMessage message, const Pairs&... pairs) {
  if (detail::levelMayPass(Level::kError)) detail::log(Level::kError, message, pairs...);
}

// Where a request-supplied log path leads: the file for `path` by the folder/file rule, or an error
// when the path is relative or holds "..".
common::Result<std::string> ResolveLogFile(std::string_view path);
// Success when the clean absolute `path` lies inside one of the configured log roots, links
// resolved as far as they exist; an error naming the path otherwise.
common::Status CheckLogRoot(std::string_view path);
// Creates a log folder. The first folder below the shared temporary folder on the way is made ours
// alone (0700) and refused, naming it, when it is a link, not a folder or another user's.
common::Status PrepareLogFolder(const std::filesystem::path& folder);
// The folder/file rule alone: a path ending in a slash, or whose last element has no full stop,
// names a folder that gets "zoltra.log".
std::string LogFileForPath(std::string_view path);

// Test hooks: send standard-output lines elsewhere, and start the process-wide state afresh.
void SetStandardOutputForTest(std::function<void(std::string_view)> writer);
void ResetForTest();

}  // namespace solver::logger
