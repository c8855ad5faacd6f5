// The deadline loop both task-queue watches run: up to a number of rounds on the job context's
// clock, each round deciding from its own rules whether the watch ends, goes on at once or goes on
// after the poll interval.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"

namespace fm::taskqueue {

// What one round asks for.
struct Next {
  std::optional<common::Status> end;  // set: the watch ends with it, success included
  bool wait = true;                   // else: the next round after the interval, or at once
  std::string_view waitName;          // names the wait should the context's end cut it short

  static Next endWith(common::Status status) { return {std::move(status), false, {}}; }
  static Next now() { return {std::nullopt, false, {}}; }
  static Next afterWait(std::string_view name = {}) { return {std::nullopt, true, name}; }
};

struct WatchRules {
  int rounds = 0;
  std::chrono::nanoseconds interval{};
  // The watch's error when the context ends during a wait: from the context's error and the
  // wait's name.
  std::function<common::Status(const common::Error& ended, std::string_view waitName)> waitCut;
};

// Runs `round(1..rules.rounds)`; the round's end, or nullopt when every round went by without one.
std::optional<common::Status> watchRounds(const common::Context& ctx, const WatchRules& rules,
                                          const std::function<Next(int round)>& round);

}  // namespace fm::taskqueue
