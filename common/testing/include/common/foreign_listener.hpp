// A loopback listener of another account, for tests run as root: a child that drops to uid 65534,
// listens on 127.0.0.1 and a free port, and counts the bytes every connection brings it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace common::testing {

class ForeignListener {
 public:
  static constexpr uid_t kAccount = 65534;

  ForeignListener() {
    int ports[2], counts[2];
    if (::pipe(ports) != 0) return;
    if (::pipe(counts) != 0) {
      ::close(ports[0]);
      ::close(ports[1]);
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ports[0]);
      ::close(counts[0]);
      serve(ports[1], counts[1]);
    }
    ::close(ports[1]);
    ::close(counts[1]);
    if (child_ < 0 || ::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ports[0]);
    counts_ = counts[0];
  }
  ~ForeignListener() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (counts_ >= 0) ::close(counts_);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return port_; }  // 0 when it could not listen

  // The bytes all earlier connections brought, once they closed; ends the listener. Connections
  // are served one after the other, so a last one of its own marks the end of the others.
  long received() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      (void)!::write(fd, kEnd, sizeof kEnd);
    ::close(fd);
    long total = -1;
    if (::read(counts_, &total, sizeof total) != sizeof total) return -1;
    return total;
  }

 private:
  static constexpr char kEnd[] = "\x01end of the test\x01";

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  // In the child: async-signal-safe calls only.
  [[noreturn]] static void serve(int ports, int counts) {
    if (::setresgid(kAccount, kAccount, kAccount) != 0 ||
        ::setresuid(kAccount, kAccount, kAccount) != 0)
      ::_exit(1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ::_exit(1);
    int port = ntohs(address.sin_port);
    (void)!::write(ports, &port, sizeof port);
    ::close(ports);
    long total = 0;
    for (;;) {
      int connection = ::accept(fd, nullptr, nullptr);
      if (connection < 0) continue;
      char buffer[4096];
      long here = 0;
      bool end = false;
      for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;) {
        end = here == 0 && static_cast<size_t>(got) >= sizeof kEnd &&
              std::memcmp(buffer, kEnd, sizeof kEnd) == 0;
        here += got;
      }
      ::close(connection);
      if (end) break;
      total += here;
    }
    (void)!::write(counts, &total, sizeof total);
    ::_exit(0);
  }

  pid_t child_ = -1;
  int port_ = 0;
  int counts_ = -1;
};

}  // namespace common::testing
