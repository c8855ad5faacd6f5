/*
 * Converts logging settings between JSON text and LoggingConfig records, and finds the config.json
 * to read. Reading takes two passes: decode copies out what the text holds and leaves absent
 * members at their empty or zero defaults, then parseConfig replaces some of those blanks.
 * LoadConfig puts a file read in front of this, and MarshalConfig goes the other way with the same
 * member names. FindConfigPath stands apart and relies on one piece of shared state, the
 * mutex-guarded invocation name, which SetInvocationName must store before the search can fall
 * back on it.
 */
#include "redfishlib/internal/logging/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/files.hpp"

namespace morvarest::logging {
namespace fs = std::filesystem;
namespace {

// The size test must come first, because std::equal is given no end for `b` and would read past a
// shorter one. Characters go in as unsigned char since std::tolower is undefined for negative
// values other than EOF.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The member of `object` whose name matches `key` in any letter case; the last one wins, as when
// the file is decoded member by member.
const rapidjson::Value* member(const rapidjson::Value& object, std::string_view key) {
  const rapidjson::Value* found = nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (equalFold(std::string_view(it->name.GetString(), it->name.GetStringLength()), key))
      found = &it->value;
  }
  // Points into the caller's document, so it is valid only while that document lives unchanged;
  // null means no match.
  return found;
}

// Example: a quoted maxBytes gives "json: cannot unmarshal string into field
// logging.handlers.file.maxBytes of type int64".
common::Error typeError(std::string_view value_kind, std::string_view field,
                        std::string_view want) {
  return common::Error("json: cannot unmarshal " + std::string(value_kind) + " into field " +
                       std::string(field) + " of type " + std::string(want));
}

// Callers handle JSON null before asking for a kind, so the final "null" does not reach their
// messages.
std::string_view kindOf(const rapidjson::Value& value) {
  if (value.IsString()) return "string";
  if (value.IsNumber()) return "number";
  if (value.IsBool()) return "bool";
  if (value.IsArray()) return "array";
  if (value.IsObject()) return "object";
  return "null";
}

common::Status readString(const rapidjson::Value& object, std::string_view key,
                          std::string_view path, std::string& out) {
  const rapidjson::Value* value = member(object, key);
  // Absent and null both succeed without touching `out`, so the default already in the record
  // stays.
  if (value == nullptr || value->IsNull()) return common::okStatus();
  if (!value->IsString()) return typeError(kindOf(*value), path, "string");
  // The explicit length keeps text that follows an embedded NUL, and the copy lets `out` outlive
  // the parsed document.
  out.assign(value->GetString(), value->GetStringLength());
  return common::okStatus();
}

common::Status readInt(const rapidjson::Value& object, std::string_view key, std::string_view path,
                       std::int64_t& out) {
  const rapidjson::Value* value = member(object, key);
  if (value == nullptr || value->IsNull()) return common::okStatus();
  // Accepts only whole numbers that fit 64 signed bits: 5 passes, while 5.5 and 5.0 are stored as
  // doubles and are refused as "number".
  if (!value->IsInt64()) return typeError(kindOf(*value), path, "int64");
  out = value->GetInt64();
  return common::okStatus();
}

// The object under `key`, or null when absent or JSON null; another kind is an error.
common::Result<const rapidjson::Value*> readObject(const rapidjson::Value& object,
                                                   std::string_view key, std::string_view path) {
  const rapidjson::Value* value = member(object, key);
  // The cast gives the null a pointer type, so the Result is a success holding a null pointer,
  // which callers must test before dereferencing.
  if (value == nullptr || value->IsNull()) return static_cast<const rapidjson::Value*>(nullptr);
  if (!value->IsObject()) return typeError(kindOf(*value), path, "object");
  return value;
}

common::Result<LoggingConfig> decode(std::string_view text) {
  rapidjson::Document document;
  // Iterative parsing keeps deeply nested input from using up the call stack. Passing the size
  // matters because a string_view need not end in NUL.
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    return common::Error(std::string("invalid JSON at offset ") +
                         std::to_string(document.GetErrorOffset()) + ": " +
                         rapidjson::GetParseError_En(document.GetParseError()));
  }
  LoggingConfig config;
  // The text `null` yields an untouched config, whereas empty text has already failed above as a
  // parse error.
  if (document.IsNull()) return config;
  if (!document.IsObject()) return typeError(kindOf(document), "RootConfig", "object");
  auto logging = readObject(document, "logging", "logging");
  if (!logging.ok()) return logging.error();
  if (*logging == nullptr) return config;
  // The first star opens the Result, the second follows the pointer that was just checked for
  // null.
  const rapidjson::Value& root = **logging;
  if (auto status = readString(root, "logdir", "logging.logdir", config.logdir); !status.ok())
    return status.error();
  auto handlers = readObject(root, "handlers", "logging.handlers");
  if (!handlers.ok()) return handlers.error();
  if (*handlers != nullptr) {
    auto out = readObject(**handlers, "stdout", "logging.handlers.stdout");
    if (!out.ok()) return out.error();
    if (*out != nullptr) {
      if (auto s = readString(**out, "level", "logging.handlers.stdout.level",
                              config.handlers.Stdout.level);
          !s.ok())
        return s.error();
    }
    auto err = readObject(**handlers, "stderr", "logging.handlers.stderr");
    if (!err.ok()) return err.error();
    if (*err != nullptr) {
      if (auto s = readString(**err, "level", "logging.handlers.stderr.level",
                              config.handlers.Stderr.level);
          !s.ok())
        return s.error();
    }
    auto file = readObject(**handlers, "file", "logging.handlers.file");
    if (!file.ok()) return file.error();
    if (*file != nullptr) {
      // Writes go straight into `config`; when a later member fails, only the error is returned
      // and the half-filled record is dropped.
      FileConfig& target = config.handlers.File;
      if (auto s = readString(**file, "level", "logging.handlers.file.level", target.level);
          !s.ok())
        return s.error();
      if (auto s =
              readString(**file, "filename", "logging.handlers.file.filename", target.filename);
          !s.ok())
        return s.error();
      if (auto s = readInt(**file, "maxBytes", "logging.handlers.file.maxBytes", target.maxBytes);
          !s.ok())
        return s.error();
      if (auto s = readInt(**file, "backupCount", "logging.handlers.file.backupCount",
                           target.backupCount);
          !s.ok())
        return s.error();
    }
  }
  auto encoder = readObject(root, "encoder", "logging.encoder");
  if (!encoder.ok()) return encoder.error();
  if (*encoder != nullptr) {
    // Filled apart and assigned at the end, so `config.encoder` is engaged only when the text has
    // an encoder object. An empty object `{}` still engages it, with both strings empty.
    EncoderConfig decoded;
    if (auto s =
            readString(**encoder, "timeFormat", "logging.encoder.timeFormat", decoded.timeFormat);
        !s.ok())
      return s.error();
    if (auto s = readString(**encoder, "encoding", "logging.encoder.encoding", decoded.encoding);
        !s.ok())
      return s.error();
    config.encoder = decoded;
  }
  return config;
}

// A function-local static is built on first use, so it is ready even for a call made during static
// initialisation. Access it only while holding invocationMutex().
std::string& invocationName() {
  static std::string name;
  return name;
}

std::mutex& invocationMutex() {
  static std::mutex mutex;
  return mutex;
}

bool entryExists(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow a final link, so a dangling link counts as existing, and so
  // does a directory. `error` is tested second because the call on the left sets it.
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

}  // namespace

// Its timeFormat includes the date, unlike kDefaultTimeFormat, which parseConfig supplies when a
// text names no format.
const std::string& DefaultEmbeddedConfig() {
  static const std::string kText = R"({
  "logging": {
    "logdir": "./morvarest_logs",
    "handlers": {
      "stdout": {
        "level": "FATAL"
      },
      "stderr": {
        "level": "ERROR"
      },
      "file": {
        "level": "INFO",
        "filename": "MorvaRest.log",
        "maxBytes": 2097152,
        "backupCount": 5
      }
    },
    "encoder": {
      "timeFormat": "%Y-%m-%d %H:%M:%S",
      "encoding": "console"
    }
  }
}
)";
  return kText;
}

common::Result<LoggingConfig> parseConfig(std::string_view text) {
  auto decoded = decode(text);
  if (!decoded.ok()) return decoded.error();
  LoggingConfig config = std::move(decoded).value();
  // Zero stands for "not given", so an explicit 0 in the text also turns into the default. Log
  // directory, file name and levels get no default here and may stay empty.
  if (config.handlers.File.maxBytes == 0) config.handlers.File.maxBytes = kDefaultMaxBytes;
  if (config.handlers.File.backupCount == 0) config.handlers.File.backupCount = kDefaultBackupCount;
  // Must precede the two lines below, which dereference the optional. For the text `{}` the three
  // steps together give "%H:%M:%S" and "console".
  if (!config.encoder) config.encoder = EncoderConfig{};
  if (config.encoder->timeFormat.empty()) config.encoder->timeFormat = kDefaultTimeFormat;
  if (config.encoder->encoding.empty()) config.encoder->encoding = "console";
  return config;
}

common::Result<LoggingConfig> LoadConfig(const std::string& path) {
  auto content = common::readWholeFile(path);
  if (!content.ok()) return content.error();
  return parseConfig(*content);
}

// Start and end calls must stay balanced and each key must be followed by exactly one value, as
// the writer builds the text in call order.
std::string MarshalConfig(const LoggingConfig& config) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  auto key = [&](const char* name) { writer.Key(name); };
  auto text = [&](const std::string& value) {
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  key("logging");
  writer.StartObject();
  key("logdir");
  text(config.logdir);
  key("handlers");
  writer.StartObject();
  key("stdout");
  writer.StartObject();
  key("level");
  text(config.handlers.Stdout.level);
  writer.EndObject();
  key("stderr");
  writer.StartObject();
  key("level");
  text(config.handlers.Stderr.level);
  writer.EndObject();
  key("file");
  writer.StartObject();
  key("level");
  text(config.handlers.File.level);
  key("filename");
  text(config.handlers.File.filename);
  key("maxBytes");
  writer.Int64(config.handlers.File.maxBytes);
  key("backupCount");
  writer.Int64(config.handlers.File.backupCount);
  writer.EndObject();
  writer.EndObject();
  // A config built by hand without an encoder is written without that member; one from parseConfig
  // has it filled in.
  if (config.encoder) {
    key("encoder");
    writer.StartObject();
    key("timeFormat");
    text(config.encoder->timeFormat);
    key("encoding");
    text(config.encoder->encoding);
    writer.EndObject();
  }
  // Closes "logging", and the next call closes the root object.
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// On Linux /proc/self/exe links to the running binary, so the answer does not depend on how the
// program was invoked.
std::function<common::Result<std::string>()> osExecutableFn = []() -> common::Result<std::string> {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return common::Error("executable path: " + error.message());
  return path.string();
};

// A relative path is joined to the working directory at the time of the call, and the file need
// not exist.
std::function<common::Result<std::string>(const std::string&)> pathAbsFn =
    [](const std::string& path) -> common::Result<std::string> {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return common::Error("absolute path of " + path + ": " + error.message());
  return common::cleanPath(absolute.string());
};

// Unlike pathAbsFn, this needs the path to exist: fs::canonical reports an error for a missing
// file.
std::function<common::Result<std::string>(const std::string&)> pathEvalSymlinksFn =
    [](const std::string& path) -> common::Result<std::string> {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return common::Error("resolve " + path + ": " + error.message());
  return resolved.string();
};

void SetInvocationName(std::string name) {
  std::lock_guard lock(invocationMutex());
  invocationName() = std::move(name);
}

std::string FindConfigPath() {
  if (auto executable = osExecutableFn(); executable.ok()) {
    // The directory of the running binary comes first; a failed lookup or a missing file there
    // falls through to the invocation name.
    fs::path candidate = fs::path(*executable).parent_path() / "config.json";
    if (entryExists(candidate)) return candidate.string();
  }
  std::string invoked;
  {
    // Copies the name under the lock and releases it before the replaceable hooks run, so a hook
    // may call SetInvocationName without deadlock.
    std::lock_guard lock(invocationMutex());
    invoked = invocationName();
  }
  if (invoked.empty()) return {};
  auto absolute = pathAbsFn(invoked);
  if (!absolute.ok()) return {};
  std::string resolved = *absolute;
  // A failed link lookup is not fatal and the absolute path is used as it is. When /usr/bin/tool
  // links to /opt/app/tool, the candidate is /opt/app/config.json.
  if (auto linked = pathEvalSymlinksFn(resolved); linked.ok()) resolved = *linked;
  fs::path candidate = fs::path(resolved).parent_path() / "config.json";
  if (entryExists(candidate)) return candidate.string();
  return {};
}

}  // namespace morvarest::logging
