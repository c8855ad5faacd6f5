/*
 * Runs a redis-server as a child process and talks to it over loopback. Start picks free ports,
 * builds the command line, forks, and waits until the server's own log says it is ready. A reader
 * thread drains the child's output into a string guarded by a mutex, and the waits look for their
 * text there. Each command opens its own connection, so callers share no connection state. The
 * process, the thread and the pipe belong to the object and end in that order.
 */
#include "support/redis_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/test_certs.hpp"

namespace solver::testing {

// Binds to port 0, which lets the kernel choose, reads the choice back and closes the socket so
// that the server can bind the port itself. Gives 0 when that fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

common::Result<std::unique_ptr<RedisServer>> RedisServer::Start(const RedisServerOptions& options) {
  // Tests run in parallel: another one may take the free port before this server binds it.
  for (int attempt = 1;; ++attempt) {
    // Each try makes a new server with new ports. The text searched for comes from the server's
    // own output, which waitForLog adds to its error; any other failure is returned at once, and
    // so is the third one.
    auto server = StartOnce(options);
    if (server.ok() || attempt == 3 ||
        server.error().text().find("already in use") == std::string::npos)
      return server;
  }
}

common::Result<std::unique_ptr<RedisServer>>
RedisServer::StartOnce(const RedisServerOptions& options) {
  std::unique_ptr<RedisServer> server(new RedisServer());
  server->options_ = options;
  const std::string folder = server->folder_.path();
  server->port_ = FreeLoopbackPort();
  const std::string port = std::to_string(server->port_);

  std::vector<std::string> args = {"/usr/bin/redis-server",
                                   "--bind",
                                   "127.0.0.1",
                                   "--save",
                                   "",
                                   "--appendonly",
                                   "no",
                                   "--dir",
                                   folder,
                                   "--loglevel",
                                   "notice",
                                   "--daemonize",
                                   "no"};
  // The plain port is set to 0 here, so the server listens for clients over TLS alone.
  if (options.tls) {
    auto files = common::writeTestCertificates(folder);
    if (!files.ok()) return std::move(files).error();
    server->caFile_ = files->caFile.string();
    args.insert(args.end(),
                {"--port", "0", "--tls-port", port, "--tls-cert-file",
                 files->certificateFile.string(), "--tls-key-file", files->keyFile.string(),
                 "--tls-ca-cert-file", server->caFile_, "--tls-auth-clients", "no"});
    if (options.cluster) args.insert(args.end(), {"--tls-cluster", "yes"});
  } else {
    args.insert(args.end(), {"--port", port});
  }
  if (!options.password.empty())
    args.insert(args.end(), {"--requirepass", options.password, "--masterauth", options.password});
  // The bus port is picked on its own because the default is the client port plus 10000: a free
  // port of 60000 would give 70000, past the highest port 65535.
  if (options.cluster) {
    server->clusterPort_ = FreeLoopbackPort();
    args.insert(args.end(),
                {"--cluster-enabled", "yes", "--cluster-config-file", folder + "/nodes.conf",
                 "--cluster-port", std::to_string(server->clusterPort_)});
    if (options.nodeTimeoutMs > 0)
      args.insert(args.end(), {"--cluster-node-timeout", std::to_string(options.nodeTimeoutMs)});
  }

  int pipe[2];
  // Close-on-exec keeps these ends out of other servers started later, which would otherwise hold
  // the pipe open. The copies that dup2 makes on 1 and 2 lack the flag, so this server keeps them.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return common::Error("pipe failed");
  // The pointers lead into `args`, which must not change from here to execv. Building the list
  // before the fork also spares the child from allocating memory.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  server->pid_ = ::fork();
  if (server->pid_ == 0) {
    // The server dies with the test process, even one that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come. The child then has a
    // different parent and ends itself.
    if (::getppid() != parent) ::_exit(127);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(pipe[1], 1);
    ::dup2(pipe[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  // The parent's write end is closed by now, so the reader meets end of file when the server
  // exits.
  if (server->pid_ < 0) {
    ::close(pipe[0]);
    return common::Error("cannot start redis-server");
  }
  server->output_ = pipe[0];
  // The thread takes the raw pointer because the unique_ptr moves on to the caller while the
  // object stays where it is. The destructor joins the thread before the members go.
  server->reader_ = std::thread([raw = server.get()] {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(raw->output_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // Locked only after the blocking read, so waitForLog can search the log while the server is
      // silent.
      std::lock_guard lock(raw->mutex_);
      if (got <= 0) {
        raw->ended_ = true;
        raw->changed_.notify_all();
        return;
      }
      raw->log_.append(chunk, static_cast<size_t>(got));
      raw->changed_.notify_all();
    }
  });

  common::Status ready = server->waitForLog("Ready to accept connections");
  if (!ready.ok()) return std::move(ready).error();
  if (options.cluster && !options.noSlots) {
    auto assigned = server->Command({"CLUSTER", "ADDSLOTSRANGE", "0", "16383"});
    if (!assigned.ok()) return std::move(assigned).error();
    if (assigned->isError()) return common::Error("CLUSTER ADDSLOTSRANGE: " + assigned->text);
    // A fresh master turns writable a moment after its slots are assigned; the server logs it.
    common::Status writable = server->waitForLog("Cluster state changed: ok");
    if (!writable.ok()) return std::move(writable).error();
  }
  return server;
}

// Searches the whole log from the start, so text written before the call counts too. The wait also
// ends when the output does, which reports a server that failed to start without waiting the full
// 30 s.
common::Status RedisServer::waitForLog(const std::string& text) {
  std::unique_lock lock(mutex_);
  // A generous bound, so a broken server fails the test instead of hanging it.
  const bool seen = changed_.wait_for(lock, std::chrono::seconds(30), [this, &text] {
    return ended_ || log_.find(text) != std::string::npos;
  });
  if (log_.find(text) != std::string::npos) return common::okStatus();
  return common::Error((seen ? "redis-server ended before \"" : "redis-server did not log \"") +
                       text + "\": " + log_);
}

// An error reply from the server comes back as an ok Result, so callers check both ok() and
// isError().
common::Result<redis::Reply> RedisServer::Command(const std::vector<std::string>& args) const {
  redis::ConnectionOptions connection;
  if (options_.tls) {
    auto tls = redis::TlsContext::Create(caFile_);
    if (!tls.ok()) return std::move(tls).error();
    connection.tls = std::move(tls).value();
  }
  auto opened = redis::Connection::Open({"127.0.0.1", port_}, connection);
  if (!opened.ok()) return std::move(opened).error();
  if (!options_.password.empty()) {
    auto auth = (*opened)->Command({"AUTH", options_.password});
    if (!auth.ok()) return auth;
  }
  return (*opened)->Command(args);
}

void RedisServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Clears the pid once the child is reaped, since the system may give that number to another
  // process and the destructor would signal it. The reader thread ends at end of file and is
  // joined in the destructor.
  pid_ = -1;
}

RedisServer::~RedisServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The reader stops at end of file, which comes after the server is gone, and it still uses
  // output_ until then. Hence the order: end the process, join, close.
  if (reader_.joinable()) reader_.join();
  if (output_ >= 0) ::close(output_);
}

}  // namespace solver::testing
