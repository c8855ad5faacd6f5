/*
 * Formats log entries as JSON lines or tab-separated console text and hands them to the outputs
 * whose level admits them. Log checks the levels, has Format build the entry once, then passes
 * that same text to each admitting sink. Logger handles are values that share an immutable core of
 * settings and outputs, so copies and named children write to the same sinks. One process-wide
 * handle sits behind a shared mutex: Logger copies it out, SetGlobalLogger replaces it, and until
 * then it discards entries.
 */
#include "redfishlib/internal/logging/logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <shared_mutex>

#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::logging {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Read as unsigned, bytes from 0x80 up are not mistaken for control characters, so UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
  }
  out.push_back('"');
}

void appendDouble(std::string& out, double value) {
  char buffer[64];
  // std::to_chars ignores the locale and writes the shortest text that reads back as the same
  // value, such as 0.1. It adds no NUL, hence the append by end pointer.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  if (error != std::errc()) return out.append("0"), void();
  out.append(buffer, end);
}

// Writes a JSON value; members whose name carries a secret are masked at any depth.
void appendJson(std::string& out, const rapidjson::Value& value, bool spaced) {
  const char* comma = spaced ? ", " : ",";
  const char* colon = spaced ? ": " : ":";
  if (value.IsObject()) {
    out.push_back('{');
    bool first = true;
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
      if (!first) out += comma;
      first = false;
      std::string_view name(member->name.GetString(), member->name.GetStringLength());
      appendEscaped(out, name);
      out += colon;
      // The mask replaces the whole value, so an object under a secret name becomes one string and
      // is not descended into. Null is printed as null, which shows that nothing was set.
      if (security::IsSecretKey(name) && !member->value.IsNull()) {
        appendEscaped(out, security::kMask);
      } else {
        appendJson(out, member->value, spaced);
      }
    }
    out.push_back('}');
  } else if (value.IsArray()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value.GetArray()) {
      if (!first) out += comma;
      first = false;
      appendJson(out, element, spaced);
    }
    out.push_back(']');
  } else if (value.IsString()) {
    appendEscaped(out, std::string_view(value.GetString(), value.GetStringLength()));
  } else if (value.IsBool()) {
    // Booleans, like strings, have no member name of their own, so an array's scalar elements are
    // printed as they are unless an enclosing name was masked.
    out += value.IsTrue() ? "true" : "false";
  } else if (value.IsInt64()) {
    // Signed is tried first; the unsigned branch is then reached only by values above
    // 9223372036854775807.
    out += std::to_string(value.GetInt64());
  } else if (value.IsUint64()) {
    out += std::to_string(value.GetUint64());
  } else if (value.IsDouble()) {
    appendDouble(out, value.GetDouble());
  } else {
    out += "null";
  }
}

void appendField(std::string& out, const Field& field, bool spaced) {
  appendEscaped(out, field.key());
  out += spaced ? ": " : ":";
  bool secret = security::IsSecretKey(field.key());
  switch (field.kind()) {
  case Field::Kind::kString:
    // Under a secret key even an empty text prints as the mask.
    appendEscaped(out, secret ? std::string(security::kMask) : field.text());
    break;
  case Field::Kind::kInt:
  // A duration prints as its nanosecond count: 1500 ms gives 1500000000.
  case Field::Kind::kDuration: out += std::to_string(field.integer()); break;
  case Field::Kind::kFloat: appendDouble(out, field.number()); break;
  case Field::Kind::kBool: out += field.flag() ? "true" : "false"; break;
  case Field::Kind::kJson:
    // A secret key hides the whole JSON value here; otherwise appendJson still masks secret
    // members inside it.
    if (secret && field.json() != nullptr && !field.json()->IsNull()) {
      appendEscaped(out, security::kMask);
    } else if (field.json() != nullptr) {
      appendJson(out, *field.json(), spaced);
    } else {
      out += "null";
    }
    break;
  }
}

std::string formatTime(std::chrono::system_clock::time_point when, const std::string& layout) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r fills a caller-owned struct, so threads can format at once without sharing the
  // static buffer of localtime.
  localtime_r(&seconds, &local);
  char buffer[128];
  // strftime returns 0 when the result does not fit in the buffer, and the time then comes out
  // empty.
  size_t length =
      std::strftime(buffer, sizeof(buffer), layout.empty() ? "%H:%M:%S" : layout.c_str(), &local);
  return std::string(buffer, length);
}

// Reduces a compiler function signature to its bare name: return type, parameters and scopes go.
std::string shortFunctionName(std::string_view function) {
  // Parameters go first, because their types may hold blanks and "::" that would mislead the later
  // searches from the right. "void a::B::run(std::string x)" becomes "void a::B::run", then
  // "a::B::run", then "run".
  size_t paren = function.find('(');
  std::string_view head = function.substr(0, paren);
  if (size_t blank = head.rfind(' '); blank != std::string_view::npos)
    head = head.substr(blank + 1);
  if (size_t slash = head.find_last_of("/\\");
      slash != std::string_view::npos && slash + 1 < head.size()) {
    head = head.substr(slash + 1);
  }
  // The size checks here and around keep the name from becoming empty when a separator is its last
  // character.
  if (size_t scope = head.rfind("::"); scope != std::string_view::npos && scope + 2 < head.size()) {
    head = head.substr(scope + 2);
  }
  if (size_t dot = head.rfind('.'); dot != std::string_view::npos && dot + 1 < head.size()) {
    head = head.substr(dot + 1);
  }
  return std::string(head);
}

std::string formatShortCaller(std::string_view file, unsigned line) {
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t last = path.rfind('/');
  // With no slash, or only a leading one, the path is kept whole; testing `last > 0` also keeps
  // `last - 1` from wrapping around. For "a/b/x.cpp" and 64, last is 3 and previous is 1, giving
  // "b/x.cpp:64".
  if (last != std::string::npos && last > 0) {
    size_t previous = path.rfind('/', last - 1);
    path = path.substr(previous == std::string::npos ? 0 : previous + 1);
  }
  return path + ":" + std::to_string(line);
}

std::shared_mutex& loggerMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Use only under loggerMutex(): shared for copying it, exclusive for replacing it.
StructuredLogger& globalLogger() {
  static StructuredLogger logger;  // discards until the set-up installs one
  return logger;
}

}  // namespace

std::string_view LevelName(Level level) {
  return common::logLevelName(level, {.warning = "WARN", .unknown = "INFO"});
}

Level parseLevel(std::string_view word) { return common::parseLogLevel(word); }

Field Field::String(std::string key, std::string value) {
  Field field;
  field.key_ = std::move(key);
  field.kind_ = Kind::kString;
  field.text_ = std::move(value);
  return field;
}

Field Field::Int(std::string key, std::int64_t value) {
  Field field;
  field.key_ = std::move(key);
  field.kind_ = Kind::kInt;
  field.integer_ = value;
  return field;
}

Field Field::Float(std::string key, double value) {
  Field field;
  field.key_ = std::move(key);
  field.kind_ = Kind::kFloat;
  field.number_ = value;
  return field;
}

Field Field::Bool(std::string key, bool value) {
  Field field;
  field.key_ = std::move(key);
  field.kind_ = Kind::kBool;
  // Booleans share the integer slot; flag() reads it back as non-zero.
  field.integer_ = value ? 1 : 0;
  return field;
}

Field Field::Duration(std::string key, std::chrono::nanoseconds value) {
  Field field;
  field.key_ = std::move(key);
  field.kind_ = Kind::kDuration;
  field.integer_ = value.count();
  return field;
}

Field Field::Json(std::string key, const rapidjson::Value& value) {
  Field field;
  field.key_ = std::move(key);
  field.kind_ = Kind::kJson;
  auto document = std::make_shared<rapidjson::Document>();
  document->CopyFrom(value, document->GetAllocator());
  // Held through a pointer to const, so copies of the field share one document instead of cloning
  // the tree.
  field.json_ = std::move(document);
  return field;
}

Field Field::Strings(std::string key, const std::vector<std::string>& values) {
  rapidjson::Document list(rapidjson::kArrayType);
  for (const std::string& value : values) {
    list.PushBack(rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()),
                                   list.GetAllocator()),
                  list.GetAllocator());
  }
  return Json(std::move(key), list);
}

Field Field::Err(const common::Error& error) { return String("error", error.text()); }

common::Status FdSink::Write(std::string_view entry) {
  // Held until the entry is finished, so entries from several threads cannot mix within this sink
  // even when the system takes one in pieces.
  std::lock_guard lock(mutex_);
  while (!entry.empty()) {
    ssize_t written = ::write(fd_, entry.data(), entry.size());
    if (written < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return common::Error(std::string("write log entry: ") + std::strerror(errno));
    }
    // write may accept fewer bytes than offered; the loop goes on with the rest.
    entry.remove_prefix(static_cast<size_t>(written));
  }
  return common::okStatus();
}

StructuredLogger::StructuredLogger(EncoderSettings settings, std::vector<Output> outputs)
    : core_(std::make_shared<const Core>(Core{std::move(settings), std::move(outputs)})) {}

// Works on a copy that shares the outputs, leaving the parent unchanged. Naming "auth" and then
// "token" gives "auth.token"; an empty name adds nothing.
StructuredLogger StructuredLogger::Named(std::string_view name) const {
  StructuredLogger child = *this;
  if (child.name_.empty()) {
    child.name_ = std::string(name);
  } else if (!name.empty()) {
    child.name_ += "." + std::string(name);
  }
  return child;
}

std::string FormatLibraryCaller(std::string_view file, unsigned line, std::string_view function) {
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t found = path.find("/redfishlib/");
  if (found == std::string::npos) found = path.find("redfishlib/");
  if (found != std::string::npos) {
    path = path.substr(found);
    if (path.front() != '/') path.insert(path.begin(), '/');
  }
  if (line > 0) path += ":" + std::to_string(line);
  if (!function.empty()) path += " " + shortFunctionName(function);
  return path;
}

std::string StructuredLogger::Format(Level level, std::string_view message,
                                     const std::vector<Field>& fields,
                                     const ::common::source_location& where,
                                     std::chrono::system_clock::time_point when) const {
  if (!core_) return {};
  const EncoderSettings& settings = core_->settings;
  std::string caller;
  // A blank location leaves the caller column empty, yet the column itself is still printed, so
  // the later ones keep their position.
  if (where.line() > 0 || where.file_name()[0] != '\0') {
    caller = settings.caller == CallerStyle::kShort
                 ? formatShortCaller(where.file_name(), where.line())
                 : FormatLibraryCaller(where.file_name(), where.line(), where.function_name());
  }
  std::string time = formatTime(when, settings.timeFormat);
  bool show_name = settings.nameColumn && !name_.empty();
  std::string out;
  // The JSON form has fixed members first and the fields after them at the same level; the console
  // form gathers the fields in one trailing brace group, left out when there are none.
  if (settings.json) {
    out += "{\"level\":";
    appendEscaped(out, LevelName(level));
    out += ",\"time\":";
    appendEscaped(out, time);
    if (show_name) {
      out += ",\"logger\":";
      appendEscaped(out, name_);
    }
    out += ",\"caller\":";
    appendEscaped(out, caller);
    out += ",\"msg\":";
    appendEscaped(out, message);
    for (const Field& field : fields) {
      out.push_back(',');
      appendField(out, field, false);
    }
    out += "}\n";
    return out;
  }
  out += time;
  out += '\t';
  out += LevelName(level);
  if (show_name) {
    out += '\t';
    out += name_;
  }
  out += '\t';
  out += caller;
  out += '\t';
  out += message;
  if (!fields.empty()) {
    out += "\t{";
    bool first = true;
    for (const Field& field : fields) {
      if (!first) out += ", ";
      first = false;
      appendField(out, field, true);
    }
    out += '}';
  }
  out += '\n';
  return out;
}

void StructuredLogger::Log(Level level, std::string_view message, const std::vector<Field>& fields,
                           ::common::source_location where) const {
  if (!core_) return;
  // Decides before formatting, so an entry that no output admits costs only the level checks. An
  // output without a level admits nothing.
  bool wanted =
      std::any_of(core_->outputs.begin(), core_->outputs.end(), [level](const Output& output) {
        return output.level && output.level->Enabled(level);
      });
  if (!wanted) return;
  std::string entry = Format(level, message, fields, where, std::chrono::system_clock::now());
  for (const Output& output : core_->outputs) {
    // Levels are asked again per output: each has its own, and another thread may have changed one
    // since the first check.
    if (!output.level || !output.level->Enabled(level) || !output.sink) continue;
    if (auto status = output.sink->Write(entry); !status.ok()) {
      // The logger has nowhere else to report a failed file write.
      std::string report = "[morvarest] log write failed: " + status.error().text() + "\n";
      (void)!::write(2, report.data(), report.size());
    }
  }
}

void StructuredLogger::Sync() const {
  if (!core_) return;
  for (const Output& output : core_->outputs) {
    // Flushes whatever the level, and drops the status, so callers learn nothing of a failed
    // flush.
    if (output.sink) (void)output.sink->Sync();
  }
}

// Returns a copy made under the shared lock, so a handle obtained earlier keeps its old outputs
// after SetGlobalLogger; one taken before any set-up goes on discarding.
StructuredLogger Logger() {
  std::shared_lock lock(loggerMutex());
  return globalLogger();
}

void SetGlobalLogger(const StructuredLogger& logger) {
  // As a consequence, an installed logger can be replaced by another but not switched back to
  // discarding.
  if (logger.discards()) return;
  std::unique_lock lock(loggerMutex());
  globalLogger() = logger;
}

StructuredLogger GetOrDefault(const StructuredLogger* logger) {
  // A null pointer is accepted and treated like a discarding logger.
  if (logger == nullptr || logger->discards()) return Logger();
  return *logger;
}

}  // namespace morvarest::logging
