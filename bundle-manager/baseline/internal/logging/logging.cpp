/*
 * Formats log lines and passes them to a process-wide list of sinks, which is standard output
 * alone until init adds a file. Level and sinks share one lock: loggers take it shared, init takes
 * it exclusively. The request id in a line comes from a separate per-thread entry that
 * runWithContext sets around a piece of work and that expires after three hours. Since the entry
 * belongs to one thread, work moved to another thread must set it again there.
 */
#include "baseline/internal/logging/logging.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/rotating_writer.hpp"

namespace baseline::logging {
namespace {

using Sink = std::function<common::Status(std::string_view line)>;

struct State {
  std::shared_mutex lock;
  Level minimum = Level::kInfo;
  std::vector<Sink> sinks;
};

common::Status writeStdout(std::string_view line) {
  std::string text(line);
  // Line and newline go out in one fwrite, so another thread's output cannot land between them.
  text += '\n';
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    return common::Error("stdout write failed");
  // Stdout is fully buffered when it is a pipe or file; without the flush, lines would show up
  // late.
  std::fflush(stdout);
  return {};
}

State& state() {
  // Allocated and never freed, so code that logs while static objects are being destroyed still
  // finds the state alive.
  static State* instance = [] {
    auto* s = new State();
    s->sinks.push_back(writeStdout);
    return s;
  }();
  return *instance;
}

struct TaskEntry {
  bool set = false;
  Context ctx;
  std::chrono::steady_clock::time_point storedAt;
};
thread_local TaskEntry taskEntry;

constexpr std::chrono::hours kTaskContextTtl{3};

// Atomic because a test may swap the clock while other threads read it. The pointer does not own
// the clock, which must stay alive while set.
std::atomic<const common::Clock*> registryClock{&common::systemClock()};

std::chrono::steady_clock::time_point now() { return registryClock.load()->now(); }

class NoopCloser : public Closer {
 public:
  common::Status close() override { return {}; }
};

class FileCloser : public Closer {
 public:
  explicit FileCloser(std::shared_ptr<common::RotatingWriter> writer)
      : writer_(std::move(writer)) {}
  common::Status close() override { return writer_->close(); }

 private:
  std::shared_ptr<common::RotatingWriter> writer_;
};

std::string location(const ::common::source_location& where) {
  std::filesystem::path file = where.file_name();
  if (file.empty()) return "unknown/?:0";
  return fmt::format("{}/{}:{}", file.parent_path().filename().string(), file.filename().string(),
                     where.line());
}

}  // namespace

std::string levelName(Level level) { return std::string(common::logLevelName(level)); }

// The fallback kError is stricter than the kInfo that applies before init.
Level parseLevel(std::string_view text) { return common::parseLogLevel(text, Level::kError); }

common::Result<std::shared_ptr<Closer>> init(const std::string& dir, std::string_view level) {
  State& s = state();
  {
    std::unique_lock guard(s.lock);
    // Takes effect even if opening the log file fails below; the sinks then stay as they were.
    s.minimum = parseLevel(level);
  }
  if (dir.empty()) {
    std::unique_lock guard(s.lock);
    s.sinks = {writeStdout};
    return std::shared_ptr<Closer>(std::make_shared<NoopCloser>());
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return common::Error(fmt::format("logging: create log dir {}: {}", dir, ec.message()));
  // Sets the mode explicitly because the umask may have narrowed it at creation. A failure here is
  // ignored.
  std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
  common::RotatingWriterOptions options;
  options.maxBytes = 50ull * 1024 * 1024;
  options.maxBackups = 5;
  options.localTimeNames = true;
  options.folderMode = 0755;
  auto writer = common::RotatingWriter::open(std::filesystem::path(dir) / "baseline.log", options);
  if (!writer.ok()) return writer.error().wrap(fmt::format("logging: create log dir {}", dir));
  std::shared_ptr<common::RotatingWriter> file = *writer;
  {
    std::unique_lock guard(s.lock);
    // The lambda's copy of the pointer keeps the writer alive even after the caller drops the
    // closer.
    s.sinks = {[file](std::string_view line) { return file->write(line); }, writeStdout};
  }
  return std::shared_ptr<Closer>(std::make_shared<FileCloser>(file));
}

std::string formatLine(Level level, std::string_view message, ::common::source_location where) {
  using namespace std::chrono;
  // Seconds and milliseconds come from this one reading; two readings could straddle a second and
  // print a time that never was.
  const auto stamp = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(stamp);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto millis = duration_cast<milliseconds>(stamp.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {:<8} {}  {}  {}",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, millis, levelName(level), getCorrelationID(),
                     location(where), message);
}

void ProcessLogger::log(Level level, const std::string& message, ::common::source_location where) {
  State& s = state();
  std::vector<Sink> sinks;
  {
    std::shared_lock guard(s.lock);
    if (level < s.minimum) return;
    // Copied so that writing happens outside the lock and a slow disk does not hold up init. A
    // line already past this point still goes to the old sinks.
    sinks = s.sinks;
  }
  const std::string line = formatLine(level, message, where);
  for (const Sink& sink : sinks) {
    common::Status written = sink(line);
    // A failed sink is reported on stderr, not through the logger, which would call the same sink
    // again. The remaining sinks still get the line.
    if (!written.ok())
      std::fprintf(stderr, "logging: write error: %s\n", written.error().text().c_str());
  }
}

void ProcessLogger::runWithContext(const Context& ctx, const std::function<void()>& work) {
  // The qualifier is needed: an unqualified call would find this member and recurse.
  logging::runWithContext(ctx, work);
}

void runWithContext(const Context& ctx, const std::function<void()>& work) {
  struct Clear {
    // A destructor, so the entry is cleared even when work throws. It clears and does not restore
    // a context set earlier.
    ~Clear() { clearTaskContext(); }
  } clear;
  setTaskContext(ctx);
  work();
}

std::string newRequestID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Used when no random bytes are available. The "t" is not a hex digit, so these ids cannot
    // equal a random one.
    return fmt::format("t{}", nanos.count());
  }
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

void setTaskContext(const Context& ctx) {
  taskEntry.set = true;
  taskEntry.ctx = ctx;
  taskEntry.storedAt = now();
}

Context getTaskContext() {
  if (!taskEntry.set) return {};
  // Age counts from setTaskContext, and reading does not renew it: an entry stored at 10:00 is
  // returned at 12:59 and dropped at 13:00.
  if (now() - taskEntry.storedAt >= kTaskContextTtl) {
    clearTaskContext();
    return {};
  }
  return taskEntry.ctx;
}

void clearTaskContext() { taskEntry = TaskEntry{}; }

std::string getCorrelationID() {
  std::string id = getTaskContext().requestId;
  return id.empty() ? "- -" : id;
}

void setClockForTesting(const common::Clock* clock) {
  registryClock.store(clock != nullptr ? clock : &common::systemClock());
}

}  // namespace baseline::logging
