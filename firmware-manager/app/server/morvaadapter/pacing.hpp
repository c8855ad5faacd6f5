// How an operation waits between two tries at its controller. The adapter knows nothing of who
// calls it; a job engine hands in a pacing that lends the job's place during the wait.
#pragma once

#include <chrono>

#include "common/context.hpp"
#include "common/error.hpp"

namespace fm::morvaadapter {

class Pacing {
 public:
  virtual ~Pacing() = default;
  // Waits `duration` like ctx.sleep; ends early with the context's error.
  virtual common::Status rest(const common::Context& ctx,
                              std::chrono::milliseconds duration) const = 0;
  // Before each tool run, even one after a rest that ended with the context (the closing logout).
  virtual void beforeRun() const = 0;
};

}  // namespace fm::morvaadapter
