// Runs a program as a child process from an argument vector: never through a shell, with an
// explicit environment and working folder, standard input from /dev/null, standard output and
// standard error merged on one pipe (or kept apart), every other descriptor closed in the child
// (but for an optional secret on descriptor 3), and the child in a process group of its own that is
// killed as a whole at the deadline or on a stop request (and, on request, when this process dies).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace common::process {

// The process name (/proc/PID/comm) of the watcher that ends children with their caller.
inline constexpr char kWatcherName[] = "child-watcher";
// The descriptor on which a child finds its secret input.
inline constexpr int kSecretInputFd = 3;
// The most secret input one run takes: it must fit the pipe before the child reads it.
inline constexpr size_t kMaxSecretInputBytes = 16384;

// Whether a child is handed the name of the install's service credential file.
enum class ServiceCredentialInChild { kDrop, kKeep };

// `environment` ("NAME=value" entries) as a child is handed it: without the service credential's
// variable unless `credential` keeps it.
std::vector<std::string> childEnvironment(std::vector<std::string> environment,
                                          ServiceCredentialInChild credential);

struct Command {
  std::string program{};            // path of the executable; no PATH search
  std::vector<std::string> args{};  // argv[1..]; argv[0] is `program`
  // "NAME=value" entries; nullopt passes this process's environment. Either way without the
  // service credential's variable unless `serviceCredential` keeps it.
  std::optional<std::vector<std::string>> environment{};
  std::string workingDir{};  // empty: this process's working folder
  // Time the child may run; zero or less means no limit.
  std::chrono::milliseconds timeout{0};
  // Output kept beyond this many bytes is dropped (the child still runs); 0 keeps everything.
  size_t maxOutputBytes = 0;
  // Bytes the child reads from descriptor kSecretInputFd, a pipe that holds nothing else: the way
  // to hand over a password, since every local account can read a process's argv.
  std::optional<std::string> secretInput{};
  // The child's group is killed also when this process dies mid-run, even by SIGKILL: a watcher
  // process, started on first use, holds the group until the run ends.
  bool endWithCaller = false;
  // Standard error goes to Outcome::errors instead of `output`: for callers that parse the output,
  // so a warning a library prints cannot spoil it. Both share maxOutputBytes.
  bool errorsApart = false;
  // Whether the child keeps the service credential's variable (given or inherited); only a
  // service that checks calls with it needs it.
  ServiceCredentialInChild serviceCredential = ServiceCredentialInChild::kDrop;
};

struct Outcome {
  std::string output;         // standard output and standard error in the order written
  int exitStatus = -1;        // the child's exit status; -1 when it was killed or ended by a signal
  int signal = 0;             // the signal that ended it, if any
  bool timedOut = false;      // killed at the deadline
  bool stopped = false;       // killed because the stop token was triggered
  bool outputCapped = false;  // output went past maxOutputBytes and the rest was dropped
  std::string errors{};       // standard error, when the command kept it apart
};

// Starts the child and waits for it. A child that cannot be started gives an error; a child that
// ran gives an Outcome, also when it failed, timed out or was stopped. The deadline is kept on
// `clock`; tests pass one that jumps ahead.
Result<Outcome> run(const Command& command, std::stop_token stop = {},
                    const Clock& clock = systemClock());

// `environ` of this process as "NAME=value" entries, with `overrides` replacing or adding entries
// of the same names (appended in their order).
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

}  // namespace common::process
