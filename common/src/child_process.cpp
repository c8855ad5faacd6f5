#include "common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/files.hpp"
#include "common/service_credential.hpp"

extern char** environ;

namespace common::process {

namespace {

// The longest single wait; the deadline and the stop token are checked at least this often.
constexpr std::chrono::milliseconds kSlice{50};

Error systemError(std::string_view what, int code) {
  return Error(std::string(what) + ": " + std::strerror(code));
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

bool readAvailable(int fd, std::string& output, Outcome& outcome, size_t maxBytes) {
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      size_t keep = static_cast<size_t>(got);
      const size_t held = outcome.output.size() + outcome.errors.size();
      if (maxBytes != 0) keep = std::min(keep, maxBytes > held ? maxBytes - held : 0);
      if (keep < static_cast<size_t>(got)) outcome.outputCapped = true;
      output.append(buffer, keep);
      continue;
    }
    if (got == 0) return false;  // end of output
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// A process killed with SIGKILL runs no clean-up, so its children's groups are listed with a
// watcher process instead. The watcher holds one end of a socket whose other end only this
// process holds; when that end closes (this process is gone, however it ended) it kills every
// group still listed. It is a grandchild in a session of its own: nobody here waits for it, and
// signals sent to the service's group do not reach it.
class GroupWatcher {
 public:
  static GroupWatcher& instance() {
    static GroupWatcher* watcher = new GroupWatcher;  // outlives every run, also at exit
    return *watcher;
  }
  void remove(pid_t group) { tell(-group); }
  // The watcher's socket, started first if need be; -1 without a watcher. A child forked after
  // this call tells the watcher its own group before it runs the program, so no kill of this
  // process between the start and the registration can leave the group behind.
  int socketForChild() {
    std::lock_guard lock(mutex_);
    ensureStarted();
    return socket_;
  }

 private:
  static constexpr size_t kMaxGroups = 4096;

  void tell(int32_t message) {
    std::lock_guard lock(mutex_);
    ensureStarted();
    // Without a watcher the child still runs; it only loses this guard.
    if (socket_ >= 0) (void)::send(socket_, &message, sizeof message, MSG_NOSIGNAL);
  }

  void ensureStarted() {
    // A forked copy of this process starts its own watcher; the inherited one is its parent's.
    if (owner_ == ::getpid()) return;
    if (socket_ >= 0) ::close(socket_);
    socket_ = start();
    owner_ = ::getpid();
  }

  static int start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    pid_t first = ::fork();
    if (first == 0) {
      // A fork of a threaded process: only system calls from here on.
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      watch(ends[1]);
    }
    ::close(ends[1]);
    if (first < 0) {
      ::close(ends[0]);
      return -1;
    }
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {}
    return ends[0];
  }

  [[noreturn]] static void watch(int fd) {
    // A name of its own, so the service's copy is not taken for the service (ps, pidof).
    ::prctl(PR_SET_NAME, kWatcherName, 0, 0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int ignored : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      ::sigaction(ignored, &ignore, nullptr);
    }
    int devNull = ::open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3; ++standard) ::dup2(devNull, standard);
    ::dup2(fd, 3);
    ::syscall(SYS_close_range, 4U, ~0U, 0U);  // the service's listeners, files and pipes
    pid_t groups[kMaxGroups];
    size_t count = 0;
    for (;;) {
      int32_t message = 0;
      ssize_t got = ::recv(3, &message, sizeof message, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got != sizeof message) break;  // the service is gone
      if (message > 0 && count < kMaxGroups) {
        groups[count++] = message;
      } else if (message < 0) {
        for (size_t i = 0; i < count; ++i) {
          if (groups[i] == -message) {
            groups[i] = groups[--count];
            break;
          }
        }
      }
    }
    for (size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
  }

  std::mutex mutex_;
  pid_t owner_ = 0;
  int socket_ = -1;
};

// The child of a run that ends with its caller: forked rather than spawned, so that it tells the
// watcher its own group before it runs the program. A kill of this process at any moment then
// leaves no group unwatched. Between the fork and the exec only system calls run; a start that
// fails reports its errno through a pipe the exec closes, as posix_spawn does.
Result<pid_t> startWatched(const Command& command, int outputFd, int errorFd, int secretFd,
                           const std::vector<char*>& argv, const std::vector<char*>& envp) {
  const int watcher = GroupWatcher::instance().socketForChild();
  int reportFds[2];
  if (::pipe2(reportFds, O_CLOEXEC) != 0) return systemError("create start pipe", errno);
  ScopedFd reportRead{reportFds[0]};
  ScopedFd reportWrite{reportFds[1]};
  // No handler of this process may run in the child before the exec resets them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int32_t group = static_cast<int32_t>(::getpid());
    ::setpgid(0, 0);
    if (watcher >= 0) (void)::send(watcher, &group, sizeof group, MSG_NOSIGNAL);
    // Above the standard three and the secret's place, so the moves below cannot overwrite them.
    const int report = ::fcntl(reportWrite.fd, F_DUPFD_CLOEXEC, kSecretInputFd + 1);
    if (report < 0) {
      const int failure = errno;
      (void)!::write(reportWrite.fd, &failure, sizeof failure);
      ::_exit(127);
    }
    const int output = ::fcntl(outputFd, F_DUPFD_CLOEXEC, kSecretInputFd + 1);
    const int errors = ::fcntl(errorFd, F_DUPFD_CLOEXEC, kSecretInputFd + 1);
    int failure = 0;
    const int input = ::open("/dev/null", O_RDONLY);
    if (output < 0 || errors < 0 || input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 ||
        ::dup2(errors, 2) < 0 || (secretFd >= 0 && ::dup2(secretFd, kSecretInputFd) < 0)) {
      failure = errno;
    }
    // Nothing of this process (listener sockets, the database, other children's pipes) leaks in;
    // the report pipe closes at the exec.
    const int firstClosed = secretFd >= 0 ? kSecretInputFd + 1 : 3;
    if (report > firstClosed) {
      ::syscall(SYS_close_range, static_cast<unsigned>(firstClosed),
                static_cast<unsigned>(report - 1), 0U);
    }
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0U, 0U);
    if (failure == 0 && !command.workingDir.empty() && ::chdir(command.workingDir.c_str()) != 0) {
      failure = errno;
    }
    if (failure == 0) {
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      for (int signal : {SIGPIPE, SIGINT, SIGTERM}) ::sigaction(signal, &standard, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(command.program.c_str(), argv.data(), envp.data());
      failure = errno;
    }
    (void)!::write(report, &failure, sizeof failure);
    ::_exit(127);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return systemError("start " + command.program, forkError);
  ::close(reportWrite.fd);
  reportWrite.fd = -1;
  int code = 0;
  ssize_t got = 0;
  while ((got = ::read(reportRead.fd, &code, sizeof code)) < 0 && errno == EINTR) {}
  if (got != sizeof code) return pid;  // the exec closed the pipe: the program runs
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  GroupWatcher::instance().remove(pid);
  return systemError("start " + command.program, code);
}

// A pipe already holding `secret`, its write end closed: the child reads the secret and then the
// end. The read end lies above the secret's place in the child, so moving it there is a real move.
Result<int> secretPipe(const std::string& secret) {
  if (secret.size() > kMaxSecretInputBytes) {
    return Error("secret input of " + std::to_string(secret.size()) + " bytes is over " +
                 std::to_string(kMaxSecretInputBytes));
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return systemError("create secret pipe", errno);
  ScopedFd readEnd{ends[0]};
  ScopedFd writeEnd{ends[1]};
  size_t written = 0;
  while (written < secret.size()) {
    ssize_t wrote = ::write(writeEnd.fd, secret.data() + written, secret.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return systemError("write secret pipe", errno);
    written += static_cast<size_t>(wrote);
  }
  int moved = ::fcntl(readEnd.fd, F_DUPFD_CLOEXEC, kSecretInputFd + 1);
  if (moved < 0) return systemError("move secret pipe", errno);
  return moved;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                [&](const std::string& o) { return nameOf(o) == nameOf(text); });
    if (!replaced) out.emplace_back(text);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<std::string> childEnvironment(std::vector<std::string> environment,
                                          ServiceCredentialInChild credential) {
  if (credential == ServiceCredentialInChild::kKeep) return environment;
  const std::string prefix = std::string(kServiceCredentialEnv) + "=";
  std::erase_if(environment, [&](const std::string& entry) {
    return entry.starts_with(prefix) || entry == kServiceCredentialEnv;
  });
  return environment;
}

Result<Outcome> run(const Command& command, std::stop_token stop, const Clock& clock) {
  auto now = [&] { return clock.now(); };
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return systemError("create output pipe", errno);
  ScopedFd readEnd{pipeFds[0]};
  ScopedFd writeEnd{pipeFds[1]};
  ScopedFd errorRead;
  ScopedFd errorWrite;
  if (command.errorsApart) {
    int errorFds[2];
    if (::pipe2(errorFds, O_CLOEXEC) != 0) return systemError("create error pipe", errno);
    errorRead.fd = errorFds[0];
    errorWrite.fd = errorFds[1];
  }
  const int childErrors = command.errorsApart ? errorWrite.fd : writeEnd.fd;
  ScopedFd secretEnd;
  if (command.secretInput) {
    auto made = secretPipe(*command.secretInput);
    if (!made) return made.error();
    secretEnd.fd = *made;
  }

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.actions, writeEnd.fd, 1);
  posix_spawn_file_actions_adddup2(&actions.actions, childErrors, 2);
  if (secretEnd.fd >= 0)
    posix_spawn_file_actions_adddup2(&actions.actions, secretEnd.fd, kSecretInputFd);
  // Nothing of this process (listener sockets, the database, other children's pipes) leaks in.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions,
                                           secretEnd.fd >= 0 ? kSecretInputFd + 1 : 3);
  if (!command.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions.actions, command.workingDir.c_str());
  }
  SpawnAttributes attributes;
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes.attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes.attributes, &signals);

  std::vector<std::string> argv;
  argv.reserve(command.args.size() + 1);
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envp = childEnvironment(
      command.environment ? *command.environment : environmentWith({}), command.serviceCredential);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);

  // The time-out counts from before the start: a child that runs at once cannot move it.
  const bool limited = command.timeout.count() > 0;
  const auto deadline = now() + command.timeout;
  pid_t pid = -1;
  if (command.endWithCaller) {
    auto started =
        startWatched(command, writeEnd.fd, childErrors, secretEnd.fd, argvPointers, envPointers);
    if (!started) return started.error();
    pid = *started;
  } else {
    int code = posix_spawn(&pid, command.program.c_str(), &actions.actions, &attributes.attributes,
                           argvPointers.data(), envPointers.data());
    if (code != 0) return systemError("start " + command.program, code);
  }
  ::close(writeEnd.fd);
  writeEnd.fd = -1;
  ::close(errorWrite.fd);
  errorWrite.fd = -1;
  ::close(secretEnd.fd);
  secretEnd.fd = -1;
  ::fcntl(readEnd.fd, F_SETFL, ::fcntl(readEnd.fd, F_GETFL) | O_NONBLOCK);
  if (errorRead.fd >= 0)
    ::fcntl(errorRead.fd, F_SETFL, ::fcntl(errorRead.fd, F_GETFL) | O_NONBLOCK);

  Outcome outcome;
  bool outputOpen = true;
  bool errorsOpen = errorRead.fd >= 0;
  ScopedFd exitFd;
  bool exited = false;
  int status = 0;
  auto killGroup = [&] { ::kill(-pid, SIGKILL); };

  while (!exited) {
    if (stop.stop_requested()) {
      outcome.stopped = true;
      killGroup();
      break;
    }
    auto wait = kSlice;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
      if (left.count() <= 0) {
        outcome.timedOut = true;
        killGroup();
        break;
      }
      wait = std::min(wait, left);
    }
    if (outputOpen || errorsOpen) {
      // A closed pipe is polled as -1, which poll skips.
      pollfd entries[2] = {{outputOpen ? readEnd.fd : -1, POLLIN, 0},
                           {errorsOpen ? errorRead.fd : -1, POLLIN, 0}};
      int ready = ::poll(entries, 2, static_cast<int>(wait.count()));
      if (ready > 0 && entries[0].revents != 0)
        outputOpen = readAvailable(readEnd.fd, outcome.output, outcome, command.maxOutputBytes);
      if (ready > 0 && entries[1].revents != 0)
        errorsOpen = readAvailable(errorRead.fd, outcome.errors, outcome, command.maxOutputBytes);
    } else {
      // The output closed but the child may run on: wait for its exit event, in slices so the
      // deadline and the stop token still hold.
      if (exitFd.fd < 0) exitFd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      pollfd exitEvent{exitFd.fd, POLLIN, 0};
      ::poll(&exitEvent, exitFd.fd >= 0 ? 1 : 0, static_cast<int>(wait.count()));
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) exited = true;
  }
  if (!exited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  // Whatever the child left behind in its group (a grandchild holding the pipe) goes too.
  ::kill(-pid, SIGKILL);
  if (command.endWithCaller) GroupWatcher::instance().remove(pid);
  if (outputOpen) (void)readAvailable(readEnd.fd, outcome.output, outcome, command.maxOutputBytes);
  if (errorsOpen)
    (void)readAvailable(errorRead.fd, outcome.errors, outcome, command.maxOutputBytes);

  if (outcome.timedOut || outcome.stopped) {
    outcome.exitStatus = -1;
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace common::process
