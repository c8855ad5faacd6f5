// One process-wide structured logger: text lines on standard error for the operator and, when a
// log folder is given, JSON lines in a new file per run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace pendrall::logging {

// Levels as numbers; names are "DEBUG", "INFO", "WARN", "ERROR", with an offset for levels between
// them ("INFO+2").
inline constexpr int kLevelDebug = -4;
inline constexpr int kLevelInfo = 0;
inline constexpr int kLevelBasicInfo = 2;  // the builder's progress
inline constexpr int kLevelWarn = 4;
inline constexpr int kLevelError = 8;

std::string levelName(int level);

class Value {
 public:
  enum class Kind { kString, kInt, kUint, kBool, kFloat, kDuration };

  Value(std::string text) : kind_(Kind::kString), text_(std::move(text)) {}  // NOLINT
  Value(const char* text) : Value(std::string(text)) {}                      // NOLINT
  Value(std::string_view text) : Value(std::string(text)) {}                 // NOLINT
  Value(bool flag) : kind_(Kind::kBool), int_(flag ? 1 : 0) {}               // NOLINT
  Value(int number) : kind_(Kind::kInt), int_(number) {}                     // NOLINT
  Value(long number) : kind_(Kind::kInt), int_(number) {}                    // NOLINT
  Value(long long number) : kind_(Kind::kInt), int_(number) {}               // NOLINT
  Value(unsigned number) : kind_(Kind::kUint), uint_(number) {}              // NOLINT
  Value(unsigned long number) : kind_(Kind::kUint), uint_(number) {}         // NOLINT
  Value(unsigned long long number) : kind_(Kind::kUint), uint_(number) {}    // NOLINT
  Value(double number) : kind_(Kind::kFloat), float_(number) {}              // NOLINT
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> duration)  // NOLINT
      : kind_(Kind::kDuration),
        int_(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) {}
  Value(const common::Error& error) : Value(error.text()) {}  // NOLINT

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t integer() const { return int_; }
  uint64_t unsignedInteger() const { return uint_; }
  double floating() const { return float_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
};

struct Attr {
  std::string key;
  Value value;
};

struct Record {
  std::chrono::system_clock::time_point time;
  int level = kLevelInfo;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool enabled(int level) const = 0;
  virtual common::Status handle(const Record& record) = 0;
  virtual std::shared_ptr<Handler> withAttrs(const std::vector<Attr>& attrs) const = 0;
  virtual std::shared_ptr<Handler> withGroup(const std::string& name) const = 0;
};

// Takes one whole formatted line (with its line end) and writes it in one piece.
using LineSink = std::function<common::Status(std::string_view line)>;

// "time=… level=… msg=… key=value" lines; the time in local time with milliseconds.
std::shared_ptr<Handler> newTextHandler(LineSink sink, int minimumLevel);
// One JSON object per line: "time", "level", "msg", then the attributes in order.
std::shared_ptr<Handler> newJSONHandler(LineSink sink, int minimumLevel);
// Hands each record to whichever of the two handlers takes its level.
std::shared_ptr<Handler> newMultiHandler(std::shared_ptr<Handler> console,
                                         std::shared_ptr<Handler> file);

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  bool enabled(int level) const { return handler_->enabled(level); }
  // Write failures are the handler's to report and are ignored here.
  void log(int level, std::string_view message, std::vector<Attr> attrs = {}) const;
  void debug(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(kLevelDebug, message, std::move(attrs));
  }
  void info(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(kLevelInfo, message, std::move(attrs));
  }
  void warn(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(kLevelWarn, message, std::move(attrs));
  }
  void error(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(kLevelError, message, std::move(attrs));
  }

  Logger with(const std::vector<Attr>& attrs) const { return Logger(handler_->withAttrs(attrs)); }
  Logger withGroup(const std::string& name) const { return Logger(handler_->withGroup(name)); }
  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

// Builds the handlers and installs the process logger. An empty folder means the console only;
// otherwise the folder is made (0700) or must be this account's own folder, not a link, and a new
// file cbl_<YYYYMMDD_hhmmss>.log (local time; "_2", "_3", ... before ".log" for later runs in the
// same second) is created in it, mode 0600. On failure nothing is installed.
common::Status Init(const std::string& folder, bool verbose);

// The process logger with pkg=<name> on every record; sets up a console-only logger at the quiet
// level when none exists yet.
Logger For(const std::string& name);

// A progress record at the basic-info level; nothing while no process logger exists.
void BasicInfo(std::string_view message, std::vector<Attr> attrs = {});

// $LOCALAPPDATA/cbl/logs; else, run from an install by the account that owns it, the install's log
// tree (<data root>/20_1_0/logs/pendrall); else the account's own ~/.local/share/cbl/logs ("" when
// it has no home folder: the console only).
std::string DefaultLogDir();

// Forgets the process logger, so each test starts from a process without one.
void resetForTests();

}  // namespace pendrall::logging
