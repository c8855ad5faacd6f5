/*
 * Gathers what the process-wide logger writes to standard output during one test, and takes such
 * lines apart into fields. The constructor resets the logger, puts in a sink that appends to a
 * list under a mutex, and only then initialises the logger. The destructor resets the logger
 * before it takes the sink away. The parser needs nothing but a line's text, so it also serves
 * lines read back from a log file.
 */
#include "support/log_capture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/logger/logger.hpp"

namespace solver::testing {

LogCapture::LogCapture(constants::LogLevel level)
    : LogCapture([level] {
        config::LoggerConfig config = config::GetDefaultLoggerConfig();
        config.Level = level;
        return config;
      }()) {}

LogCapture::LogCapture(const config::LoggerConfig& config) {
  logger::ResetForTest();
  logger::SetStandardOutputForTest([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
  (void)logger::InitGlobalLogger(config);
}

LogCapture::~LogCapture() {
  // The sink holds `this`, so it has to be gone before the members are destroyed.
  logger::ResetForTest();
  logger::SetStandardOutputForTest(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
  // The copy is made under the lock, so a caller can walk it while other threads go on logging.
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::linesWith(const std::string& message) const {
  std::vector<std::string> found;
  for (const auto& line : lines()) {
    if (ParseLine(line).rest.rfind(message, 0) == 0) found.push_back(line);
  }
  return found;
}

ParsedLine ParseLine(const std::string& line) {
  ParsedLine parsed;
  // The time holds two colons itself: "YYYY-MM-DD hh:mm:ss.mmm".
  if (line.size() < 24) return parsed;
  parsed.time = line.substr(0, 23);
  std::string remainder = line.substr(24);
  std::string* fields[] = {&parsed.requestId, &parsed.sequenceId, &parsed.level,
                           &parsed.service,   &parsed.file,       &parsed.line};
  // The request id may hold colons; the six fields after it do not, so split from the right of it.
  const size_t messageStart = remainder.find(": ");
  std::string head = remainder.substr(0, messageStart);
  parsed.rest = messageStart == std::string::npos ? "" : remainder.substr(messageStart + 2);
  if (!parsed.rest.empty() && parsed.rest.back() == '\n') parsed.rest.pop_back();
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t colon = head.find(':', start);
    parts.push_back(
        head.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // With fewer than six parts the header fields stay empty, but time and rest are already filled.
  if (parts.size() < 6) return parsed;
  // The head "a:b:7:INFO:svc:x.cpp:12" has 7 parts, so idParts is 2: the id is joined back to
  // "a:b" and parts 2 to 6 fill the other five fields.
  const size_t idParts = parts.size() - 5;
  for (size_t i = 0; i < idParts; ++i) parsed.requestId += (i > 0 ? ":" : "") + parts[i];
  for (size_t i = 1; i < 6; ++i) *fields[i] = parts[idParts + i - 1];
  return parsed;
}

std::vector<std::string> ReadLines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace solver::testing
