// The structured logger of morvarest: levelled entries with typed fields, sent to several outputs
// (console streams, the log file), each with its own live level.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include "common/source_location.hpp"
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "common/log_level.hpp"

namespace morvarest::logging {

using Level = common::LogLevel;

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
std::string_view LevelName(Level level);

// Reads a level word: blanks trimmed, any letter case; unknown words read as info.
Level parseLevel(std::string_view word);

// A level that may be read and changed from any thread while entries are written.
class AtomicLevel {
 public:
  explicit AtomicLevel(Level level = Level::kInfo) : level_(static_cast<int>(level)) {}
  Level Get() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  void Set(Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
  bool Enabled(Level level) const {
    return static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<int> level_;
};
using LevelRef = std::shared_ptr<AtomicLevel>;

// The three live levels of the process logger, one per output.
struct LevelController {
  LevelRef Stdout;
  LevelRef Stderr;
  LevelRef File;
};

// One named value of an entry.
class Field {
 public:
  enum class Kind { kString, kInt, kFloat, kBool, kDuration, kJson };

  static Field String(std::string key, std::string value);
  static Field Int(std::string key, std::int64_t value);
  static Field Float(std::string key, double value);
  static Field Bool(std::string key, bool value);
  static Field Duration(std::string key, std::chrono::nanoseconds value);
  // A JSON value, deep-copied.
  static Field Json(std::string key, const rapidjson::Value& value);
  static Field Strings(std::string key, const std::vector<std::string>& values);
  // The error's text under the key "error".
  static Field Err(const common::Error& error);

  const std::string& key() const { return key_; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::int64_t integer() const { return integer_; }
  double number() const { return number_; }
  bool flag() const { return integer_ != 0; }
  const rapidjson::Value* json() const { return json_.get(); }

 private:
  std::string key_;
  Kind kind_ = Kind::kString;
  std::string text_;
  std::int64_t integer_ = 0;
  double number_ = 0;
  std::shared_ptr<const rapidjson::Document> json_;
};

// Where formatted entries go. Each entry reaches an output in one write call.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual common::Status Write(std::string_view entry) = 0;
  virtual common::Status Sync() { return common::okStatus(); }
};

// Writes to a file descriptor of the process (standard output or error) under a lock.
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  common::Status Write(std::string_view entry) override;

 private:
  int fd_;
  std::mutex mutex_;
};

enum class CallerStyle {
  kLibrary,  // "/redfishlib/.../file.cpp:64 Function"
  kShort,    // "folder/file.cpp:64"
};

struct EncoderSettings {
  bool json = false;       // JSON lines, else the tab-separated console form
  std::string timeFormat;  // strftime layout, local time
  CallerStyle caller = CallerStyle::kLibrary;
  bool nameColumn = true;  // print the logger name when there is one
};

struct Output {
  LevelRef level;
  std::shared_ptr<Sink> sink;
};

// A cheap handle: copies share the outputs. The default handle discards everything.
class StructuredLogger {
 public:
  StructuredLogger() = default;
  StructuredLogger(EncoderSettings settings, std::vector<Output> outputs);

  // A child that prints `name` in its name column.
  StructuredLogger Named(std::string_view name) const;
  const std::string& name() const { return name_; }
  bool discards() const { return core_ == nullptr; }

  void Debug(std::string_view message, std::initializer_list<Field> fields = {},
             ::common::source_location where = ::common::source_location::current()) const {
    Log(Level::kDebug, message, fields, where);
  }
  void Info(std::string_view message, std::initializer_list<Field> fields = {},
            ::common::source_location where = ::common::source_location::current()) const {
    Log(Level::kInfo, message, fields, where);
  }
  void Warn(std::string_view message, std::initializer_list<Field> fields = {},
            ::common::source_location where = ::common::source_location::current()) const {
    Log(Level::kWarning, message, fields, where);
  }
  void Error(std::string_view message, std::initializer_list<Field> fields = {},
             ::common::source_location where = ::common::source_location::current()) const {
    Log(Level::kError, message, fields, where);
  }
  void Log(Level level, std::string_view message, std::initializer_list<Field> fields,
           ::common::source_location where) const {
    Log(level, message, std::vector<Field>(fields), where);
  }
  void Log(Level level, std::string_view message, const std::vector<Field>& fields,
           ::common::source_location where) const;
  // Flushes every output.
  void Sync() const;

  // One formatted entry as an output would receive it (exposed for tests).
  std::string Format(Level level, std::string_view message, const std::vector<Field>& fields,
                     const ::common::source_location& where,
                     std::chrono::system_clock::time_point when) const;

 private:
  struct Core {
    EncoderSettings settings;
    std::vector<Output> outputs;
  };
  std::shared_ptr<const Core> core_;
  std::string name_;
};

// The caller column in the library form: path from "/redfishlib/" on, ":line", blank, short
// function name.
std::string FormatLibraryCaller(std::string_view file, unsigned line, std::string_view function);

// The process-wide logger; discards until the set-up installs one. Never null.
StructuredLogger Logger();
// Installs the process-wide logger; a discarding logger is ignored.
void SetGlobalLogger(const StructuredLogger& logger);
// The given logger, or the process-wide one when it discards.
StructuredLogger GetOrDefault(const StructuredLogger* logger);

}  // namespace morvarest::logging
