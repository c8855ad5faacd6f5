// Prerequisite install sets: each one written, uploaded, invoked and watched before the main set.
#pragma once

#include "app/server/workflows/fwupdate/monitor.hpp"
#include "app/server/workflows/fwupdate/upload.hpp"

namespace fm::fwupdate {

struct PrerequisiteRequest {
  bool isLocalhost = false;
  morvaadapter::MORVAAdapter* adapter = nullptr;
  std::string componentDir;
  std::string fileFolder;
  std::vector<InstallSet> prerequisites;
  bool manualRebootRequired = false;
  TaskStateMap* taskStates = nullptr;
  ComponentValidator validate;
  LocalMonitor localMonitor;
};

ProgressMilestones prerequisiteMilestones(int index, int count);
common::Status runPrerequisiteInstallSets(const JobCtx& job, const PrerequisiteRequest& request);

}  // namespace fm::fwupdate
