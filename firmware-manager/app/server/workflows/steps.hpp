// A long run as a list of named steps: each step hands what it found to the next through the run
// object, and the first that ends the run stops the list.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace fm::workflows {

// What a step returns: nothing hands on to the next step, a value ends the run with it.
template <class End> using StepEnd = std::optional<End>;

// The end of a run whose steps wrote its outcome themselves (an answer sent, a job state set).
struct Stopped {};
inline constexpr Stopped kStopped{};

template <class Run, class End> struct Step {
  std::string_view name;
  StepEnd<End> (Run::*run)();
};

// Runs `steps` on `run` in their order; what the step that ended the run returned, else nothing.
template <class Run, class End, std::size_t N>
StepEnd<End> runSteps(Run& run, const Step<Run, End> (&steps)[N]) {
  for (const Step<Run, End>& step : steps) {
    if (StepEnd<End> end = (run.*step.run)()) return end;
  }
  return std::nullopt;
}

}  // namespace fm::workflows
