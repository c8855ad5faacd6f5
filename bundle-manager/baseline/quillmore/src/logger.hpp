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

}  // namespace quillmore
