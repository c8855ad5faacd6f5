// The run's log: "<RFC 3339 local time> [<level>] <module> <message>" per line on every writer.
#pragma once

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmore {

class Logger {
 public:
  using Clock = std::function<std::time_t()>;

  Logger(std::string module, std::vector<std::ostream*> writers, Clock clock = nullptr);

  void log(std::string_view level, std::string_view message);
  void info(std::string_view message) { log("INFO", message); }

 private:
  std::string module_;
  std::vector<std::ostream*> writers_;
  Clock clock_;
};

// 2026-03-16T10:20:30+01:00, or ...Z when the local zone is UTC.
std::string formatRFC3339Local(std::time_t time);

}  // namespace quillmore
