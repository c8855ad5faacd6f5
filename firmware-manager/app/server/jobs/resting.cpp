#include "app/server/jobs/resting.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/server/jobs/engine.hpp"

namespace fm::jobs {

namespace {

thread_local RestingScope* currentScope = nullptr;

// The jobs resting now: id -> parent id (empty without one).
class Resting {
 public:
  void add(const std::string& jobID, const std::string& parentID) {
    std::lock_guard lock(mutex_);
    jobs_[jobID] = parentID;
  }
  void remove(const std::string& jobID) {
    std::lock_guard lock(mutex_);
    jobs_.erase(jobID);
  }
  std::map<std::string, std::string> snapshot() const {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> jobs_;
};

Resting& resting() {
  static Resting instance;
  return instance;
}

}  // namespace

RestingScope::RestingScope(std::string jobID, std::string parentID, Semaphore* slot)
    : jobID_(std::move(jobID)), parentID_(std::move(parentID)), slot_(slot), outer_(currentScope) {
  currentScope = this;
}

RestingScope::~RestingScope() { currentScope = outer_; }

RestingScope* RestingScope::current() { return currentScope; }

common::Status restFor(const common::Context& ctx, std::chrono::milliseconds duration) {
  RestingScope* scope = currentScope;
  if (scope == nullptr || !scope->holding_) return ctx.sleep(duration);
  resting().add(scope->jobID_, scope->parentID_);
  if (scope->slot_ != nullptr) scope->slot_->release();
  common::Status waited = ctx.sleep(duration);
  // Back in line, the job still watches its time: a deadline or a stop there ends it placeless.
  if (scope->slot_ != nullptr)
    scope->holding_ = waited.ok() && scope->slot_->acquire(ctx.stopToken());
  resting().remove(scope->jobID_);
  if (!waited.ok()) return waited;
  return ctx.err();
}

void retakePlace() {
  RestingScope* scope = currentScope;
  if (scope == nullptr || scope->holding_ || scope->slot_ == nullptr) return;
  scope->slot_->acquireFirst();
  scope->holding_ = true;
}

std::shared_ptr<const morvaadapter::Pacing> jobPacing() {
  class JobPacing final : public morvaadapter::Pacing {
   public:
    common::Status rest(const common::Context& ctx,
                        std::chrono::milliseconds duration) const override {
      return restFor(ctx, duration);
    }
    // No tool run without a place, even the logout of a job whose time ran out in a rest.
    void beforeRun() const override { retakePlace(); }
  };
  static const auto pacing = std::make_shared<const JobPacing>();
  return pacing;
}

common::Result<int64_t> restingRunningJobs(database::JobRepository& jobs,
                                           std::optional<std::string_view> templateID) {
  const std::map<std::string, std::string> now = resting().snapshot();
  if (now.empty()) return int64_t{0};
  std::set<std::string> counted;
  std::set<std::string> parents;
  for (const auto& [id, parent] : now) {
    counted.insert(id);
    if (!parent.empty()) parents.insert(parent);
  }
  // A parent is idle only while no child of it is queued or working.
  for (const std::string& parent : parents) {
    auto children = jobs.FindChildJobs({}, parent);
    if (!children) return std::move(children).error();
    bool idle = true;
    for (const database::Job& child : *children) {
      if (child.State && isTerminalState(*child.State)) continue;
      idle = idle && now.contains(child.ID);
    }
    if (idle) counted.insert(parent);
  }
  database::JobFilter where;
  where.where = " WHERE state = ?";
  where.args.emplace_back(std::string(kStateRunning));
  if (templateID) {
    where.where += " AND job_template = ?";
    where.args.emplace_back(std::string(*templateID));
  }
  where.where += " AND id IN (";
  for (const std::string& id : counted) {
    where.where += where.args.size() > (templateID ? 2U : 1U) ? ", ?" : "?";
    where.args.emplace_back(id);
  }
  where.where += ")";
  auto page = jobs.ListWhere({}, where, "", 1, 0);
  if (!page) return std::move(page).error();
  return page->TotalCount;
}

}  // namespace fm::jobs
