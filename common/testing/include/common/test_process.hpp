// A program run as a child of a test, with exactly the environment given, its standard output
// read line by line. It is killed and reaped with the object unless stopped first.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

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

// The solver on a port of its own choosing on 127.0.0.1: its base URL once it says it serves,
// "" when it did not start.
class SolverOnLoopback {
 public:
  explicit SolverOnLoopback(const std::string& program);
  const std::string& url() const { return url_; }

 private:
  ChildProcess process_;
  std::string url_;
};

}  // namespace common::testing
