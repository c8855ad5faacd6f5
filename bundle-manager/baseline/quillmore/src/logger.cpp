/*
 * Formats one log line, stamped in whole seconds, and sends it to each writer in turn.
 */
#include "logger.hpp"

#include <chrono>

#include "common/text.hpp"

namespace quillmore {

Logger::Logger(std::string module, std::vector<std::ostream*> writers, const common::Clock& clock)
    : module_(std::move(module)), writers_(std::move(writers)), clock_(&clock) {}

void Logger::log(std::string_view level, std::string_view message) {
  std::string line = common::text::formatRfc3339(
      std::chrono::floor<std::chrono::seconds>(clock_->wallTime()), common::text::Zone::kLocal);
  line += " [";
  line += level;
  line += "] ";
  line += module_;
  line += ' ';
  line += message;
  line += '\n';
  // The writers are borrowed and dereferenced without a check, so they must be non-null and
  // outlive the logger.
  for (std::ostream* writer : writers_) {
    writer->write(line.data(), static_cast<std::streamsize>(line.size()));
    writer->flush();
    // Without the reset, one failed write would make the stream reject all later lines.
    writer->clear();  // write errors are ignored
  }
}

}  // namespace quillmore
