// The run's log: "<RFC 3339 local time> [<level>] <module> <message>" per line on every writer.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"

namespace quillmore {

class Logger {
 public:
  // Lines are stamped with `clock`'s wall time, which must outlive the logger.
  Logger(std::string module, std::vector<std::ostream*> writers,
         const common::Clock& clock = common::systemClock());

  void log(std::string_view level, std::string_view message);
  void info(std::string_view message) { log("INFO", message); }

 private:
  std::string module_;
  std::vector<std::ostream*> writers_;
  const common::Clock* clock_;
};

}  // namespace quillmore
