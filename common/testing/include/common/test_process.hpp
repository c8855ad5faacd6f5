// A program run as a child of a test, with exactly the environment given, its standard output
// read line by line. It is killed and reaped with the object unless stopped first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_folder.hpp"

namespace common::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& environment,
               bool withErrors = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output until a line holding `text` arrives; "" when the output ends first.
  std::string waitForLine(std::string_view text);

  // Sends `signal` (0 sends none) and waits: the exit status, -1 when it did not exit normally.
  int stop(int signal);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

// Runs `body` in a forked copy of this test, waits until the file `marker` exists, then kills the
// copy with SIGKILL, as a service is killed mid-task, and reaps it. False when the copy ended, or
// had not written the marker within `limit`, before the kill.
bool killForkedCallerOnce(const std::function<void()>& body, const std::filesystem::path& marker,
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

// Waits for the end of `pid`, which need not be a child of this process: false when it still runs
// after `limit`.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The service credential file for the services a test starts: the one OSTREL_SERVICE_CREDENTIAL
// names, else one made once per test process in a folder of its own and then named there, so the
// clients the test runs in process send it.
std::string testServiceCredentialFile();

// The solver on a port of its own choosing on 127.0.0.1, with the test credential, a temporary
// folder of its own and `depot` as the folder bundle details may be asked about: its base URL once
// it says it serves, "" when it did not start.
class SolverOnLoopback {
 public:
  explicit SolverOnLoopback(const std::string& program, const std::filesystem::path& depot = {});
  const std::string& url() const { return url_; }

 private:
  TempFolder temp_;  // outlives the process
  ChildProcess process_;
  std::string url_;
};

}  // namespace common::testing
