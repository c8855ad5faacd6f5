#include "support/scripted_peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>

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

namespace {

// The first port the kernel hands out to outgoing connections and to binds on port 0.
int ephemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (range >> low && low > 2048) return low;
  return 32768;
}

bool bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

// Tests often bind the port many seconds after picking it. A port from the ephemeral range can be
// taken meanwhile as the local end of any outgoing connection on the host, so the pick comes from
// the band just below it, which the kernel never hands out by itself.
int unusedPort() {
  const int high = ephemeralLow() - 1;
  const int low = std::max(1024, high - 16383);
  static std::mutex mutex;
  static std::mt19937 draw{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(low, high);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(draw);
    if (bindable(port)) return port;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace fm::testing
