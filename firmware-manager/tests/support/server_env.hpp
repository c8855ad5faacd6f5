// For tests that start the built server (or a program that signs in like it) as a process: PAM
// through the test wrapper, the environment the server starts with, and curl against its API.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace fm::testing {

// The PAM test wrapper, preloaded into the process whose PAM calls it serves.
inline constexpr const char* kPamWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";

// A throw-away PAM service "ostrel" in `folder` whose accounts are `accounts`, pam_matrix
// password-file lines ("user:password:ostrel\n").
void writePamService(const std::filesystem::path& folder, const std::string& accounts);

// "NAME=value" entries that send a process's PAM calls to the service in `folder`.
std::vector<std::string> pamWrapperEnv(const std::filesystem::path& folder);

// Where a server under test keeps its files, and its port.
struct ServerFolders {
  std::filesystem::path home;  // install folder (config/system.tar, data/ca.crt)
  std::filesystem::path root;  // data, keys and the system key beside it
  std::filesystem::path pam;   // the PAM service folder
  int port = 0;
};

// The environment the server starts with: its folders, its port on loopback, debug logging, PAM
// through the wrapper and the service credential <root>/service.credential (made when missing).
std::vector<std::string> serverEnv(const ServerFolders& folders);

// A program started with `args` and `env` added to this one's environment, its standard output and
// error together on a pipe read line by line. Killed at destruction if not stopped.
class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& env,
               const std::vector<std::string>& args = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Reads output until a line holds `text`; false at the end of the output.
  bool waitFor(const std::string& text);
  // Keeps reading the output so that a full pipe never blocks the program's logging.
  void drain();
  // Sends `signal`, reads the output to its end and reaps the program: its exit code, or -1 when a
  // signal ended it.
  int stop(int signal);
  // The same with every signal of `signals` sent back to back, as a terminal and a supervisor do.
  int stop(const std::vector<int>& signals);
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  FILE* out_ = nullptr;
  std::string seen_;
  std::thread drainer_;
};

struct CurlAnswer {
  std::string headers;
  std::string body;
};

// Runs curl with `args` after "-sS -D -" and the CA `ca`; the answer's head apart from its body.
CurlAnswer curl(const std::filesystem::path& ca, const std::vector<std::string>& args);

}  // namespace fm::testing
