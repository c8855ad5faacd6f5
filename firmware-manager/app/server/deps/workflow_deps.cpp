#include "app/server/deps/workflow_deps.hpp"

#include <atomic>

namespace fm {

namespace {
std::atomic<WorkflowDeps*> installed{nullptr};
}  // namespace

WorkflowDeps* installedWorkflowDeps() { return installed.load(); }
void installWorkflowDeps(WorkflowDeps* deps) { installed.store(deps); }

}  // namespace fm
