#include "lib/logger/line_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace solver::logger {
namespace {

using testing::LogCapture;
using testing::ParseLine;

// What a line says, without its time and number.
std::vector<std::string> said(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const auto parsed = ParseLine(line);
    out.push_back(parsed.level + " " + parsed.file + ":" + parsed.line + " " + parsed.rest);
  }
  return out;
}

// A replay writes what the recorded calls wrote, numbered on; nested recorders each keep every line
// written inside them, and a level that filters a line out keeps nothing of it.
TEST(LineRecorder, ReplayWritesTheRecordedLinesAgain) {
  for (const auto level : {constants::LogLevel::kDebug, constants::LogLevel::kInfo}) {
    LogCapture capture(level);
    RequestBinding binding(WithContext(RequestContext(), "req-1"));
    RecordedLines outer;
    RecordedLines inner;
    {
      LineRecorder outerRecorder(outer);
      Debug("looked up", "target", "a");
      LineRecorder innerRecorder(inner);
      Info("found", "count", 2);
    }
    Info("between");
    const size_t first = capture.lines().size();
    Replay(outer);
    auto lines = capture.lines();
    const std::vector<std::string> written(lines.begin(), lines.begin() + first);
    const std::vector<std::string> replayed(lines.begin() + first, lines.end());
    EXPECT_EQ(inner.size(), 1u);
    ASSERT_EQ(outer.size(), level == constants::LogLevel::kDebug ? 2u : 1u);
    std::vector<std::string> expected = said(written);
    expected.pop_back();  // "between" was not recorded
    EXPECT_EQ(said(replayed), expected);
    EXPECT_EQ(ParseLine(replayed.back()).sequenceId, std::to_string(lines.size() - 1));
  }
}

}  // namespace
}  // namespace solver::logger
