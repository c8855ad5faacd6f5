// One loop for every poll of the controller: a pure step decides from what it read whether the
// work runs on, is done or failed, and the loop waits between steps up to an overall deadline.
#pragma once

#include <chrono>
#include <functional>

#include "common/context.hpp"
#include "common/error.hpp"

namespace morvarest::helpers {

enum class PollState { Running, Done, Failed };

struct PollStep {
  PollState State = PollState::Running;
  std::chrono::milliseconds Wait{0};  // before the next step, while running
  common::Status Failure;             // when failed
};

// The loop passed its overall deadline with the work still running.
extern const common::Error ErrPollDeadline;
// The tool is being stopped.
extern const common::Error ErrPollStopped;

// Runs `step` until it is done or failed, sleeping its wait between steps on `waits`. A step that
// would start after `deadline` ends the loop with ErrPollDeadline instead, and one that would start
// once `waits` has ended (the tool is stopped) with ErrPollStopped.
common::Status PollUntil(const common::Context& waits, std::chrono::milliseconds deadline,
                         const std::function<PollStep()>& step);

}  // namespace morvarest::helpers
