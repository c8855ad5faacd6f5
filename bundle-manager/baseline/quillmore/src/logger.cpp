#include "logger.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillmore {

Logger::Logger(std::string module, std::vector<std::ostream*> writers, Clock clock)
    : module_(std::move(module)), writers_(std::move(writers)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::time(nullptr); };
}

void Logger::log(std::string_view level, std::string_view message) {
  std::string line = formatRFC3339Local(clock_());
  line += " [";
  line += level;
  line += "] ";
  line += module_;
  line += ' ';
  line += message;
  line += '\n';
  for (std::ostream* writer : writers_) {
    writer->write(line.data(), static_cast<std::streamsize>(line.size()));
    writer->flush();
    writer->clear();  // write errors are ignored
  }
}

std::string formatRFC3339Local(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = stamp;
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char zone[48];
  long minutes = std::labs(offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return out + zone;
}

}  // namespace quillmore
