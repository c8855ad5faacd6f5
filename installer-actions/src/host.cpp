#include "host.hpp"

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace setwick {

namespace {

class SyslogSource : public EventSource {
 public:
  // The ident must live as long as the log is open.
  explicit SyslogSource(std::string source) : ident_(std::move(source)) {
    ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
  }
  ~SyslogSource() override { ::closelog(); }
  SyslogSource(const SyslogSource&) = delete;
  SyslogSource& operator=(const SyslogSource&) = delete;
  bool report(EventType type, const std::string& text) override {
    ::syslog(type == EventType::kWarning ? LOG_WARNING : LOG_INFO, "%s", text.c_str());
    return true;
  }

 private:
  std::string ident_;
};

class FileSource : public EventSource {
 public:
  FileSource(std::FILE* file, std::string source) : file_(file), source_(std::move(source)) {}
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool report(EventType type, const std::string& text) override {
    const char* kind = type == EventType::kWarning ? "WARNING" : "INFORMATION";
    return std::fprintf(file_, "%s: %s: %s\n", source_.c_str(), kind, text.c_str()) > 0 &&
           std::fflush(file_) == 0;
  }

 private:
  std::FILE* file_;
  std::string source_;
};

HostSettings& settingsSlot() {
  static HostSettings settings = DefaultHostSettings();
  return settings;
}

}  // namespace

HostSettings DefaultHostSettings() {
  HostSettings settings;
  settings.environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  settings.registerEventSource = RegisterSyslogSource;
  return settings;
}

void SetHostSettings(HostSettings settings) { settingsSlot() = std::move(settings); }

const HostSettings& CurrentHostSettings() { return settingsSlot(); }

std::unique_ptr<EventSource> RegisterSyslogSource(const std::string& source) {
  return std::make_unique<SyslogSource>(source);
}

std::unique_ptr<EventSource> RegisterFileSource(const std::string& path,
                                                const std::string& source) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileSource>(file, source);
}

}  // namespace setwick
