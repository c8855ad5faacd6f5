#include "support/scripted_peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fm::testing {

std::chrono::steady_clock::time_point InstantClock::now() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(offset_);
}

bool InstantClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  if (stop.stop_requested()) return false;
  offset_ += duration;
  return true;
}

std::vector<std::chrono::nanoseconds> InstantClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

common::Context contextOn(const common::Clock& clock, std::stop_token stop) {
  return common::Context(std::move(stop), clock, "req-test");
}

int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace fm::testing
