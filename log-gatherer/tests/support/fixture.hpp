// Test helpers: reading a zip back, setting file times, a fake host around a temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.hpp"
#include "run.hpp"

namespace sweepkit::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  int64_t mtime = 0;
};
// Every entry of the zip in archive order.
std::vector<ZipEntry> readZip(const std::filesystem::path& zip);

// Sets the modification time of `path` to `time`.
void setModified(const std::filesystem::path& path, std::chrono::system_clock::time_point time);

// 2025-01-02T03:04:05Z
std::chrono::system_clock::time_point fixedNow();

// A host whose every folder lies under a temporary root, with captured console streams.
struct FakeHost {
  common::testing::TempFolder root{"sweepkit-test"};
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in{"\n"};
  // Wall time stands at fixedNow(); the run takes no time.
  common::ManualClock clock{common::ManualClock::Mode::kBlocking, common::Clock::TimePoint{},
                            fixedNow()};
  Host host;
  FakeHost();
  std::string install() const { return host.paths.defaultInstallRoot; }
  std::string data() const { return host.paths.dataRoot; }
  // Writes a file with its folders under the root and returns its path.
  std::string write(const std::string& path, std::string_view content) const;
  // The output folder (where the working folder and the zip land).
  std::filesystem::path output() const { return root.path() / "out"; }
  int run(const std::vector<std::string>& args);
  std::filesystem::path zip() const;
};

}  // namespace sweepkit::testing
