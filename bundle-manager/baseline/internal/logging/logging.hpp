// Process-wide levelled log of the bundle manager. Every line carries the correlation id of the
// request the running thread works for, so one onboarding can be followed across services.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include "common/source_location.hpp"
#include <string>
#include <string_view>

#include "baseline/context.hpp"
#include "baseline/manager.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"

namespace baseline::logging {

using Level = LogLevel;

std::string levelName(Level level);
Level parseLevel(std::string_view text);

class Closer {
 public:
  virtual ~Closer() = default;
  virtual common::Status close() = 0;
};

// Sets the level and the writers: "<dir>/baseline.log" (rotated at 50 MiB, 5 kept) then standard
// output, or standard output alone when `dir` is empty.
common::Result<std::shared_ptr<Closer>> init(const std::string& dir, std::string_view level);

// The logger every component receives; all instances share the process-wide state.
class ProcessLogger : public Logger, public ContextPropagator {
 public:
  void log(Level level, const std::string& message, ::common::source_location where) override;
  void runWithContext(const Context& ctx, const std::function<void()>& work) override;
};

void runWithContext(const Context& ctx, const std::function<void()>& work);
std::string newRequestID();

void setTaskContext(const Context& ctx);
Context getTaskContext();
void clearTaskContext();
// The current task's request id, or "- -".
std::string getCorrelationID();

// Clock of the task registry's expiry; tests replace it (null: the system clock again).
void setClockForTesting(const common::Clock* clock);

// Formats one line as it is written (time stamp included), for tests.
std::string formatLine(Level level, std::string_view message, ::common::source_location where);

}  // namespace baseline::logging
