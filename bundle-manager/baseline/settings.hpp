// The bundle manager's settings as the service start-up hands them over.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace baseline {

struct Config {
  int MaxBaselines = 0;
  int MaxConcurrentUpload = 0;
  int MaxConcurrentDelete = 0;
  std::string MetadataGeneratorPath;
  std::chrono::nanoseconds MetadataGeneratorTimeout{0};
  std::string ZoltraServiceURL;
  int IntegrityWorkers = 0;
  int SignatureWorkers = 0;
  int64_t MaxUploadBytes = 0;
  int MaxZipEntries = 0;
  double BundleUploadSpaceMultiplier = 0;
  int64_t BundleUploadMinReserveMB = 0;
  std::vector<std::string> ActiveJobTemplatesBlockingDelete;
};

// A copy in which every numeric field that is zero or negative takes its default.
Config withDefaults(Config cfg);

}  // namespace baseline
