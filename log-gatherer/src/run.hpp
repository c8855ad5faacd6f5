// One run of Sweepkit from its command line to its exit status.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "osdiag.hpp"
#include "paths.hpp"

namespace sweepkit {

// Everything a run takes from its host, so tests can give their own.
struct Host {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  Paths paths;
  std::string hostname;                                 // empty when it cannot be read
  std::string currentDir;                               // "." when it cannot be read
  const common::Clock* clock = &common::systemClock();  // the run's time stamp and duration
  std::vector<DiagCommand> diagnostics = defaultDiagnostics();
  std::string searchPath;
  std::string version = {};  // the answer to -version
};

// Exit statuses.
constexpr int kExitCollected = 0;     // product logs or configuration were found
constexpr int kExitWrongState = 1;    // -state names another state than the tree's own
constexpr int kExitNothingFound = 2;  // also for command-line errors
constexpr int kExitFatal = 3;

// "OSTREL_Sweepkit_<host>_<yyyy-mm-dd_hh-mm-ss local>_linux".
std::string workDirName(const std::string& hostname, std::chrono::system_clock::time_point start);
int exitCode(const std::vector<std::string>& collected);
int run(const std::vector<std::string>& args, Host& host);

}  // namespace sweepkit
