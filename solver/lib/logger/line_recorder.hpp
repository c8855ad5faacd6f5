// The lines a piece of work wrote, kept so that a memo standing in for the work writes them again
// where the work would have run: a solve's lines are the same with the memo as without it, and the
// work runs once at every level.
#pragma once

#include <string>
#include <vector>

#include "lib/logger/logger.hpp"

namespace solver::logger {

struct RecordedLine {
  Level level;
  std::string text;
  const char* file;
  int line;
  std::vector<LogValue> pairs;
};
using RecordedLines = std::vector<RecordedLine>;

// While it lives, each line the calling thread writes is also added to `into`, and to the lines of
// every recorder it is nested in. Lines the level filters out are not kept.
class LineRecorder {
 public:
  explicit LineRecorder(RecordedLines& into);
  ~LineRecorder();
  LineRecorder(const LineRecorder&) = delete;
  LineRecorder& operator=(const LineRecorder&) = delete;

 private:
  friend void detail::recordLine(Level, const LogMessage&, const std::vector<LogValue>&);
  RecordedLines& into_;
  LineRecorder* outer_;
};

// Writes the lines again, each as its own call would, numbered afresh.
void Replay(const RecordedLines& lines);

}  // namespace solver::logger
