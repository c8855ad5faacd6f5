// Process-wide logger state shared by the line writer and the per-server folder helpers.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/server/logger/logger.hpp"

namespace fm::logger::detail {

struct State {
  std::shared_mutex mutex;  // guards everything below; no file work happens under it
  std::vector<std::shared_ptr<Writer>> writers;
  std::shared_ptr<Writer> file;
  Level global = Level::kDebug;
  std::unordered_map<std::string, Level> modules;
  // The lowest of `global` and `modules`, read without the lock: a line below it is dropped before
  // anything is built for it.
  std::atomic<int> lowest{static_cast<int>(Level::kDebug)};
  std::string logDir;
  std::string artifactBase;
  std::string archiveDir;
  int archiveMaxCount = 0;
  int archiveMaxAgeDays = 0;
};

State& state();

void setArtifactBaseDir(const std::string& folder);
std::string artifactBase();
void setArchiveConfig(const std::string& logDir, int maxCount, int maxAgeDays);
std::string getArchiveDir();

}  // namespace fm::logger::detail
