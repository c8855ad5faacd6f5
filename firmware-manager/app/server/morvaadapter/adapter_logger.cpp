#include "app/server/morvaadapter/adapter_logger.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/text.hpp"

namespace fm::morvaadapter {

namespace {

constexpr size_t kMaxLoggedResponse = 2048;

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarning: return "WARNING";
    case LogLevel::kError: return "ERROR";
  }
  return "INFO";
}

std::string localTime() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return buffer;
}

}  // namespace

LogLevel parseLogLevel(std::string_view text) {
  const std::string lower = common::text::asciiLower(text);
  if (lower == "debug") return LogLevel::kDebug;
  if (lower == "warn" || lower == "warning") return LogLevel::kWarning;
  if (lower == "error") return LogLevel::kError;
  return LogLevel::kInfo;
}

std::string formatKVPairs(const models::LogPairs& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); i += 2) {
    out += "  ";
    out += values[i].text();
    if (i + 1 < values.size()) {
      out += '=';
      out += values[i + 1].text();
    }
  }
  return out;
}

std::string redactCredentials(std::string_view args) {
  std::vector<std::string> words;
  std::string_view rest = args;
  while (true) {
    rest = common::text::trimSpace(rest);
    if (rest.empty()) break;
    size_t end = 0;
    while (end < rest.size() && !(rest[end] == ' ' || (rest[end] >= '\t' && rest[end] <= '\r'))) ++end;
    words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "-u" || words[i] == "-p") {
      if (i + 1 < words.size()) words[++i] = "***";
    } else if (words[i].starts_with("--salt")) {
      if (words[i].find('=') != std::string::npos) {
        words[i] = "--salt=***";
      } else if (i + 1 < words.size()) {
        words[++i] = "***";
      }
    }
  }
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void AdapterLogger::write(LogLevel level, std::string_view message, const std::source_location& where) {
  if (level < settings_.threshold) return;
  std::string line = localTime();
  std::string name(levelName(level));
  name.resize(8, ' ');
  line += ' ';
  line += name;
  line += " - -  morvaadapter/";
  line += std::filesystem::path(where.file_name()).filename().string();
  line += ':';
  line += std::to_string(where.line());
  line += "  ";
  line += message;
  if (writer_) {
    if (auto status = writer_->write(line); !status) {
      std::cerr << "logger: write error: " << status.error().text() << '\n';
    }
    return;
  }
  if (settings_.processLog) {
    settings_.processLog(line);
  } else {
    std::cout << line << '\n';
  }
}

void AdapterLogger::Debug(std::string_view message, const models::LogPairs& pairs, std::source_location where) {
  write(LogLevel::kDebug, std::string(message) + formatKVPairs(pairs), where);
}
void AdapterLogger::Info(std::string_view message, const models::LogPairs& pairs, std::source_location where) {
  write(LogLevel::kInfo, std::string(message) + formatKVPairs(pairs), where);
}
void AdapterLogger::Warn(std::string_view message, const models::LogPairs& pairs, std::source_location where) {
  write(LogLevel::kWarning, std::string(message) + formatKVPairs(pairs), where);
}
void AdapterLogger::Error(std::string_view message, const models::LogPairs& pairs, std::source_location where) {
  write(LogLevel::kError, std::string(message) + formatKVPairs(pairs), where);
}

void AdapterLogger::LogCommand(std::string_view operation, std::string_view command, std::source_location where) {
  write(LogLevel::kInfo,
        "executing morvaadapter command  operation=" + std::string(operation) + " args=" + redactCredentials(command),
        where);
}

void AdapterLogger::LogResponse(std::string_view operation, int exitCode, std::string_view response,
                                std::source_location where) {
  std::string shown(response.substr(0, kMaxLoggedResponse));
  if (response.size() > kMaxLoggedResponse) shown += "...[truncated]";
  write(LogLevel::kDebug,
        "morvaadapter response  operation=" + std::string(operation) + " exitCode=" + std::to_string(exitCode) +
            " response=" + shown,
        where);
}

void AdapterLogger::LogRetry(std::string_view operation, int attempt, int maxRetries, std::string_view reason,
                             std::source_location where) {
  write(LogLevel::kWarning,
        "retrying morvaadapter command  operation=" + std::string(operation) + " attempt=" + std::to_string(attempt) +
            " maxRetries=" + std::to_string(maxRetries) + " reason=" + std::string(reason),
        where);
}

common::Status AdapterLogger::Close() {
  writer_.reset();
  return common::okStatus();
}

std::string AdapterLogger::path() const { return writer_ ? writer_->path().string() : std::string(); }

std::shared_ptr<AdapterLogger> NewAdapterLogger(const std::string& key, const LogSettings& settings) {
  std::shared_ptr<common::RotatingWriter> writer;
  if (!key.empty() && !settings.dir.empty()) {
    common::RotatingWriterOptions options;
    options.maxBytes = 50ull * 1024 * 1024;
    options.maxBackups = 3;
    auto opened = common::RotatingWriter::open(std::filesystem::path(settings.dir) / key / "server.log", options);
    if (opened) writer = std::move(opened).value();
  }
  return std::make_shared<AdapterLogger>(std::move(writer), settings);
}

}  // namespace fm::morvaadapter
