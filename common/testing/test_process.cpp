/*
 * Starts and ends processes for tests, waiting on pipes and exit events where it can. ChildProcess
 * forks a program with its output on a pipe; waitForLine reads from it and stop collects the exit
 * status. The two free functions that follow kill a forked caller at a chosen moment and check
 * that a process has gone. SolverOnLoopback builds on ChildProcess and learns its URL from the
 * line the program prints.
 */
#include "common/test_process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "common/service_credential.hpp"

namespace common::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& environment,
                           bool withErrors) {
  int ends[2];
  if (::pipe(ends) != 0) return;
  // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
  std::vector<char*> env;
  env.reserve(environment.size() + 1);
  for (const std::string& item : environment) env.push_back(const_cast<char*>(item.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(ends[1], 1);
    if (withErrors) ::dup2(ends[1], 2);
    ::close(ends[0]);
    ::close(ends[1]);
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  // The parent's copy of the write end is closed by now; otherwise read would not report the end
  // of output after the child has gone.
  out_ = ends[0];
}

ChildProcess::~ChildProcess() {
  // The check on pid_ matters: after a failed fork it is -1, and kill would take that as every
  // process it may signal.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

// Lines that do not match are dropped, and text after the match stays in pending_ for the next
// call. The wait has no time limit; it returns "" once the output ends, even if an unfinished last
// line contains the text.
std::string ChildProcess::waitForLine(std::string_view text) {
  char buffer[4096];
  while (out_ >= 0) {
    size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (line.find(text) != std::string::npos) return line;
    }
    ssize_t count = ::read(out_, buffer, sizeof buffer);
    if (count <= 0) return "";
    pending_.append(buffer, static_cast<size_t>(count));
  }
  return "";
}

int ChildProcess::stop(int signal) {
  if (pid_ <= 0 || reaped_) return -1;
  // Signal 0 sends nothing and just waits for the program to end by itself.
  if (signal != 0) ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the pid may be given to another process, so this flag keeps the destructor and
  // later calls away from it.
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A descriptor that becomes readable when `pid` ends; -1 when it has ended already.
int exitEventOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool endsWithin(int pidfd, std::chrono::milliseconds limit) {
  pollfd exited{pidfd, POLLIN, 0};
  int ready;
  // An interrupted poll starts again with the full limit.
  while ((ready = ::poll(&exited, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {}
  return ready == 1;
}

}  // namespace

bool killForkedCallerOnce(const std::function<void()>& body, const std::filesystem::path& marker,
                          std::chrono::milliseconds limit) {
  pid_t caller = ::fork();
  if (caller < 0) return false;
  if (caller == 0) {
    // The child leaves through _exit, so it does not run the parent's exit handlers or flush its
    // copied buffers.
    body();
    ::_exit(0);
  }
  const int pidfd = exitEventOf(caller);
  bool marked = false;
  // Each look at the marker waits a little on the caller's exit event, so a caller that ends
  // early is seen at once and a marked one is killed soon after.
  constexpr std::chrono::milliseconds kLook{5};
  for (auto waited = std::chrono::milliseconds(0); waited < limit && !marked; waited += kLook) {
    marked = std::filesystem::exists(marker);
    if (!marked && pidfd >= 0 && endsWithin(pidfd, kLook)) break;
  }
  ::kill(caller, SIGKILL);
  // Until this wait collects it, an ended caller keeps its pid, so the kill above cannot hit an
  // unrelated process.
  while (::waitpid(caller, nullptr, 0) < 0 && errno == EINTR) {}
  if (pidfd >= 0) ::close(pidfd);
  return marked;
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = exitEventOf(pid);
  // ESRCH means that the process has already gone, which counts as success; other errors do not.
  if (pidfd < 0) return errno == ESRCH;
  const bool ended = endsWithin(pidfd, limit);
  ::close(pidfd);
  return ended;
}

std::string testServiceCredentialFile() {
  if (const char* set = std::getenv(kServiceCredentialEnv); set != nullptr && *set != '\0')
    return set;
  // Both statics are set up once, and the folder lasts until the program exits, so later calls
  // return the same file.
  static const std::string made = [] {
    static TempFolder folder("ostrel-credential");
    const std::string path = folder.file(std::string(kServiceCredentialFileName));
    return ServiceCredential::create(path).ok() ? path : std::string();
  }();
  if (!made.empty()) ::setenv(kServiceCredentialEnv, made.c_str(), 1);
  return made;
}

SolverOnLoopback::SolverOnLoopback(const std::string& program, const std::filesystem::path& depot)
    : temp_("ostrel-solver"),
      process_(program, {"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1", "PATH=/usr/bin:/bin",
                         std::string(kServiceCredentialEnv) + "=" + testServiceCredentialFile(),
                         "TMPDIR=" + temp_.str(), "ZOLTRA_DEPOT_FOLDERS=" + depot.string()}) {
  // The line after the bind names the address the listener took: ..."address":"...:PORT"...
  const std::string line = process_.waitForLine("Server listening");
  const size_t colon = line.rfind(':');
  if (colon == std::string::npos) return;
  const size_t end = line.find('"', colon);
  url_ = "http://127.0.0.1:" + line.substr(colon + 1, end - colon - 1);
}


}  // namespace common::testing
