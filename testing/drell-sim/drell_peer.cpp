#include "drell_peer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "drell/devio_frames.hpp"

namespace drell_sim {

DrellPeer::DrellPeer(std::string socketPath) : path_(std::move(socketPath)) {
  handler_ = [](int, const Bytes& request) { return std::vector<Bytes>{request}; };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen at " + path_);
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
}

DrellPeer::~DrellPeer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
  thread_.join();
  for (int connection : connections_) ::close(connection);
  ::close(listener_);
  ::close(wake_);
  ::unlink(path_.c_str());
}

void DrellPeer::SetPacketHandler(std::function<std::vector<Bytes>(const Bytes& request)> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  handler_ = [handler = std::move(handler)](int, const Bytes& request) { return handler(request); };
}

void DrellPeer::SetConnectionHandler(std::function<std::vector<Bytes>(int, const Bytes&)> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  handler_ = std::move(handler);
}

void DrellPeer::SetBusyReadsBeforeReply(uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  busyReads_ = count;
}

void DrellPeer::FailControl(uint32_t code, int32_t error) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_[code] = error;
}

void DrellPeer::SetChannelNumber(uint32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  channelNumber_ = number;
}

void DrellPeer::DisconnectAll() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    disconnect_ = true;
  }
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
  // Wait until the server thread has dropped them, so the test sees the effect.
  for (;;) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!disconnect_) return;
  }
}

void DrellPeer::Push(const Bytes& packet) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    pushes_.push_back(packet);
  }
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
}

uint32_t DrellPeer::ControlCount(uint32_t code) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = controlCounts_.find(code);
  return found == controlCounts_.end() ? 0 : found->second;
}

std::vector<uint32_t> DrellPeer::Buffers() const {
  std::lock_guard<std::mutex> guard(lock_);
  return buffers_;
}

uint32_t DrellPeer::Priority() const {
  std::lock_guard<std::mutex> guard(lock_);
  return priority_;
}

std::vector<Bytes> DrellPeer::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

void DrellPeer::sendTo(int connection, uint32_t kind, const Bytes& head, const Bytes& body) {
  Bytes frame(4);
  PutU32(frame.data(), kind);
  frame.insert(frame.end(), head.begin(), head.end());
  frame.insert(frame.end(), body.begin(), body.end());
  (void)::send(connection, frame.data(), frame.size(), MSG_NOSIGNAL);
}

void DrellPeer::handle(int connection, const Bytes& frame) {
  if (frame.size() < 4) return;
  uint32_t kind = GetU32(frame.data());
  if (kind == kFramePacket) {
    Bytes packet(frame.begin() + 4, frame.end());
    std::function<std::vector<Bytes>(int, const Bytes&)> handler;
    uint32_t busy = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      received_.push_back(packet);
      handler = handler_;
      busy = busyReads_;
    }
    Bytes busyStatus(4);
    PutU32(busyStatus.data(), 170);
    for (uint32_t i = 0; i < busy; ++i) sendTo(connection, kFrameReadStatus, busyStatus, {});
    for (const Bytes& reply : handler(connection, packet))
      sendTo(connection, kFramePacket, {}, reply);
    return;
  }
  if (kind != kFrameControl || frame.size() < 8) return;
  uint32_t code = GetU32(frame.data() + 4);
  Bytes input(frame.begin() + 8, frame.end());
  Bytes output;
  int32_t error = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++controlCounts_[code];
    auto failure = failures_.find(code);
    if (failure != failures_.end()) {
      error = failure->second;
    } else if (code == MORVADRELL_IOCTL_SET_PRIORITY && input.size() >= 4) {
      priority_ = GetU32(input.data());
    } else if (code == MORVADRELL_IOCTL_SET_BUFFERS && input.size() >= 16) {
      buffers_.clear();
      for (size_t i = 0; i < 4; ++i) buffers_.push_back(GetU32(input.data() + 4 * i));
    } else if (code == MORVADRELL_IOCTL_GET_STATUS) {
      output.assign(28, 0);
      PutU32(output.data() + 4, channelNumber_);
    } else if (code == MORVADRELL_IOCTL_GET_DRIVER_VERSION) {
      output.assign(160, 0);
      for (uint32_t i = 0; i < 4; ++i) PutU32(output.data() + 4 * i, i + 1);
      std::memcpy(output.data() + 32, "Simulated channel driver", 24);
    } else if (code != MORVADRELL_IOCTL_CREATE_CHANNEL && code != MORVADRELL_IOCTL_RESET_CHANNEL) {
      error = 1;  // unknown control
    }
  }
  Bytes head(8);
  PutU32(head.data(), code);
  PutU32(head.data() + 4, static_cast<uint32_t>(error));
  sendTo(connection, kFrameControlReply, head, output);
}

void DrellPeer::serve() {
  for (;;) {
    std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (int connection : connections_) fds.push_back({connection, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t value = 0;
      (void)!::read(wake_, &value, sizeof(value));
      std::vector<Bytes> pushes;
      bool disconnect;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) return;
        pushes.swap(pushes_);
        disconnect = disconnect_;
      }
      for (const Bytes& packet : pushes) {
        for (int connection : connections_) sendTo(connection, kFramePacket, {}, packet);
      }
      if (disconnect) {
        for (int connection : connections_) ::close(connection);
        connections_.clear();
        std::lock_guard<std::mutex> guard(lock_);
        disconnect_ = false;
        continue;
      }
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) connections_.push_back(connection);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Bytes frame(kFrameMaxSize);
      ssize_t n = ::recv(fds[i].fd, frame.data(), frame.size(), 0);
      if (n <= 0) {
        ::close(fds[i].fd);
        std::erase(connections_, fds[i].fd);
        continue;
      }
      frame.resize(static_cast<size_t>(n));
      handle(fds[i].fd, frame);
    }
  }
}

}  // namespace drell_sim
