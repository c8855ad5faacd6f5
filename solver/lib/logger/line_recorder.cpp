/*
 * Recorders on a thread form a stack linked through outer_, with innermost at its top; recordLine
 * walks it and copies a line into each, while Replay sends kept lines back through detail::logAt.
 */
#include "lib/logger/line_recorder.hpp"

namespace solver::logger {
namespace {
thread_local LineRecorder* innermost = nullptr;
}  // namespace

LineRecorder::LineRecorder(RecordedLines& into) : into_(into), outer_(innermost) {
  innermost = this;
}

// Recorders must end on their own thread, in reverse order of construction, or innermost would be
// left pointing at a destroyed one.
LineRecorder::~LineRecorder() { innermost = outer_; }

void Replay(const RecordedLines& lines) {
  for (const RecordedLine& recorded : lines) {
    LogMessage message(recorded.text);
    message.file = recorded.file;
    message.line = recorded.line;
    detail::logAt(recorded.level, message, recorded.pairs);
  }
}

namespace detail {

bool recordingLines() { return innermost != nullptr; }

void recordLine(Level level, const LogMessage& message, const std::vector<LogValue>& pairs) {
  for (LineRecorder* recorder = innermost; recorder != nullptr; recorder = recorder->outer_)
    recorder->into_.push_back(
        {level, std::string(message.text), message.file, message.line, pairs});
}

}  // namespace detail
}  // namespace solver::logger
