// A job waiting out the back-off between two tries at a controller that did not answer does no
// work: for that wait it gives its kind's place back and leaves the running-job counts, so a few
// unreachable controllers cannot keep the rest of a fleet from its analyses and updates. It takes a
// place again, in line with everyone else, before it goes on.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/server/database/job_repository.hpp"
#include "app/server/morvaadapter/pacing.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace fm::jobs {

class Semaphore;

// Waits `duration` like ctx.sleep. On a job's thread the wait is a rest, as above; when the context
// ends during it or while the job is back in line, the place is not taken again and the context's
// error comes back.
common::Status restFor(const common::Context& ctx, std::chrono::milliseconds duration);

// Before a job runs the controller tool: a job that gave its place up because its time ran out in a
// rest takes it back, ahead of the jobs in line, for the tool runs it still makes (the logout every
// way out of a session ends with). Does nothing for a job that holds its place.
void retakePlace();

// The two above as the controller adapter's pacing, for the adapters of the jobs' threads.
std::shared_ptr<const morvaadapter::Pacing> jobPacing();

// Set by the engine on a job's thread while its runner runs; `slot` is the place the job holds
// (nullptr for a kind without one).
class RestingScope {
 public:
  RestingScope(std::string jobID, std::string parentID, Semaphore* slot);
  ~RestingScope();
  RestingScope(const RestingScope&) = delete;
  RestingScope& operator=(const RestingScope&) = delete;
  // False once a rest ended with the context and the place was not taken again.
  bool holdsPlace() const { return holding_; }
  // The batch the job belongs to, once its record is read.
  void setParent(std::string parentID) { parentID_ = std::move(parentID); }
  // The innermost scope of this thread, or nullptr.
  static RestingScope* current();

 private:
  friend common::Status restFor(const common::Context&, std::chrono::milliseconds);
  friend void retakePlace();
  std::string jobID_;
  std::string parentID_;
  Semaphore* slot_;
  bool holding_ = true;
  RestingScope* outer_;
};

// How many RUNNING jobs (of `templateID` when given) rest now, counting a batch parent too when
// every unfinished child of it rests. The running-job limits leave them out.
common::Result<int64_t> restingRunningJobs(database::JobRepository& jobs,
                                           std::optional<std::string_view> templateID);

}  // namespace fm::jobs
