#include "app/server/workflows/fwupdate/prereq.hpp"

#include "app/server/workflows/fwupdate/installset_file.hpp"
#include <fmt/format.h>

#include "common/text.hpp"

namespace fm::fwupdate {

ProgressMilestones prerequisiteMilestones(int index, int count) {
  const int start = 10 + (40 * index) / count;
  const int end = 10 + (40 * (index + 1)) / count;
  const int span = end - start;
  return {start,
          start + (2 * span) / 8,
          start + (3 * span) / 8,
          start + (4 * span) / 8,
          start + (5 * span) / 8,
          start + (6 * span) / 8,
          end,
          start + (6 * span) / 8,
          end};
}

common::Status runPrerequisiteInstallSets(const JobCtx& job, const PrerequisiteRequest& request) {
  const int count = static_cast<int>(request.prerequisites.size());
  for (int i = 0; i < count; ++i) {
    const InstallSet& set = request.prerequisites[static_cast<size_t>(i)];
    const ProgressMilestones milestones = prerequisiteMilestones(i, count);
    const std::vector<SequenceItem>& sequence = set.Sequence;
    if (set.Name.empty() || sequence.empty()) {
      return common::Error(
          fmt::format("prerequisite installset {} is missing a name or sequence", i + 1));
    }
    const std::string quoted = common::text::quote(set.Name);
    for (const auto& item : sequence) {
      if (item.Command == "ResetServer") {
        return common::Error("prerequisite installset " + quoted +
                             " contains ResetServer, which is not supported");
      }
    }
    std::vector<SequenceDetail> details;
    for (const auto& item : sequence) {
      if (item.Filename.empty()) continue;
      // The same rule as the main set: a bare name inside the component folder.
      if (auto safe = checkBareFileName(item.Filename); !safe) {
        return safe.error().wrap("prerequisite installset " + quoted);
      }
      SequenceDetail detail;
      detail.Filename = item.Filename;
      detail.IsSelected = true;
      details.push_back(std::move(detail));
    }
    const std::string fileName =
        i == 0 ? "prereq_installset.json" : fmt::format("prereq_installset_{}.json", i + 1);
    auto path = createInstallSetFile(set, request.fileFolder, fileName);
    if (!path) return path.error().wrap("create prerequisite installset " + quoted);
    if (details.empty()) {
      return common::Error("prerequisite installset " + quoted +
                           " contains no components to upload");
    }
    UploadRequest upload;
    upload.adapter = request.adapter;
    upload.componentDir = request.componentDir;
    upload.installSetPath = *path;
    upload.details = std::move(details);
    upload.isLocalhost = request.isLocalhost;
    upload.manualRebootRequired = request.manualRebootRequired;
    upload.preCleanup = i == 0;
    upload.milestones = milestones;
    upload.validate = request.validate;
    if (auto uploaded = uploadToMORVA(job, upload); !uploaded) {
      return uploaded.error().wrap("upload prerequisite installset " + quoted);
    }
    InvokeRequest invoke;
    invoke.adapter = request.adapter;
    invoke.installSetPath = *path;
    invoke.sequence = sequence;
    invoke.isLocalhost = request.isLocalhost;
    invoke.resetTasksRemoved = false;
    invoke.manualRebootRequired = request.manualRebootRequired;
    invoke.isMainSet = false;
    invoke.taskStates = request.taskStates;
    invoke.milestones = milestones;
    invoke.localMonitor = request.localMonitor;
    if (auto ran = invokeAndMonitorInstallSet(job, invoke); !ran) {
      if (auto list = componentFailureList(ran.error())) return prerequisiteComponentError(*list);
      return ran.error().wrap("invoke prerequisite installset " + quoted);
    }
  }
  return common::okStatus();
}

}  // namespace fm::fwupdate
