// Starts the process-wide logger afresh for one test and collects what it writes to standard
// output.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/temp_folder.hpp"
#include "lib/config/engine_config.hpp"

namespace solver::testing {

class LogCapture {
 public:
  explicit LogCapture(constants::LogLevel level = constants::LogLevel::kDebug);
  explicit LogCapture(const config::LoggerConfig& config);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines whose message (the text after ": " past the header) starts with `message`.
  std::vector<std::string> linesWith(const std::string& message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Header fields of one line: time, request id, sequence id, level, service, file, line, rest.
struct ParsedLine {
  std::string time;
  std::string requestId;
  std::string sequenceId;
  std::string level;
  std::string service;
  std::string file;
  std::string line;
  std::string rest;  // message and object
};
ParsedLine ParseLine(const std::string& line);

using ::common::testing::TempFolder;

std::vector<std::string> ReadLines(const std::string& file);

}  // namespace solver::testing
